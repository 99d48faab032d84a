// Reading the known-answer files in tests/data.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorbex::testing {

// The rows of a tab-separated file, without its heading lines ("#").
inline std::vector<std::vector<std::string>> readVectorFile(const std::string& name) {
  std::ifstream in(std::string(VORBEX_TEST_DATA) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream fieldStream(line);
    std::string field;
    while (std::getline(fieldStream, field, '\t')) fields.push_back(field);
    // getline yields no field after a final tab, so the empty last one is added here: "a\t" gives
    // "a" and then "".
    if (line.back() == '\t') fields.emplace_back();
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Expects hex digits only, in either case, since nothing is checked; a last unpaired digit is
// dropped. Setting bit 0x20 makes 'F' into 'f', so "3F" gives 3 << 4 | 15 = 63.
inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return bytes;
}

}  // namespace vorbex::testing
