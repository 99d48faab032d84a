#include "passhash/round_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace vorbex::passhash {
namespace {

// A register of CPUID's leaf 0 as the processor fills it: four bytes of the
// vendor text, the first in the low byte.
std::uint32_t reg(const char (&text)[5]) {
  std::uint32_t value;
  std::memcpy(&value, text, 4);
  return value;
}

// Real processors' CPUID values, as leaf 0 spreads the vendor text over EBX,
// EDX and ECX and leaf 1's EAX encodes the family and model (the family field
// 0xf takes the extended family; from family 6 on, the model takes the
// extended model), with what they are and the form each one gets. Every
// form must be some processor's, and no processor may get a form that the
// tests do not run.
TEST(RoundForm, EachProcessorIsReadAndGetsItsForm) {
  struct Case {
    const char* what;
    std::uint32_t ebx, edx, ecx, eax;
    const char* vendor;
    unsigned family, model;
    RoundForm form;
  };
  const Case cases[] = {
      {"Skylake-SP", reg("Genu"), reg("ineI"), reg("ntel"), 0x00050654, "GenuineIntel", 6, 0x55,
       RoundForm::kByteIndex},
      {"Alder Lake", reg("Genu"), reg("ineI"), reg("ntel"), 0x00090672, "GenuineIntel", 6, 0x97,
       RoundForm::kByteIndex},
      {"Prescott", reg("Genu"), reg("ineI"), reg("ntel"), 0x00000f41, "GenuineIntel", 0xf, 4,
       RoundForm::kByteIndex},
      {"Intel family 0x13", reg("Genu"), reg("ineI"), reg("ntel"), 0x00410f01, "GenuineIntel",
       0x13, 0x10, RoundForm::kByteIndex},
      {"Zen 2", reg("Auth"), reg("enti"), reg("cAMD"), 0x00830f10, "AuthenticAMD", 0x17, 0x31,
       RoundForm::kShiftedOffset},
      {"Zen 3", reg("Auth"), reg("enti"), reg("cAMD"), 0x00a00f11, "AuthenticAMD", 0x19, 0x01,
       RoundForm::kShiftedOffset},
      {"Zen 5", reg("Auth"), reg("enti"), reg("cAMD"), 0x00b00f21, "AuthenticAMD", 0x1a, 0x02,
       RoundForm::kShiftedOffset},
      {"K10", reg("Auth"), reg("enti"), reg("cAMD"), 0x00100f42, "AuthenticAMD", 0x10, 0x04,
       RoundForm::kShiftedOffset},
      {"Dhyana", reg("Hygo"), reg("nGen"), reg("uine"), 0x00900f01, "HygonGenuine", 0x18, 0x00,
       RoundForm::kShiftedOffset},
      {"Nano", reg("Cent"), reg("aurH"), reg("auls"), 0x000106f2, "CentaurHauls", 6, 0x1f,
       RoundForm::kShiftedOffset},
      {"Zhaoxin", reg("  Sh"), reg("angh"), reg("ai  "), 0x000107b5, "  Shanghai  ", 7, 0x1b,
       RoundForm::kShiftedOffset},
  };
  std::set<RoundForm> chosen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Processor p = processorFromCpuid(c.ebx, c.edx, c.ecx, c.eax);
    EXPECT_EQ(p.instructionSet, InstructionSet::kX86_64);
    EXPECT_EQ(p.vendorName(), c.vendor);
    EXPECT_EQ(p.family, c.family);
    EXPECT_EQ(p.model, c.model);
    const RoundForm form = roundFormFor(p);
    EXPECT_EQ(form, c.form);
    EXPECT_NE(std::find(kRoundForms.begin(), kRoundForms.end(), form), kRoundForms.end());
    chosen.insert(form);
  }
  // Other instruction sets, and an x86-64 without CPUID's vendor leaf.
  const std::pair<InstructionSet, RoundForm> others[] = {
      {InstructionSet::kArm64, RoundForm::kByteIndex},
      {InstructionSet::kOther, RoundForm::kShiftedOffset},
      {InstructionSet::kX86_64, RoundForm::kShiftedOffset},
  };
  for (const auto& [instructionSet, form] : others) {
    SCOPED_TRACE("instruction set " + std::to_string(int(instructionSet)));
    EXPECT_EQ(roundFormFor(Processor{.instructionSet = instructionSet}), form);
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
// Its vendor text is judged against the makers' texts that CPUID gives, so
// that registers read in another order show; a maker not in this list
// cannot be judged.
TEST(RoundForm, RunningProcessorGetsItsMakersForm) {
  const Processor running = runningProcessor();
  EXPECT_EQ(chosenRoundForm(), roundFormFor(running));
  EXPECT_EQ(chosenRoundForm(), roundFormFor(running));  // and again, from what was kept
#if defined(__x86_64__)
  EXPECT_EQ(running.instructionSet, InstructionSet::kX86_64);
  EXPECT_GE(running.family, 3u);
  constexpr std::string_view kMakers[] = {
      "GenuineIntel", "AuthenticAMD", "HygonGenuine", "CentaurHauls", "  Shanghai  ",
      "VIA VIA VIA ", "GenuineTMx86", "TransmetaCPU", "CyrixInstead", "NexGenDriven",
      "RiseRiseRise", "SiS SiS SiS ", "UMC UMC UMC ", "Geode by NSC", "Vortex86 SoC",
  };
  auto known = [&](std::string_view text) {
    return std::find(std::begin(kMakers), std::end(kMakers), text) != std::end(kMakers);
  };
  if (known(running.vendorName())) return;
  // A maker's text in another order of its three registers is a misreading.
  const std::string_view text = running.vendorName();
  for (const auto [a, b, c] : {std::array{0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}) {
    const std::string reordered = std::string(text.substr(4 * std::size_t(a), 4)) +
                                  std::string(text.substr(4 * std::size_t(b), 4)) +
                                  std::string(text.substr(4 * std::size_t(c), 4));
    EXPECT_FALSE(known(reordered)) << "the vendor registers were read out of order: \"" << text
                                   << "\" is \"" << reordered << "\"";
  }
  if (!HasFailure())
    GTEST_SKIP() << "a maker whose vendor text this test does not know: \"" << text << "\"";
#elif defined(__aarch64__)
  EXPECT_EQ(running.instructionSet, InstructionSet::kArm64);
  EXPECT_EQ(running.vendor, Processor{}.vendor) << "another architecture has no CPUID";
#else
  EXPECT_EQ(running.instructionSet, InstructionSet::kOther);
  EXPECT_EQ(running.vendor, Processor{}.vendor) << "another architecture has no CPUID";
#endif
}

}  // namespace
}  // namespace vorbex::passhash
