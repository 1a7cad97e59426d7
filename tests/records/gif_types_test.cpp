/*
 * Exercises the GIF record alone, then inside a result page, a plain list and a saved library.
 * Validity is a separate question from parsing: the reader checks JSON types and required keys,
 * while valid applies the limits on lengths, sizes and address schemes. Most tests start from one
 * known good sample and alter a copy, so a changed outcome points to the altered field. The list
 * and page readers rely on the single-record reader, which means one bad entry fails the whole
 * text.
 */
#include "records/gif_types.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using gif_types::Gif;

// Every field is set to a value that passes valid, including the optional ones. The quotes in the
// title and the Cyrillic tag make the writer show its escaping and its unescaped UTF-8 output.
Gif sample() {
  Gif gif;
  gif.id = "abc123";
  gif.provider = "giphy";
  gif.title = "Cat \"jumps\"";
  gif.preview_url = "https://media.example/p.webp";
  gif.media_url = "https://media.example/m.mp4";
  gif.width = 320;
  gif.height = 240;
  gif.duration_ms = 1500;
  gif.tags = {"cat", "кот"};
  return gif;
}

// One row of the validity table: a label printed on failure, an edit made to a fresh sample, and
// the verdict expected afterwards.
struct ValidityCase {
  const char *name;
  std::function<void(Gif &)> change;
  bool valid;
};

TEST(GifValid, EachRuleAtItsBoundaries) {
  const ValidityCase cases[] = {
      {"sample", [](Gif &) {}, true},
      {"id of 1 byte", [](Gif &g) { g.id = "a"; }, true},
      {"id of 128 bytes", [](Gif &g) { g.id = std::string(128, 'a'); }, true},
      {"id of 129 bytes", [](Gif &g) { g.id = std::string(129, 'a'); }, false},
      {"empty id", [](Gif &g) { g.id.clear(); }, false},
      {"provider gifsru", [](Gif &g) { g.provider = "gifsru"; }, true},
      {"provider internal", [](Gif &g) { g.provider = "internal"; }, true},
      {"provider in capitals", [](Gif &g) { g.provider = "GIPHY"; }, false},
      {"provider with a dot", [](Gif &g) { g.provider = "giphy.com"; }, false},
      {"empty provider", [](Gif &g) { g.provider.clear(); }, false},
      {"width 0", [](Gif &g) { g.width = 0; }, false},
      {"width 1", [](Gif &g) { g.width = 1; }, true},
      {"width 4096", [](Gif &g) { g.width = 4096; }, true},
      {"width 4097", [](Gif &g) { g.width = 4097; }, false},
      {"height 0", [](Gif &g) { g.height = 0; }, false},
      {"height 4096", [](Gif &g) { g.height = 4096; }, true},
      {"height 4097", [](Gif &g) { g.height = 4097; }, false},
      {"duration 0", [](Gif &g) { g.duration_ms = 0; }, true},
      {"duration 120000", [](Gif &g) { g.duration_ms = 120000; }, true},
      {"duration 120001", [](Gif &g) { g.duration_ms = 120001; }, false},
      {"empty title", [](Gif &g) { g.title.clear(); }, true},
      {"title of 512 bytes", [](Gif &g) { g.title = std::string(512, 't'); }, true},
      {"title of 513 bytes", [](Gif &g) { g.title = std::string(513, 't'); }, false},
      {"title of 256 Cyrillic letters (512 bytes)",
       [](Gif &g) {
         // Title length is counted in bytes, not letters. Each ж is two bytes in UTF-8, so 256 of
         // them make exactly 512 and still fit.
         g.title.clear();
         for (int i = 0; i < 256; ++i)
           g.title += "ж";
       },
       true},
      {"title of 257 Cyrillic letters (514 bytes)",
       [](Gif &g) {
         // One letter more gives 514 bytes, which is refused although there are only 257
         // characters.
         g.title.clear();
         for (int i = 0; i < 257; ++i)
           g.title += "ж";
       },
       false},
      {"no tags", [](Gif &g) { g.tags.clear(); }, true},
      {"64 tags of 128 bytes", [](Gif &g) { g.tags.assign(64, std::string(128, 'g')); }, true},
      {"65 tags", [](Gif &g) { g.tags.assign(65, "g"); }, false},
      {"a tag of 129 bytes", [](Gif &g) { g.tags.push_back(std::string(129, 'g')); }, false},
      {"an empty tag", [](Gif &g) { g.tags.push_back(""); }, true},
      {"preview url exactly https://", [](Gif &g) { g.preview_url = "https://"; }, true},
      {"media url exactly https://", [](Gif &g) { g.media_url = "https://"; }, true},
      {"preview url of 2048 bytes",
       [](Gif &g) { g.preview_url = "https://" + std::string(2040, 'p'); }, true},
      {"preview url of 2049 bytes",
       [](Gif &g) { g.preview_url = "https://" + std::string(2041, 'p'); }, false},
      {"media url of 2049 bytes", [](Gif &g) { g.media_url = "https://" + std::string(2041, 'm'); },
       false},
      {"plain http media", [](Gif &g) { g.media_url = "http://media.example/m.mp4"; }, false},
      {"upper-case scheme", [](Gif &g) { g.preview_url = "HTTPS://media.example/p"; }, false},
      {"preview url of 7 bytes", [](Gif &g) { g.preview_url = "https:/"; }, false},
      {"empty media url", [](Gif &g) { g.media_url.clear(); }, false},
  };
  for (const ValidityCase &c : cases) {
    // The sample is rebuilt for each row, so an edit never carries over into the next case.
    Gif gif = sample();
    c.change(gif);
    EXPECT_EQ(gif.valid(), c.valid) << c.name;
  }
}

