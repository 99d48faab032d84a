# Run by the installation (cmake/InstallFolders.cmake) before a rule that
# installs into ${vorbex_install_folder}: makes that folder and each missing
# one above it, from the top down, each with mode 0755
# (cmake/FolderPermissions.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/FolderPermissions.cmake)
if(IS_ABSOLUTE "${vorbex_install_folder}")
  set(vorbex_path "$ENV{DESTDIR}${vorbex_install_folder}")
else()
  set(vorbex_path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${vorbex_install_folder}")
endif()
get_filename_component(vorbex_path "${vorbex_path}" ABSOLUTE)
string(REGEX MATCHALL "[^/]+" vorbex_parts "${vorbex_path}")
set(vorbex_current "")
foreach(vorbex_part IN LISTS vorbex_parts)
  string(APPEND vorbex_current "/${vorbex_part}")
  if(NOT EXISTS "${vorbex_current}")
    file(MAKE_DIRECTORY "${vorbex_current}")
    file(CHMOD "${vorbex_current}" PERMISSIONS ${VORBEX_FOLDER_PERMISSIONS})
  endif()
endforeach()
