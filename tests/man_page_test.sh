#!/bin/sh
# man_page_test.sh PAGE: the manual page formats without a single warning,
# both for print and for an 80-column terminal as man(1) shows it.
# 77: groff is not installed.
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
status=0
for options in "-Tps" "-Tutf8 -rLL=78n"; do
  # $options holds one or two words.
  # shellcheck disable=SC2086
  messages=$(groff -ww -man $options -z "$1" 2>&1) || status=1
  if [ -n "$messages" ]; then
    printf 'groff -ww -man %s:\n%s\n' "$options" "$messages"
    status=1
  fi
done
exit "$status"
