# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS, set
# in cmake/Packaging.cmake): the members of each .deb get mode 0644, as
# dpkg-deb writes them; CPack gives them the modes of the files it wrote them
# from, and so the umask's.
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
