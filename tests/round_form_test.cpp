#include "passhash/round_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace vorbex::passhash {
namespace {

Processor processor(const char* vendor, unsigned family) {
  Processor p;
  std::memcpy(p.vendor.data(), vendor, std::min(std::strlen(vendor), p.vendor.size()));
  p.family = family;
  return p;
}

// The makers' processors that the choice must tell apart, with the form each
// one gets. Every form must be some processor's, and no processor may get a
// form that the tests do not run.
TEST(RoundForm, EveryFormIsSomeProcessorsAndEveryChoiceIsAForm) {
  struct Case {
    Processor processor;
    RoundForm form;
  };
  const Case cases[] = {
      {processor("GenuineIntel", 6), RoundForm::kByteIndex},
      {processor("GenuineIntel", 19), RoundForm::kByteIndex},
      {processor("AuthenticAMD", 0x17), RoundForm::kShiftedOffset},
      {processor("AuthenticAMD", 0x1a), RoundForm::kShiftedOffset},
      {processor("HygonGenuine", 0x18), RoundForm::kShiftedOffset},
      {processor("CentaurHauls", 6), RoundForm::kShiftedOffset},
      // Another architecture, or an x86-64 without CPUID's vendor leaf.
      {Processor{}, RoundForm::kShiftedOffset},
  };
  std::set<RoundForm> chosen;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.processor.vendorName()) + " family " +
                 std::to_string(c.processor.family));
    const RoundForm form = roundFormFor(c.processor);
    EXPECT_EQ(form, c.form);
    EXPECT_NE(std::find(kRoundForms.begin(), kRoundForms.end(), form), kRoundForms.end());
    chosen.insert(form);
  }
  for (const RoundForm form : kRoundForms)
    EXPECT_TRUE(chosen.contains(form)) << roundFormName(form) << " is no processor's form";
}

TEST(RoundForm, FormsHaveDistinctNames) {
  std::set<std::string_view> names;
  for (const RoundForm form : kRoundForms) {
    EXPECT_NE(roundFormName(form), "unknown");
    names.insert(roundFormName(form));
  }
  EXPECT_EQ(names.size(), kRoundForms.size());
}

// The running processor is read as CPUID says, and gets its maker's form.
TEST(RoundForm, RunningProcessorGetsItsMakersForm) {
  const Processor running = runningProcessor();
#if defined(__x86_64__)
  EXPECT_NE(running.vendor[0], '\0') << "CPUID gave no vendor";
  EXPECT_GE(running.family, 3u);
#else
  EXPECT_EQ(running.vendor, Processor{}.vendor) << "another architecture has no CPUID";
#endif
  EXPECT_EQ(chosenRoundForm(), roundFormFor(running));
  EXPECT_EQ(chosenRoundForm(), roundFormFor(running));  // and again, from what was kept
}

}  // namespace
}  // namespace vorbex::passhash
