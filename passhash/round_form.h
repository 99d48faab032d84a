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

// The instruction set the binary runs on, which is settled when it is built;
// only the processor within it is read at run time.
enum class InstructionSet : std::uint8_t { kX86_64, kArm64, kOther };

// What the processor says it is: its instruction set, its vendor text
// ("GenuineIntel", "AuthenticAMD"), its family and its model, as CPUID gives
// them. Off x86-64 the vendor is empty and the family and model are 0.
struct Processor {
  InstructionSet instructionSet = InstructionSet::kOther;
  std::array<char, 12> vendor{};
  unsigned family = 0;
  unsigned model = 0;

  std::string_view vendorName() const noexcept { return {vendor.data(), vendor.size()}; }
};

// The x86-64 processor that CPUID describes: `ebx`, `edx` and `ecx` of leaf 0
// (the vendor text is spread over them in that order) and `eax` of leaf 1,
// whose family field reads 0xf when the extended family is added to it, and
// whose model field takes the extended model as its high four bits from
// family 6 on.
Processor processorFromCpuid(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx,
                             std::uint32_t eax) noexcept;

// The running processor, from CPUID.
Processor runningProcessor() noexcept;

// The form that `processor` gets: kByteIndex for Intel's and for every
// arm64 processor, whose chain is shorter with it (bench/README.md), and
// kShiftedOffset for every other processor and instruction set.
RoundForm roundFormFor(const Processor& processor) noexcept;

// The running processor's form: CPUID is read on the first call only.
RoundForm chosenRoundForm() noexcept;

}  // namespace vorbex::passhash
