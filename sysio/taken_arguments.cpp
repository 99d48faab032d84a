/*
 * Measures the words first, so that one mapping holds both views and bytes, then copies and wipes
 * them word by word; the file-wide record of that mapping serves the later reads and the last
 * wipe.
 */
#include "sysio/taken_arguments.h"

#include <cstddef>

#include "sysio/secret_memory.h"
#include "sysio/wipe.h"

namespace vorbex::sysio {
namespace {

// The copies: `count` views, then the bytes that they view, in one mapping.
struct Taken {
  unsigned char* pages = nullptr;
  std::size_t size = 0;
  std::string_view* words = nullptr;
  std::size_t count = 0;
};

// Constant-initialised, so no start-up initialiser can reset it after an early takeArguments.
constinit Taken taken;

}  // namespace

void takeArguments(int argc, char** argv) noexcept {
  if (taken.pages != nullptr || argc < 2 || argv == nullptr) return;
  const auto count = static_cast<std::size_t>(argc - 1);
  std::size_t size = count * sizeof(std::string_view);
  // Terminators are not counted: with 16-byte views, "ab" and "cde" need 2 * 16 + 5 = 37 bytes.
  for (std::size_t i = 0; i < count; ++i) size += secretLength(argv[i + 1]);

  taken.pages = mapSecretPages(size);
  taken.size = size;
  taken.words = reinterpret_cast<std::string_view*>(taken.pages);
  taken.count = count;
  char* bytes = reinterpret_cast<char*>(taken.words + count);
  for (std::size_t i = 0; i < count; ++i) {
    char* word = argv[i + 1];
    const std::size_t length = secretLength(word);
    copySecret(bytes, word, length);
    taken.words[i] = std::string_view(bytes, length);
    bytes += length;
    secureWipe(word, length);
  }
}

std::span<const std::string_view> takenArguments() noexcept {
  return std::span(taken.words, taken.count);
}

void wipeTakenArguments() noexcept {
  if (taken.pages == nullptr) return;
  // The views stay intact, so spans handed out earlier keep valid pointers and lengths.
  const std::size_t views = taken.count * sizeof(std::string_view);
  secureWipe(taken.pages + views, taken.size - views);
}

}  // namespace vorbex::sysio
