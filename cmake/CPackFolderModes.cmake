# Run by CPack before it makes the packages (CPACK_PRE_BUILD_SCRIPTS, set in
# cmake/Packaging.cmake): every folder staged for them gets the folders'
# mode of cmake/FolderPermissions.cmake. CPack makes each package's /usr
# itself, with the umask's bits, before the installation runs.
include(${CMAKE_CURRENT_LIST_DIR}/FolderPermissions.cmake)
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS ${VORBEX_FOLDER_PERMISSIONS})
  endif()
endforeach()
