// Whether the tests are built with AddressSanitizer, whose run-time changes
// what some of them can see: mlock locks nothing, terabytes of address space
// are taken, and a frame may live on a fake stack in its heap.
#pragma once

namespace vorbex::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace vorbex::testing
