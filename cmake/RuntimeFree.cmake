# vorbex_without_cxx_runtime(<tool> <library>...)
#
# Builds the tool so that it loads no C++ runtime library: loading libstdc++
# and libgcc_s took about 2 ms of a 5 ms cost-4 run, as long as the hash. The
# tool's code and its libraries are built without exceptions (nothing in
# them catches one) and without run-time type information (nothing asks for
# it); the few functions that the C++ library's headers still call out of
# line are the tool's own (cmd/vorbex/cxx_runtime.cpp), and the link keeps
# only the libraries that something uses (--as-needed, which Debian's g++
# passes anyway and clang does not). The tests and benchmarks, built with
# exceptions, use the same libraries and the real C++ runtime.
#
# Sanitizer builds keep exceptions and type information (UBSan's vptr check
# reads it) and so load the C++ runtime; the suite's check of the tool's
# libraries reports itself skipped there.
function(vorbex_without_cxx_runtime tool)
  target_sources(${tool} PRIVATE ${PROJECT_SOURCE_DIR}/cmd/vorbex/cxx_runtime.cpp)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  foreach(target IN ITEMS ${tool} ${ARGN})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endforeach()
  # The compiler's helpers (64-bit division on i386 and armhf, for one) come
  # from libgcc's archive, which a C program links too: libgcc_s is wanted
  # only to unwind exceptions, which the tool never throws.
  target_link_options(${tool} PRIVATE LINKER:--as-needed -static-libgcc)
endfunction()
