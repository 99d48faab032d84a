// What /proc/self/smaps says of the mapping that holds an address.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace vorbex::testing {

// The VmFlags line of the mapping that holds `address`, or nothing where no
// mapping holds it.
inline std::optional<std::string> mappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (const auto dash = first.find('-');
        dash != std::string::npos && first.find(':') == std::string::npos) {
      inside = std::stoull(first.substr(0, dash), nullptr, 16) <= at &&
               at < std::stoull(first.substr(dash + 1), nullptr, 16);
    } else if (inside && first == "VmFlags:") {
      return line;
    }
  }
  return std::nullopt;
}

// Whether a VmFlags line holds `flag` ("dd": left out of core dumps; "lo":
// locked).
inline bool hasFlag(const std::string& flags, std::string_view flag) {
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == flag) return true;
  return false;
}

}  // namespace vorbex::testing
