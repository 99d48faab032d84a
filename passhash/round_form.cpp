#include "passhash/round_form.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vorbex::passhash {

std::string_view roundFormName(RoundForm form) noexcept {
  switch (form) {
    case RoundForm::kShiftedOffset:
      return "shifted-offset";
    case RoundForm::kByteIndex:
      return "byte-index";
  }
  return "unknown";
}

Processor processorFromCpuid(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx,
                             std::uint32_t eax) noexcept {
  Processor processor;
  processor.instructionSet = InstructionSet::kX86_64;
  std::memcpy(processor.vendor.data(), &ebx, 4);
  std::memcpy(processor.vendor.data() + 4, &edx, 4);
  std::memcpy(processor.vendor.data() + 8, &ecx, 4);
  const unsigned family = (eax >> 8) & 0xf;
  const unsigned model = (eax >> 4) & 0xf;
  processor.family = family == 0xf ? family + ((eax >> 20) & 0xff) : family;
  processor.model = family >= 6 ? model | ((eax >> 12) & 0xf0) : model;
  return processor;
}

Processor runningProcessor() noexcept {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
    return {.instructionSet = InstructionSet::kX86_64};
  const unsigned vendorEbx = ebx, vendorEdx = edx, vendorEcx = ecx;
  unsigned signature = 0;
  if (eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) signature = eax;
  return processorFromCpuid(vendorEbx, vendorEdx, vendorEcx, signature);
#elif defined(__aarch64__)
  return {.instructionSet = InstructionSet::kArm64};
#else
  return {};
#endif
}

RoundForm roundFormFor(const Processor& processor) noexcept {
  // Measured on AMD (bench/README.md): the shifted offsets stay there. The
  // byte index for Intel and for arm64 follows the chain that
  // bench/chain_model.py counts in the built loops with those cores'
  // published latencies; every other maker keeps the form of before.
  if (processor.instructionSet == InstructionSet::kArm64) return RoundForm::kByteIndex;
  if (processor.vendorName() == "GenuineIntel") return RoundForm::kByteIndex;
  return RoundForm::kShiftedOffset;
}

RoundForm chosenRoundForm() noexcept {
  // Constant-initialised, so no guard and no static initialiser; two
  // threads that race here compute and store the same value.
  static constinit std::atomic<int> chosen{-1};
  int form = chosen.load(std::memory_order_relaxed);
  if (form < 0) {
    form = static_cast<int>(roundFormFor(runningProcessor()));
    chosen.store(form, std::memory_order_relaxed);
  }
  return static_cast<RoundForm>(form);
}

}  // namespace vorbex::passhash
