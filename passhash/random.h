// The system's secure random source.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "passhash/error.h"
#include "sysio/standard_streams.h"
#include "sysio/unique_fd.h"

namespace vorbex::passhash {

inline constexpr std::string_view kRandomDevice = "/dev/urandom";
// How long the first request may block before the source says so.
inline constexpr std::chrono::seconds kRandomWarnAfter{60};
// The random source's name, which opens its warning line.
inline constexpr std::string_view kRandomComponent = "random";

// A reader of a random device. A request opens the device unless it is open
// already, and keeps it open for the reader's life; when the first request is
// still waiting for the device `warnAfter` after it began, one warning line
// goes to `warnFd`, saying how long it has waited.
class RandomSource {
 public:
  RandomSource(std::string devicePath, std::chrono::nanoseconds warnAfter,
               int warnFd = sysio::kStderr);

  // A reader of a device that is already open; `devicePath` names it in
  // error texts.
  RandomSource(sysio::UniqueFd device, std::string devicePath,
               std::chrono::nanoseconds warnAfter, int warnFd = sysio::kStderr);

  // Fills the whole of `buffer` from the device. Short reads and EAGAIN are
  // read past; any other failure, or the end of the device's data, fails.
  std::expected<void, Error> read(std::span<std::uint8_t> buffer);

 private:
  struct Watch;  // the first request's: when it began, and its timer
  std::expected<void, Error> readFully(std::span<std::uint8_t> buffer, Watch* watch);
  void watchIfWaiting(Watch& watch) const;
  void warnBlocked() const;

  std::string devicePath_;
  std::chrono::nanoseconds warnAfter_;
  int warnFd_;
  bool requested_ = false;
  sysio::UniqueFd device_;
};

// Fills `buffer` from the process-wide reader of /dev/urandom.
std::expected<void, Error> readRandom(std::span<std::uint8_t> buffer);

}  // namespace vorbex::passhash
