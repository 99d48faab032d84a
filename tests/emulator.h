// Whether the tests, and the tool that they start, run under a user-mode
// emulator. A cross build runs its programs through the emulator that CMake
// was given (CMAKE_CROSSCOMPILING_EMULATOR); the build writes that command
// into emulator_command.inc, so the tests know it without guessing. Asking
// the machine would not do: qemu-user shows a program its own processor in
// uname, /proc/self/exe and the auxiliary vector, and a build run through
// binfmt_misc looks native from inside. Such a build should name its
// emulator to CMake all the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorbex::testing {

// The emulator and its options, to be put before a program of this build to
// run it; empty when the build runs natively.
inline const std::vector<std::string>& emulatorCommand() {
  static const std::vector<std::string> command = {
#include "emulator_command.inc"
  };
  return command;
}

// Why a test cannot see what the tool does natively: the emulator that runs
// the tests, in words for a skip message; nothing when they run natively.
//   if (const auto emulator = emulatorInUse()) GTEST_SKIP() << *emulator;
inline std::optional<std::string> emulatorInUse() {
  if (emulatorCommand().empty()) return std::nullopt;
  std::string command;
  for (const std::string& word : emulatorCommand()) command += (command.empty() ? "" : " ") + word;
  return "the tests run under the user-mode emulator `" + command + "`";
}

// Why a signal that interrupts a blocked system call cannot be judged here:
// qemu-i386 7.2 corrupts the interrupted thread of a threaded program (it
// crashes, or a later thread join throws), where the same code passes
// natively and under the other architectures' emulators. Nothing elsewhere.
inline std::optional<std::string> emulatorBreaksInterruptedCalls() {
#if defined(__i386__)
  if (auto emulator = emulatorInUse())
    return *emulator + ", whose i386 signal delivery breaks a thread interrupted in a "
                       "system call";
#endif
  return std::nullopt;
}

// The folder from which the emulator loads the target's libraries (the word
// after its -L), when that is not the machine's own root; nothing otherwise.
inline std::optional<std::string> emulatorLibraryRoot() {
  const std::vector<std::string>& emulator = emulatorCommand();
  for (std::size_t i = 0; i + 1 < emulator.size(); ++i)
    if (emulator[i] == "-L" && emulator[i + 1] != "/") return emulator[i + 1];
  return std::nullopt;
}

// The program to exec to start the tool at `binary` with `argv`, and the
// argument words to give it: the binary itself with `argv` when native, the
// emulator otherwise, told to give the tool `argv[0]`.
struct ToolCommand {
  std::string program;
  std::vector<std::string> words;
};

// `argv` holds at least argv[0]. A `libraryRoot` stands in for the
// emulator's own (a path by descriptor, for a user who cannot reach it).
inline ToolCommand toolCommand(const std::string& binary, const std::vector<std::string>& argv,
                               const std::optional<std::string>& libraryRoot = std::nullopt) {
  const std::vector<std::string>& emulator = emulatorCommand();
  if (emulator.empty()) return {binary, argv};
  ToolCommand command{emulator.front(), emulator};
  if (libraryRoot) {
    for (std::size_t i = 0; i + 1 < command.words.size(); ++i)
      if (command.words[i] == "-L") command.words[i + 1] = *libraryRoot;
  }
  command.words.insert(command.words.end(), {"-0", argv.front(), binary});
  command.words.insert(command.words.end(), argv.begin() + 1, argv.end());
  return command;
}

}  // namespace vorbex::testing
