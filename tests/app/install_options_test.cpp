/*
 * Checks how the install options are stored, read back and turned into typed values. Most disk
 * tests plant raw bytes with one helper, call the options functions, then compare either the
 * parsed map or the exact bytes left behind. Reading through `read_install_options` is treated as
 * an action with side effects, since it may fill the main file from the backup, while reading one
 * path directly shows what a single file holds. The typed getters are tested on maps built in
 * memory, so those tests need no files.
 */
#include "app/install_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "common/json.hpp"

#include "app/program.hpp"
#include "common/services.hpp"
#include "support/kill_at_step.hpp"
#include "support/temp_home.hpp"

namespace install_options_test {
namespace {

namespace fs = std::filesystem;
namespace options = app::install_options;
using options::Options;

// Creates the parent folders first, because an output stream does not make them. An existing file
// is truncated, and the temporary stream closes at the end of the statement, so the bytes are
// readable as soon as this returns.
void put(const fs::path &path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads without parsing, so spacing and key order can be compared. A missing file gives an empty
// string, the same as an empty one.
std::string bytes_of(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(InstallOptions, FilesLieInTheDataFolder) {
  const fs::path folder = services::app_data_directory();
  EXPECT_EQ(options::install_options_path(), folder / "install-options.json");
  EXPECT_EQ(options::install_options_backup_path(), folder / "install-options.backup.json");
}

// A set, because directory iteration has no fixed order and two listings must compare equal.
// Iterating a missing folder throws, so the caller writes the options first.
std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A write killed between the flushed temporary and its rename: the files stay as they were, and
// the next start removes the temporary the kill left.
TEST(InstallOptions, AWriteKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  const fs::path data = services::app_data_directory();
  ASSERT_TRUE(options::write_install_options({{"Language", "en"}}));
  // Taken after a completed write, so the listing holds the finished files and serves as the
  // baseline for both later comparisons.
  const auto before = names_in(data);

  EXPECT_TRUE(velmora::testing::killed_at_step("temporary written", [] {
    (void)options::write_install_options({{"Language", "ru"}});
  }));
  EXPECT_EQ(names_in(data).size(), before.size() + 1) << "the kill left its temporary";
  // The killed write carried "ru"; reading "en" shows that its content never reached the file
  // under its final name.
  EXPECT_EQ(options::read_install_options(), (Options{{"Language", "en"}}));

  // A temporary of a writer still running, fresh, is left alone; one of it a minute old goes, as
  // does a file of another name.
  const std::string own = std::to_string(::getpid());
  // All three names carry the pid of this running process, so the writer counts as alive and the
  // age and file name decide what happens to each.
  const fs::path fresh = data / (".install-options.json.tmp-" + own + "-0-1");
  const fs::path old = data / (".install-options.backup.json.tmp-" + own + "-0-2");
  const fs::path foreign = data / (".other.json.tmp-" + own + "-0-3");
  for (const fs::path &path : {fresh, old, foreign})
    put(path, "x");
  // Two minutes back puts both files past the one minute limit. `fresh` keeps its new time, so it
  // differs from `old` in age, and `foreign` differs from `old` in the file it was made for.
  fs::last_write_time(old, fs::last_write_time(old) - std::chrono::minutes(2));
  fs::last_write_time(foreign, fs::last_write_time(foreign) - std::chrono::minutes(2));

  app::program::remove_crash_leftovers();
  // The cleanup must remove two files: the temporary of the killed write, although it is only
  // moments old, and `old`. `foreign` stays despite its age, because its name does not belong to
  // the options files.
  auto expected = before;
  expected.insert({fresh.filename().string(), foreign.filename().string()});
  EXPECT_EQ(names_in(data), expected);
  EXPECT_EQ(options::read_install_options(), (Options{{"Language", "en"}}));
}

TEST(InstallOptions, WrittenByteExact) {
  // Neither "a" nor "b" is created here, so the first write has to make both folders.
  const fs::path path = velmora::testing::test_folder() / "a" / "b" / "options.json";
  // The keys are given out of order on purpose. The output is sorted by bytes: "Z" (0x5A) comes
  // before "a" (0x61), and the Cyrillic key comes last because its UTF-8 bytes lie above ASCII.
  const Options cases[] = {
      {},
      {{"b", 1}, {"a", "x"}, {"c", nlohmann::json{{"d", true}}}},
      {{"Z", 0.5}, {"a", nullptr}, {"Язык", "ру"}, {"e", nlohmann::json::array({1, 2})}},
  };
  const std::string expected[] = {
      "{}",
      "{\n  \"a\": \"x\",\n  \"b\": 1,\n  \"c\": {\n    \"d\": true\n  }\n}",
      "{\n  \"Z\": 0.5,\n  \"a\": null,\n  \"e\": [\n    1,\n    2\n  ],\n  \"Язык\": \"ру\"\n}",
  };
  // The cases share one path, so from the second on each write also has to replace an existing
  // file completely.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(options::write_json_options_to_path(path, cases[i])) << i;
    EXPECT_EQ(bytes_of(path), expected[i]) << i;
    EXPECT_EQ(options::read_json_options_from_path(path), cases[i]) << i;
  }
  // The mask drops special bits such as setgid, leaving the nine access bits to compare with 0700.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
      << "the folders made for the file are private";
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(InstallOptions, TextThatIsNotUtf8IsWrittenAsReplacement) {
  const fs::path path = velmora::testing::test_folder() / "options.json";
  // The byte 0xFF cannot occur in UTF-8. The write still succeeds and stores U+FFFD (EF BF BD) in
  // its place, so one bad value does not cost the whole file.
  ASSERT_TRUE(options::write_json_options_to_path(path, {{"k", std::string("a\xFF")}}));
  EXPECT_EQ(bytes_of(path), "{\n  \"k\": \"a\xEF\xBF\xBD\"\n}");
}

TEST(InstallOptions, DamagedFilesReadAsEmpty) {
  const fs::path path = velmora::testing::test_folder() / "options.json";
  struct Case {
    std::string bytes;
    Options expected;
  };
  // Leading byte order marks are skipped, even two of them, but a mark cut to two bytes makes the
  // text invalid. Valid JSON whose top level is not an object, such as [1], gives an empty map,
  // and so does a number too large for a double, such as 1e400.
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"DarkMode\": true}", {{"DarkMode", true}}},
      {"  {\"a\":1}\n", {{"a", 1}}},
      {"[1]", {}},
      {"\"text\"", {}},
      {"{", {}},
      {"", {}},
      // Any JSON text: a repeated key keeps its last value, at every depth.
      {"{\"a\":1,\"a\":2}", {{"a", 2}}},
      {"{\"s\":{\"x\":1,\"x\":[{\"y\":1,\"y\":3}]}}",
       {{"s", nlohmann::json::parse(R"({"x":[{"y":3}]})")}}},
      {"{\"a\":1e400}", {}},
      {std::string(200, '[') + std::string(200, ']'), {}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB{}", {}},
      {std::string(options::max_file_size + 1, ' ') + "{}", {}},
  };
  // Only the first 40 bytes go into the failure message, since one case is larger than
  // `max_file_size`.
  for (const auto &[bytes, expected] : cases) {
    put(path, bytes);
    EXPECT_EQ(options::read_json_options_from_path(path), expected) << bytes.substr(0, 40);
  }
  // A file that does not exist reads like a damaged one: an empty map, no exception.
  EXPECT_EQ(options::read_json_options_from_path(velmora::testing::test_folder() / "none"),
            Options{});
}

// The main file holds one key, so whatever else appears in the result must have come from the
// backup.
TEST(InstallOptions, RestoresOnlyTheListedKeysFromTheBackup) {
  put(options::install_options_path(), R"({"DarkMode": true})");
  const std::string backup = R"({"DarkMode": false, "Language": "en", "InstalledAtUnix": 5,
    "ReceiveCallsOnDevice": false, "CameraPermissionExpiresAt": 9, "Preferences": {},
    "ScreenRecording": {"x": 1}, "Other": 1})";
  put(options::install_options_backup_path(), backup);

