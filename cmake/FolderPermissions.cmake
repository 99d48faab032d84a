# The mode of every folder that the installation and the packages make:
# 0755, drwxr-xr-x, as on a Debian system, whatever the umask. Included by
# the install rules (cmake/Packaging.cmake), the install-time folder maker
# (cmake/MakeInstallFolder.cmake) and CPack's folder fix-up
# (cmake/CPackFolderModes.cmake).
set(VORBEX_FOLDER_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
