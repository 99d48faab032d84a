# vorbex needs std::expected (C++23 <expected>). libstdc++ offers it only
# when the compiler says its C++20 concepts are complete
# (__cpp_concepts >= 202002L), since std::expected needs conditionally
# trivial special members. clang 16 has those but still says 201907L; for
# such a compiler, and only for it, the newer value is stated here. g++ and
# the clang of Debian 13 and later need nothing (and clang 21 would warn of
# every redefined builtin macro).
include(CheckCXXSourceCompiles)

set(vorbex_expected_probe [[
#include <expected>
#include <string>
int main() {
  std::expected<std::string, int> text{"a"};
  return text ? 0 : 1;
}
]])
check_cxx_source_compiles("${vorbex_expected_probe}" VORBEX_HAVE_STD_EXPECTED)
if(NOT VORBEX_HAVE_STD_EXPECTED)
  set(vorbex_concepts_flags -U__cpp_concepts -D__cpp_concepts=202002L)
  set(CMAKE_REQUIRED_FLAGS "-U__cpp_concepts -D__cpp_concepts=202002L")
  check_cxx_source_compiles("${vorbex_expected_probe}" VORBEX_HAVE_STD_EXPECTED_WITH_CONCEPTS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT VORBEX_HAVE_STD_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) with this C++ library has no usable std::expected; vorbex needs g++ 12 or clang++ 16 or newer")
  endif()
  add_compile_options(${vorbex_concepts_flags})
endif()
