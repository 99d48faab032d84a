// How fast one bcrypt hash runs, by cost, and its expensive key schedule
// alone, in every round form side by side; the round's dependency chain
// that the key schedule is held to; and, on x86-64, each step of that chain
// alone, the latencies that bench/chain_model.py counts with.
//
// The output's context names the form that the running processor gets and
// the core clock measured at start, from which the cycle counters come (a
// virtual machine often has no cycle counter to read).

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "passhash/bcrypt.h"
#include "passhash/blowfish.h"
#include "passhash/round_form.h"

namespace {

using namespace vorbex::passhash;

constexpr Salt kSalt = {0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10, 0x41,
                        0x04, 0x10, 0x41, 0x04, 0x10, 0x41, 0x04, 0x10};
constexpr std::string_view kPassword = "correct horse battery staple";
// Rounds in one plain key expansion: 521 encryptions of 16 rounds.
constexpr double kRoundsPerExpansion = 521 * 16;

// Core cycles per nanosecond, from a chain of dependent additions, each one
// cycle on every current core.
// Timed in the thread's processor time, as the benchmarks are, so that other
// processes on a shared machine do not count.
double threadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double cyclesPerNanosecond() {
  constexpr long kAdds = 400'000'000;
  unsigned long x = 0;
  const double start = threadNanoseconds();
  for (long i = 0; i < kAdds; i += 8) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      x += 1;
      asm volatile("" : "+r"(x));
    }
  }
  const double took = threadNanoseconds() - start;
  benchmark::DoNotOptimize(x);
  return double(kAdds) / took;
}

double gCyclesPerNs = 0;

// Runs `step` once per iteration and reports ns and cycles per round, of
// the thread's processor time, `rounds` rounds a step.
template <typename Step>
void perRound(benchmark::State& state, double rounds, Step&& step) {
  const double start = threadNanoseconds();
  for (auto _ : state) step();
  const double ns = (threadNanoseconds() - start) / (double(state.iterations()) * rounds);
  state.counters["ns_per_round"] = ns;
  state.counters["cycles_per_round"] = ns * gCyclesPerNs;
}

std::span<const std::uint8_t> passwordBytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

void hash(benchmark::State& state, RoundForm form) {
  const Cost cost = *Cost::from(state.range(0));
  const Password password(passwordBytes());
  perRound(state, double(cost.rounds()) * 2 * kRoundsPerExpansion, [&] {
    benchmark::DoNotOptimize(hashPasswordWithSalt(password, cost, kSalt, form).value());
  });
}

// Two plain key expansions: one of the 2^cost iterations of the key setup.
template <RoundForm Form>
void expandKeyPair(benchmark::State& state) {
  BlowfishState s = initialState();
  SubkeyWords key;
  SubkeyWords salt;
  loadSubkeyWords(passwordBytes(), key);
  loadSubkeyWords(kSalt, salt);
  perRound(state, 2 * kRoundsPerExpansion, [&] {
    expandKey<Form>(s, key);
    expandKey<Form>(s, salt);
    benchmark::ClobberMemory();
  });
}

// The round's chain alone: each step is one round, x ^ F(x), with nothing
// beside it, so its time is the latency of the serial chain of extraction,
// load, add, xor, add and xor that a round cannot be quicker than.
template <RoundForm Form>
void roundChain(benchmark::State& state) {
  const BlowfishState s = initialState();
  const RoundFunction<Form> f(s);
  constexpr int kSteps = 4096;
  std::uint32_t x = 0x01234567;
  perRound(state, kSteps, [&] {
    for (int i = 0; i < kSteps; ++i) x ^= f(x);
    benchmark::DoNotOptimize(x);
  });
}

#if defined(__x86_64__)
// The latency of one step of the round's chain in each instruction form the
// compilers give it, as a chain of that step alone: the table's words are
// zero, so every load's address stays the same and waits on the load
// before. bench/chain_model.py takes its latencies for this machine from
// these.
alignas(64) std::uint32_t gZeros[2048];
const BlowfishState gPi = initialState();

template <typename Step>
void stepChain(benchmark::State& state, Step step) {
  constexpr int kSteps = 1 << 14;
  const std::uint32_t* base = gZeros;
  asm("" : "+r"(base));
  std::uint64_t kept = 0;
  perRound(state, kSteps, [&] {
    std::uint64_t x = kept;
    for (int i = 0; i < kSteps; i += 8) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) step(x, base);
    }
    kept = x;
    benchmark::DoNotOptimize(kept);
  });
}

template <typename Step>
void registerStep(const char* name, Step step) {
  benchmark::RegisterBenchmark((std::string("StepLatency/") + name).c_str(),
                               [step](benchmark::State& state) { stepChain(state, step); });
}

