// The chat panel style records and the client preferences records: their strict readers, the
// migration of old style versions, the compact writers and the validation rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "client_core/emoji.hpp"
#include "screens/client_preferences_ui.hpp"
#include "ui/chat_panel_styles_profile.hpp"

namespace {

using chat_panel_styles::ChatPanelStyles;
using chat_panel_styles::Profile;
using chat_panel_styles::Rgb;
using client_preferences_ui::EmojiSearch;
using client_preferences_ui::Preferences;

// The transparency comes in as text, not as a float, so the expected JSON carries the exact digits
// and no number formatting in the test can hide a fault in the writer's.
std::string surface(std::string_view transparency) {
  return R"({"variant":"Regular","lens":1.0,"blur":1.0,"transparency":)" +
         std::string(transparency) + R"(,"background":null,"foreground":null})";
}

// Must stay above default_profile: both are built at start-up in the order they stand here, and
// default_profile reads this string.
const std::string voice = R"({"border":[160,185,215,140],"background":[20,27,39,160]})";
// Compared byte for byte with the writer's output, so the key order matters as much as the values.
// The default transparency differs by place: 0.06 for the two panels, 0.08 for the two button
// groups and 0.09 for the input.
const std::string default_profile =
    R"({"voice_widgets":)" + voice + R"(,"system_voice_widgets":)" + voice + R"(,"top":)" +
    surface("0.06") + R"(,"bottom":)" + surface("0.06") + R"(,"top_buttons":)" + surface("0.08") +
    R"(,"bottom_buttons":)" + surface("0.08") + R"(,"input":)" + surface("0.09") + "}";

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed read
// the caller gets default styles and carries on, with the test already marked as failed.
ChatPanelStyles read_styles(std::string_view text) {
  auto styles = ChatPanelStyles::from_json(text);
  EXPECT_TRUE(styles) << text << ": " << (styles ? "" : styles.error());
  return styles ? *styles : ChatPanelStyles{};
}

// A text the reader refuses, and a piece of the error it must give.
struct Refusal {
  const char *text;
  // Matched as a substring, so the rest of the message may change without breaking the row.
  const char *error_part;
};

// Works with any callable that takes the text and returns a result with error(). The array is
// taken by reference so that its length is deduced. An accepted text ends this helper at once,
// leaving the later rows unchecked, while the calling test goes on; a wrong message is recorded
// and the loop continues.
template <class Read, std::size_t N> void expect_refusals(Read read, const Refusal (&rows)[N]) {
  for (const Refusal &row : rows) {
    const auto result = read(row.text);
    // Has to be an ASSERT: the next check calls error(), which may be read only when the result
    // holds no value.
    ASSERT_FALSE(result) << row.text;
    EXPECT_NE(result.error().find(row.error_part), std::string::npos)
        << row.text << " gave " << result.error();
  }
}

// ---- chat panel styles --------------------------------------------------------------------------

TEST(ChatPanelStyles, DefaultsWriteCompactInDeclarationOrder) {
  EXPECT_EQ(ChatPanelStyles{}.to_json(),
            R"({"version":3,"dark":)" + default_profile + R"(,"light":)" + default_profile + "}");
  // The text comparison above fixes the format; this one shows that the reader takes the same text
  // back without loss.
  EXPECT_EQ(read_styles(ChatPanelStyles{}.to_json()), ChatPanelStyles{});
}

// Each text is the shortest decimal that reads back as the same float, so a third gives
// 0.33333334. Whole numbers keep a ".0". The rows also fix where the exponent form begins: 1e12 is
// written out in full but 1.5e13 is not, and 0.0000015 is plain while 1e-7 is not.
TEST(ChatPanelStyles, NumbersAreTheShortestTextOfTheirFloat) {
  for (const auto &[value, text] : std::initializer_list<std::pair<float, std::string>>{
           {2.0F, "2.0"},
           {0.0F, "0.0"},
           {-0.0F, "-0.0"},
           {1.5F, "1.5"},
           {0.06F, "0.06"},
           {0.1F, "0.1"},
           {1.0F / 3.0F, "0.33333334"},
           {0.0001F, "0.0001"},
           {0.00012F, "0.00012"},
           {0.00001F, "0.00001"},
           {0.0000015F, "0.0000015"},
           {1e-7F, "1e-7"},
           {1.1920929e-7F, "1.1920929e-7"},
           {123.25F, "123.25"},
           {1e12F, "1000000000000.0"},
           {1.5e13F, "1.5e13"},
           {-2.5e-9F, "-2.5e-9"},
       }) {
    ChatPanelStyles styles;
    styles.dark.top.lens = value;
    const std::string json = styles.to_json();
    // The comma after the number is part of the search, otherwise "1.5" would also match the start
    // of "1.5e13". The light profile has a "top" as well, but its lens stays 1.0, which no row
    // uses, so a match can come only from the dark one.
    EXPECT_NE(json.find(R"("top":{"variant":"Regular","lens":)" + text + ","), std::string::npos)
        << text << " in " << json.substr(0, 400);
    // Compares bits because -0.0F == 0.0F is true, so a lost minus sign would pass an ordinary
    // comparison.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_styles(json).dark.top.lens),
              std::bit_cast<std::uint32_t>(value))
        << text;
  }
}

