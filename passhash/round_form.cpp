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

Processor runningProcessor() noexcept {
  Processor processor;
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return processor;
  // The vendor text is spread over EBX, EDX, ECX, in that order.
  std::memcpy(processor.vendor.data(), &ebx, 4);
  std::memcpy(processor.vendor.data() + 4, &edx, 4);
  std::memcpy(processor.vendor.data() + 8, &ecx, 4);
  if (eax >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    processor.family = (eax >> 8) & 0xf;
    if (processor.family == 0xf) processor.family += (eax >> 20) & 0xff;
  }
#endif
  return processor;
}

RoundForm roundFormFor(const Processor& processor) noexcept {
  // Measured on AMD (bench/README.md): the shifted offsets stay there. The
  // byte index for Intel follows those cores' published port and load
  // latencies; every other maker keeps the form of before.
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