void registerSteps() {
  using Word = std::uint64_t;
  using Table = const std::uint32_t*;
  // A plain base's load, with the add that makes its address from the zero
  // loaded before: one cycle more than the load.
  registerStep("add, load (base)", [](Word& x, Table b) {
    Word a = reinterpret_cast<Word>(b);
    asm("add %1,%0" : "+r"(a) : "r"(x));
    asm("mov (%1),%k0" : "=r"(x) : "r"(a), "m"(gZeros));
  });
  registerStep("load (base,index,1)", [](Word& x, Table b) {
    asm("mov (%1,%0,1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("load (base,index,4)", [](Word& x, Table b) {
    asm("mov (%1,%0,4),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("load disp(base,index,1)", [](Word& x, Table b) {
    asm("mov 0x400(%1,%0,1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("load disp(base,index,4)", [](Word& x, Table b) {
    asm("mov 0x400(%1,%0,4),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("add (base,index,1) into its index", [](Word& x, Table b) {
    asm("add (%1,%0,1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("add (base) into a register it does not address", [](Word& x, Table b) {
    asm("add (%1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  // An ALU step that makes the index, then the load, as in the round.
  registerStep("and, load (base,index,1)", [](Word& x, Table b) {
    asm("and $0x3fc,%k0\n\tmov (%1,%0,1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("and, load (base,index,4)", [](Word& x, Table b) {
    asm("and $0xff,%k0\n\tmov (%1,%0,4),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  registerStep("and, load (base,index,1), add", [](Word& x, Table b) {
    asm("and $0x3fc,%k0\n\tmov (%1,%0,1),%k0\n\tadd (%1),%k0" : "+r"(x) : "r"(b), "m"(gZeros));
  });
  // The same, through the first S-box of pi, so that each load's address
  // is another: the round's loads as they run.
  registerStep("and, load (base,index,1) from pi", [](Word& x, Table) {
    asm("and $0x3fc,%k0\n\tmov (%1,%0,1),%k0" : "+r"(x) : "r"(gPi.S[0].data()), "m"(gPi));
  });
  registerStep("and, load (base,index,4) from pi", [](Word& x, Table) {
    asm("and $0xff,%k0\n\tmov (%1,%0,4),%k0" : "+r"(x) : "r"(gPi.S[0].data()), "m"(gPi));
  });
  // A base of %rbp or %r13 needs a displacement byte even for a
  // displacement of zero: the load then takes a displacement's time, and
  // objdump shows it as 0x0(%r13,...).
  registerStep("load 0x0(%r13,index,1)", [](Word& x, Table b) {
    asm("mov %1,%%r13\n\tmov 0x0(%%r13,%0,1),%k0" : "+r"(x) : "r"(b), "m"(gZeros) : "r13");
  });
  // Two loads whose addresses are ready in the same cycle, from tables
  // 1 KiB apart as S0 and S1 are, added: no more than one load and an add.
  // The bases are fixed to registers that need no displacement byte.
  registerStep("two loads (base,index,1), the older's used", [](Word& x, Table b) {
    Word other, dead;
    asm("mov (%3,%0,1),%k1\n\tmov (%4,%0,1),%k2\n\tmov %k1,%k0"
        : "+r"(x), "=&r"(other), "=&r"(dead) : "D"(b), "S"(b + 256), "m"(gZeros));
  });
  registerStep("two loads (base,index,1), the younger's used", [](Word& x, Table b) {
    Word other;
    asm("mov (%2,%0,1),%k1\n\tmov (%3,%0,1),%k0"
        : "+r"(x), "=&r"(other) : "D"(b), "S"(b + 256), "m"(gZeros));
  });
  registerStep("two loads (base,index,1), added", [](Word& x, Table b) {
    Word other;
    asm("mov (%2,%0,1),%k1\n\tmov (%3,%0,1),%k0\n\tadd %k1,%k0"
        : "+r"(x), "=&r"(other) : "D"(b), "S"(b + 256), "m"(gZeros));
  });
  // Shifts ready together, one of them on the chain: two issue a cycle on
  // this machine, so three beside the chain's delay it by one.
  registerStep("shr, one independent shr beside it", [](Word& x, Table) {
    Word a;
    asm("mov %k0,%k1\n\tshr $1,%k1\n\tshr $1,%k0" : "+r"(x), "=&r"(a));
  });
  registerStep("shr, three independent shr beside it", [](Word& x, Table) {
    Word a, c, d;
    asm("mov %k0,%k1\n\tmov %k0,%k2\n\tmov %k0,%k3\n\t"
        "shr $1,%k1\n\tshr $1,%k2\n\tshr $1,%k3\n\tshr $1,%k0"
        : "+r"(x), "=&r"(a), "=&r"(c), "=&r"(d));
  });
  registerStep("shr", [](Word& x, Table) { asm("shr $1,%k0" : "+r"(x)); });
  registerStep("movzbl low byte", [](Word& x, Table) { asm("movzbl %b0,%k0" : "+r"(x)); });
  registerStep("movzbl high byte", [](Word& x, Table) { asm("movzbl %h0,%k0" : "+Q"(x)); });
  registerStep("mov to another register, then add", [](Word& x, Table) {
    Word y;
    asm("mov %k1,%k0" : "=r"(y) : "r"(x));
    asm("add $1,%k0" : "+r"(y));
    x = y;
  });
}
#else
void registerSteps() {}
#endif

void registerForm(RoundForm form) {
  const std::string name(roundFormName(form));
  withRoundForm(form, [&](auto chosen) {
    benchmark::RegisterBenchmark(("RoundChain/" + name).c_str(), roundChain<chosen.value>);
    benchmark::RegisterBenchmark(("ExpandKeyPair/" + name).c_str(), expandKeyPair<chosen.value>);
  });
  benchmark::RegisterBenchmark(("Hash/" + name).c_str(), hash, form)
      ->DenseRange(4, 14, 2)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const Processor processor = runningProcessor();
  char family[32];
  std::snprintf(family, sizeof family, "0x%x model 0x%x", processor.family, processor.model);
  benchmark::AddCustomContext("round_form",
                              std::string(roundFormName(chosenRoundForm())) + " (chosen for " +
                                  std::string(processor.vendorName()) + " family " + family + ")");
  gCyclesPerNs = cyclesPerNanosecond();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.3f GHz", gCyclesPerNs);
  benchmark::AddCustomContext("core_clock_from_add_chain", clock);

  for (const RoundForm form : kRoundForms) registerForm(form);
  registerSteps();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
