// Fuzzes the round forms against each other: for any password and salt, the
// hash must come out the same in every form, so that the form a processor
// gets never changes a hash. The known answers and the libcrypt comparison
// cover chosen and random inputs; this reaches the rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "passhash/bcrypt.h"
#include "passhash/round_form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorbex::passhash;
  // The first sixteen bytes are the salt, the rest the password.
  Salt salt{};
  const std::size_t saltBytes = std::min(size, salt.size());
  std::copy_n(data, saltBytes, salt.begin());
  const Password password(std::span(data + saltBytes, size - saltBytes));
  const Cost cost = *Cost::from(kMinCost);

  const auto first = hashPasswordWithSalt(password, cost, salt, kRoundForms.front());
  vorbex::fuzz::check(first.has_value(), "the hash runs");
  vorbex::fuzz::check(first->size() == kHashTextLength, "a hash text is 60 characters");
  for (const RoundForm form : kRoundForms) {
    const auto text = hashPasswordWithSalt(password, cost, salt, form);
    vorbex::fuzz::check(text.has_value() && *text == *first,
                        "every round form gives the same hash");
  }
  return 0;
}
