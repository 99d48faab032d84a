# vorbex_split_debug_info(<target>)
#
# Debugging information apart from the binary, as Debian ships it. The build
# keeps the executable <target> whole for the tests and debuggers; from it,
# whenever it is linked, come the copy that is installed and packaged
# (stripped, without the compiler's .comment, and naming its debug file) and
# that debug file, under debug/.build-id/NN/REST.debug, where debuggers look
# for it by the binary's build ID. The package vorbex-dbgsym carries that
# tree to /usr/lib/debug (cmake/Packaging.cmake).
#
# Sets, in the caller's scope, VORBEX_STRIPPED_BINARY (the stripped copy) and
# VORBEX_DEBUG_TREE (the folder that holds .build-id/), both made by the
# target <target>_stripped.
function(vorbex_split_debug_info target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
    message(FATAL_ERROR "objcopy and readelf (binutils) are needed to split off the debugging information")
  endif()

  target_link_options(${target} PRIVATE LINKER:--build-id=sha1)

  set(stripped ${PROJECT_BINARY_DIR}/stripped/${target})
  set(debug_tree ${PROJECT_BINARY_DIR}/debug)
  add_custom_command(OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND}
      -DBINARY=$<TARGET_FILE:${target}>
      -DSTRIPPED=${stripped}
      -DDEBUG_TREE=${debug_tree}
      -DOBJCOPY=${CMAKE_OBJCOPY}
      -DREADELF=${CMAKE_READELF}
      -P ${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake
    COMMENT "Splitting the debugging information off ${target}"
    VERBATIM)
  add_custom_target(${target}_stripped ALL DEPENDS ${stripped})
  set(VORBEX_STRIPPED_BINARY ${stripped} PARENT_SCOPE)
  set(VORBEX_DEBUG_TREE ${debug_tree} PARENT_SCOPE)
endfunction()