TEST(ChatPanelStyles, MissingKeysTakeTheirMembersDefaults) {
  EXPECT_EQ(read_styles("{}"), ChatPanelStyles{});
  const ChatPanelStyles only_lens = read_styles(R"({"version":3,"dark":{"input":{"lens":1.5}}})");
  EXPECT_EQ(only_lens.dark.input.lens, 1.5F);
  EXPECT_EQ(only_lens.dark.input.transparency,
            0.06F); // a present surface starts from the plain one
  // An absent surface keeps the default of its place, 0.08 here. The input above was present
  // without a transparency, so it got 0.06 and not its own 0.09.
  EXPECT_EQ(only_lens.dark.top_buttons.transparency, 0.08F);
  EXPECT_EQ(only_lens.light, Profile{});

  // A null colour is accepted and means no colour, unlike a voice widget's border, where null is
  // refused as an invalid type.
  const ChatPanelStyles null_colour =
      read_styles(R"({"version":3,"light":{"top":{"background":null,"variant":"Clear"}}})");
  EXPECT_FALSE(null_colour.light.top.background);
  EXPECT_EQ(null_colour.light.top.variant, chat_panel_styles::GlassVariant::Clear);
  EXPECT_NE(null_colour.to_json().find(R"("variant":"Clear","lens":1.0,"blur":1.0,)"
                                       R"("transparency":0.06,"background":null)"),
            std::string::npos);
  // Unknown keys are passed over at every level, whatever they hold.
  EXPECT_EQ(read_styles(R"({"x":[{"y":1}],"dark":{"z":null,"top":{"w":{}}}})"), ChatPanelStyles{});
}

TEST(ChatPanelStyles, EarlyVersionsLoseTheirFixedDefaults) {
  // The same dark text is read as version 1 and as version 2, so any difference between the
  // results comes from the version alone.
  const std::string dark_top =
      R"("dark":{"top":{"transparency":0.88,"background":[28,36,54],"foreground":[28,57,92]}})";
  const ChatPanelStyles v1 = read_styles("{\"version\":1," + dark_top + "}");
  EXPECT_EQ(v1.version, 3U);
  EXPECT_EQ(v1.dark.top.transparency, 0.06F);
  EXPECT_FALSE(v1.dark.top.background);
  EXPECT_EQ(v1.dark.top.foreground, (Rgb{28, 57, 92})); // the light theme's old default only
  // Version 2 keeps the very values that version 1 lost: the transparency stays 0.88 and the
  // background stays [28,36,54].
  const ChatPanelStyles v2 = read_styles("{\"version\":2," + dark_top + "}");
  EXPECT_EQ(v2.dark.top.transparency, 0.88F);
  EXPECT_EQ(v2.dark.top.background, (Rgb{28, 36, 54}));

  const ChatPanelStyles light = read_styles(
      R"({"version":1,"light":{"input":{"foreground":[28,57,92],"transparency":0.88}}})");
  EXPECT_FALSE(light.light.input.foreground);
  // The replacement depends on the surface: 0.88 becomes 0.09 for the input, where the dark top
  // above went to 0.06.
  EXPECT_EQ(light.light.input.transparency, 0.09F);
}

