# cmake -DINPUT=README.md -DOUTPUT=<file> -P InstalledReadme.cmake
#
# The README as it is installed beside the tool (the package, cmake
# --install, a release tarball), where the other documents of the source
# tree are not: a link to one of them would lead nowhere, so it becomes its
# text. Links within the README and to the web stay.
file(READ "${INPUT}" text)
string(REGEX REPLACE "\\[([^]]*)\\]\\(([^)#:]+)\\)" "\\1" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
