# cmake -DSOURCE_DIR=... -DOUTPUT=... -P WriteBuildVersion.cmake
#
# The version text is the checkout's seven-digit revision, a point, the UTC
# build date, a point and the UTC build time. string(TIMESTAMP) takes the time
# from SOURCE_DATE_EPOCH when it is set, which keeps reproducible builds
# reproducible. Outside a git checkout of its own, the revision is the one
# `git archive` wrote into cmake/archive-revision (.gitattributes asks it
# to), so a tarball's build names the commit it came from; sources that are
# neither give all zeros.
set(revision "0000000")
file(STRINGS "${SOURCE_DIR}/cmake/archive-revision" archived LIMIT_COUNT 1)
if(archived MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${archived}" 0 7 revision)
endif()
find_package(Git QUIET)
if(GIT_FOUND)
  # Only the source tree's own checkout knows its revision: sources unpacked
  # from a tarball inside some other checkout must not take that one's.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel --short=7 HEAD
    OUTPUT_VARIABLE git_lines
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  string(REPLACE "\n" ";" git_lines "${git_lines}")
  list(LENGTH git_lines git_line_count)
  if(git_result EQUAL 0 AND git_line_count EQUAL 2)
    list(GET git_lines 0 toplevel)
    list(GET git_lines 1 git_revision)
    file(REAL_PATH "${SOURCE_DIR}" source_dir)
    file(REAL_PATH "${toplevel}" toplevel)
    if(toplevel STREQUAL source_dir AND git_revision MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${git_revision}" 0 7 revision)
    endif()
  endif()
endif()

string(TIMESTAMP build_time "%Y%m%d.%H%M%S" UTC)
set(version "${revision}.${build_time}")

set(content "// Written by the build; do not edit.
#include \"build_info.h\"

namespace vorbex {
extern const std::string_view buildVersion = \"${version}\";
}  // namespace vorbex
")

# Rewrite only on change, so that an unchanged version does not relink.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
else()
  set(previous "")
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