// In version 2 the stored system border [9,9,9,9] is dropped in favour of the window widget's
// [1,2,3,4]. The copy is of the finished widget, including the background that was filled in from
// the defaults.
TEST(ChatPanelStyles, BeforeVersionThreeTheSystemWidgetCopiesTheWindowOne) {
  const std::string profile =
      R"({"voice_widgets":{"border":[1,2,3,4]},"system_voice_widgets":{"border":[9,9,9,9]}})";
  const ChatPanelStyles v2 = read_styles(R"({"version":2,"dark":)" + profile + "}");
  EXPECT_EQ(v2.dark.system_voice_widgets, v2.dark.voice_widgets);
  EXPECT_EQ(v2.dark.voice_widgets.border, (chat_panel_styles::Rgba{1, 2, 3, 4}));
  EXPECT_EQ(v2.dark.voice_widgets.background, (chat_panel_styles::Rgba{20, 27, 39, 160}));

  // A version above 3 is read without migration, so [9,9,9,9] survives, and the writer still puts
  // out version 3.
  const ChatPanelStyles v5 = read_styles(R"({"version":5,"dark":)" + profile + "}");
  EXPECT_EQ(v5.dark.system_voice_widgets.border, (chat_panel_styles::Rgba{9, 9, 9, 9}));
  EXPECT_TRUE(v5.to_json().starts_with(R"({"version":3,)"));
}

// One bad value anywhere refuses the whole text; nothing falls back to a default. Duplicates are
// caught at the outer and the inner levels, colour arrays must have exactly three or four numbers
// according to the field, and variant names are case-sensitive.
TEST(ChatPanelStyles, MalformedValuesFailTheWholeSetting) {
  const Refusal rows[] = {
      {R"({"dark":{},"dark":{}})", "duplicate field `dark`"},
      {R"({"dark":{"top":{"lens":1,"lens":2}}})", "duplicate field `lens`"},
      {R"({"dark":{"top":{"background":[1,2]}}})", "invalid length 2"},
      {R"({"dark":{"top":{"background":[1,2,3,4]}}})", "invalid length 4"},
      {R"({"dark":{"voice_widgets":{"border":[1,2,3]}}})", "invalid length 3"},
      {R"({"dark":{"top":{"background":[1,2,256]}}})", "256"},
      {R"({"dark":{"voice_widgets":{"border":null}}})", "invalid type"},
      {R"({"dark":{"top":{"variant":"Frosted"}}})", "Frosted"},
      {R"({"dark":{"top":{"variant":"clear"}}})", "clear"},
      {R"({"dark":{"top":{"lens":"1"}}})", "invalid type"},
      {R"({"version":-1})", "-1"},
      {R"({"dark":[]})", "struct Profile"},
      {R"({} x)", "trailing"},
  };
  expect_refusals(&ChatPanelStyles::from_json, rows);
}

TEST(ChatPanelStyles, ValidHoldsEveryRangeInclusive) {
  // Applies one change to a fresh default profile, so a refusal can come only from that change and
  // no case affects the next.
  const auto with = [](auto change) {
    Profile p;
    change(p);
    return Profile::valid(p);
  };
  EXPECT_TRUE(Profile::valid(Profile{}));
  // These sit exactly on the limits. Negative zero passes as a blur because it compares equal to
  // 0.
  EXPECT_TRUE(with([](Profile &p) {
    p.top.lens = 2.0F;
    p.input.transparency = 1.0F;
    p.bottom.blur = -0.0F;
    p.top.background = Rgb{0, 0, 0};
  }));
  // The five refusals from here on each spoil a different surface, so a surface left out of the
  // check would show up.
  EXPECT_FALSE(with([](Profile &p) { p.top.lens = 2.0001F; }));
  EXPECT_FALSE(with([](Profile &p) { p.bottom_buttons.blur = -0.1F; }));
  // NaN makes every ordered comparison false, so a check of the form "below the minimum or above
  // the maximum" would let it through.
  EXPECT_FALSE(with([](Profile &p) { p.input.transparency = std::nanf(""); }));
  EXPECT_FALSE(
      with([](Profile &p) { p.top_buttons.lens = std::numeric_limits<float>::infinity(); }));
  EXPECT_FALSE(with([](Profile &p) { p.bottom.transparency = 1.01F; }));
}

// ---- preferences --------------------------------------------------------------------------------

Preferences read_preferences(std::string_view text) {
  auto read = Preferences::from_json(text);
  // Not fatal, for the same reason as in read_styles: the function must return something, and
  // defaults stand in after a failure.
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error());
  return read ? *read : Preferences{};
}

