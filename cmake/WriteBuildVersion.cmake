# cmake -DSOURCE_DIR=... -DOUTPUT=... -P WriteBuildVersion.cmake
#
# The version text is the checkout's seven-digit revision, a point, the UTC
# build date, a point and the UTC build time. string(TIMESTAMP) takes the time
# from SOURCE_DATE_EPOCH when it is set, which keeps reproducible builds
# reproducible. Outside a git checkout the revision is all zeros.
set(revision "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
    OUTPUT_VARIABLE git_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${git_revision}" 0 7 revision)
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
