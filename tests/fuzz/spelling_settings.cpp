// "spelling.json": whatever it holds loads as settings (the defaults with a message when it does
// not parse), and settings that loaded write a file that loads back to them.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "ui/spelling.hpp"

using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const ui::spelling::Settings loaded =
      ui::spelling::settings_from_file_text(velmora::fuzz::text_of(data, size));
  if (loaded.error) {
    check(loaded.enabled && loaded.words.empty(), "a file that does not parse gives the defaults");
    return 0;
  }
  const ui::spelling::Settings again =
      ui::spelling::settings_from_file_text(ui::spelling::settings_file_text(loaded));
  check(!again.error && again.enabled == loaded.enabled && again.words == loaded.words,
        "loaded settings read back from their own file");
  return 0;
}
