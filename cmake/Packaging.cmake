# Installation and the Debian package.
#
#   cmake --install build/release --prefix /usr/local
#   (cd build/release && cpack -G DEB)
#
# With the same sources and the same SOURCE_DATE_EPOCH, two builds give the
# same package wherever their source and build folders are (the binary's
# part: cmake/PrefixMaps.cmake); check/reprotest.sh checks that.

include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FolderPermissions.cmake)

# The manual page, the changelog and the README are installed compressed, as
# Debian wants them (policy 12.3: documents above 4 KB); -n keeps the name and
# time out of the gzip header, so the files depend on their text alone.
find_program(VORBEX_GZIP gzip REQUIRED)
set(vorbex_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(vorbex_compressed)
# The README's links to documents that are not installed become plain text
# (cmake/InstalledReadme.cmake); the installed README is doc/README.md.
set(vorbex_installed_readme ${vorbex_doc_dir}/README.md)
add_custom_command(OUTPUT ${vorbex_installed_readme}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${vorbex_installed_readme}
    -P ${CMAKE_CURRENT_LIST_DIR}/InstalledReadme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/InstalledReadme.cmake
  COMMENT "Writing the installed README"
  VERBATIM)
foreach(source IN ITEMS man/vorbex.1 packaging/changelog README.md)
  get_filename_component(name ${source} NAME)
  if(source STREQUAL "README.md")
    set(input ${vorbex_installed_readme})
    set(copy)
  else()
    set(input ${PROJECT_SOURCE_DIR}/${source})
    set(copy COMMAND ${CMAKE_COMMAND} -E copy ${input} ${vorbex_doc_dir}/${name})
  endif()
  # -k keeps doc/README.md, which a release tarball takes as it is.
  add_custom_command(OUTPUT ${vorbex_doc_dir}/${name}.gz
    ${copy}
    COMMAND ${VORBEX_GZIP} -9nkf ${vorbex_doc_dir}/${name}
    DEPENDS ${input}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND vorbex_compressed ${vorbex_doc_dir}/${name}.gz)
endforeach()
add_custom_target(vorbex_docs ALL DEPENDS ${vorbex_compressed})

# The copyright file in Debian's machine-readable form, made from LICENSE
# (cmake/WriteCopyright.cmake).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/WriteCopyright.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    -DOUTPUT=${vorbex_doc_dir}/copyright -P ${CMAKE_CURRENT_LIST_DIR}/WriteCopyright.cmake
  COMMAND_ERROR_IS_FATAL ANY)

# What is installed (component "vorbex"): the tool, its manual page, the
# README, the changelog and the copyright file; in the package also the
# lintian overrides. The tool is installed as it was linked, with its
# debugging information, so that a distribution's own tools (dh_strip,
# dh_dwz) make its debug package and DEB_BUILD_OPTIONS=nostrip keeps it.
# Asked to strip (`cmake --install --strip`, and cpack, which sets
# CPACK_STRIP_FILES below), it installs the stripped copy that names its debug
# file instead; that file is the component "dbgsym", installed only when
# asked for by name, as the package vorbex-dbgsym does:
#   cmake --install build/release --component dbgsym
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    set(vorbex_binary "@VORBEX_STRIPPED_BINARY@")
  else()
    set(vorbex_binary "$<TARGET_FILE:vorbex>")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@" TYPE PROGRAM
    FILES "${vorbex_binary}")
]] vorbex_install_binary @ONLY)
vorbex_install(CODE "${vorbex_install_binary}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vorbex)
vorbex_install(FILES ${vorbex_doc_dir}/vorbex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT vorbex)
vorbex_install(FILES ${vorbex_doc_dir}/README.md.gz ${vorbex_doc_dir}/changelog.gz
  ${vorbex_doc_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT vorbex)
vorbex_install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vorbex
  COMPONENT vorbex EXCLUDE_FROM_ALL)
vorbex_install(DIRECTORY ${VORBEX_DEBUG_TREE}/ DESTINATION lib/debug
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS ${VORBEX_FOLDER_PERMISSIONS}
  COMPONENT dbgsym EXCLUDE_FROM_ALL)
# The debug package's documentation is the tool's, as Debian links it.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dbgsym-doc)
file(CREATE_LINK vorbex ${PROJECT_BINARY_DIR}/dbgsym-doc/vorbex-dbgsym SYMBOLIC)
vorbex_install(FILES ${PROJECT_BINARY_DIR}/dbgsym-doc/vorbex-dbgsym
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc COMPONENT dbgsym EXCLUDE_FROM_ALL)

# The Debian package: `cpack -G DEB` in the build folder. The architecture
# is dpkg's, and the dependencies are those that dpkg-shlibdeps finds for
# the binary. Under SOURCE_DATE_EPOCH the package's time stamps are that time.
# The version is the changelog's (cmake/ChangelogVersion.cmake). The project
# has no mail host: the default address is in the reserved .invalid domain,
# so that no mail meant for the maintainer reaches a stranger; whoever
# distributes the package puts their own name and address here.
set(VORBEX_MAINTAINER "vorbex developers <vorbex-devel@vorbex.invalid>" CACHE STRING
  "The package's Maintainer field: name <address>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorbex developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${VORBEX_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE vorbex)
# The package's binary is the stripped copy (see the installation above).
set(CPACK_STRIP_FILES ON)
# One package per component: vorbex and vorbex-dbgsym.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vorbex dbgsym)

set(CPACK_DEBIAN_VORBEX_PACKAGE_NAME vorbex)
set(CPACK_DEBIAN_VORBEX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VORBEX_PACKAGE_SHLIBDEPS ON)
# The cost's numbers are the code's (tests/documented_cost_test.cmake), and
# the rest says what the README says (tests/documented_facts_test.py).
set(CPACK_DEBIAN_VORBEX_DESCRIPTION [[
print the bcrypt hash of a password
vorbex prints the bcrypt hash of the password given on its command line,
as one 60-character line in the $2a$ form that bcrypt verifiers accept
(the manual page names two exceptions).
It is meant for people at a shell and for scripts that make credentials
for web servers and services: htpasswd files, database seeds and
configuration management.

Each run draws a fresh salt from /dev/urandom, and the work factor is
chosen with -cost (4 to 31, default 12). vorbex takes the password out of
the process list in the first code of its own that runs, before the
options are parsed.]])

set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME vorbex-dbgsym)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "vorbex (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DBGSYM_DESCRIPTION [[
debug symbols for vorbex
The debugging information of the vorbex binary, for reading its crash
reports and core files in a debugger, which finds it by the binary's
build ID under /usr/lib/debug/.build-id/.]])

# The umask must not reach the package. The installation gives the files
# their modes and makes its folders 0755 (cmake/InstallFolders.cmake), but
# CPack makes each package's /usr itself before, with the umask's bits, so
# the staged folders are set to 0755 before the packages are made
# (cmake/CPackFolderModes.cmake). CPack gives the package's three members, in
# the ar archive that a .deb is, the modes of the files it wrote them from,
# so those are set to 0644, as dpkg-deb writes them, once it is made
# (cmake/CPackMemberModes.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackFolderModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackMemberModes.cmake)

# A source package, should anyone make one, leaves out the builds and git.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")
include(CPack)