TEST(ClientPreferences, KeysDefaultAndRoundTrip) {
  EXPECT_EQ(read_preferences("{}"), Preferences{});
  // One key inside criteria leaves its neighbours at their own defaults, which are not all alike:
  // tags and recent are on, appearance is off. The unknown key with nested values is passed over.
  const Preferences gifs = read_preferences(R"({"criteria":{"gifs":true},"other":[1,{"a":2}]})");
  EXPECT_TRUE(gifs.criteria.tags);
  EXPECT_TRUE(gifs.criteria.recent);
  EXPECT_FALSE(gifs.criteria.appearance);
  EXPECT_TRUE(gifs.criteria.gifs);

  Preferences p;
  p.emoji.custom = false;
  // Added in the opposite order to the one expected in the text. In UTF-8 this glyph is F0 9F 98
  // 80 and the next is F0 9F 91 8D, so the next one sorts first at the third byte.
  p.emoji.tags["😀"] = {"work", "дом"};
  // An emoji with no tags is written as an empty list, not left out, which the full round trip
  // below relies on.
  p.emoji.tags["👍"] = {};
  p.chat_panels.dark.top.lens = 1.25F;
  p.criteria.appearance = true;
  const std::string text = p.to_json();
  EXPECT_NE(text.find(R"({"emoji":{"built_in":true,"custom":false,"tags":{)"), std::string::npos);
  // Tags in the byte order of their glyphs.
  EXPECT_NE(text.find(R"("tags":{"👍":[],"😀":["work","дом"]}},"chat_panels":{"version":3,)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with(R"(,"criteria":{"tags":true,"recent":true,"appearance":true,"gifs":false}})"));
  EXPECT_EQ(read_preferences(text), p);
}

// The strictness reaches into nested records: emoji glyphs count as keys in the duplicate check,
// and a bad lens inside chat_panels fails the whole preferences text. Cut-off input reports its
// position.
TEST(ClientPreferences, StrictReadingNamesWhatFailed) {
  const Refusal rows[] = {
      {R"({"emoji":{},"emoji":{}})", "duplicate field `emoji`"},
      {R"({"emoji":{"tags":{"😀":[],"😀":[]}}})", "duplicate field `😀`"},
      {R"({"emoji":5})", "struct EmojiSearch"},
      {R"({"criteria":[]})", "struct Criteria"},
      {R"([])", "struct Preferences"},
      {R"({"criteria":{"gifs":1}})", "a boolean"},
      {R"({"emoji":{"tags":{"😀":"work"}}})", "a sequence"},
      {R"({"emoji":{"tags":{"😀":[1]}}})", "a string"},
      {R"({"chat_panels":{"dark":{"top":{"lens":true}}}})", "invalid type"},
      {"{", "line 1"},
      {R"({}{})", "trailing"},
  };
  expect_refusals(&Preferences::from_json, rows);
}

TEST(ClientPreferences, EmojiTagLimits) {
  using client_core::emoji::CATALOGUE;
  // Gives the first `emojis` catalogue glyphs the same tag list. The catalogue must hold at least
  // 1001 different glyphs, or the case just over the limit would index past its end or build too
  // few entries.
  const auto tagged = [](std::size_t emojis, std::vector<std::string> tags) {
    EmojiSearch search;
    for (std::size_t i = 0; i < emojis; ++i)
      search.tags[std::string(CATALOGUE[i].glyph)] = tags;
    return EmojiSearch::validate(search).has_value();
  };
  // Each of these letters takes two bytes in UTF-8, so 48 of them make 96 bytes. That they pass
  // and a 49th fails shows that the limit counts characters, not bytes.
  std::string cyrillic;
  for (int i = 0; i < 48; ++i)
    cyrillic += "д";
  EXPECT_TRUE(tagged(0, {}));
  EXPECT_TRUE(tagged(1000, {"work"}));
  EXPECT_FALSE(tagged(1001, {}));
  EXPECT_TRUE(tagged(1, std::vector<std::string>(20, "t")));
  // All the tags are equal, so the limit of 20 applies to the list as given, before repeats are
  // dropped.
  EXPECT_FALSE(tagged(1, std::vector<std::string>(21, "t")));
  EXPECT_TRUE(tagged(1, {cyrillic}));
  EXPECT_FALSE(tagged(1, {cyrillic + "д"}));
  EXPECT_FALSE(tagged(1, {""}));
  EXPECT_FALSE(tagged(1, {"a\tb"}));
  // U+0085 is a control character stored as the two bytes C2 85, so a check of single bytes below
  // 0x20 would miss it.
  EXPECT_FALSE(tagged(1, {"a\u0085b"}));
  EXPECT_FALSE(tagged(1, {"a\x7f"}));
  // A lone FF byte is not valid UTF-8.
  EXPECT_FALSE(tagged(1, {"\xff"}));

  // The tag is acceptable here; the refusal comes from the key, which is a word and not an emoji
  // glyph.
  EmojiSearch word;
  word.tags["smile"] = {"happy"};
  const auto refused = EmojiSearch::validate(word);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid emoji tags / Некорректные теги emoji");
}

// ---- the transfer package ------------------------------------------------------------------

using client_preferences_ui::Criteria;
using client_preferences_ui::Package;

// Fills the other fields with values that pass validation, leaving the id and provider to the
// caller, since those two together decide whether two entries are duplicates.
gif_types::Gif package_gif(std::string id, std::string provider = "giphy") {
  gif_types::Gif gif;
  gif.id = std::move(id);
  gif.provider = std::move(provider);
  gif.title = "Wave";
  gif.preview_url = "https://gifs.example/p.gif";
  gif.media_url = "https://gifs.example/m.gif";
  gif.width = 10;
  gif.height = 10;
  return gif;
}

// Takes the package by value because validate rewrites its argument while normalising. The
// caller's package stays as it was.
std::string validation_of(Package package) {
  auto valid = Package::validate(package);
  return valid ? std::string("valid") : valid.error();
}

TEST(PreferencesPackage, ReadsAbsentMembersAndRefusesWhatTheWriterNeverGives) {
  auto bare = Package::from_json(R"({"version":1})");
  ASSERT_TRUE(bare) << bare.error();
  // An absent member equals an empty optional, and the writer spells it out as null.
  EXPECT_EQ(*bare, Package{});
  EXPECT_EQ(bare->to_json(),
            R"({"version":1,"emoji":null,"recent":null,"appearance":null,"gifs":null})");

  // An empty list is not the same as an absent one: the member is present and holds no entries, so
  // the two must not be merged.
  auto empty_gifs = Package::from_json(R"({"version":1,"gifs":[],"future":{"x":[1]}})");
  ASSERT_TRUE(empty_gifs) << empty_gifs.error();
  ASSERT_TRUE(empty_gifs->gifs.has_value());
  EXPECT_TRUE(empty_gifs->gifs->empty());

  // Not every key may be missing: the version, and the language inside an appearance, are
  // required. Records are read by key name only, so an array with the values in order is refused.
  const std::vector<Refusal> refused = {
      {"{}", "missing field `version`"},
      {R"({"version":1,"version":1})", "duplicate field `version`"},
      {R"([1])", "struct Package"},
      {R"({"version":1,"appearance":[true,"en"]})", "struct Appearance"},
      {R"({"version":1,"appearance":{"dark":true}})", "missing field `language`"},
      {R"({"version":1} x)", ""},
      {R"({"version":-1})", ""},
  };
  for (const Refusal &r : refused) {
    auto read = Package::from_json(r.text);
    ASSERT_FALSE(read) << r.text;
    EXPECT_NE(read.error().find(r.error_part), std::string::npos) << r.text << ": " << read.error();
  }
}

TEST(PreferencesPackage, WritesEveryMemberAndReadsItBack) {
  Package package;
  package.emoji = EmojiSearch{false, true, {{"😀", {"work"}}}};
  package.recent = client_core::emoji::RecentEmojis{{{"😀", 3, 100}}};
  package.appearance = client_preferences_ui::Appearance{true, "en"};
  package.gifs = std::vector{package_gif("a")};
  const std::string text = package.to_json();
  EXPECT_TRUE(text.starts_with(R"({"version":1,"emoji":{"built_in":false,"custom":true,)"))
      << text;
  EXPECT_NE(text.find(R"("recent":{"entries":[{"emoji":"😀","use_count":3,"last_used":100}]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("appearance":{"dark":true,"language":"en"},"gifs":[{"id":"a")"),
            std::string::npos)
      << text;
  auto back = Package::from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, package);

  // The four flags stand for tags, recent, appearance and gifs, in that order, and the tags flag
  // governs the emoji member.
  const Package only_gifs = Package::selected(package, Criteria{false, false, false, true});
  EXPECT_FALSE(only_gifs.emoji || only_gifs.recent || only_gifs.appearance);
  EXPECT_EQ(only_gifs.gifs, package.gifs);
  EXPECT_EQ(Package::selected(package, Criteria{true, true, true, true}), package);
}

