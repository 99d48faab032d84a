# The version is that of the newest entry in the Debian changelog, which the
# package ships; no other file states it. Read before project(), which takes
# it as the project's VERSION and so gives it to the package and the install.
set(vorbex_changelog ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vorbex_changelog})
file(STRINGS ${vorbex_changelog} vorbex_changelog_head LIMIT_COUNT 1)
# A native package's version, which CMake must also read as a version.
if(NOT vorbex_changelog_head MATCHES "^vorbex \\(([0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not \"vorbex (N.N.N) ...\": "
    "\"${vorbex_changelog_head}\"")
endif()
set(VORBEX_CHANGELOG_VERSION ${CMAKE_MATCH_1})
