# Builds with clang++ 16 or newer against the system's libstdc++ (the same
# C++ library as the g++ builds and Debian's GoogleTest). The `clang` and
# `fuzz` presets use it. It takes `clang++` from the path when that is 16 or
# newer (Debian 13 has 19, unstable newer still), else the newest
# `clang++-NN` of 16 or newer (Debian 12's `clang` is 14, so there it takes
# `clang++-16`, package clang-16). clang 14 cannot build vorbex: its
# std::expected of a non-trivial type does not compile.
#
# With VORBEX_FUZZ on it also checks that this clang++ can link a libFuzzer
# target, whose runtime is a package of its own (libclang-rt-NN-dev).
#
# A compiler given with -DCMAKE_CXX_COMPILER is used as it is.

set(vorbex_clang_minimum 16)

function(vorbex_clang_major compiler result)
  execute_process(
    COMMAND ${compiler} -dumpversion
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
  if(status EQUAL 0 AND version MATCHES "^([0-9]+)")
    set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${result} 0 PARENT_SCOPE)
  endif()
endfunction()

if(NOT CMAKE_CXX_COMPILER)
  set(chosen "")
  find_program(vorbex_plain_clang clang++ NO_CACHE)
  if(vorbex_plain_clang)
    vorbex_clang_major(${vorbex_plain_clang} major)
    if(major GREATER_EQUAL vorbex_clang_minimum)
      set(chosen ${vorbex_plain_clang})
    endif()
  endif()
  if(NOT chosen)
    # The newest versioned clang++ on the path.
    set(newest 0)
    set(path_folders "$ENV{PATH}")
    string(REPLACE ":" ";" path_folders "${path_folders}")
    foreach(folder IN LISTS path_folders)
      file(GLOB candidates "${folder}/clang++-[0-9]*")
      foreach(candidate IN LISTS candidates)
        if(candidate MATCHES "/clang\\+\\+-([0-9]+)$" AND CMAKE_MATCH_1 GREATER newest
            AND CMAKE_MATCH_1 GREATER_EQUAL vorbex_clang_minimum)
          set(newest ${CMAKE_MATCH_1})
          set(chosen ${candidate})
        endif()
      endforeach()
    endforeach()
  endif()
  if(NOT chosen)
    message(FATAL_ERROR "clang.cmake: no clang++ ${vorbex_clang_minimum} or newer on the path; install `clang` where it is ${vorbex_clang_minimum} or newer (Debian 13 and later), else `clang-${vorbex_clang_minimum}` (Debian 12)")
  endif()
  set(CMAKE_CXX_COMPILER ${chosen})
endif()

get_property(vorbex_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(VORBEX_FUZZ AND NOT vorbex_in_try_compile)
  # libFuzzer ships apart from the compiler: say which package lacks before
  # CMake's own compiler check fails on the sanitizer runtimes.
  vorbex_clang_major(${CMAKE_CXX_COMPILER} major)
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/libfuzzer_probe.cpp)
  file(WRITE ${probe}
    "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -fsanitize=fuzzer,address,undefined ${probe} -o ${probe}.out
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE ${probe} ${probe}.out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang.cmake: ${CMAKE_CXX_COMPILER} cannot link a libFuzzer target; install libclang-rt-${major}-dev")
  endif()
endif()
