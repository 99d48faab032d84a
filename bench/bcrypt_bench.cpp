// How fast one bcrypt hash runs, by cost, and its expensive key schedule
// alone.

#include <benchmark/benchmark.h>

#include <string_view>

#include "passhash/bcrypt.h"
#include "passhash/blowfish.h"

namespace {

using namespace vorbex::passhash;

constexpr Salt kSalt = {0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10, 0x41,
                        0x04, 0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10};
constexpr std::string_view kPassword = "correct horse battery staple";

std::span<const std::uint8_t> passwordBytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

void BM_Hash(benchmark::State& state) {
  const Cost cost = *Cost::from(state.range(0));
  const Password password(passwordBytes());
  for (auto _ : state) benchmark::DoNotOptimize(hashPasswordWithSalt(password, cost, kSalt));
  // One Blowfish round is the unit the machine's limit is stated in.
  const double rounds = double(cost.rounds()) * 2 * 521 * 16;
  state.counters["ns_per_round"] = benchmark::Counter(
      rounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Hash)->DenseRange(4, 14)->Unit(benchmark::kMillisecond);

// Two plain key expansions: one of the 2^cost iterations of the key setup.
void BM_ExpandKeyPair(benchmark::State& state) {
  BlowfishState s = initialState();
  SubkeyWords key;
  SubkeyWords salt;
  loadSubkeyWords(passwordBytes(), key);
  loadSubkeyWords(kSalt, salt);
  for (auto _ : state) {
    expandKey(s, key);
    expandKey(s, salt);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_round"] = benchmark::Counter(
      2 * 521 * 16, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExpandKeyPair);

}  // namespace

BENCHMARK_MAIN();
