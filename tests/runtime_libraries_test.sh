#!/bin/sh
# The tool loads no C++ runtime library: its dynamic section names neither
# libstdc++ nor libgcc_s (cmake/RuntimeFree.cmake). A static PIE names none
# at all. Sanitizer builds load the C++ runtime on purpose: skipped there.
#
# usage: runtime_libraries_test.sh READELF BINARY SANITIZED(0|1)
readelf=$1 binary=$2 sanitized=$3
if [ "$sanitized" = 1 ]; then
  echo "skipped: a sanitizer build keeps exceptions and loads the C++ runtime"
  exit 77
fi
if ! needed=$("$readelf" -d -W "$binary"); then
  echo "FAILED: $readelf cannot read $binary"
  exit 1
fi
echo "$needed" | grep NEEDED
if echo "$needed" | grep -E 'NEEDED.*\[(libstdc\+\+|libgcc_s)' >/dev/null; then
  echo "FAILED: $binary loads the C++ runtime; what it takes from it:"
  nm -D --undefined-only "$binary" | grep -v GLIBC_
  exit 1
fi
echo "no C++ runtime library is loaded"
