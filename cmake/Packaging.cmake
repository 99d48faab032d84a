# Installation, the Debian package, and what keeps both reproducible.
#
#   cmake --install build/release --prefix /usr/local
#   (cd build/release && cpack -G DEB)
#
# With the same sources and the same SOURCE_DATE_EPOCH, two builds give the
# same binary and the same package wherever their source and build folders
# are; packaging/check-reproducible.sh checks that.

include(GNUInstallDirs)

# No build or source folder in anything compiled: __FILE__, assertion texts
# and debugging information (the compilation folder included) name files
# relative to their tree, as "./...". The build folder comes second so that
# it wins when it lies inside the source tree. The maps go to every target
# of the top folder, whatever was defined there before this file. (The
# version text takes its time from SOURCE_DATE_EPOCH and its revision from
# git: cmake/WriteBuildVersion.cmake.)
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

include(${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake)

# The manual page, the changelog and the README are installed compressed, as
# Debian wants them (policy 12.3: documents above 4 KB); -n keeps the name and
# time out of the gzip header, so the files depend on their text alone.
find_program(VORBEX_GZIP gzip REQUIRED)
set(vorbex_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(vorbex_compressed)
foreach(source IN ITEMS man/vorbex.1 packaging/changelog README.md)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${vorbex_doc_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${vorbex_doc_dir}/${name}
    COMMAND ${VORBEX_GZIP} -9nf ${vorbex_doc_dir}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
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
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  COMPONENT dbgsym EXCLUDE_FROM_ALL)
# The debug package's documentation is the tool's, as Debian links it.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dbgsym-doc)
file(CREATE_LINK vorbex ${PROJECT_BINARY_DIR}/dbgsym-doc/vorbex-dbgsym SYMBOLIC)
vorbex_install(FILES ${PROJECT_BINARY_DIR}/dbgsym-doc/vorbex-dbgsym
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc COMPONENT dbgsym EXCLUDE_FROM_ALL)

# The manual page must format without a single warning, both for print and
# for an 80-column terminal as man(1) shows it. 77: groff is not installed.
if(VORBEX_BUILD_TESTS)
  add_test(NAME man_page_formats_without_warnings
    COMMAND sh -c [[
      command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
      status=0
      for options in "-Tps" "-Tutf8 -rLL=78n"; do
        messages=$(groff -ww -man $options -z "$1" 2>&1) || status=1
        if [ -n "$messages" ]; then
          printf 'groff -ww -man %s:\n%s\n' "$options" "$messages"
          status=1
        fi
      done
      exit "$status"
    ]] sh ${PROJECT_SOURCE_DIR}/man/vorbex.1)
  set_tests_properties(man_page_formats_without_warnings PROPERTIES SKIP_RETURN_CODE 77)
endif()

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
set(CPACK_DEBIAN_VORBEX_DESCRIPTION [[
print the bcrypt hash of a password
vorbex prints the bcrypt hash of the password given on its command line,
as one 60-character line in the $2a$ form that bcrypt verifiers accept.
It is meant for people at a shell and for scripts that make credentials
for web servers and services: htpasswd files, database seeds and
configuration management.

Each run draws a fresh salt from /dev/urandom, and the work factor is
chosen with -cost (4 to 31, default 12). The password is blanked in the
process list as soon as the options are parsed.]])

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
# the staged folders are set to 0755 before the packages are made. CPack
# gives the package's three members, in the ar archive that a .deb is, the
# modes of the files it wrote them from, so those are set to 0644, as
# dpkg-deb writes them, once it is made.
set(vorbex_folder_modes_script ${PROJECT_BINARY_DIR}/CPackFolderModes.cmake)
file(WRITE ${vorbex_folder_modes_script} [[
# Written by cmake/Packaging.cmake: the staged packages' folders are 0755.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
]])
set(vorbex_member_modes_script ${PROJECT_BINARY_DIR}/CPackMemberModes.cmake)
file(WRITE ${vorbex_member_modes_script} [[
# Written by cmake/Packaging.cmake: the members of each .deb get mode 0644.
# An ar archive is "!<arch>\n", then for each member a 60-byte header (the
# mode in octal at offset 40, 8 bytes; the size in decimal at 48, 10 bytes;
# "`\n" at 58) and the data, padded to an even length.
set(mode_text "${CPACK_TEMPORARY_DIRECTORY}/member-mode.txt")
file(WRITE "${mode_text}" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" end)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS end)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(SUBSTRING "${header}" 58 2 header_end)
    string(STRIP "${size}" size)
    if(NOT header_end STREQUAL "`\n" OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at offset ${offset}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_offset "${offset} + 40")
      execute_process(
        COMMAND dd "of=${package}" bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
        INPUT_FILE "${mode_text}"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${package}: could not set the mode of a member")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_text}")
]])
set(CPACK_PRE_BUILD_SCRIPTS ${vorbex_folder_modes_script})
set(CPACK_POST_BUILD_SCRIPTS ${vorbex_member_modes_script})

# A source package, should anyone make one, leaves out the builds and git.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")
include(CPack)
