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

# What is installed: the tool, its manual page and the README.
install(TARGETS vorbex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/vorbex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence as the package's copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME copyright)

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
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorbex developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "vorbex developers <vorbex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the bcrypt hash of a password")
set(CPACK_PACKAGE_DESCRIPTION [[
vorbex prints the bcrypt hash of the password given on its command line,
as one 60-character line in the $2a$ form that bcrypt verifiers accept.
It is meant for people at a shell and for scripts that make credentials
for web servers and services: htpasswd files, database seeds and
configuration management.

Each run draws a fresh salt from /dev/urandom, and the work factor is
chosen with -cost (4 to 31, default 12). The password is blanked in the
process list as soon as the options are parsed.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The umask must not reach the package. Folders that the installation makes
# implicitly get the umask's bits, so the staged folders are set to 0755
# before the package is made (files have their modes from install()). CPack
# gives the package's three members, in the ar archive that a .deb is, the
# modes of the files it wrote them from, so those are set to 0644, as
# dpkg-deb writes them, once it is made.
set(vorbex_folder_modes_script ${PROJECT_BINARY_DIR}/CPackFolderModes.cmake)
file(WRITE ${vorbex_folder_modes_script} [[
# Written by cmake/Packaging.cmake: the staged package's folders are 0755.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
  DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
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
