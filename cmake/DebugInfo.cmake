# Debugging information apart from the binary, as Debian ships it. The build
# keeps `vorbex` whole for the tests and debuggers; from it, whenever it is
# linked, come the copy that is installed and packaged (stripped, without
# the compiler's .comment, and naming its debug file) and that debug file,
# under debug/.build-id/NN/REST.debug, where debuggers look for it by the
# binary's build ID. The package vorbex-dbgsym carries that tree to
# /usr/lib/debug (cmake/Packaging.cmake).
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
  message(FATAL_ERROR "objcopy and readelf (binutils) are needed to split off the debugging information")
endif()

target_link_options(vorbex PRIVATE LINKER:--build-id=sha1)

set(VORBEX_STRIPPED_BINARY ${PROJECT_BINARY_DIR}/stripped/vorbex)
set(VORBEX_DEBUG_TREE ${PROJECT_BINARY_DIR}/debug)
add_custom_command(OUTPUT ${VORBEX_STRIPPED_BINARY}
  COMMAND ${CMAKE_COMMAND}
    -DBINARY=$<TARGET_FILE:vorbex>
    -DSTRIPPED=${VORBEX_STRIPPED_BINARY}
    -DDEBUG_TREE=${VORBEX_DEBUG_TREE}
    -DOBJCOPY=${CMAKE_OBJCOPY}
    -DREADELF=${CMAKE_READELF}
    -P ${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake
  DEPENDS vorbex ${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake
  COMMENT "Splitting the debugging information off vorbex"
  VERBATIM)
add_custom_target(vorbex_stripped ALL DEPENDS ${VORBEX_STRIPPED_BINARY})