TEST(GifJson, WritesAllNineKeysCompactAndReadsBack) {
  const Gif gif = sample();
  const std::string json = gif.to_json();
  EXPECT_EQ(json, "{\"id\":\"abc123\",\"provider\":\"giphy\",\"title\":\"Cat \\\"jumps\\\"\","
                  "\"preview_url\":\"https://media.example/p.webp\","
                  "\"media_url\":\"https://media.example/m.mp4\",\"width\":320,\"height\":240,"
                  "\"duration_ms\":1500,\"tags\":[\"cat\",\"кот\"]}");
  auto read = Gif::from_json(json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, gif);
  // The key joins provider and id, so equal ids from two providers stay apart.
  EXPECT_EQ(gif.key(), "giphy:abc123");
}

TEST(GifJson, OptionalKeysDefaultAndUnknownKeysAreSkipped) {
  // Whitespace around the object is accepted, and an unknown key is skipped together with its
  // nested value.
  auto read = Gif::from_json(
      "  {\"extra\":{\"a\":[1,null]},\"id\":\"42\",\"provider\":\"gifsru\","
      "\"preview_url\":\"https://p\",\"media_url\":\"https://m\",\"width\":1,\"height\":2}\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "");
  EXPECT_EQ(read->duration_ms, 0u);
  EXPECT_TRUE(read->tags.empty());
  EXPECT_EQ(read->key(), "gifsru:42");
  // Defaults are written out in full, so text that lacked title, duration and tags gains them
  // after one read and write.
  EXPECT_EQ(read->to_json(), "{\"id\":\"42\",\"provider\":\"gifsru\",\"title\":\"\","
                             "\"preview_url\":\"https://p\",\"media_url\":\"https://m\","
                             "\"width\":1,\"height\":2,\"duration_ms\":0,\"tags\":[]}");
}

TEST(GifJson, RefusesTextThatIsNotAGif) {
  // Contains the six required keys without braces. Cases append one faulty key to it, which leaves
  // that key as the cause of the refusal.
  const std::string base = "\"id\":\"1\",\"provider\":\"giphy\",\"preview_url\":\"https://p\","
                           "\"media_url\":\"https://m\",\"width\":1,\"height\":1";
  // A key with a default may be left out but not set to null. When several required keys are
  // missing, the error names id, even though only width was given. Numbers must be whole and fit
  // in 32 unsigned bits, so -1, 1.5 and 4294967296 each fail.
  const struct {
    const char *name;
    std::string text;
    std::string error_part;
  } cases[] = {
      {"missing media_url",
       "{\"id\":\"1\",\"provider\":\"giphy\",\"preview_url\":\"https://p\",\"width\":1,"
       "\"height\":1}",
       "missing field `media_url`"},
      {"missing id before others", "{\"width\":1}", "missing field `id`"},
      {"repeated id", "{" + base + ",\"id\":\"2\"}", "id"},
      {"null title", "{" + base + ",\"title\":null}", "invalid type: null, expected a string"},
      {"null tags", "{" + base + ",\"tags\":null}", "invalid type: null, expected a sequence"},
      {"negative width",
       "{\"id\":\"1\",\"provider\":\"giphy\",\"preview_url\":\"https://p\","
       "\"media_url\":\"https://m\",\"width\":-1,\"height\":1}",
       "invalid value: integer `-1`, expected u32"},
      {"fractional duration", "{" + base + ",\"duration_ms\":1.5}",
       "invalid type: floating point `1.5`, expected u32"},
      {"duration above 32 bits", "{" + base + ",\"duration_ms\":4294967296}",
       "invalid value: integer `4294967296`, expected u32"},
      {"tag that is a number", "{" + base + ",\"tags\":[\"a\",1]}",
       "invalid type: integer `1`, expected a string"},
      {"an empty array", "[]", "invalid length 0, expected struct Gif with 9 elements"},
      {"trailing text", "{" + base + "} x", ""},
      {"not JSON", "gif", ""},
  };
  for (const auto &c : cases) {
    auto read = Gif::from_json(c.text);
    ASSERT_FALSE(read) << c.name;
    // Only a fragment of the message has to match, and the full message is printed when it does
    // not.
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.name << ": " << read.error();
  }
}

} // namespace