TEST(PreferencesPackage, ValidationByItsRules) {
  const auto with_gifs = [](std::vector<gif_types::Gif> gifs) {
    Package p;
    p.gifs = std::move(gifs);
    return p;
  };
  // 32 entries with different ids are the most that pass. The list below adds a 33rd to a copy of
  // this one, so the count is its only fault.
  std::vector<gif_types::Gif> full;
  for (int i = 0; i < 32; ++i)
    full.push_back(package_gif("g" + std::to_string(i)));
  EXPECT_EQ(validation_of(with_gifs(full)), "valid");
  auto over = full;
  over.push_back(package_gif("g32"));
  auto broken = package_gif("bad");
  // The only change is http in place of https, which is enough to refuse the entry and with it the
  // whole collection.
  broken.media_url = "http://gifs.example/m.gif";

  Package version_two;
  version_two.version = 2;
  const auto speaking = [](std::string language) {
    Package p;
    p.appearance = client_preferences_ui::Appearance{false, std::move(language)};
    return p;
  };
  const std::string gifs_text = "Invalid saved GIF collection / Некорректная коллекция GIF";
  // Repeats are judged by id and provider together, so "same" twice from one provider fails but
  // passes from two. Language codes are case-sensitive: "EN" is refused.
  const std::vector<std::pair<Package, std::string>> table = {
      {version_two, "Unsupported settings version / Неизвестная версия настроек"},
      {with_gifs(over), gifs_text},
      {with_gifs({package_gif("same"), package_gif("same")}), gifs_text},
      {with_gifs({package_gif("same"), package_gif("same", "gifsru")}), "valid"},
      {with_gifs({broken}), gifs_text},
      {speaking("de"), "Unsupported language / Неизвестный язык"},
      {speaking("EN"), "Unsupported language / Неизвестный язык"},
      {speaking("ru"), "valid"},
  };
  for (const auto &[package, expected] : table)
    EXPECT_EQ(validation_of(package), expected) << package.to_json();

  // The tag itself is fine and the key is not a known emoji. The package passes on the same
  // message that the emoji check gives by itself.
  Package unknown_glyph;
  unknown_glyph.emoji = EmojiSearch{true, true, {{"not an emoji", {"x"}}}};
  EXPECT_EQ(validation_of(unknown_glyph), "Invalid emoji tags / Некорректные теги emoji");
}

