# No build or source folder in anything compiled: __FILE__, assertion texts
# and debugging information (the compilation folder included) name files
# relative to their tree, as "./...", so that builds in different folders
# give the same binary (check/reprotest.sh). The build folder
# comes second so that it wins when it lies inside the source tree. The maps
# go to every target of the top folder defined before this file is included,
# so CMakeLists.txt includes it after the last of them. (The version text
# takes its time from SOURCE_DATE_EPOCH and its revision from git:
# cmake/WriteBuildVersion.cmake.)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  get_property(vorbex_top_targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS vorbex_top_targets)
    get_target_property(target_type ${target} TYPE)
    if(target_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
    endif()
  endforeach()
endif()
