# vorbex_install(<FILES|PROGRAMS|DIRECTORY|CODE> <what>... DESTINATION <folder>
#                COMPONENT <name> [RENAME <name>] [EXCLUDE_FROM_ALL])
#
# (CODE: <what> is install code that installs into <folder> itself.)
#
# install() with folder modes that do not depend on the umask. The folders
# that install() makes itself get the umask's bits (it asks mkdir for 0755,
# which the umask then trims, and CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
# goes the same way), so under umask 077 a package would hold drwx------
# folders. Before each rule, cmake/MakeInstallFolder.cmake makes the rule's
# destination and every missing folder above it with mode 0755
# (cmake/FolderPermissions.cmake); folders that are already there are left
# as they are.
function(vorbex_install kind)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT;RENAME" "")
  set(selection COMPONENT ${arg_COMPONENT})
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND selection EXCLUDE_FROM_ALL)
  endif()
  install(CODE "set(vorbex_install_folder [[${arg_DESTINATION}]])" ${selection})
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/MakeInstallFolder.cmake ${selection})
  set(rename)
  if(arg_RENAME)
    set(rename RENAME ${arg_RENAME})
  endif()
  if(kind STREQUAL "CODE")
    install(CODE ${arg_UNPARSED_ARGUMENTS} ${selection})
  else()
    install(${kind} ${arg_UNPARSED_ARGUMENTS} DESTINATION ${arg_DESTINATION} ${rename} ${selection})
  endif()
endfunction()