// Tags lose the leading # and outer spaces and become lower case. "#Work" and " work " both turn
// into "work" and are kept once, "#" leaves nothing and is dropped, and the Cyrillic word is
// lowered too.
TEST(PreferencesPackage, ValidationNormalisesTagsAndTheRecentList) {
  Package package;
  package.emoji = EmojiSearch{true, false, {{"😀", {"#Work", " work ", "#", "Дом"}}, {"🙂", {"#"}}}};
  client_core::emoji::RecentEmojis recent;
  // An unknown emoji here is quietly dropped, whereas one used as a tag key fails the package. The
  // 🙂 entry has both the higher count and the later time, so its move to the front does not show
  // which of the two decides the order.
  recent.entries = {{"😀", 1, 10}, {"nope", 1, 30}, {"🙂", 2, 20}};
  package.recent = recent;
  ASSERT_EQ(validation_of(package), "valid");
  // validation_of worked on its own copy, so the normalised result has to be read from a package
  // validated directly.
  auto checked = package;
  ASSERT_TRUE(Package::validate(checked));
  EXPECT_EQ(checked.emoji->tags.at("😀"), (std::vector<std::string>{"work", "дом"}));
  // The emoji remains as a key even though its only tag was dropped.
  EXPECT_TRUE(checked.emoji->tags.at("🙂").empty());
  ASSERT_EQ(checked.recent->entries.size(), 2u);
  EXPECT_EQ(checked.recent->entries[0].emoji, "🙂");
}

TEST(PreferencesPackage, RollbackOutcomesEscapeQuotesBackslashesAndEveryControl) {
  using client_preferences_ui::rollback_outcome_text;
  const std::pair<std::string, std::string> rows[] = {
      {"plain", R"(Err("plain"))"},
      {R"(say "no" \ now)", R"(Err("say \"no\" \\ now"))"},
      {"a\nb\rc\td", R"(Err("a\nb\rc\td"))"},
      {"x\x01\x1f\x7f", R"(Err("x\u{1}\u{1f}\u{7f}"))"},
      {"next\u0085line\u009f", R"(Err("next\u{85}line\u{9f}"))"},
      {"дом \u00a0ä", "Err(\"дом \u00a0ä\")"},
  };
  // Empty braces make a result without an error, which is the success case.
  EXPECT_EQ(rollback_outcome_text({}), "Ok(())");
  for (const auto &[text, shown] : rows)
    EXPECT_EQ(rollback_outcome_text(std::unexpected(text)), shown) << text;
}

} // namespace
