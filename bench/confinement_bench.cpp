// What the confinement costs a run: no_new_privs, Landlock and the seccomp
// filter, from the first call to the last. A process takes each only once
// (Landlock stacks at most 16 rulesets, filters share one length limit), so
// each iteration confines a fresh child and times it there.

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "passhash/random.h"
#include "sysio/confinement.h"

namespace {

void BM_Confine(benchmark::State& state) {
  for (auto _ : state) {
    int ends[2];
    if (::pipe(ends) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // The report goes out on standard output, the one descriptor besides
      // standard error that the confined child may write to.
      if (::dup2(ends[1], 1) != 1) ::_exit(1);
      const auto start = std::chrono::steady_clock::now();
      const auto applied = vorbex::sysio::confine(vorbex::passhash::kRandomDevice.data());
      const std::int64_t took = (std::chrono::steady_clock::now() - start).count();
      // A confinement the kernel refused in part costs less: say so.
      const std::int64_t report = applied.filter && applied.landlockAbi > 0 ? took : -1;
      ::_exit(::write(1, &report, sizeof report) == sizeof report ? 0 : 1);
    }
    ::close(ends[1]);
    std::int64_t took = -1;
    const bool read = ::read(ends[0], &took, sizeof took) == sizeof took;
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    if (!read || took < 0) {
      state.SkipWithError("the kernel refused Landlock or the filter");
      return;
    }
    state.SetIterationTime(double(took) * 1e-9);
  }
}
BENCHMARK(BM_Confine)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
