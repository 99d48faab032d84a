/*
 * Puts the tool's options on a set, which must happen before that set parses.
 */
#include "cmd/vorbex/tool_options.h"

namespace vorbex {

ToolOptions defineToolOptions(cmdline::OptionSet& set) {
  const std::int64_t& cost = set.defineInt("cost", kDefaultCost, "bcrypt cost");
  const bool& version = set.defineBool("version", false, "print version and exit");
  // Binds references, not copies, so values parsed later show through.
  return {cost, version};
}

}  // namespace vorbex
