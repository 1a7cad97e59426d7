/*
 * Checks how recording preferences travel between the "ScreenRecording" entry of the install
 * options and a Preferences value, and how shortcuts are built from key presses, matched and
 * spelled for the desktop. The load tests write one JSON value at a time and compare whole
 * Preferences objects, so a half-applied entry fails as surely as a wrong one. The save tests
 * attach a listener first, because saving also has to end it. The last tests need no stored
 * options: they cover the trigger text and the reading of a GVariant list of bindings.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "common/services.hpp"
#include "recording_ui/linux_hotkeys.hpp"
#include "recording_ui/recording_ui.hpp"

#include <gio/gio.h>

namespace recording_preferences_test {
namespace {

namespace fs = std::filesystem;
namespace options = app::install_options;
using json = nlohmann::json;
using recording_ui::Preferences;
using recording_ui::RecordingUi;
using recording_ui::Shortcut;
using recording_ui::ShortcutModifiers;

// Reads in binary so that two files can be compared byte for byte; a file that cannot be opened
// gives an empty string.
std::string bytes_of(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// ASSERT_TRUE needs a void function and leaves only this helper when it fails, so the calling test
// goes on to its own checks.
void store(const json &value) {
  ASSERT_TRUE(options::write_install_options({{"ScreenRecording", value}}));
}

// Stores nothing first, so it counts on the options holding no recording preferences when it
// starts.
TEST(RecordingPreferences, DefaultsWithoutTheKey) {
  const Preferences p = RecordingUi::load().preferences;
  EXPECT_EQ(p.directory(), services::app_data_directory() / "Recordings");
  EXPECT_TRUE(p.show_start);
  EXPECT_TRUE(p.show_system_widget);
  std::vector<std::string> labels;
  for (const auto &s : p.shortcuts)
    labels.push_back(s.label());
  // The order is that of the slots in the shortcuts array; slot 0 is the one read_bindings reports
  // for "recording_start_or_resume".
  EXPECT_EQ(labels, (std::vector<std::string>{"Ctrl + Shift + F9", "Ctrl + Shift + F10",
                                              "Ctrl + Shift + F11"}));
  EXPECT_EQ(p.audio_shortcuts, (recording_ui::AudioShortcuts{}));
}

// One bad field costs the whole entry: the load falls back to the defaults instead of keeping the
// fields that were readable.
TEST(RecordingPreferences, StoredValuesAndRefusedOnes) {
  // The object form names all five fields. The row that gives just "key" and "ctrl" is refused, so
  // a missing modifier does not count as false.
  const json f5 = {
      {"key", "F5"}, {"ctrl", true}, {"shift", false}, {"alt", false}, {"super_key", false}};
  const json three = json::array({f5, f5, f5});
  struct Case {
    const char *name;
    json value;
    Preferences expected;
  };
  Preferences only_start;
  only_start.show_start = false;
  Preferences folder;
  // The folder need not exist: the path is kept as stored and not replaced by the default.
  folder.stored_directory = fs::path("/nowhere/at/all");
  Preferences custom;
  // Modifiers left out of the initializer are false, so this equals the f5 object above.
  custom.shortcuts.fill(Shortcut{"F5", true});
  // Slot 0 stays empty, which is what a null in the stored pair stands for.
  custom.audio_shortcuts[1] = Shortcut{"F5", true};
  // Many refused rows also carry a valid "show_start": false. The default is true, so expecting
  // plain Preferences{} proves that the valid switch was dropped along with the bad field.
  const std::vector<Case> cases = {
      {"only show_start", {{"show_start", false}}, only_start},
      {"null folder", {{"directory", nullptr}}, Preferences{}},
      {"a folder that does not exist", {{"directory", "/nowhere/at/all"}}, folder},
      {"unknown keys ignored",
       {{"shortcuts", three}, {"audio_shortcuts", {nullptr, f5}}, {"later", 1}},
       custom},
      {"array forms",
       {{"shortcuts", {{"F5", true, false, false, false}, f5, f5}},
        {"audio_shortcuts", {nullptr, {"F5", true, false, false, false}}}},
       custom},
      {"a short array form",
       {{"show_start", false}, {"shortcuts", {{"F5", true}, f5, f5}}},
       Preferences{}},
      {"two shortcuts", {{"show_start", false}, {"shortcuts", {f5, f5}}}, Preferences{}},
      {"three audio shortcuts",
       {{"show_start", false}, {"audio_shortcuts", {nullptr, f5, f5}}},
       Preferences{}},
      {"a shortcut lacking a key",
       {{"show_start", false}, {"shortcuts", {f5, f5, {{"key", "F5"}, {"ctrl", true}}}}},
       Preferences{}},
      {"a mistyped switch", {{"directory", "/x"}, {"show_system_widget", "no"}}, Preferences{}},
      {"a mistyped folder", {{"directory", 7}}, Preferences{}},
      {"not an object", json::array(), Preferences{}},
  };
  for (const auto &c : cases) {
    store(c.value);
    EXPECT_EQ(RecordingUi::load().preferences, c.expected) << c.name;
  }
  // Nothing is written back while reading.
  EXPECT_EQ(options::read_install_options().at("ScreenRecording"), cases.back().value);
}

// Positions stand for directory, show_start, show_system_widget, shortcuts and audio_shortcuts.
// Trailing ones may be left out and keep their defaults, but a sixth element refuses the entry,
// unlike an unknown key in the object form.
TEST(RecordingPreferences, TheArrayFormListsTheFieldsInOrder) {
  const json f5 = {
      {"key", "F5"}, {"ctrl", true}, {"shift", false}, {"alt", false}, {"super_key", false}};
  struct Case {
    const char *name;
    json value;
    Preferences expected;
  };
  Preferences all;
  all.stored_directory = fs::path("/videos");
  all.show_start = false;
  all.show_system_widget = false;
  all.shortcuts.fill(Shortcut{"F5", true});
  all.audio_shortcuts[0] = Shortcut{"F5", true};
  // Two elements set the folder and the first switch; show_system_widget stays true and the
  // shortcuts keep their defaults.
  Preferences first_two;
  first_two.stored_directory = fs::path("/videos");
  first_two.show_start = false;
  const std::vector<Case> cases = {
      {"all five fields", json::array({"/videos", false, false, {f5, f5, f5}, {f5, nullptr}}), all},
      {"trailing fields left out", json::array({"/videos", false}), first_two},
      {"a null folder", json::array({nullptr, true, true}), Preferences{}},
      {"six fields", json::array({"/videos", false, false, {f5, f5, f5}, {f5, nullptr}, 1}),
       Preferences{}},
      {"a mistyped switch", json::array({"/videos", "no"}), Preferences{}},
      {"a null switch", json::array({"/videos", nullptr}), Preferences{}},
      {"two shortcuts", json::array({"/videos", false, false, {f5, f5}}), Preferences{}},
      {"text", "ScreenRecording", Preferences{}},
      {"a number", 5, Preferences{}},
  };
  for (const auto &c : cases) {
    store(c.value);
    EXPECT_EQ(RecordingUi::load().preferences, c.expected) << c.name;
  }
}

// Letters, digits and F1 to F24 are the kinds of key accepted here, and Shift by itself is not
// enough of a modifier: Shift with A gives nothing, while Alt with 7 gives a shortcut.
TEST(RecordingPreferences, ShortcutFromKey) {
  struct Case {
    const char *key;
    ShortcutModifiers held;
    std::optional<Shortcut> expected;
  };
  // The command flag turns into Super when it comes alone, but not beside ctrl: K with ctrl and
  // command gives Ctrl + K, K with command gives Super + K.
  const std::vector<Case> cases = {
      {"F9", {.ctrl = true, .shift = true}, Shortcut{"F9", true, true, false, false}},
      {"7", {.alt = true}, Shortcut{"7", false, false, true, false}},
      {"Z", {.ctrl = true}, Shortcut{"Z", true}},
      {"F24", {.alt = true}, Shortcut{"F24", false, false, true}},
      {"K", {.mac_cmd = true}, Shortcut{"K", false, false, false, true}},
      {"K", {.ctrl = true, .command = true}, Shortcut{"K", true, false, false, false}},
      {"K", {.command = true}, Shortcut{"K", false, false, false, true}},
      {"A", {.shift = true}, std::nullopt},
      {"F9", {}, std::nullopt},
      {"F25", {.ctrl = true}, std::nullopt},
      {"Space", {.ctrl = true}, std::nullopt},
      {"Enter", {.mac_cmd = true}, std::nullopt},
      {"F0", {.ctrl = true}, std::nullopt},
      {"", {.ctrl = true}, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Shortcut::from_key(c.key, c.held), c.expected) << c.key;

  // The label puts Alt before Shift, while the initializer takes ctrl, shift, alt, super in that
  // order.
  EXPECT_EQ((Shortcut{"K", true, true, true, true}).label(), "Ctrl + Alt + Shift + Super + K");
  EXPECT_TRUE((Shortcut{"F9", true, true}).matches("F9", {.ctrl = true, .shift = true}));
  // A modifier missing from the press is enough to miss: Ctrl + F9 does not trigger Ctrl + Shift +
  // F9.
  EXPECT_FALSE((Shortcut{"F9", true, true}).matches("F9", {.ctrl = true}));
  // A stored shortcut no key press can make is kept but never matches.
  EXPECT_FALSE((Shortcut{"F9"}).matches("F9", {}));
}

TEST(RecordingPreferences, SaveKeepsOtherKeysWritesTheBackupAndDropsTheListener) {
  // Two kinds of leftovers: "Language" is a neighbour that must survive the save, "old" sits
  // inside the recording entry and must go.
  ASSERT_TRUE(options::write_install_options(
      {{"Language", "en"}, {"ScreenRecording", {{"show_start", false}, {"old", 1}}}}));
  RecordingUi r = RecordingUi::load();
  // The flag is shared with the listener, so the test can still read it after the listener is
  // gone.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] =
      common::channel::Channel<recording_ui::linux_hotkeys::Event>::unbounded();
  r.listener.emplace(std::move(receiver), stop);
  r.preferences.stored_directory = fs::path("/home/ann/Видео");
  r.preferences.show_system_widget = false;
  r.preferences.audio_shortcuts[0] = Shortcut{"M", true, false, true};
  r.save_preferences();

  EXPECT_FALSE(r.listener);
  EXPECT_TRUE(stop->load());
  const auto main = bytes_of(options::install_options_path());
  // The backup holds the new contents, not those from before the save.
  EXPECT_EQ(bytes_of(options::install_options_backup_path()), main);
  const options::Options stored = options::read_install_options();
  EXPECT_EQ(stored.at("Language"), "en");
  EXPECT_EQ(stored.at("ScreenRecording"), *r.preferences.to_json()) << "every field, nothing else";
  // Compares positions in the raw text, since parsed options would not show the order in which the
  // keys were written.
  EXPECT_LT(main.find("\"audio_shortcuts\""), main.find("\"show_system_widget\""));
  // A full round trip, including a folder name outside ASCII.
  EXPECT_EQ(RecordingUi::load().preferences, r.preferences);
}

// The path cannot be put into JSON text because the bytes ff and fe never occur in UTF-8. The
// files stay as they were, yet the listener must still end.
TEST(RecordingPreferences, AFolderThatIsNotUtf8WritesNothingButStopsTheListener) {
  ASSERT_TRUE(options::write_install_options({{"Language", "en"}}));
  const auto before = bytes_of(options::install_options_path());
  RecordingUi r;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] =
      common::channel::Channel<recording_ui::linux_hotkeys::Event>::unbounded();
  r.listener.emplace(std::move(receiver), stop);
  r.preferences.stored_directory = fs::path(std::string("/tmp/\xff\xfe"));
  r.save_preferences();
  EXPECT_FALSE(r.listener);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(bytes_of(options::install_options_path()), before);
}

// Single letters are lowered and function keys are not: A becomes "a", F12 stays "F12". Modifiers
// come as CTRL, SHIFT, ALT, LOGO, an order that differs from the label's.
TEST(GlobalShortcutTexts, TriggerInTheDesktopsNotation) {
  using recording_ui::linux_hotkeys::trigger;
  EXPECT_EQ(trigger(Shortcut{"A", true, true, true, true}), "CTRL+SHIFT+ALT+LOGO+a");
  EXPECT_EQ(trigger(Shortcut{"F12", false, true}), "SHIFT+F12");
  EXPECT_EQ(trigger(Shortcut{"R", true, true}), "CTRL+SHIFT+r");
  EXPECT_EQ(trigger(Shortcut{"F9"}), "F9");
  EXPECT_EQ(trigger(Shortcut{"5", false, false, true, true}), "ALT+LOGO+5");
}

// Builds a list of ids with their property dictionaries. A null text leaves "trigger_description"
// out, which differs from an empty one. The caller owns the returned reference and must unref it.
GVariant *shortcut_list(std::initializer_list<std::pair<const char *, const char *>> entries) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto &[id, text] : entries) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("d"));
    if (text)
      g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(text));
    // The @ in the format takes a finished GVariant, so the inner dictionary goes in as it is.
    g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&properties));
  }
  // A new variant has a floating reference; sinking it gives the caller a real one to release.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// Ids are matched with their case, and empty or absent triggers are skipped. For the id listed
// twice the later entry wins, so slot 0 ends as "Super+F9".
TEST(GlobalShortcutTexts, ReadBindingsKeepsKnownIdsWithATrigger) {
  using recording_ui::linux_hotkeys::read_bindings;
  GVariant *list = shortcut_list({{"recording_start_or_resume", "Ctrl+Shift+F9"},
                                  {"recording_pause", ""},
                                  {"Recording_Stop", "Ctrl+Shift+F11"},
                                  {"other", "F1"},
                                  {"recording_stop", nullptr},
                                  {"recording_start_or_resume", "Super+F9"}});
  EXPECT_EQ(read_bindings(list), (std::map<std::size_t, std::string>{{0, "Super+F9"}}));
  g_variant_unref(list);
  // A variant of another type, like a null pointer, has to give an empty map.
  GVariant *wrong = g_variant_ref_sink(g_variant_new_string("x"));
  EXPECT_TRUE(read_bindings(wrong).empty());
  g_variant_unref(wrong);
  EXPECT_TRUE(read_bindings(nullptr).empty());
}

} // namespace
} // namespace recording_preferences_test
