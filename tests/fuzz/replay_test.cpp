// Replays every seed and regression input of every harness, so the sanitizer suite keeps the
// readers to what the fuzzer once found. A harness stops the process on a broken promise, which
// fails the test like a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each harness is built here under its own name instead of the libFuzzer entry point.
extern "C" {
// C linkage matches these by name alone, so a signature that differs from the harness's own
// definition would still link. A new harness needs both a declaration here and a row in the table
// below; the declaration alone runs nothing.
int velmora_fuzz_strict_json(const uint8_t *, std::size_t);
int velmora_fuzz_document(const uint8_t *, std::size_t);
int velmora_fuzz_markdown(const uint8_t *, std::size_t);
int velmora_fuzz_media_crypto(const uint8_t *, std::size_t);
int velmora_fuzz_envelopes(const uint8_t *, std::size_t);
int velmora_fuzz_argon2_phc(const uint8_t *, std::size_t);
int velmora_fuzz_url(const uint8_t *, std::size_t);
int velmora_fuzz_records(const uint8_t *, std::size_t);
int velmora_fuzz_settings_files(const uint8_t *, std::size_t);
int velmora_fuzz_webauthn_options(const uint8_t *, std::size_t);
int velmora_fuzz_media_ipc(const uint8_t *, std::size_t);
int velmora_fuzz_realtime_events(const uint8_t *, std::size_t);
int velmora_fuzz_update_manifest(const uint8_t *, std::size_t);
int velmora_fuzz_spelling_settings(const uint8_t *, std::size_t);
int velmora_fuzz_map_answers(const uint8_t *, std::size_t);
int velmora_fuzz_game_activity(const uint8_t *, std::size_t);
int velmora_fuzz_url_spans(const uint8_t *, std::size_t);
int velmora_fuzz_inline_images(const uint8_t *, std::size_t);
int velmora_fuzz_gif_previews(const uint8_t *, std::size_t);
int velmora_fuzz_game_scan(const uint8_t *, std::size_t);
int velmora_fuzz_signal_proto(const uint8_t *, std::size_t);
int velmora_fuzz_qr_card(const uint8_t *, std::size_t);
int velmora_fuzz_rich_text(const uint8_t *, std::size_t);
int velmora_fuzz_article_editor(const uint8_t *, std::size_t);
int velmora_fuzz_client_preferences(const uint8_t *, std::size_t);
int velmora_fuzz_desktop_shell(const uint8_t *, std::size_t);
}

namespace {

namespace fs = std::filesystem;

// One row of the replay table and the parameter of one test instance.
struct Harness {
  // Used twice: as the folder name under each kind and as the test's name suffix. It therefore has
  // to be unique and keep to letters, digits and underscores.
  const char *name;
  int (*run)(const uint8_t *, std::size_t);
};

const Harness harnesses[] = {
    {"strict_json", &velmora_fuzz_strict_json},
    {"document", &velmora_fuzz_document},
    {"markdown", &velmora_fuzz_markdown},
    {"media_crypto", &velmora_fuzz_media_crypto},
    {"envelopes", &velmora_fuzz_envelopes},
    {"argon2_phc", &velmora_fuzz_argon2_phc},
    {"url", &velmora_fuzz_url},
    {"records", &velmora_fuzz_records},
    {"settings_files", &velmora_fuzz_settings_files},
    {"webauthn_options", &velmora_fuzz_webauthn_options},
    {"media_ipc", &velmora_fuzz_media_ipc},
    {"realtime_events", &velmora_fuzz_realtime_events},
    {"update_manifest", &velmora_fuzz_update_manifest},
    {"spelling_settings", &velmora_fuzz_spelling_settings},
    {"map_answers", &velmora_fuzz_map_answers},
    {"game_activity", &velmora_fuzz_game_activity},
    {"url_spans", &velmora_fuzz_url_spans},
    {"inline_images", &velmora_fuzz_inline_images},
    {"gif_previews", &velmora_fuzz_gif_previews},
    {"game_scan", &velmora_fuzz_game_scan},
    {"signal_proto", &velmora_fuzz_signal_proto},
    {"qr_card", &velmora_fuzz_qr_card},
    {"rich_text", &velmora_fuzz_rich_text},
    {"article_editor", &velmora_fuzz_article_editor},
    {"client_preferences", &velmora_fuzz_client_preferences},
    {"desktop_shell", &velmora_fuzz_desktop_shell},
};

// Lists the regular files directly inside the folder; sub-folders are not entered. A folder that
// does not exist gives an empty list, so the caller decides whether that is a failure.
std::vector<fs::path> inputs_in(const fs::path &folder) {
  std::vector<fs::path> out;
  // The directory iterator throws on a missing folder, and a harness may have no regressions
  // folder.
  if (!fs::is_directory(folder)) return out;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) out.push_back(entry.path());
  // Directory order is unspecified; sorting makes each run replay the inputs in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the file byte for byte; binary mode keeps line endings as stored, since a changed byte
// would be a different input. An empty file gives an empty vector.
std::vector<uint8_t> bytes_of(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  // The braces pick the iterator-pair constructor, as stream iterators do not convert to bytes.
  // Each char wraps to its unsigned value, so -1 becomes 255.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs every input in <kind>/<harness>/ and gives their number.
std::size_t replay(const Harness &harness, const char *kind) {
  std::size_t count = 0;
  for (const fs::path &path : inputs_in(fs::path(VELMORA_FUZZ_DATA) / kind / harness.name)) {
    // Adds the input's path to a failed expectation in this round of the loop.
    SCOPED_TRACE(path.string());
    // An empty input may reach the harness as a null pointer with size 0.
    const std::vector<uint8_t> input = bytes_of(path);
    // An expectation rather than an assertion, so the remaining inputs still run after a failure.
    EXPECT_EQ(harness.run(input.data(), input.size()), 0);
    ++count;
  }
  return count;
}

class FuzzReplay : public testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EverySeedAndRegressionInput) {
  // Zero means the corpus folder is missing, empty or named differently from the table row.
  // Without this check such a harness would pass with nothing replayed.
  EXPECT_GT(replay(GetParam(), "corpus"), 0u) << "every harness has seeds";
  // The count is dropped because having no regressions is fine.
  replay(GetParam(), "regressions");
}

// Makes one test per table row and names it after the harness; without the name function the
// instances would carry index numbers.
INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, testing::ValuesIn(harnesses),
                         [](const testing::TestParamInfo<Harness> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
