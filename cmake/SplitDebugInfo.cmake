# cmake -DBINARY=... -DSTRIPPED=... -DDEBUG_TREE=... -DOBJCOPY=... -DREADELF=...
#   -P SplitDebugInfo.cmake
#
# Writes DEBUG_TREE/.build-id/NN/REST.debug, the debugging information of
# BINARY named by its build ID NNREST, and STRIPPED, BINARY without it and
# without the compiler's .comment, naming that file in its .gnu_debuglink.
# Each step is the deterministic work of objcopy, so the two files are the
# same whenever BINARY is.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -n ${BINARY}
  OUTPUT_VARIABLE notes
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${BINARY} has no build ID")
endif()
set(debug_dir ${DEBUG_TREE}/.build-id/${CMAKE_MATCH_1})
set(debug_file ${debug_dir}/${CMAKE_MATCH_2}.debug)

file(REMOVE_RECURSE ${DEBUG_TREE})
file(MAKE_DIRECTORY ${debug_dir})
get_filename_component(stripped_dir ${STRIPPED} DIRECTORY)
file(MAKE_DIRECTORY ${stripped_dir})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${BINARY} ${debug_file}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-unneeded --remove-section=.comment ${BINARY} ${STRIPPED}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${debug_file} ${STRIPPED}
  COMMAND_ERROR_IS_FATAL ANY)
