// What the confinement costs a run: no_new_privs, Landlock and the seccomp
// filter, from the first call to the last. A process takes each only once
// (Landlock stacks at most 16 rulesets, filters share one length limit), so
// each iteration starts this program afresh, as the tool starts, and it
// times its confinement there: a forked copy of the benchmark would pay for
// copying the pages it touches besides.

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "passhash/random.h"
#include "sysio/confinement.h"

namespace {

constexpr const char* kConfineOnce = "--confine-once";

// The fresh process's part: the time its confinement took, in nanoseconds,
// on standard output (the one descriptor besides standard error that it may
// write to afterwards); -1 where the kernel refused Landlock or the filter,
// which would make it cheaper.
[[noreturn]] void confineOnce() {
  const auto start = std::chrono::steady_clock::now();
  const auto applied = vorbex::sysio::confine(vorbex::passhash::kRandomDevice.data());
  const std::int64_t took = (std::chrono::steady_clock::now() - start).count();
  const std::int64_t report = applied.filter && applied.landlockAbi > 0 ? took : -1;
  ::_exit(::write(1, &report, sizeof report) == sizeof report ? 0 : 1);
}

void BM_Confine(benchmark::State& state) {
  for (auto _ : state) {
    int ends[2];
    if (::pipe(ends) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (::dup2(ends[1], 1) != 1) ::_exit(1);
      char* argv[] = {const_cast<char*>("confinement_bench"), const_cast<char*>(kConfineOnce),
                      nullptr};
      ::execv("/proc/self/exe", argv);
      ::_exit(1);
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

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kConfineOnce) == 0) confineOnce();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
