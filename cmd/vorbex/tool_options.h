// The tool's options: their names, defaults and help texts, in the one place
// that the tool, its tests and its fuzz target all define them from.
#pragma once

#include <cstdint>

#include "cmdline/option_set.h"

namespace vorbex {

inline constexpr std::int64_t kDefaultCost = 12;

// The value holders of the tool's options, valid as long as the set that
// they were defined on.
struct ToolOptions {
  const std::int64_t& cost;
  const bool& version;
};

// Defines `cost` (an integer, default kDefaultCost) and then `version` (a
// boolean, default false) on `set`.
ToolOptions defineToolOptions(cmdline::OptionSet& set);

}  // namespace vorbex
