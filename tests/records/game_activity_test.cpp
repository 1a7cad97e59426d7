/*
 * Covers the game activity record from three sides: the rules for a valid value, the JSON it is
 * written as, and the stricter and looser ways it is read. Text first goes through the strict
 * parser and the parsed value is then turned into a record, so a syntax error and a field error
 * reach the caller through the same result. Reading and validity are separate steps, and an
 * activity that reads well may still fail the valid check. The active game record wraps an
 * activity and adds a connection id and a lifetime, with its own tolerance for unknown keys. The
 * folder key test stands apart and checks how a game name is reduced to a lookup key.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"

#include "common/strict_json.hpp"
#include "records/game_activity.hpp"

namespace client_core::game_activity {
namespace {

GameActivity sample() {
  return GameActivity{"elden_ring", "Elden Ring", GameState::foreground, GamePlatform::steam, 120,
                      true,         false};
}

// Parses and converts in one step. The parser's error is passed on unchanged, so tests can examine
// one result whichever stage failed.
std::expected<GameActivity, std::string> read(std::string_view text) {
  auto value = common::strict_json::parse(text);
  if (!value) return std::unexpected(value.error());
  return GameActivity::from_value(*value);
}

TEST(GameActivity, ValidChecksIdNameAndElapsedTime) {
  // Applies one change to a fresh valid activity, so a refusal can only come from that change and
  // cases cannot affect each other.
  const auto with = [](auto change) {
    GameActivity activity = sample();
    change(activity);
    return GameActivity::valid(activity);
  };
  EXPECT_TRUE(GameActivity::valid(sample()));
  EXPECT_TRUE(with([](auto &a) { a.game_id = std::string(80, 'a'); }));
  EXPECT_FALSE(with([](auto &a) { a.game_id = std::string(81, 'a'); }));
  EXPECT_FALSE(with([](auto &a) { a.game_id = ""; }));
  // Ids take lowercase letters, digits, hyphen and underscore; a capital or a dot is enough to
  // fail.
  EXPECT_FALSE(with([](auto &a) { a.game_id = "Elden"; }));
  EXPECT_FALSE(with([](auto &a) { a.game_id = "elden.ring"; }));
  EXPECT_TRUE(with([](auto &a) { a.game_id = "a-b_9"; }));
  // 96 characters of three bytes each pass; 97 fail.
  std::string wide;
  for (int i = 0; i < 96; ++i)
    wide += "\u4e2d";
  EXPECT_TRUE(with([&](auto &a) { a.name = wide; }));
  EXPECT_FALSE(with([&](auto &a) { a.name = wide + "\u4e2d"; }));
  // Spaces at either end are refused, including the no-break space U+00A0 and the ideographic
  // space U+3000. Slashes, angle brackets and control characters are refused anywhere, among them
  // U+0085 and 0x7F. Doubled spaces inside a name are fine, as the next check shows.
  for (const char *bad : {"", " Game", "Game ", "\u00a0Game", "Game\u3000", "A/B", "A<B", "A>B",
                          "A\\B", "A\tB", "A\u0085B", "A\x7f"})
    EXPECT_FALSE(with([&](auto &a) { a.name = bad; })) << bad;
  EXPECT_TRUE(with([](auto &a) { a.name = "Baldur\u2019s  Gate 3"; }));
  // The upper bound is inclusive, and an activity without an elapsed time is valid too.
  EXPECT_TRUE(with([](auto &a) { a.elapsed_secs = 2'678'400; }));
  EXPECT_FALSE(with([](auto &a) { a.elapsed_secs = 2'678'401; }));
  EXPECT_TRUE(with([](auto &a) { a.elapsed_secs.reset(); }));
}

TEST(GameActivity, ConnectionIds) {
  // Only the hyphenated form passes. Hex digits may be in either case, but braces, missing
  // hyphens, a letter beyond f or a dropped digit are refused.
  EXPECT_TRUE(valid_connection_id("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(valid_connection_id("123E4567-E89B-12d3-A456-426614174000"));
  EXPECT_FALSE(valid_connection_id("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(valid_connection_id("{123e4567-e89b-12d3-a456-426614174000}"));
  EXPECT_FALSE(valid_connection_id("123e4567-e89b-12d3-a456-42661417400g"));
  EXPECT_FALSE(valid_connection_id("23e4567-e89b-12d3-a456-426614174000"));
}

TEST(GameActivity, WrittenWithSortedKeysAndReadBack) {
  std::string out;
  append_json(out, sample());
  EXPECT_EQ(out, R"({"automatic":true,"elapsed_secs":120,"game_id":"elden_ring",)"
                 R"("name":"Elden Ring","platform":"steam","state":"foreground"})");
  EXPECT_EQ(read(out), sample());
  GameActivity shared = sample();
  shared.is_public = true;
  shared.platform.reset();
  // The writer appends to the string it is given, so the buffer must be emptied between uses.
  out.clear();
  // Two optional fields are written differently: an absent platform still appears as null, while
  // the public key appears only when the flag is set.
  append_json(out, shared);
  EXPECT_EQ(out, R"({"automatic":true,"elapsed_secs":120,"game_id":"elden_ring",)"
                 R"("name":"Elden Ring","platform":null,"public":true,"state":"foreground"})");
  EXPECT_EQ(read(out), shared);
  out.clear();
  append_json(out, std::nullopt);
  EXPECT_EQ(out, "null");
}

TEST(GameActivity, ReaderRules) {
  // Holds the four required keys without braces, so that cases can append further keys before
  // closing the object.
  const std::string base = R"("game_id":"g","name":"G","state":"running","automatic":false)";
  const auto ok = read("{" + base + "}");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->platform);
  EXPECT_FALSE(ok->is_public);
  EXPECT_TRUE(read("{" + base + R"(,"platform":null,"elapsed_secs":null})"));
  // An enum value may also be written as an object with the variant name as its key and null as
  // its value.
  EXPECT_EQ(read("{" + base + R"(,"platform":{"gog":null}})")->platform, GamePlatform::gog);
  // An array is read by position: id, name, state, platform, elapsed time, automatic and then an
  // optional public flag. Six items are enough, while the five-item array below is refused.
  EXPECT_EQ(read(R"(["g","G","background","curse_forge",5,true])")->platform,
            GamePlatform::curse_forge);
  EXPECT_TRUE(read(R"(["g","G","background",null,null,true,true])")->is_public);
  // Unknown keys are errors here. Enum names are case-sensitive, and null is not allowed for
  // public although it is for platform. 4294967296 is 2 to the power 32, one more than an unsigned
  // 32-bit field can hold.
  for (const std::string &bad : {
           "{" + base + R"(,"extra":1})",
           "{" + base + R"(,"platform":"Steam"})",
           "{" + base + R"(,"elapsed_secs":-1})",
           "{" + base + R"(,"elapsed_secs":1.5})",
           "{" + base + R"(,"elapsed_secs":4294967296})",
           "{" + base + R"(,"public":null})",
           std::string(R"({"game_id":"g","name":3,"state":"running","automatic":false})"),
           std::string(R"({"game_id":"g","name":"G","state":"running","automatic":"no"})"),
           std::string(R"({"game_id":"g","name":"G","automatic":false})"),
           std::string(R"({"game_id":"g","name":"G","state":"Running","automatic":false})"),
           std::string(R"(["g","G","running",null,null])"),
           std::string(R"("g")"),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read(bad));
  }
  EXPECT_EQ(read("{" + base + R"(,"extra":1})").error().substr(0, 23), "unknown field `extra`, ");
  EXPECT_EQ(read(R"({"game_id":"g","name":"G","automatic":false})").error(),
            "missing field `state`");
  const auto none = common::strict_json::parse("null");
  // Two layers are checked: the outer result says that reading succeeded, and the inner optional
  // is empty because the value was null.
  const auto absent = GameActivity::optional_from_value(*none);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST(GameActivity, FromTextRefusesARepeatedKey) {
  EXPECT_TRUE(
      GameActivity::from_text(R"({"game_id":"g","name":"G","state":"running","automatic":false})"));
  EXPECT_FALSE(GameActivity::from_text(
      R"({"game_id":"g","game_id":"h","name":"G","state":"running","automatic":false})"));
  EXPECT_FALSE(GameActivity::from_text("{"));
}

TEST(ActiveGame, ReadsTheActivityWithItsOwnRules) {
  const std::string activity = R"({"game_id":"g","name":"G","state":"running","automatic":true})";
  // Hides the helper of the same name above, which yields an activity. Both returns must have the
  // same type for the lambda's return type to be deduced, hence the spelled-out error result.
  const auto read = [](const std::string &text) {
    auto value = common::strict_json::parse(text);
    if (!value) return std::expected<ActiveGame, std::string>(std::unexpected(value.error()));
    return ActiveGame::from_value(*value);
  };
  const auto game =
      read(R"({"connection_id":"c","activity":)" + activity + R"(,"ttl_secs":30,"extra":1})");
  ASSERT_TRUE(game) << game.error();
  EXPECT_EQ(game->connection_id, "c"); // not checked here
  EXPECT_EQ(game->activity.game_id, "g");
  EXPECT_TRUE(game->activity.automatic);
  EXPECT_EQ(game->ttl_secs, 30U);
  EXPECT_EQ(read(R"(["c",)" + activity + ",30]"), game);
  // The extra key that was ignored at the outer level is refused inside the activity, which keeps
  // its own strict rules. The lifetime is required and cannot be negative, and the array form
  // needs all three items.
  for (const std::string &bad : {
           std::string(R"({"connection_id":"c","activity":{"game_id":"g","name":"G",)"
                       R"("state":"running","automatic":true,"extra":1},"ttl_secs":30})"),
           R"({"connection_id":"c","activity":)" + activity + "}",
           std::string(R"({"connection_id":"c","activity":null,"ttl_secs":30})"),
           R"({"connection_id":"c","activity":)" + activity + R"(,"ttl_secs":-1})",
           R"(["c",)" + activity + "]",
       })
    EXPECT_FALSE(read(bad)) << bad;
}

TEST(GameCatalog, FolderKey) {
  const struct {
    const char *text;
    const char *key;
  } rows[] = {
      {"Counter-Strike Global Offensive", "counterstrikeglobaloffensive"},
      {"Baldur\u2019s Gate 3", "baldursgate3"},
      {"Caf\u00e9 Zo\u00eb", "cafzo"},
      {"", ""},
      {"- _ .", ""},
      {"\u00e9\u00e8", ""},
      {"ABC123xyz", "abc123xyz"},
  };
  // ASCII letters are lowercased, digits are kept and everything else is dropped. Accented letters
  // are not replaced by plain ones, so "Café Zoë" becomes "cafzo".
  for (const auto &row : rows)
    EXPECT_EQ(catalog::folder_key(row.text), row.key) << row.text;
}

} // namespace
} // namespace client_core::game_activity
