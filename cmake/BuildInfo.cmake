# Writes the build's version text into a source file at every build, so that
# the revision and time in `vorbex -version` are those of the binary at hand.
set(VORBEX_BUILD_INFO_SOURCE ${PROJECT_BINARY_DIR}/generated/build_version.cpp)

add_custom_target(vorbex_build_info
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT=${VORBEX_BUILD_INFO_SOURCE}
    -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildVersion.cmake
  BYPRODUCTS ${VORBEX_BUILD_INFO_SOURCE}
  COMMENT "Stamping the build version"
  VERBATIM)
