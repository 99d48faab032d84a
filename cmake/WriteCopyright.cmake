# cmake -DLICENSE=... -DOUTPUT=... -P WriteCopyright.cmake
#
# Writes OUTPUT, the copyright file in Debian's machine-readable form, from
# LICENSE: its first line is the notice, the rest the ISC licence text, which
# the copyright file indents by one space, with "." for a blank line. The
# package's copyright file and a debian/copyright both come from here.
file(READ ${LICENSE} license)
if(NOT license MATCHES "^Copyright \\(c\\) ([^\n]+)\n\n*(.*[^\n])\n*$")
  message(FATAL_ERROR "${LICENSE} does not begin with a \"Copyright (c) ...\" line and a text")
endif()
set(holders "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text "${text}")
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vorbex

Files: *
Copyright: @holders@
License: ISC

License: ISC
 @text@
]] @ONLY)
