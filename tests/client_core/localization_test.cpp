/*
 * Pins down how language names are normalized, how locale JSON is accepted or refused, how garbled
 * text is spotted, and how LocalizationCache lays override files over the built-in tables. The
 * first tests call the free functions directly. The later ones write JSON files into a scratch
 * folder, build a cache over a list of search folders, and compare what translate returns. Files
 * must be in place before the cache is built, because a language is read once and then kept. Two
 * tests also switch the process's working folder and have to put it back.
 */
#include "client_core/localization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace localization_test {

namespace fs = std::filesystem;
using namespace client_core::localization;

namespace {

// Creates the missing parent folders and replaces any earlier contents. The stream closes on
// return, so the bytes are on disk before a cache is built.
void write_file(const fs::path &path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// Only composes the paths and creates nothing on disk, so a name that no test writes to stands for
// a missing folder.
std::vector<fs::path> folders(std::initializer_list<const char *> names) {
  std::vector<fs::path> result;
  for (const char *name : names)
    result.push_back(velmora::testing::test_folder() / name);
  return result;
}

// "Р" followed by a no-break space, and "С" followed by "Ѓ": two different telltale pairs.
const std::string kErNbsp = "\xD0\xA0\xC2\xA0";
// Such pairs appear when UTF-8 Cyrillic is read as Windows-1251: the letter "с" is the bytes D1
// 81, which show up as "С" and "Ѓ".
const std::string kEsGje = "\xD0\xA1\xD0\x83";

TEST(Localization, NormalizeLanguage) {
  // Case and surrounding blanks are ignored, and the no-break space counts as a blank.
  for (const char *russian : {"ru", "RU", " Russian ", "RU-RU", "rU-Ru", "russian", "\xC2\xA0ru\t"})
    EXPECT_EQ(normalize_language(russian), "ru") << russian;
  // Everything unrecognized becomes English. The underscore form "ru_RU" is not recognized,
  // although "RU-RU" is.
  for (const char *english : {"ru_RU", "uk", "", "de", "en", "rus", "ru ru"})
    EXPECT_EQ(normalize_language(english), "en") << english;
}

// The fallback is the reverse of normalize_language: "de" gives Russian here but "en" there.
TEST(Localization, AppLanguageFromCodeDefaultsToRussian) {
  for (const char *english : {"en", " EN-us ", "English"})
    EXPECT_EQ(app_language::from_code(english), AppLanguage::English) << english;
  for (const char *russian : {"ru", "", "de", "en_US"})
    EXPECT_EQ(app_language::from_code(russian), AppLanguage::Russian) << russian;
  EXPECT_EQ(app_language::code(AppLanguage::English), "en");
  EXPECT_EQ(app_language::code(AppLanguage::Russian), "ru");
}

TEST(Localization, LooksLikeMojibake) {
  struct Case {
    std::string text;
    bool expected;
  };
  // One pair is not enough, even when repeated, since real text can contain it. Two different
  // pairs are needed, whereas a single U+FFFD replacement character decides on its own.
  const Case cases[] = {
      {"Сохранено", false},
      {"", false},
      {"a" + kErNbsp + "b", false},
      {kErNbsp + " " + kErNbsp, false},
      {kErNbsp + kEsGje, true},
      {"x\xEF\xBF\xBDy", true},
      // "Р" + "Ў" and "Р" + right single quotation mark.
      {"\xD0\xA0\xD0\x8E \xD0\xA0\xE2\x80\x99", true},
      // The pair needs its first letter right before it.
      {"\xD0\xA0x\xD0\x8E \xD0\xA1x\xD0\x82", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(looks_like_mojibake(c.text), c.expected) << c.text;
}

TEST(Localization, ParseLocaleAcceptsOnlyAnObjectOfTexts) {
  // Blanks around the object are allowed, and for a repeated key the last value wins, so three
  // members leave two entries.
  const auto table = parse_locale(" {\"a\":\"1\",\"b\":\"2\",\"a\":\"3\"}\n");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at("a"), "3");
  EXPECT_TRUE(parse_locale("{}").has_value());

  for (const char *bad :
       {"[]", "{\"a\":1}", "{\"a\":{\"b\":\"c\"}}", "{\"a\":null}", "{\"a\":\"b\"} x",
        "{\"a\":\"b\"", "", "\"text\"", "{\"a\":[\"b\"]}", "{\"a\":\"b\"}{}"})
    EXPECT_FALSE(parse_locale(bad).has_value()) << bad;
  // The explicit length keeps the NUL in the input: nine bytes of JSON, the NUL and a space.
  // Passed as a plain C string, the text would end after the brace and parse.
  EXPECT_FALSE(parse_locale(std::string("{\"a\":\"b\"}\0 x", 11)).has_value());
}

TEST(Localization, InternedTextsOutliveTheCache) {
  std::string_view kept;
  {
    LocalizationCache cache("ru", {});
    // The view is read after the cache is destroyed, so the text's storage must not belong to the
    // cache.
    kept = cache.translate("ru", "Saved").value();
  }
  EXPECT_EQ(kept, "Сохранено");
}

TEST(Localization, BuiltInTablesHaveTheSameKeys) {
  // Counts lines that open with two spaces and a quote, so it relies on the built-in JSON having
  // one member per line. Unlike parse_locale it also counts repeated keys: 566 English members
  // shrink to 563 entries, so three are repeats.
  const auto count_members = [](std::string_view json) {
    std::size_t members = 0;
    std::istringstream lines{std::string(json)};
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("  \"")) ++members;
    return members;
  };
  EXPECT_EQ(count_members(builtin_table_json("en")), 566u);
  EXPECT_EQ(count_members(builtin_table_json("ru")), 563u);

  const auto english = parse_locale(builtin_table_json("en"));
  const auto russian = parse_locale(builtin_table_json("ru"));
  ASSERT_TRUE(english && russian);
  EXPECT_EQ(english->size(), 563u);
  EXPECT_EQ(russian->size(), 563u);

  std::vector<std::string> differing;
  // Equal sizes plus every English key being present in Russian prove that the two key sets are
  // identical.
  for (const auto &[key, value] : *english) {
    EXPECT_TRUE(russian->contains(key)) << key;
    EXPECT_GE(key.size(), 2u);
    EXPECT_EQ(key.find('\n'), std::string::npos);
    if (key != value) differing.push_back(key);
  }
  // Sorting keeps the comparison independent of the table's iteration order.
  std::sort(differing.begin(), differing.end());
  EXPECT_EQ(differing, (std::vector<std::string>{
                           "Edit messages", "Online", "Open video",
                           "Video is local. Open it to play muted in your media player."}));

  std::vector<std::string> english_in_russian;
  // A Russian value equal to its key is an untranslated text, so a new entry of that kind has to
  // be added to the expected list on purpose.
  for (const auto &[key, value] : *russian) {
    if (key == value) english_in_russian.push_back(key);
    EXPECT_FALSE(looks_like_mojibake(value)) << key;
  }
  std::sort(english_in_russian.begin(), english_in_russian.end());
  EXPECT_EQ(english_in_russian, (std::vector<std::string>{"Emoji", "Username"}));
  EXPECT_EQ(russian->at("Package access revoked"), "Доступ к пакету отозван");
  EXPECT_EQ(russian->at("Active devices"), "Активные устройства");
}

TEST(Localization, NewCacheLoadsItsLanguageAndEnglishOnly) {
  LocalizationCache cache("en", {});
  EXPECT_TRUE(cache.is_loaded("en"));
  EXPECT_FALSE(cache.is_loaded("ru"));
  // translate does not load a language on demand; it returns nothing until ensure_loaded has run.
  EXPECT_FALSE(cache.translate("ru", "Saved").has_value());
  cache.ensure_loaded("RU");
  EXPECT_EQ(cache.translate("ru", "Saved"), "Сохранено");

  LocalizationCache russian(" Russian ", {});
  EXPECT_TRUE(russian.is_loaded("ru"));
  EXPECT_TRUE(russian.is_loaded("en"));
}

TEST(Localization, TranslateNormalizesOnlyTheLanguage) {
  LocalizationCache cache("ru", {});
  for (const char *russian : {"RU", "ru-RU", "Russian"})
    EXPECT_EQ(cache.translate(russian, "Saved"), "Сохранено") << russian;
  for (const char *english : {"de", "", "ru_RU"})
    EXPECT_EQ(cache.translate(english, "Saved"), "Saved") << english;

  // Keys match exactly, including case and blanks, and an unknown key yields no value instead of
  // echoing the key.
  EXPECT_FALSE(cache.translate("ru", "saved").has_value());
  EXPECT_FALSE(cache.translate("ru", " Saved").has_value());
  EXPECT_FALSE(cache.translate("en", "Not a key at all").has_value());

  // These English values differ from their keys, which shows that English goes through its table
  // too.
  EXPECT_EQ(cache.translate("en", "Online"), "online");
  EXPECT_EQ(cache.translate("en", "Edit messages"), "Edit Messages");
}

TEST(Localization, FirstOverrideThatParsesWins) {
  const auto search = folders({"beside", "working", "source"});
  // The first file is cut off mid-object, so the search moves on. The second parses and ends the
  // search, leaving the third unused.
  write_file(search[0] / "ru.json", "{\"Saved\": ");
  write_file(search[1] / "ru.json", "{\"Saved\": \"Готово!\", \"Brand new key\": \"Новый\"}");
  write_file(search[2] / "ru.json", "{\"Saved\": \"третий\"}");

  LocalizationCache cache("ru", search);
  EXPECT_EQ(cache.translate("ru", "Saved"), "Готово!");
  EXPECT_EQ(cache.translate("ru", "Brand new key"), "Новый");
  // An override is merged over the built-in table: it replaces and adds keys, and those it omits
  // keep their built-in text.
  EXPECT_EQ(cache.translate("ru", "Cancel"), "Отмена");
  // English has no override file; its built-in table stays.
  EXPECT_EQ(cache.translate("en", "Saved"), "Saved");
}

TEST(Localization, UnreadableOverridesArePassedOver) {
  const auto search = folders({"missing", "directory", "not-utf8", "array", "good"});
  // Each folder fails differently: no file, a directory named ru.json, a byte C3 without its
  // continuation byte, and an array instead of an object. None of them may stop the search.
  fs::create_directories(search[1] / "ru.json");
  write_file(search[2] / "ru.json", "{\"Saved\": \"\xC3\x28\"}");
  write_file(search[3] / "ru.json", "[\"Saved\"]");
  write_file(search[4] / "ru.json", "{\"Saved\": \"из пятой\"}");
  LocalizationCache cache("ru", search);
  EXPECT_EQ(cache.translate("ru", "Saved"), "из пятой");
}

TEST(Localization, MojibakeEntriesAreDroppedAndTheSearchStops) {
  const auto search = folders({"beside", "working"});
  // This file is valid JSON, so it is the one chosen. Its garbled entry is dropped and the
  // built-in text shows through; the second folder is not consulted for it.
  write_file(search[0] / "ru.json", "{\"Saved\": \"\xEF\xBF\xBD\"}");
  write_file(search[1] / "ru.json", "{\"Saved\": \"не читается\"}");
  LocalizationCache cache("ru", search);
  EXPECT_EQ(cache.translate("ru", "Saved"), "Сохранено");
}

TEST(Localization, MojibakeNeedsTwoDifferentPairs) {
  const auto search = folders({"beside"});
  write_file(search[0] / "ru.json", "{\"One\": \"" + kErNbsp + "\", \"Twice\": \"" + kErNbsp +
                                        kErNbsp + "\", \"Two\": \"" + kErNbsp + kEsGje + "\"}");
  LocalizationCache cache("ru", search);
  EXPECT_EQ(cache.translate("ru", "One"), kErNbsp);
  EXPECT_EQ(cache.translate("ru", "Twice"), kErNbsp + kErNbsp);
  // "Two" has no built-in text to fall back on, so dropping the entry leaves the key unknown.
  EXPECT_FALSE(cache.translate("ru", "Two").has_value());
}

TEST(Localization, LoadedTablesNeverChange) {
  const auto search = folders({"beside"});
  write_file(search[0] / "en.json", "{\"Saved\": \"Stored\"}");
  LocalizationCache cache("en", search);
  EXPECT_EQ(cache.translate("en", "Saved"), "Stored");
  write_file(search[0] / "en.json", "{\"Saved\": \"Changed\"}");
  cache.ensure_loaded("en");
  // An unknown name normalizes to "en", which is already loaded, so neither call reads the
  // rewritten file.
  cache.ensure_loaded("english-but-not-a-code");
  EXPECT_EQ(cache.translate("en", "Saved"), "Stored");
}

TEST(Localization, DefaultFoldersSearchBesideTheProgramThenTheWorkingFolder) {
  const fs::path working = velmora::testing::test_folder();
  // The working folder belongs to the whole process, so it is restored before the first assertion;
  // a failing ASSERT returns early and would otherwise leave it changed for later tests.
  const fs::path previous = fs::current_path();
  fs::current_path(working);
  const auto search = default_override_folders();
  fs::current_path(previous);

  ASSERT_GE(search.size(), 3u);
  EXPECT_EQ(search[0], fs::read_symlink("/proc/self/exe").parent_path() / "assets" / "locales");
  // The working folder is reported with symbolic links resolved, hence canonical on the expected
  // side.
  EXPECT_EQ(search[1], fs::canonical(working) / "assets" / "locales");
  EXPECT_EQ(search[2], fs::canonical(working) / "Quorlin" / "assets" / "locales");
}

TEST(Localization, WorkingFolderOverrideIsRead) {
  const fs::path working = velmora::testing::test_folder();
  write_file(working / "Quorlin" / "assets" / "locales" / "ru.json", "{\"Saved\": \"из Quorlin\"}");
  const fs::path previous = fs::current_path();
  fs::current_path(working);
  // Without a folder list the cache uses the default folders. The working folder counts only
  // during construction, as it is switched back before translate. The program's own folder comes
  // first, so a usable ru.json there would win.
  LocalizationCache cache("ru");
  fs::current_path(previous);
  EXPECT_EQ(cache.translate("ru", "Saved"), "из Quorlin");
}

} // namespace
} // namespace localization_test
