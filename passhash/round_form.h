// The forms that Blowfish's round function is written in, and which one the
// running processor gets.
//
// A bcrypt hash is one serial chain of S-box lookups, so the instruction
// forms of those lookups set its speed, and the best forms differ between
// processor makers. Every form computes the same function; the choice is
// made from what the processor says it is (CPUID on x86-64), not from how
// the binary was built, so one package serves every x86-64 machine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorbex::passhash {

enum class RoundForm : std::uint8_t {
  // Each byte taken out of the word already times four, as a byte offset,
  // by a shift and a mask, and loaded from a base of its own S-box: on AMD's
  // cores a base-plus-offset load is a cycle quicker than a scaled index.
  kShiftedOffset,
  // The low bytes by zero-extending moves, the top byte by one shift, and
  // loads with a scaled index: Intel's cores have few shift ports and give
  // a scaled index no penalty.
  kByteIndex,
};

// Every form, each of which the tests run the known answers through.
inline constexpr std::array kRoundForms = {RoundForm::kShiftedOffset, RoundForm::kByteIndex};

// The form's name, as the benchmarks print it: "shifted-offset", "byte-index".
std::string_view roundFormName(RoundForm form) noexcept;

// What the processor says it is: its vendor text ("GenuineIntel",
// "AuthenticAMD") and its family. Off x86-64 the vendor is empty.
struct Processor {
  std::array<char, 12> vendor{};
  unsigned family = 0;

  std::string_view vendorName() const noexcept { return {vendor.data(), vendor.size()}; }
};

// The running processor, from CPUID.
Processor runningProcessor() noexcept;

// The form that `processor` gets. Intel's get kByteIndex; every other
// processor, and every other architecture, keeps kShiftedOffset.
RoundForm roundFormFor(const Processor& processor) noexcept;

// The running processor's form: CPUID is read on the first call only.
RoundForm chosenRoundForm() noexcept;

}  // namespace vorbex::passhash