namespace {

TEST(GifPageRecord, ResultsCursorAndProvider) {
  const std::string gif = R"({"id":"a","provider":"giphy","preview_url":"https://p",)"
                          R"("media_url":"https://m","width":1,"height":2})";
  // The same entry appears twice and both copies are kept, so the page reader does not remove
  // duplicates.
  const auto page = gif_types::GifPage::from_json(R"({"results":[)" + gif + "," + gif +
                                                  R"(],"next_cursor":"24","provider":"giphy"})");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->results.size(), 2u);
  EXPECT_EQ(page->results[1].media_url, "https://m");
  EXPECT_EQ(page->next_cursor, "24");
  EXPECT_EQ(page->provider, "giphy");
  // The last page can carry a null cursor, and provider may be missing altogether; both read as
  // absent.
  const auto last = gif_types::GifPage::from_json(R"({"next_cursor":null,"results":[]})");
  ASSERT_TRUE(last) << last.error();
  EXPECT_FALSE(last->next_cursor || last->provider);
  // The results key is required and cannot be null, unlike the cursor. The third text has an entry
  // without its media address, and that alone fails the page.
  const std::vector<std::string> refused = {
      R"({"next_cursor":"1"})",
      R"({"results":null})",
      R"({"results":[{"id":"a","provider":"giphy","preview_url":"https://p","width":1,"height":2}]})",
      R"({"results":[],"provider":5})",
      R"({"results":[],"results":[]})",
      "[]"};
  for (const std::string &bad : refused)
    EXPECT_FALSE(gif_types::GifPage::from_json(bad)) << bad;
}

} // namespace

namespace {

TEST(GifList, OptionalListWriterAndListReader) {
  // No list and an empty list stay distinguishable in the text: the first is written as null, the
  // second as an empty array.
  EXPECT_EQ(gif_types::optional_list_json(std::nullopt), "null");
  EXPECT_EQ(gif_types::optional_list_json(std::vector<Gif>{}), "[]");
  Gif other = sample();
  other.id = "b";
  const std::vector<Gif> two = {sample(), other};
  const std::string text = gif_types::optional_list_json(two);
  EXPECT_EQ(text, "[" + sample().to_json() + "," + other.to_json() + "]");
  const auto read = gif_types::list_from_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, two);
  // One entry without its media URL fails the whole list; so does anything but an array.
  const std::string broken = "[" + sample().to_json() +
                             R"(,{"id":"a","provider":"giphy","preview_url":"https://p",)"
                             R"("width":1,"height":2}])";
  EXPECT_FALSE(gif_types::list_from_json(broken));
  // The reader does not take back the null that the optional writer produces, so a caller that
  // stores an absent list has to handle null itself.
  EXPECT_FALSE(gif_types::list_from_json("null"));
  EXPECT_FALSE(gif_types::list_from_json("[] []"));
}

TEST(GifList, TheLibraryViewKeepsOrderAndSkipsUnsavedInTheSavedView) {
  Gif a = sample(), b = sample(), c = sample();
  a.id = "a";
  b.id = "b";
  c.id = "c";
  // The flag beside each GIF tells whether it is saved. With the saved view off, all three are
  // returned in their stored order; with it on, a is left out.
  const std::vector<std::pair<Gif, bool>> library = {{a, false}, {b, true}, {c, true}};
  EXPECT_EQ(gif_types::shown_library(library, false), (std::vector<Gif>{a, b, c}));
  EXPECT_EQ(gif_types::shown_library(library, true), (std::vector<Gif>{b, c}));
  // The optional predicate narrows the view further. b is saved but rejected by the predicate, and
  // a is dropped for being unsaved, which leaves only c.
  EXPECT_EQ(gif_types::shown_library(library, true, [](const Gif &g) { return g.id != "b"; }),
            (std::vector<Gif>{c}));
}

} // namespace