  const Options read = options::read_install_options();
  // DarkMode stays true because the main file wins over the backup's false. Language and
  // ScreenRecording are filled in; the other backup keys, such as InstalledAtUnix and
  // ReceiveCallsOnDevice, are not restorable and stay out.
  const Options expected = {
      {"DarkMode", true}, {"Language", "en"}, {"ScreenRecording", nlohmann::json{{"x", 1}}}};
  EXPECT_EQ(read, expected);
  // The read also stored the merged map in the main file. The backup is compared byte for byte
  // next, so it must not be rewritten on the way.
  EXPECT_EQ(options::read_json_options_from_path(options::install_options_path()), expected);
  EXPECT_EQ(bytes_of(options::install_options_backup_path()), backup);
}

TEST(InstallOptions, AKeyWrittenTwiceCostsTheMainFileNothing) {
  // Read as damaged, the main file would be rewritten from the backup's restorable keys alone.
  put(options::install_options_path(),
      R"({"DarkMode": false, "DarkMode": true, "InstalledAtUnix": 7, "ReceiveCallsOnDevice": false})");
  put(options::install_options_backup_path(), R"({"DarkMode": false, "Language": "en"})");
  // The later DarkMode counts, so true is kept. InstalledAtUnix and ReceiveCallsOnDevice could not
  // have come back from the backup; Language is the one key taken from it.
  const Options expected = {{"DarkMode", true},
                            {"InstalledAtUnix", 7},
                            {"Language", "en"},
                            {"ReceiveCallsOnDevice", false}};
  EXPECT_EQ(options::read_install_options(), expected);
  EXPECT_EQ(options::read_json_options_from_path(options::install_options_path()), expected);
}

TEST(InstallOptions, DamagedMainFileGetsTheKeysBackAndNothingIsWrittenWithoutNeed) {
  // Cut off in the middle of a value, so nothing of this file can be used and both keys have to
  // come from the backup.
  put(options::install_options_path(), "{\"DarkMode\": tr");
  put(options::install_options_backup_path(), R"({"DarkMode": true, "SetupCompleted": true})");
  EXPECT_EQ(options::read_install_options(),
            (Options{{"DarkMode", true}, {"SetupCompleted", true}}));

  // Main already has every key the backup could give: the file stays as it is.
  const std::string main = R"({"DarkMode":false,"SetupCompleted":false})";
  // Written without spaces on purpose: a rewrite would produce the indented form, so unchanged
  // bytes prove that no write took place. The backup still says true for both keys, yet the main
  // file's false values stand.
  put(options::install_options_path(), main);
  EXPECT_EQ(options::read_install_options(),
            (Options{{"DarkMode", false}, {"SetupCompleted", false}}));
  EXPECT_EQ(bytes_of(options::install_options_path()), main);
}

TEST(InstallOptions, WritesBothFilesAndEditsInPlace) {
  ASSERT_TRUE(options::write_install_options({{"DarkMode", true}}));
  // The callback edits the map that is already stored, so DarkMode from the first write must
  // survive next to the new key.
  ASSERT_TRUE(options::update_install_options(
      [](Options &map) { map.insert_or_assign("Language", "en"); }));
  const std::string expected = "{\n  \"DarkMode\": true,\n  \"Language\": \"en\"\n}";
  EXPECT_EQ(bytes_of(options::install_options_path()), expected);
  EXPECT_EQ(bytes_of(options::install_options_backup_path()), expected);
}

TEST(InstallOptions, InstallerWords) {
  // Surrounding whitespace and letter case are ignored, and only 1, on, true and yes count as
  // enabled. Near misses such as "y", "truth" and "2" are off.
  const std::pair<std::string_view, bool> cases[] = {
      {"1", true},        {"on", true},     {" TRUE ", true}, {"Yes", true},
      {"\ttrue\n", true}, {"2", false},     {"", false},      {"off", false},
      {"no", false},      {"truth", false}, {"y", false},     {"0", false},
  };
  for (const auto &[word, expected] : cases)
    EXPECT_EQ(options::installer_option_enabled(word), expected) << '"' << word << '"';
}

TEST(InstallOptions, TypedReadsAndClamps) {
  using client_core::localization::AppLanguage;
  // Russian is the fallback both for a missing key and for a value of the wrong type.
  EXPECT_EQ(options::language({}), AppLanguage::Russian);
  EXPECT_EQ(options::language({{"Language", "en"}}), AppLanguage::English);
  EXPECT_EQ(options::language({{"Language", 1}}), AppLanguage::Russian);

  // Numbers are clamped to 0.0 through 2.0, so 5 becomes 2.0. The string "1.5" is not converted;
  // it gives the default 1.0, as a missing key does.
  EXPECT_EQ(options::microphone_volume({{"MicrophoneVolume", 5}}), 2.0);
  EXPECT_EQ(options::microphone_volume({{"MicrophoneVolume", -1.5}}), 0.0);
  EXPECT_EQ(options::microphone_volume({{"MicrophoneVolume", 0.25}}), 0.25);
  EXPECT_EQ(options::microphone_volume({{"MicrophoneVolume", "1.5"}}), 1.0);
  EXPECT_EQ(options::microphone_volume({}), 1.0);

  // The range is -60 to -15 dB with a default of -42, so a stored 0 comes back as -15.
  EXPECT_EQ(options::voice_activation_threshold_db({{"VoiceActivationThresholdDb", -80}}), -60.0F);
  EXPECT_EQ(options::voice_activation_threshold_db({{"VoiceActivationThresholdDb", 0}}), -15.0F);
  EXPECT_EQ(options::voice_activation_threshold_db({}), -42.0F);
  // Beyond a float's range: clamped, never narrowed first.
  EXPECT_EQ(options::voice_activation_threshold_db({{"VoiceActivationThresholdDb", 1e300}}),
            -15.0F);
  EXPECT_EQ(options::voice_activation_threshold_db({{"VoiceActivationThresholdDb", -1e300}}),
            -60.0F);

  for (const char *level : {"off", "low", "moderate", "high"})
    EXPECT_EQ(options::microphone_noise_suppression({{"MicrophoneNoiseSuppression", level}}),
              level);
  // An unknown level falls back to "moderate". The match is case sensitive, so "High" is unknown
  // too.
  EXPECT_EQ(options::microphone_noise_suppression({{"MicrophoneNoiseSuppression", "ultra"}}),
            "moderate");
  EXPECT_EQ(options::microphone_noise_suppression({{"MicrophoneNoiseSuppression", "High"}}),
            "moderate");

  // The second argument is the current time. An expiry equal to it has already passed, so 100 at
  // time 100 gives 0, while 101 is returned unchanged.
  EXPECT_EQ(options::microphone_permission_expires_at({{"MicrophonePermissionExpiresAt", 99}}, 100),
            0);
  EXPECT_EQ(
      options::microphone_permission_expires_at({{"MicrophonePermissionExpiresAt", 100}}, 100), 0);
  EXPECT_EQ(
      options::microphone_permission_expires_at({{"MicrophonePermissionExpiresAt", 101}}, 100),
      101);
  // 1.5e3 is 1500 and would lie in the future, but JSON reads it as a floating-point number, and
  // only an integer is accepted.
  EXPECT_EQ(
      options::microphone_permission_expires_at({{"MicrophonePermissionExpiresAt", 1.5e3}}, 100),
      0);

  // The last argument is the value used when the key is missing or not a boolean. The number 0 is
  // therefore not false: it gives the fallback, true.
  EXPECT_TRUE(options::flag({{"NotificationsEnabled", true}}, "NotificationsEnabled", false));
  EXPECT_TRUE(options::flag({{"NotificationsEnabled", 0}}, "NotificationsEnabled", true));
  EXPECT_FALSE(options::flag({}, "DarkMode", false));
}

TEST(InstallOptions, AudioPreferencesRoundTrip) {
  EXPECT_EQ(options::audio_preferences({}), options::AudioPreferences{});

  // The old playback device must be removed by the save below, and DarkMode, which is no audio
  // setting, must survive it.
  Options map = {{"AudioPlaybackDevice", "old"}, {"DarkMode", true}};
  options::AudioPreferences wanted;
  wanted.recording_device = "  mic one ";
  // Blank after trimming, which means no device: the save erases the key instead of storing an
  // empty string.
  wanted.playback_device = "   ";
  wanted.microphone_volume = 1.5;
  wanted.voice_activation_threshold_db = -30.5F;
  wanted.receive_calls_on_device = false;
  wanted.echo_cancellation = false;
  wanted.noise_suppression = "high";
  options::save_audio_preferences(map, wanted);

  EXPECT_EQ(map.at("AudioRecordingDevice"), "mic one");
  EXPECT_FALSE(map.contains("AudioPlaybackDevice"));
  EXPECT_FALSE(map.contains("VideoRecordingDevice"));
  EXPECT_EQ(map.at("DarkMode"), true);

  // What comes back differs from what was saved only by the trimming: the recording device loses
  // its spaces and the blank playback device becomes unset.
  options::AudioPreferences expected = wanted;
  expected.recording_device = "mic one";
  expected.playback_device.reset();
  EXPECT_EQ(options::audio_preferences(map), expected);

  // JSON has no infinity. The save leaves the stored volume alone, so the 1.5 from the first save
  // is still there.
  wanted.microphone_volume = std::numeric_limits<double>::infinity();
  options::save_audio_preferences(map, wanted);
  EXPECT_EQ(map.at("MicrophoneVolume"), 1.5);
}

// Reads one file by itself, with no merging from the backup, so each of the two files can be
// checked separately.
options::Options read_options(const fs::path &path) {
  return options::read_json_options_from_path(path);
}

TEST(WallpaperPreference, TrimmedIntoBothFilesOtherKeysKept) {
  const options::Options start = {{"Language", "en"}, {"DarkMode", true}};
  ASSERT_TRUE(options::write_install_options(start));

  options::save_chat_wallpaper_preference(" x ");
  for (const fs::path &path :
       {options::install_options_path(), options::install_options_backup_path()}) {
    const auto stored = read_options(path);
    // Asserted, not just expected, because `at` on the next line would throw if the key were
    // missing.
    ASSERT_EQ(stored.count("ChatWallpaper"), 1U) << path;
    EXPECT_EQ(stored.at("ChatWallpaper"), "x");
    EXPECT_EQ(stored.at("Language"), "en");
    EXPECT_EQ(stored.at("DarkMode"), true);
  }

  // A name that is blank after trimming erases the key from both files rather than storing an
  // empty value.
  options::save_chat_wallpaper_preference(" \t ");
  for (const fs::path &path :
       {options::install_options_path(), options::install_options_backup_path()}) {
    const auto stored = read_options(path);
    EXPECT_EQ(stored.count("ChatWallpaper"), 0U) << path;
    EXPECT_EQ(stored.at("Language"), "en");
  }
}

TEST(WallpaperPreference, WrittenIntoAMissingDataFolder) {
  // Nothing is written before this call, so the save itself has to create the folder and both
  // files.
  options::save_chat_wallpaper_preference("aurora");
  EXPECT_EQ(read_options(options::install_options_path()).at("ChatWallpaper"), "aurora");
  EXPECT_EQ(read_options(options::install_options_backup_path()).at("ChatWallpaper"), "aurora");
}

} // namespace
} // namespace install_options_test
