// The popup's payload files on both sides, and what its card shows.
#include "app/notification_popup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/program.hpp"
#include "common/encoding.hpp"
#include "common/services.hpp"
#include "support/kill_at_step.hpp"
#include "support/sample_pictures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace notifications;

// Tests the popup from both of its processes: the parent writes a payload into a private folder
// and starts a child with its path; the child accepts, reads, deletes and shows it. make_payload()
// takes the parent's place, so the child's rules can be tried with chosen names and contents, and
// a runner passed to run_notification_popup_mode() catches the notification instead of opening a
// window. The card's layout, timing and pictures are tested by direct calls. lstat describes a
// link itself rather than its target.
unsigned mode_of(const fs::path &path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // The struct stays zeroed if lstat fails, so a missing path yields 0, which never equals the
  // expected 0700.
  return info.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected text.
std::string read(const fs::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A payload file written as the parent writes it.
fs::path make_payload(std::string_view content, std::string_view name = {}) {
  const fs::path folder = *payload_directory();
  const fs::path path =
      folder /
      (name.empty() ? "notification-0123456789abcdef0123456789abcdef.json" : std::string(name));
  // The unnamed stream is closed at the end of this statement, so the content is on disk before
  // the mode is changed.
  std::ofstream(path) << content;
  // Needed for acceptance: a payload that the group can read is refused, as the "loose" file
  // further down shows.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

TEST(PopupPayload, IsCompactJsonInTheRecordsOrder) {
  // Missing optional values are written as null and not left out, and the literal fixes the order
  // of the keys as well.
  EXPECT_EQ(
      payload_json({"T \"q\"", "b\nc", true, "data:x", std::nullopt}),
      R"({"title":"T \"q\"","body":"b\nc","sound":true,"avatar_path":"data:x","chat_link_slug":null})");
  const MessageNotification full{"Ann", "Hi", false, "a.png", "team"};
  EXPECT_EQ(parse_payload(payload_json(full)), full);
}

TEST(PopupPayload, ReaderRules) {
  const MessageNotification minimal{"t", "b", true, std::nullopt, std::nullopt};
  struct Case {
    std::string text;
    std::optional<MessageNotification> expected;
  };
  // Key order and unknown keys do not matter, and an optional field may be null or absent. A
  // missing or repeated required key, a wrong type or a text that is no object refuses the whole
  // payload; there is no partly filled result.
  const std::vector<Case> cases = {
      {R"({"sound":true,"body":"b","title":"t"})", minimal},
      {R"({"title":"t","body":"b","sound":true,"avatar_path":null,"extra":[1]})", minimal},
      {R"({"title":"t","body":"b"})", std::nullopt},
      {R"({"title":"t","title":"u","body":"b","sound":true})", std::nullopt},
      {R"({"title":"t","body":"b","sound":"yes"})", std::nullopt},
      {R"({"title":1,"body":"b","sound":true})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parse_payload(c.text), c.expected) << c.text;
}

TEST(PopupPayload, FolderIsPrivateInTheRuntimeFolder) {
  const auto folder = payload_directory();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "velmora-notifications");
  // The payload folder lies two levels below the runtime folder, hence the parent of the parent.
  EXPECT_EQ(folder->parent_path().parent_path(), fs::path(std::getenv("XDG_RUNTIME_DIR")));
  EXPECT_EQ(mode_of(*folder), 0700u);
  // The folder is opened to everyone to show that each call sets the mode again, also when the
  // folder already exists.
  fs::permissions(*folder, fs::perms::all);
  ASSERT_TRUE(payload_directory());
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(PopupSpawn, WritesAPrivateFileAndStartsTheChild) {
  const fs::path log = velmora::testing::test_folder() / "child.log";
  // The started child writes three lines to this file: its mode argument, the payload's path and
  // the payload's content. That is how the test sees what the other process was given.
  velmora::testing::ScopedEnv child_log("VELMORA_TEST_CHILD_LOG", log.string());
  const MessageNotification n{"Ann", "Hi", true, std::nullopt, "team"};
  ASSERT_TRUE(spawn_notification_popup(n));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(log) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(log);
  std::string mode, payload, content;
  std::getline(in, mode);
  std::getline(in, payload);
  std::getline(in, content);
  EXPECT_EQ(mode, "--notification-popup");
  const fs::path path(payload);
  EXPECT_EQ(path.parent_path(), *payload_directory());
  const std::string name = path.filename().string();
  // 13 characters of "notification-", 32 hex digits and 5 of ".json" make 50.
  ASSERT_EQ(name.size(), 50u) << name;
  EXPECT_TRUE(name.starts_with("notification-") && name.ends_with(".json")) << name;
  // Lower case only, because the child refuses upper-case digits.
  EXPECT_TRUE(std::ranges::all_of(name.substr(13, 32), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << name;
  EXPECT_EQ(content, payload_json(n));
  // This child never deletes it: the payload goes once the child has ended.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(path) && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(path));
}

// The parent killed after writing the payload, before the popup started: the message text stays
// only until a start a minute later removes it; a fresh payload (a popup may be starting on it)
// and files of other names stay.
TEST(PopupSpawn, APayloadLeftByAKilledStartGoesAtALaterStart) {
  const MessageNotification n{"Ann", "the message text", false, std::nullopt, std::nullopt};
  EXPECT_TRUE(velmora::testing::killed_at_step("notification payload written", [&] {
    (void)spawn_notification_popup(n, {.executable = "/bin/true", .random = {}});
  }));
  const fs::path folder = *payload_directory();
  std::vector<fs::path> left;
  for (const auto &entry : fs::directory_iterator(folder))
    left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read(left[0]), payload_json(n));

  const fs::path fresh = make_payload("{}", "notification-88888888888888888888888888888888.json");
  const fs::path other = make_payload("{}", "notification-abc.json");
  // Everything was written a moment ago, so nothing has reached the limit of 60 seconds yet.
  EXPECT_EQ(remove_stale_payloads(std::chrono::seconds(60)), 0u) << "all are fresh";
  // Moved back by 120 seconds, both are older than the limit. The fresh file then survives by its
  // age alone and the other one by its name alone.
  for (const fs::path &path : {left[0], other})
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(2));
  app::program::remove_crash_leftovers();
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
}

TEST(PopupSpawn, GivesUpAfterSixteenCollisions) {
  std::array<std::uint8_t, 16> same{};
  // Sixteen bytes of 0xab give a name of "ab" repeated 16 times. That file already exists, so
  // every draw collides with it.
  same.fill(0xab);
  make_payload("{}", "notification-" + common::encoding::hex(same) + ".json");
  int draws = 0;
  const auto result = spawn_notification_popup({"t", "b", false, std::nullopt, std::nullopt},
                                               {.executable = "/bin/true", .random = [&] {
                                                  ++draws;
                                                  return same;
                                                }});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not allocate a unique notification payload");
  // The loop is bounded: a generator that keeps repeating itself ends in an error, not in an
  // endless search.
  EXPECT_EQ(draws, 16);
}

TEST(PopupSpawn, LeavesNoFileWhenTheChildCannotStart) {
  const auto result =
      spawn_notification_popup({"secret preview", "b", false, std::nullopt, std::nullopt},
                               {.executable = "/nonexistent/Velmora", .random = {}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not start notification popup: ")) << result.error();
  // The payload is written before the child is started, so a failed start has to delete it again
  // or the message text would stay on disk.
  EXPECT_TRUE(fs::is_empty(*payload_directory()));
}

TEST(PopupChild, AcceptsOnlyOwnPayloadFiles) {
  const fs::path folder = *payload_directory();
  const fs::path good = make_payload("{}");
  // The result is the resolved path, so the caller goes on with the file that was checked and not
  // with a link to it.
  EXPECT_EQ(accepted_payload_path(good), fs::canonical(good));

  const fs::path outside =
      velmora::testing::test_folder() / "notification-0123456789abcdef0123456789abcdee.json";
  // Name and mode are both right, so only the place can refuse this file.
  std::ofstream(outside) << "{}";
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = folder / "notification-11111111111111111111111111111111.json";
  fs::create_symlink(outside, link);
  // Another private file of the user, and a hard link to it placed in the folder.
  const fs::path secret = velmora::testing::test_folder() / "secret.txt";
  std::ofstream(secret) << R"({"title":"secret","body":"private","sound":false})";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  // Resolving the path does not help here: a hard link is a regular file in the right folder with
  // the right name and mode. Only its link count of 2 gives it away.
  const fs::path hard = folder / "notification-55555555555555555555555555555555.json";
  fs::create_hard_link(secret, hard);
  // A payload of ours with a second name in the folder.
  const fs::path twice = make_payload("{}", "notification-66666666666666666666666666666666.json");
  // The count of 2 refuses a genuine payload as well; the rule does not ask where the second name
  // is.
  fs::create_hard_link(twice, folder / "notification-77777777777777777777777777777777.json");
  const fs::path txt = make_payload("{}", "notification-22222222222222222222222222222222.txt");
  const fs::path loose = make_payload("{}", "notification-33333333333333333333333333333333.json");
  fs::permissions(loose, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path short_name = make_payload("{}", "notification-abc.json");
  const fs::path upper = make_payload("{}", "notification-0123456789ABCDEF0123456789ABCDEF.json");

  // Each file that exists breaks a single rule, so a rule that is dropped shows up as its own
  // failing row.
  const struct {
    const char *why;
    fs::path path;
  } refused[] = {
      {"outside the folder", outside},
      {"a symbolic link out of the folder", link},
      {"a hard link to another file of the user", hard},
      {"a payload with a second name", twice},
      {"not a .json name", txt},
      {"readable by the group", loose},
      {"a short name", short_name},
      {"upper-case hex", upper},
      {"missing", velmora::testing::test_folder() / "missing.json"},
  };
  for (const auto &row : refused)
    EXPECT_FALSE(accepted_payload_path(row.path)) << row.why;

  // The linked file is neither shown nor touched.
  std::optional<MessageNotification> shown;
  // Still true although the file is refused: the option alone makes this process a popup, and it
  // must not go on to start the whole app.
  EXPECT_TRUE(run_notification_popup_mode(
      std::vector<std::string>{"Velmora", "--notification-popup", hard.string()},
      [&](MessageNotification n) { shown = std::move(n); }));
  EXPECT_FALSE(shown);
  EXPECT_EQ(read(secret), R"({"title":"secret","body":"private","sound":false})");
}

TEST(PopupChild, ModeReadsAndDeletesThePayload) {
  std::optional<MessageNotification> shown;
  const auto runner = [&](MessageNotification n) { shown = std::move(n); };
  const std::vector<std::string> none = {"Velmora", "--background"};
  // False means that the option is absent and the normal start goes on.
  EXPECT_FALSE(run_notification_popup_mode(none, runner));

  // The option without a path is still popup mode; there is just nothing to show.
  EXPECT_TRUE(run_notification_popup_mode(
      std::vector<std::string>{"Velmora", "--notification-popup"}, runner));
  EXPECT_FALSE(shown);

  const fs::path good =
      make_payload(R"({"title":"Ann","body":"Hi","sound":true,"chat_link_slug":"team"})");
  EXPECT_TRUE(run_notification_popup_mode(
      std::vector<std::string>{"Velmora", "--notification-popup", good.string()}, runner));
  EXPECT_EQ(shown, (MessageNotification{"Ann", "Hi", true, std::nullopt, "team"}));
  // The payload is gone once it has been read, so the message text does not stay behind.
  EXPECT_FALSE(fs::exists(good));

  shown.reset();
  const fs::path bad = make_payload("{not json");
  EXPECT_TRUE(run_notification_popup_mode(
      std::vector<std::string>{"Velmora", "--notification-popup", bad.string()}, runner));
  // An accepted file with broken content still leads to a popup, with the default text, and is
  // deleted like a good one.
  EXPECT_EQ(shown, default_popup_notification());
  EXPECT_EQ(shown->title, "Velmora");
  EXPECT_FALSE(fs::exists(bad));

  shown.reset();
  const fs::path rejected = make_payload("{}", "notification-44444444444444444444444444444444.txt");
  EXPECT_TRUE(run_notification_popup_mode(
      std::vector<std::string>{"Velmora", "--notification-popup", rejected.string()}, runner));
  EXPECT_FALSE(shown);
  // A refused file is left alone: it may not be a payload at all, so it must not be deleted.
  EXPECT_TRUE(fs::exists(rejected));
}

TEST(PopupCard, TextLayoutOfTheStandardWindow) {
  const float width = popup_width - 2 * popup_card_inset - 100.0f;
  EXPECT_EQ(width, 240.0f);
  // At a width of 240 a title holds 33 characters. Forty are cut to 30 plus three dots, again 33,
  // while exactly 33 stay whole.
  const auto title = popup_text_layout({std::string(40, 'T'), "", false, {}, {}}, width);
  EXPECT_EQ(title.title, std::string(30, 'T') + "...");
  EXPECT_EQ(popup_text_layout({std::string(33, 'T'), "", false, {}, {}}, width).title,
            std::string(33, 'T'));

  // A body line holds 34 characters, so 50 split into 34 and 16 even without a space to break at.
  const auto fifty = popup_text_layout({"t", std::string(50, 'a'), false, {}, {}}, width);
  EXPECT_EQ(fifty.line1, std::string(34, 'a'));
  EXPECT_EQ(fifty.line2, std::string(16, 'a'));
  const auto eighty = popup_text_layout({"t", std::string(80, 'b'), false, {}, {}}, width);
  EXPECT_EQ(eighty.line1, std::string(34, 'b'));
  // After the first 34 characters 46 are left, too many for the last line, so 31 are kept and the
  // dots fill it up to 34.
  EXPECT_EQ(eighty.line2, std::string(31, 'b') + "...");
  const auto short_body = popup_text_layout({"t", "  hello \n\n world ", false, {}, {}}, width);
  // Runs of blanks and line breaks become one space and the ends are trimmed. What is left fits
  // one line, so the second is absent and not merely empty.
  EXPECT_EQ(short_body.line1, "hello world");
  EXPECT_FALSE(short_body.line2);
  // Characters, not bytes.
  std::string cyrillic;
  for (int i = 0; i < 40; ++i)
    cyrillic += "ж";
  // Each of these letters takes two bytes in UTF-8, so 30 characters are 60 bytes. A cut counted
  // in bytes would stop after 15 letters.
  EXPECT_EQ(popup_text_layout({cyrillic, "", false, {}, {}}, width).title,
            cyrillic.substr(0, 30 * 2) + "...");
  const auto wrapped = popup_text_layout(
      {"t", std::string(34, 'c') + " " + std::string(10, 'd'), false, {}, {}}, width);
  // The break falls on the space after the 34th character, and the space is not carried over to
  // the second line.
  EXPECT_EQ(wrapped.line2, std::string(10, 'd'));
}

TEST(PopupCard, Initials) {
  // The first letter or digit counts, with punctuation and blanks skipped; "V" stands in when
  // there is none. Upper-casing follows Unicode, so "ß" becomes two letters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"!!42 abc", "4"}, {"...", "V"},  {"", "V"},      {"  émile", "É"},
      {"ßx", "SS"},      {"anna", "A"}, {"Žofia", "Ž"},
  };
  for (const auto &[title, initial] : cases)
    EXPECT_EQ(popup_initial(title), initial) << title;
}

TEST(PopupCard, VisibilityAndPlace) {
  EXPECT_EQ(popup_visibility(0.0), 0.0f);
  // Half visible at 0.09 s, fully at 1 s, half again at 6.79 s and gone at 7 s; the fade-out is
  // the slower of the two.
  EXPECT_FLOAT_EQ(popup_visibility(0.09), 0.5f);
  EXPECT_EQ(popup_visibility(1.0), 1.0f);
  EXPECT_FLOAT_EQ(popup_visibility(6.79), 0.5f);
  EXPECT_NEAR(popup_visibility(7.0), 0.0f, 1e-6f);
  // Bottom right with margins of 24 and 72: 1280 - 356 - 24 = 900 and 800 - 112 - 72 = 616.
  EXPECT_EQ(popup_position(1280, 800, 356, 112), (std::array<int, 2>{900, 616}));
  // The same sums give -80 and -84 on this small screen, so both are raised to 16 and the card's
  // top left corner stays visible.
  EXPECT_EQ(popup_position(300, 100, 356, 112), (std::array<int, 2>{16, 16}));
}

TEST(PopupCard, ClickArguments) {
  // The slug is trimmed before it goes into the link, and one made of blanks counts as none.
  EXPECT_EQ(popup_click_arguments(" team "), std::vector<std::string>{"velmora://chat/team"});
  EXPECT_TRUE(popup_click_arguments("   ").empty());
  EXPECT_TRUE(popup_click_arguments(std::nullopt).empty());
}

TEST(PopupAvatar, Sources) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/></svg>)";
  const std::string svg_url = "data:image/svg+xml;base64," +
                              common::encoding::base64(std::span(
                                  reinterpret_cast<const std::uint8_t *>(svg.data()), svg.size()));
  const auto drawn = load_popup_avatar(svg_url);
  ASSERT_TRUE(drawn);
  // The drawing says 10 by 10 but is rendered at the avatar's own size of 256, not enlarged
  // afterwards from a small picture.
  EXPECT_EQ(drawn->width, 256);
  EXPECT_EQ(drawn->height, 256);
  EXPECT_EQ(drawn->rgba[0], 255); // red, straight alpha
  EXPECT_EQ(drawn->rgba[3], 255);

  const auto logo = load_popup_avatar(" logo_Velmoro.png ");
  ASSERT_TRUE(logo);
  EXPECT_GT(logo->width, 0);

  // In order: a web address, text that is no base64, a data URL without a comma, valid base64 that
  // is no picture, an oversized text, a path outside the allowed places and an empty value. Each
  // gives no avatar instead of an error.
  for (const std::string &value :
       {std::string("https://host/a.png"), std::string("data:image/png;base64,@@@"),
        std::string("data:image/png;base64"), std::string("data:image/png;base64,AAAA"),
        "data:image/png;base64," + std::string(3 * 1024 * 1024, 'A'), std::string("/etc/passwd"),
        std::string("")})
    EXPECT_FALSE(load_popup_avatar(value)) << value.substr(0, 40);
}

// The card reads pictures as the avatars do: inline PNG or JPEG data only, and a file whose
// extension names the format its bytes are in.
TEST(PopupAvatar, PicturesAreReadAsTheAvatarsReadThem) {
  const std::string_view teal = velmora::testing::sample_pictures::teal_png;
  const auto png = common::encoding::decode_base64(teal);
  ASSERT_TRUE(png);
  const auto inline_png = load_popup_avatar("data:image/png;base64," + std::string(teal));
  ASSERT_TRUE(inline_png);
  EXPECT_EQ(inline_png->width, 64);
  // The bytes are the same valid PNG as above; the declared type alone refuses them.
  EXPECT_FALSE(load_popup_avatar("data:image/gif;base64," + std::string(teal)));

  const fs::path folder = services::app_data_directory() / "data" / "files";
  fs::create_directories(folder);
  // The same PNG bytes go under both names, so the extension is the only difference between the
  // two files.
  for (const char *name : {"teal.png", "teal.jpg"})
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(png->data()),
               static_cast<std::streamsize>(png->size()));
  // The relative path is looked up below the app's data folder, where the file was just written.
  const auto file = load_popup_avatar("data/files/teal.png");
  ASSERT_TRUE(file);
  // Equal pixels show that the inline data and the file are decoded to the same result.
  EXPECT_EQ(file->rgba, inline_png->rgba);
  EXPECT_FALSE(load_popup_avatar("data/files/teal.jpg"));
}

} // namespace
