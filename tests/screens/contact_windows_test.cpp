// The window layer's contact, QR and search windows headless over a real store in the default
// place, with the loopback fake API as the server: the contact card's text and pictures, the
// share flow, the user card's worker, refresh and actions, the floating chat info's close, the
// QR card's save and copy rules, and the in-chat search with its jumps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <stb_image.h>
#include <stb_image_write.h>

#include "app/messenger_app.hpp"
#include "calls_ui/call_entry.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/encoding.hpp"
#include "common/json_writer.hpp"
#include "common/services.hpp"
#include "layer_windows_fixture.hpp"
#include "screens/contact_cards.hpp"
#include "screens/contact_windows.hpp"
#include "screens/message_windows.hpp"
#include "screens/qr_export.hpp"
#include "screens/read_receipts.hpp"
#include "screens/secondary_windows.hpp"
#include "shared/polls.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/contact_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/layer_frames.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace cw = screens::contact_windows;
namespace mp = screens::message_payloads;
namespace qe = screens::qr_export;
namespace sw = screens::secondary_windows;
namespace mw = screens::message_windows;
namespace fs = std::filesystem;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::Message;
using velmora::testing::fake_api::FakeApi;
using velmora::testing::fake_api::Reply;
using velmora::testing::fake_api::Request;

// ---- the card's text and pictures ---------------------------------------------------------------

cw::ContactCardPayload plain_card() {
  // Phone, both pictures and the name colour are left unset. Tests that need more change their own
  // copy.
  cw::ContactCardPayload card;
  card.public_user_id = 42;
  card.username = "bo";
  card.display_name = "Bo Lind";
  card.profile_background = "solid:#112233";
  return card;
}

TEST(ContactCard, ACardWithoutPicturesIsWrittenByteForByteWithNulls) {
  const auto text = cw::ContactCardPayload::encode(plain_card());
  ASSERT_TRUE(text);
  // The order of the keys and the explicit nulls are part of the check: a field left out instead
  // of written as null would fail it.
  EXPECT_EQ(*text, "QIVCONTACT/1:{\"public_user_id\":42,\"username\":\"bo\",\"display_name\":"
                   "\"Bo Lind\",\"phone\":null,\"avatar_path\":null,\"username_color\":null,"
                   "\"profile_background\":\"solid:#112233\",\"profile_background_photo\":null}");
  // What is written reads back as the same card.
  const auto back = screens::message_payloads::ContactCardPayload::decode(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->display_name, "Bo Lind");
  EXPECT_FALSE(back->avatar_path);
}

TEST(ContactCard, EightyThousandBytesGoAndOneMoreIsRefused) {
  cw::ContactCardPayload card = plain_card();
  // With the name empty, the JSON's size is the fixed part. Each 'a' then adds exactly one byte,
  // since it needs no escape, so the name can fill the card up to the limit to the byte.
  card.display_name.clear();
  const std::size_t base = mp::contact_card_json(card).size();
  card.display_name.assign(mp::max_contact_card_json_bytes - base, 'a');
  // The limit counts the JSON alone. The marker in front of it comes on top, so the accepted body
  // is longer than 80,000 bytes.
  ASSERT_EQ(mp::contact_card_json(card).size(), 80'000u);
  EXPECT_TRUE(mp::contact_card_body(card));
  card.display_name += 'a';
  const auto refused = mp::contact_card_body(card);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Contact card is too large");
}

// Returns void so that ASSERT can be used. A failing ASSERT leaves only this helper, not the test
// that called it.
void write_test_png(const fs::path &path, int side) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // The index counts bytes, so from one pixel to the next red rises by 28, green by 52 and blue
    // by 12, each wrapping at 256. The pattern is regular, unlike the noise pictures further down.
    rgba[i] = static_cast<std::uint8_t>(i * 7);
    rgba[i + 1] = static_cast<std::uint8_t>(i * 13);
    rgba[i + 2] = static_cast<std::uint8_t>(i * 3);
    rgba[i + 3] = 255;
  }
  fs::create_directories(path.parent_path());
  ASSERT_NE(stbi_write_png(path.c_str(), side, side, 4, rgba.data(), side * 4), 0);
}

TEST(ContactCard, OnlyPicturesInTheAvatarFolderOrAMediaCacheAreRead) {
  const fs::path data = services::app_data_directory();
  // Two places are accepted: the avatar folder and the files folder of an account below the data
  // folder. The same kind of picture is also written outside both, so a refusal can only be due to
  // its place.
  const fs::path inside = data / "avatar" / "user_42.png";
  const fs::path cached = data / "data" / "acct" / "files" / "ab" / "photo.png";
  const fs::path outside = velmora::testing::test_folder() / "private" / "secret.png";
  write_test_png(inside, 300);
  write_test_png(cached, 64);
  write_test_png(outside, 300);
  // The link's own path lies in the accepted folder and only its target does not, so the check has
  // to look at the resolved file.
  const fs::path link = data / "avatar" / "link.png";
  fs::create_symlink(outside, link);

  const auto thumbnail = screens::contact_cards::contact_thumbnail(inside.string(), 128);
  ASSERT_TRUE(thumbnail);
  EXPECT_TRUE(thumbnail->starts_with("data:image/jpeg;base64,"));
  // A relative path is accepted as well and is taken from the data folder.
  EXPECT_TRUE(screens::contact_cards::contact_thumbnail("avatar/user_42.png", 128));
  EXPECT_TRUE(screens::contact_cards::contact_thumbnail(cached.string(), 480));
  // The same picture elsewhere, through a link or by climbing out of the folder gives nothing.
  for (const std::string &value :
       {outside.string(), link.string(),
        (data / "avatar" / ".." / ".." / "private" / "secret.png").string()}) {
    // Both levels are asked: the path rule itself and the thumbnail maker, which has to follow it.
    EXPECT_FALSE(screens::contact_cards::own_picture_file(value)) << value;
    EXPECT_FALSE(screens::contact_cards::contact_thumbnail(value, 128)) << value;
  }

  // Encoding turns picture paths into inline images. The outside avatar becomes null without
  // failing the whole card, while the background from the avatar folder travels as image data
  // rather than as a path.
  cw::ContactCardPayload card = plain_card();
  card.avatar_path = outside.string();
  card.profile_background_photo = inside.string();
  const auto body = cw::ContactCardPayload::encode(card);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("\"avatar_path\":null"), std::string::npos);
  const auto sent = cw::ContactCardPayload::decode(*body);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->avatar_path);
  ASSERT_TRUE(sent->profile_background_photo);
  EXPECT_TRUE(mp::accepted_inline_image(*sent->profile_background_photo));
}

// Seeded noise, which JPEG cannot make small.
void write_noise_png(const fs::path &path, int width, int height) {
  // The seed is fixed, so the picture and its JPEG size are the same on every run.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // Every fourth byte is alpha and stays opaque.
    rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(state >> 24);
  }
  fs::create_directories(path.parent_path());
  ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4), 0);
}

// The pixel size of an inline JPEG thumbnail.
std::pair<int, int> thumbnail_size(const std::string &value) {
  constexpr std::string_view prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(value.starts_with(prefix));
  const auto bytes = common::encoding::decode_base64(std::string_view(value).substr(prefix.size()));
  EXPECT_TRUE(bytes);
  if (!bytes) return {0, 0};
  // The limit applies to the JPEG bytes after decoding, not to the longer base64 text.
  EXPECT_LE(bytes->size(), 24'000u);
  int w = 0, h = 0, n = 0;
  // Reads only the picture's header; the pixels are not decoded. It returns 1 on success.
  EXPECT_EQ(stbi_info_from_memory(bytes->data(), static_cast<int>(bytes->size()), &w, &h, &n), 1);
  return {w, h};
}

TEST(ContactCard, ThumbnailsFitTheSideAndHalveUntilSmallEnough) {
  const fs::path folder = services::app_data_directory() / "avatar";
  write_test_png(folder / "smooth.png", 300);
  write_noise_png(folder / "wide.png", 300, 150);
  write_noise_png(folder / "noise240.png", 240, 240);
  write_noise_png(folder / "noise1000.png", 1000, 1000);
  const auto path = [&](std::string_view name) { return (folder / name).string(); };
  struct Case {
    std::string file;
    int side;
    std::pair<int, int> expected;
  };
  // The wanted side is tried whole, then halved, then quartered. The noise picture asked for at
  // 1000 is too large at 1000 and at 500 and fits at 250; asked for at 2000, the last try is 500,
  // which is still too large.
  for (const Case &c : {
           Case{"smooth.png", 128, {128, 128}},
           Case{"wide.png", 32, {32, 16}},          // aspect kept, nothing cropped
           Case{"noise240.png", 240, {120, 120}},   // noise at 240 passes 24,000 bytes
           Case{"noise1000.png", 1000, {250, 250}}, // and at 500: the quarter side
       }) {
    const auto thumb = screens::contact_cards::contact_thumbnail(path(c.file), c.side);
    ASSERT_TRUE(thumb) << c.file << " " << c.side;
    EXPECT_EQ(thumbnail_size(*thumb), c.expected) << c.file << " " << c.side;
  }
  // Never enlarged, and still too large at the quarter (500 pixels): no thumbnail at all.
  EXPECT_FALSE(screens::contact_cards::contact_thumbnail(path("noise1000.png"), 2000));
}

// The extra members are pasted straight after the three required ones, so the argument has to be
// empty or begin with a comma.
std::string card_with(std::string_view members) {
  return std::string(R"(QIVCONTACT/1:{"public_user_id":5,"username":"bo","display_name":"Bo")") +
         std::string(members) + "}";
}

TEST(ContactCard, TheReaderTakesOnlyWellFormedCards) {
  struct Case {
    std::string body;
    bool card;
  };
  const std::string png = "data:image/png;base64,";
  // What the cases pin down: JSON whitespace may follow the object but other text may not; unknown
  // keys are skipped, while a repeated key spoils the card; the id has to be a positive number,
  // not a string; the username may not be blank, but the display name may be empty; key order and
  // inner spaces are free.
  for (const Case &c : {
           Case{"QIVCONTACT/1:", false},
           Case{"QIVCONTACT/1:{nope", false},
           Case{card_with("") + " x", false},
           Case{card_with("") + " \t\r\n", true},
           Case{card_with(R"(,"username":"bo")"), false}, // a key twice
           Case{card_with(R"(,"extra":{"a":[1,2]})"), true},
           Case{card_with(R"(,"profile_background":null)"), false},
           Case{R"(QIVCONTACT/1:{"public_user_id":0,"username":"bo","display_name":"Bo"})", false},
           Case{R"(QIVCONTACT/1:{"public_user_id":-3,"username":"bo","display_name":"Bo"})", false},
           Case{R"(QIVCONTACT/1:{"public_user_id":"5","username":"bo","display_name":"Bo"})",
                false},
           Case{R"(QIVCONTACT/1:{"public_user_id":5,"username":"   ","display_name":"Bo"})", false},
           Case{R"(QIVCONTACT/1:{"public_user_id":5,"username":"bo","display_name":""})", true},
           Case{R"(QIVCONTACT/1: { "display_name" : "Bo" , "username":"bo","public_user_id":5 })",
                true},
       })
    EXPECT_EQ(cw::ContactCardPayload::decode(c.body).has_value(), c.card) << c.body;

  const auto bare = cw::ContactCardPayload::decode(card_with(""));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->phone || bare->avatar_path || bare->username_color ||
               bare->profile_background_photo);
  // A missing background reads as an empty string, although an explicit null for it is refused
  // above.
  EXPECT_EQ(bare->profile_background, "");

  // Pictures that are no inline PNG or JPEG, or too long, are dropped; the card stays.
  const std::string longest = png + std::string(2'000'000 - png.size(), 'A');
  struct Picture {
    std::string value;
    bool kept;
  };
  for (const Picture &p : {
           Picture{"https://example.com/a.png", false},
           Picture{"/media/avatars/5.png", false},
           Picture{"data:image/gif;base64,R0lGOD", false},
           Picture{longest + "A", false},
           Picture{longest, true},
           Picture{png, true},
           Picture{"data:image/jpeg;base64,/9j/", true},
       }) {
    // The JSON writer adds the quotes and escapes. Each value is then tried in both picture
    // fields, which follow the same rule.
    std::string json;
    common::json_writer::append_string(json, p.value);
    const auto avatar = cw::ContactCardPayload::decode(card_with(",\"avatar_path\":" + json));
    const auto photo =
        cw::ContactCardPayload::decode(card_with(",\"profile_background_photo\":" + json));
    ASSERT_TRUE(avatar && photo) << p.value.substr(0, 40);
    // Only the first 40 characters go into the failure message, since two of the values are about
    // two million long.
    EXPECT_EQ(avatar->avatar_path.has_value(), p.kept) << p.value.substr(0, 40);
    EXPECT_EQ(photo->profile_background_photo.has_value(), p.kept) << p.value.substr(0, 40);
  }
}

TEST(ContactCard, AFileThatIsNoPictureOrAHugeThumbnailSideStaysSmallOrNull) {
  const fs::path data = services::app_data_directory();
  fs::create_directories(data / "avatar");
  // The ending alone does not make a picture: the file sits in the accepted folder and is still
  // refused because it cannot be decoded.
  std::ofstream(data / "avatar" / "note.png") << "not a picture";
  EXPECT_FALSE(
      screens::contact_cards::contact_thumbnail((data / "avatar" / "note.png").string(), 128));
  write_test_png(data / "avatar" / "big.png", 900);
  const auto thumb =
      screens::contact_cards::contact_thumbnail((data / "avatar" / "big.png").string(), 480);
  ASSERT_TRUE(thumb);
  // Retried smaller until under 24,000 bytes of JPEG (noise compresses badly).
  EXPECT_LE(thumb->size(), 24'000u * 4 / 3 + 64);
}

TEST(ContactsList, TheListIsTheAvailableHeightLessTheFrameAndNeverBelowNinety) {
  struct Case {
    float screen;
    std::optional<float> last;
    float list;
  };
  // Adding the frame's 190 back gives the window's height: 110 + 190 = 300 on the small screen,
  // 330 + 190 = 520 when there is no last height, and 1778 + 190 = 1968, which is 32 less than the
  // screen of 2000.
  for (const Case &c : {
           Case{250.0f, std::nullopt, 110.0f}, // available 300, less 190
           Case{1000.0f, std::nullopt, 330.0f},
           Case{1000.0f, 700.0f, 510.0f},
           Case{1000.0f, 100.0f, 210.0f}, // never below the least window height, 400
           Case{2000.0f, 5000.0f, 1778.0f},
       })
    EXPECT_EQ(cw::contacts_list_height(c.screen, c.last), c.list) << c.screen;
}

TEST(ContactsList, TheQueryIsTrimmedAndMatchedInLowerCaseOnUsernameThenName) {
  // "bo" finds the first contact by its username and the second by its shown first name. The
  // results are indices in list order, and a query of spaces counts as empty and matches everyone.
  std::vector<ChatMember> contacts(4);
  contacts[0].username = "BoLind";
  contacts[1].username = "cara";
  contacts[1].first_name = "Bonnie";
  contacts[1].show_first_name = true;
  contacts[2].username = "dan";
  contacts[3].username = "eve";
  contacts[3].first_name = "Ann";
  EXPECT_EQ(cw::contacts_matching(contacts, "  bO "), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(cw::contacts_matching(contacts, "   "), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(cw::contacts_matching(contacts, "zed").empty());
}

TEST(ShareWindow, TheListNeverFallsBelowNinetyAndFollowsTheLastHeight) {
  // The frame takes 220 here: a last height of 500 leaves 280, and the 170 without a last height
  // stands for a window of 390.
  EXPECT_FLOAT_EQ(cw::share_list_height(700.0f, std::nullopt), 170.0f);
  EXPECT_FLOAT_EQ(cw::share_list_height(700.0f, 500.0f), 280.0f);
  EXPECT_FLOAT_EQ(cw::share_list_height(700.0f, 100.0f), 90.0f); // at least 290 tall: 70 -> 90
  // The window may be at most 300 high on this screen, so the last height of 390 is cut to 300.
  // That leaves 80, which is raised to 90.
  EXPECT_FLOAT_EQ(cw::share_list_height(120.0f, 390.0f), 90.0f); // a tiny screen
  EXPECT_FLOAT_EQ(cw::share_window_max_height(120.0f), 300.0f);
}

TEST(UserCardRules, TheFlagsFollowTheListsAndTheSourceChat) {
  using F = cw::CardFlags;
  const auto own = std::optional<int64_t>(11);
  // Builds a source chat from its kind, the viewer's own role in it and the id of its creator, the
  // three things the flags depend on.
  const auto chat = [](ChatKind kind, std::string role, std::optional<int64_t> creator) {
    Chat c;
    c.kind = kind;
    c.role = std::move(role);
    c.created_by_public_user_id = creator;
    return c;
  };
  struct Case {
    std::string name;
    int64_t user;
    std::optional<Chat> source;
    F flags;
  };
  // What a viewer with rights gets for an ordinary other member of a group or channel.
  const F manage_all{
      .can_manage = true, .group = true, .can_change_role = true, .can_remove = true};
  // The right to manage comes from having created the chat or from the viewer's role of owner,
  // admin or moderator. It allows changing a role or removing someone only in a group or channel,
  // and not for the owner. On one's own card the role may be changed, but removal is not offered.
  for (const Case &c : {
           Case{"no source chat", 42, std::nullopt, F{}},
           Case{"viewer created the group", 42, chat(ChatKind::group, "member", 11), manage_all},
           Case{"an admin in a channel", 42, chat(ChatKind::channel, "admin", 5), manage_all},
           Case{"a moderator", 42, chat(ChatKind::group, "moderator", 5), manage_all},
           Case{"own role owner", 42, chat(ChatKind::group, "owner", 5), manage_all},
           Case{"a plain member", 42, chat(ChatKind::group, "member", 5), F{.group = true}},
           Case{"the user is the owner", 42, chat(ChatKind::group, "admin", 42),
                F{.owner = true, .can_manage = true, .group = true}},
           Case{"a direct chat", 42, chat(ChatKind::direct, "owner", 11), F{.can_manage = true}},
           Case{"one's own card", 11, chat(ChatKind::group, "admin", 5),
                F{.can_manage = true, .group = true, .can_change_role = true}},
       }) {
    ChatMember user;
    user.public_user_id = c.user;
    EXPECT_EQ(cw::card_flags(user, c.source ? &*c.source : nullptr, own, {}, {}), c.flags)
        << c.name;
  }
  ChatMember user;
  user.public_user_id = 42;
  // Blocked and contact come from the two lists alone, so they are set even without a source chat.
  const std::vector<cw::BlockedUser> blocked(1, cw::BlockedUser{.public_user_id = 42});
  const auto listed = cw::card_flags(user, nullptr, own, blocked, {user});
  EXPECT_TRUE(listed.blocked && listed.contact);
  // However many at signs the stored name starts with, one is shown.
  EXPECT_EQ(cw::qr_username("@@bo"), "@bo");
}

TEST(UserCardRules, TheCallTileNeedsAnotherUnblockedUserAVoiceServerAndNoCall) {
  const auto own = std::optional<int64_t>(11);
  // The three flags are, in order, blocked, voice server present and call running. An own id that
  // is not known does not disable the tile.
  EXPECT_TRUE(cw::call_tile_enabled(42, own, false, true, false));
  EXPECT_TRUE(cw::call_tile_enabled(42, std::nullopt, false, true, false));
  EXPECT_FALSE(cw::call_tile_enabled(11, own, false, true, false)) << "one's own card";
  EXPECT_FALSE(cw::call_tile_enabled(42, own, true, true, false)) << "blocked";
  EXPECT_FALSE(cw::call_tile_enabled(42, own, false, false, false)) << "no voice server";
  EXPECT_FALSE(cw::call_tile_enabled(42, own, false, true, true)) << "during a call";
}

TEST(UserCardRules, TheRoleLineReadsOwnerFirstThenTheMembersRole) {
  ChatMember user;
  // A role outside the known ones reads as member, and the owner flag wins over any role.
  for (const auto &[role, owner, shown] :
       std::vector<std::tuple<std::string, bool, std::string>>{{"admin", false, "admin"},
                                                               {"moderator", false, "moderator"},
                                                               {"member", false, "member"},
                                                               {"banana", false, "member"},
                                                               {"moderator", true, "owner"}}) {
    user.role = role;
    EXPECT_EQ(cw::card_role(user, cw::CardFlags{.owner = owner}), shown) << role;
  }
}

TEST(UserCardRules, TheInformationLinesAreTheIdAndTheShownFieldsThatAreNotBlank) {
  const cw::InfoLabels labels{"First name", "Last name", "Phone", "Email", "Birthday", "Last seen"};
  ChatMember all;
  all.public_user_id = 42;
  all.first_name = "Bo";
  all.last_name = "Lind";
  all.phone = "+1 555";
  all.email = "bo@example.org";
  all.birthday = "1990-02-03";
  all.about = "  Draws the icons.  ";
  all.show_first_name = all.show_last_name = all.show_phone = all.show_email = true;
  all.show_birthday = all.show_last_seen = all.show_about = true;
  // The id line is the one the labels do not name. The about text comes last, trimmed and without
  // a label, and the last-seen line shows the presence text passed as third argument.
  EXPECT_EQ(
      cw::card_info_lines(all, labels, "online"),
      (std::vector<std::string>{"User ID: 42", "First name: Bo", "Last name: Lind", "Phone: +1 555",
                                "Email: bo@example.org", "Birthday: 1990-02-03",
                                "Last seen: online", "Draws the icons."}));
  // All values stay filled in here, so only the flags can be what removes the lines.
  ChatMember hidden = all;
  hidden.show_first_name = hidden.show_last_name = hidden.show_phone = hidden.show_email = false;
  hidden.show_birthday = hidden.show_last_seen = hidden.show_about = false;
  EXPECT_EQ(cw::card_info_lines(hidden, labels, "online"),
            (std::vector<std::string>{"User ID: 42"}))
      << "every flag off leaves the id alone";
  // The opposite case: the flags are on but the values are blank. Blank means only spaces, not set
  // at all, or, for the last-seen line, an empty presence text.
  ChatMember blank = all;
  blank.first_name = "   ";
  blank.phone.reset();
  blank.about = " ";
  EXPECT_EQ(cw::card_info_lines(blank, labels, ""),
            (std::vector<std::string>{"User ID: 42", "Last name: Lind", "Email: bo@example.org",
                                      "Birthday: 1990-02-03"}))
      << "a blank name, no phone, no presence and a blank about draw nothing";
}

TEST(UserCardRules, TheHeaderLinesFitTheWidthAndJoinPresenceAndGame) {
  EXPECT_EQ(cw::card_presence_line("online", "ONLINE", false, "Playing"), "online");
  // The bytes C2 B7 are the middle dot in UTF-8. The second argument is the raw status, compared
  // without regard to case; the first is the text to show.
  EXPECT_EQ(cw::card_presence_line("online", "Online", true, "Playing"), "online \xC2\xB7 Playing");
  // For someone who is not online the game replaces the last-seen text instead of being joined to
  // it.
  EXPECT_EQ(cw::card_presence_line("last seen today", "offline", true, "Playing"), "Playing");
  for (const char *online : {"online", "Online", "ONLINE", "oNlInE"})
    EXPECT_TRUE(cw::online_status(online)) << online;
  // The whole string has to match: a leading space or a following word is enough to make the
  // status count as not online.
  for (const char *other : {"offline", " online", "online now", ""})
    EXPECT_FALSE(cw::online_status(other)) << other;
  EXPECT_EQ(cw::card_username_chars(0.0f), 8u) << "a narrow card keeps eight characters";
  EXPECT_EQ(cw::card_username_chars(346.0f), 45u);
  // The part that grows is 0.3 of the width: 0.3 * 346 = 103.8, on top of a fixed 72.
  EXPECT_NEAR(cw::card_header_height(346.0f), 72.0f + 103.8f, 0.05f);
}

TEST(UserCardRules, TheSharedCardHoldsOnlyWhatTheProfileShows) {
  ChatMember m;
  m.public_user_id = 42;
  m.username = "bo";
  m.first_name = "Bo";
  m.last_name = "Lind";
  // Last name, phone and name colour are filled in but not flagged as shown, so they have to be
  // missing from the first card.
  m.phone = "+4912345";
  m.avatar_path = "avatar/bo.png";
  m.username_color = "#FF0000";
  m.show_first_name = true;
  m.show_avatar = true;
  auto card = cw::card_payload(m, "gradient2:parallel:#000000|#FFFFFF", "avatar/bg.jpg");
  EXPECT_EQ(card.display_name, "Bo");
  EXPECT_FALSE(card.phone);
  EXPECT_FALSE(card.username_color);
  EXPECT_EQ(card.avatar_path, "avatar/bo.png");
  EXPECT_EQ(card.profile_background, "gradient2:parallel:#000000|#FFFFFF");
  // With two more flags on, the same member gives the full name and the phone number.
  m.show_last_name = m.show_phone = true;
  card = cw::card_payload(m, "", std::nullopt);
  EXPECT_EQ(card.display_name, "Bo Lind");
  EXPECT_EQ(card.phone, "+4912345");
}

TEST(UserConversions, AHitBecomesAMemberWithoutWhatItHides) {
  client_core::models::UserSearchResult u;
  u.profile_background = "solid:#334455";
  u.profile_background_photo = "bg.jpg";
  u.public_user_id = 42;
  u.username = "bo";
  u.first_name = "Bo";
  u.last_name = "Lind";
  u.phone = "+4912345";
  u.email = "bo@example.org";
  u.avatar_path = "avatar/bo.png";
  u.about = "hi";
  u.birthday = "2000-01-01";
  u.username_color = "#FF0000";
  u.status = "online";
  u.last_seen_label = "now";
  u.profile_coordinates.emplace();
  u.profile_coordinates->latitude = 1.5;
  u.profile_coordinates->longitude = 2.5;
  // Turned off, these three flags do not blank their values: names and last-seen text are passed
  // on together with the flag. The six flags turned off next do blank theirs, which the checks
  // below tell apart.
  u.show_first_name = u.show_last_name = u.show_last_seen = false;
  u.show_email = u.show_avatar = u.show_phone = u.show_about = u.show_birthday =
      u.show_username_color = false;
  const ChatMember hidden = cw::chat_member_from_user_search(u);
  // A search hit belongs to no chat, so the member gets chat id 0 and the plain role.
  EXPECT_EQ(hidden.chat_id, 0);
  EXPECT_EQ(hidden.role, "member");
  EXPECT_EQ(hidden.public_user_id, 42);
  EXPECT_EQ(hidden.username, "bo");
  EXPECT_EQ(hidden.first_name, "Bo") << "names travel with their flags for the screens";
  EXPECT_EQ(hidden.last_name, "Lind");
  EXPECT_EQ(hidden.last_seen_label, "now");
  EXPECT_EQ(hidden.status, "online");
  EXPECT_EQ(hidden.profile_coordinates, u.profile_coordinates);
  EXPECT_TRUE(hidden.email.empty());
  EXPECT_FALSE(hidden.avatar_path);
  EXPECT_FALSE(hidden.phone);
  EXPECT_TRUE(hidden.about.empty());
  EXPECT_TRUE(hidden.birthday.empty());
  EXPECT_FALSE(hidden.username_color);
  EXPECT_FALSE(hidden.show_email || hidden.show_avatar || hidden.show_first_name);

  u.show_email = u.show_avatar = u.show_phone = u.show_about = u.show_birthday =
      u.show_username_color = true;
  const ChatMember shown = cw::chat_member_from_user_search(u);
  EXPECT_EQ(shown.email, "bo@example.org");
  EXPECT_EQ(shown.avatar_path, "avatar/bo.png");
  EXPECT_EQ(shown.phone, "+4912345");
  EXPECT_EQ(shown.about, "hi");
  EXPECT_EQ(shown.birthday, "2000-01-01");
  EXPECT_EQ(shown.username_color, "#FF0000");

  // And back: every shared field as it was, no background.
  client_core::models::UserSearchResult back = cw::user_search_from_chat_member(shown);
  EXPECT_TRUE(back.profile_background.empty());
  EXPECT_FALSE(back.profile_background_photo);
  // The member has no place for the background, so it is put back by hand before the two hits are
  // compared as a whole.
  back.profile_background = u.profile_background;
  back.profile_background_photo = u.profile_background_photo;
  EXPECT_EQ(back, u);
}

TEST(UserConversions, AMemberBecomesAHitWithItsHiddenFieldsKept) {
  ChatMember m;
  m.chat_id = 7;
  m.role = "admin";
  m.public_user_id = 9;
  m.username = "cay";
  m.email = "cay@example.org";
  m.phone = "+1";
  m.avatar_path = "avatar/cay.png";
  m.username_color = "#00FF00";
  m.show_email = m.show_phone = m.show_avatar = m.show_username_color = false;
  // In this direction hidden values are kept and only the flags say that they are hidden. The way
  // back blanks them, so a round trip through a hit loses them for good, along with the chat id
  // and the role.
  const auto u = cw::user_search_from_chat_member(m);
  EXPECT_EQ(u.public_user_id, 9);
  EXPECT_EQ(u.email, "cay@example.org");
  EXPECT_EQ(u.phone, "+1");
  EXPECT_EQ(u.avatar_path, "avatar/cay.png");
  EXPECT_EQ(u.username_color, "#00FF00");
  EXPECT_FALSE(u.show_email || u.show_phone || u.show_avatar || u.show_username_color);
  const ChatMember again = cw::chat_member_from_user_search(u);
  EXPECT_EQ(again.chat_id, 0);
  EXPECT_EQ(again.role, "member");
  EXPECT_TRUE(again.email.empty());
  EXPECT_FALSE(again.avatar_path);
}

// ---- the windows over the application state --------------------------------------------------

std::string user_json(int64_t id, std::string first) {
  // The first name is pasted in without escaping, so it has to be plain text. The text ends with
  // the closing brace, which a later test relies on to insert more members before it.
  return "{\"public_user_id\":" + std::to_string(id) + ",\"username\":\"bo\",\"first_name\":\"" +
         first +
         "\",\"last_name\":\"Lind\",\"show_first_name\":true,\"status\":\"online\","
         "\"last_seen_label\":\"\",\"profile_background\":\"solid:#334455\"}";
}

std::string users_json(int64_t id) {
  // One entry with the fields of both lists, blocked_at and role, so the same answer serves the
  // blocked route and the contacts route.
  return "{\"users\":[{\"public_user_id\":" + std::to_string(id) +
         ",\"username\":\"bo\",\"first_name\":\"Bo\",\"last_name\":\"Lind\","
         "\"blocked_at\":\"2026-01-01\",\"role\":\"member\"}]}";
}

using velmora::testing::layer_windows::Windows;

// ---- the sidebar's server search over the loopback server -------------------------------------

TEST_F(Windows, AFailedUserSearchStillShowsTheFoundChatsAndRetryAsksAgainAtOnce) {
  velmora::testing::fake_api::ChatDirectory directory{api};
  directory.add_user("token-ann", 11, "ann");
  velmora::testing::fake_api::ChatEntry cafe;
  cafe.id = "c-cafe";
  cafe.title = "cafe lovers";
  cafe.kind = "channel";
  directory.add_chat(cafe);
  // Only the user search fails; the chat search is answered from the directory, so the two halves
  // of one search end differently.
  api.route("GET", "/users/search", Reply::json(500, "{\"error\":\"search is down\"}"));
  start();
  const auto user_searches = [&] {
    return std::ranges::count_if(api.requests(),
                                 [](const Request &r) { return r.path == "/users/search"; });
  };
  app->sidebar_search_text = "ca";
  double t = 1000.0;
  // The first call only notices the new text and starts the pause. The caller passes the time in,
  // so the 0.32 s can be tested to the hundredth without waiting.
  app->update_sidebar_search(t);
  app->update_sidebar_search(t + 0.31);
  EXPECT_FALSE(app->sidebar_search.running) << "the text has not rested long enough";
  app->update_sidebar_search(t + 0.32);
  ASSERT_TRUE(app->sidebar_search.running);
  t += 0.32;
  ASSERT_TRUE(settle([&] {
    // The worker's result is picked up inside update_sidebar_search, so it is called again until
    // the search is no longer running.
    app->update_sidebar_search(t += 0.01);
    return !app->sidebar_search.running;
  }));
  EXPECT_EQ(app->sidebar_search.completed_query, "ca");
  EXPECT_TRUE(app->sidebar_search.found_users.empty());
  ASSERT_TRUE(app->sidebar_search.error);
  EXPECT_TRUE(app->sidebar_search.error->starts_with("users: ")) << *app->sidebar_search.error;
  // The error names each half that failed, and the chat half succeeded.
  EXPECT_EQ(app->sidebar_search.error->find("chats:"), std::string::npos);
  EXPECT_TRUE(std::ranges::any_of(app->chats, [](const Chat &c) {
    return c.title == "cafe lovers";
  })) << "the found channel is stored and listed";
  EXPECT_EQ(user_searches(), 1);
  // No second automatic search for the same text, however long it rests.
  app->update_sidebar_search(t + 60);
  EXPECT_FALSE(app->sidebar_search.running);
  app->search_chats_on_server();
  ASSERT_TRUE(app->sidebar_search.running) << "Retry ignores the pause and the completed query";
  ASSERT_TRUE(settle([&] {
    app->update_sidebar_search(t += 0.01);
    return !app->sidebar_search.running;
  }));
  EXPECT_EQ(user_searches(), 2);
}

// ---- the contacts window ------------------------------------------------------------------------

// The call screens' entry as the contacts window reaches it.
struct RecordingCalls final : calls_ui::CallEntry {
  std::vector<int64_t> voice_calls;
  void start_voice_call(calls_ui::CallScreens &, int64_t user_id, double) override {
    voice_calls.push_back(user_id);
  }
  void join_group_call(calls_ui::CallScreens &, const calls_ui::Call &, ui::toolkit::Context &,
                       double) override {}
};

// Windows with a double click: two clicks 2/60 s apart.
class ClickWindows : public Windows {
protected:
  // The frame up front gives the row its current place. The centre is taken once and both clicks
  // go there, even if the first one changes what lies on the screen.
  void double_click(std::string_view id) {
    frame();
    const auto *found = widget(id);
    ASSERT_NE(found, nullptr) << id;
    auto &h = host.headless();
    h.move_pointer(found->rect.center());
    frame();
    for (int i = 0; i < 2; ++i) {
      h.set_button(ui::toolkit::PointerButton::primary, true);
      frame();
      h.set_button(ui::toolkit::PointerButton::primary, false);
      frame();
    }
  }
};

class ContactsWindow : public ClickWindows {
protected:
  void start_with_contacts() {
    start();
    app->contacts = {member(42, "Bo"), member(43, "Cara"), member(44, "Dan")};
    // This username differs in case from the queries used below, so a match shows that both sides
    // are lowered.
    app->contacts[1].username = "CaraLee";
    app->contacts[2].username = "dan";
  }
  // A direct chat with the user and the signed-in one (public id 11), stored as the server
  // would list it, after a group that the chat list opens first.
  int64_t direct_chat_with(int64_t user) {
    // Created first so that the direct chat is not the one already open; otherwise a test could
    // not see that a double click switched to it.
    local_chat("Group");
    const int64_t chat = local_chat("Direct", ChatKind::direct);
    // Both sides are stored as members, since the other user's id in this list is what the direct
    // chat is found by.
    const std::vector<ChatMember> members = {member(user), member(11, "Ann")};
    EXPECT_TRUE(app->core->store().replace_chat_members(chat, members));
    app->reload_chats();
    return chat;
  }
};

TEST_F(ContactsWindow, AMixedCaseQueryWithSpacesShowsTheMatchesAndAnEmptyListSaysSo) {
  start_with_contacts();
  app->window_layer.contacts_open = true;
  // Spaces around and mixed case within: the window has to apply the same rules as the matching
  // function tested above.
  app->window_layer.contacts_query = "  cArA ";
  open_frames();
  EXPECT_TRUE(widget("contacts-row#43"));
  EXPECT_FALSE(widget("contacts-row#42"));
  EXPECT_FALSE(widget("contacts-row#44"));
  EXPECT_TRUE(painted("contacts", "Contacts are added from a user profile."));
  app->window_layer.contacts_query = "nobody";
  frame();
  EXPECT_FALSE(widget("contacts-row#43"));
  EXPECT_TRUE(painted("contacts", "No contacts found"));
  EXPECT_TRUE(painted("contacts", "Contacts are added from a user profile."));
}

TEST_F(ContactsWindow, OnlyTheRowsInViewAreLaidOut) {
  start();
  for (int64_t id = 100; id < 1100; ++id)
    app->contacts.push_back(member(id, "User" + std::to_string(id)));
  app->window_layer.contacts_open = true;
  open_frames();
  EXPECT_TRUE(widget("contacts-row#100"));
  EXPECT_FALSE(widget("contacts-row#1099"));
  std::size_t laid_out = 0;
  // Each of the 1000 possible rows is looked up. A list that laid out everything would find them
  // all, while one that keeps to its visible part finds fewer than twelve.
  for (int64_t id = 100; id < 1100; ++id)
    if (widget("contacts-row#" + std::to_string(id))) ++laid_out;
  EXPECT_LT(laid_out, 12u);
}

TEST_F(ContactsWindow, InCallModeAClickCallsTheContactAndClosesTheWindow) {
  start_with_contacts();
  auto calls = std::make_shared<RecordingCalls>();
  // The entry is replaced before the window is drawn, so the click on a row ends in the recorder.
  app->chat_overlays.calls.entry = calls;
  app->window_layer.call_contacts_open = true;
  open_frames();
  EXPECT_TRUE(painted("call-contacts", "Select a contact to start a call."));
  click("call-contacts-row#43");
  EXPECT_EQ(calls->voice_calls, (std::vector<int64_t>{43}));
  EXPECT_FALSE(app->window_layer.call_contacts_open);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open) << "a call opens no card";
}

// Each mode has its own query: the call list filters by its own, the other stays as typed.
TEST_F(ContactsWindow, CallModeKeepsItsOwnQueryAndLeavesTheContactsQuery) {
  start_with_contacts();
  app->window_layer.contacts_query = "cara";
  app->window_layer.call_contacts_query = "dan";
  // The two modes are separate windows with their own open flag, query and row ids, so the second
  // half closes one and opens the other.
  app->window_layer.call_contacts_open = true;
  open_frames();
  EXPECT_TRUE(widget("call-contacts-row#44"));
  EXPECT_FALSE(widget("call-contacts-row#43"));
  app->window_layer.call_contacts_open = false;
  app->window_layer.contacts_open = true;
  open_frames();
  EXPECT_TRUE(widget("contacts-row#43"));
  EXPECT_FALSE(widget("contacts-row#44"));
  EXPECT_EQ(app->window_layer.contacts_query, "cara");
  EXPECT_EQ(app->window_layer.call_contacts_query, "dan");
}

TEST_F(ContactsWindow, ADoubleClickOpensTheDirectChatOnlyWhenThereIsOne) {
  start_with_contacts();
  const int64_t chat = direct_chat_with(42);
  app->window_layer.contacts_open = true;
  open_frames();
  // Without a direct chat: the first click's card, and nothing else.
  double_click("contacts-row#43");
  // One more frame, so that what the second click set off has been carried out before the checks.
  frame();
  EXPECT_TRUE(app->window_layer.contacts_open);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.open);
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->public_user_id, 43);
  // No chat belongs to this contact, so the card is opened without one, and the group stays the
  // current chat.
  EXPECT_FALSE(sw::state(host.ctx()).user_card.chat_id);
  EXPECT_NE(app->current_chat_id, std::optional<int64_t>(chat));
  // Closed by hand so that the second half starts without the first half's card.
  sw::close_user_card(*app, host.ctx());
  open_frames(); // the card fades out
  // With one: the card is opened in that chat, the chat becomes current and the window closes.
  double_click("contacts-row#42");
  frame();
  EXPECT_FALSE(app->window_layer.contacts_open);
  // The chat id is found from the member list stored for the direct chat, and the card keeps the
  // same id.
  EXPECT_EQ(app->current_chat_id, std::optional<int64_t>(chat));
  EXPECT_EQ(sw::state(host.ctx()).user_card.chat_id, std::optional<int64_t>(chat));
}

TEST_F(ContactsWindow, AClickOpensTheCardOnceNoSecondClickCanFollow) {
  start_with_contacts();
  app->window_layer.contacts_open = true;
  open_frames();
  click("contacts-row#44");
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open) << "a second click may still come";
  // The single click is held back until the time for a double click has run out, so frames have to
  // pass, here in steps of 0.05 s, before the card opens.
  ASSERT_TRUE(settle([&] { return sw::state(host.ctx()).user_card.open; }, 0.05));
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->public_user_id, 44);
  EXPECT_TRUE(app->window_layer.contacts_open) << "the window stays open";
}

TEST_F(ContactsWindow, TheOwnIdFindsNoDirectChatAndAnUncachedChatIsFoundInTheStore) {
  start_with_contacts();
  const int64_t cached = direct_chat_with(42);
  EXPECT_EQ(sw::direct_chat_id_for_user(*app, 42), std::optional<int64_t>(cached));
  // The signed-in user is a member of this direct chat too, so a lookup by members alone would
  // return it for one's own id.
  EXPECT_FALSE(sw::direct_chat_id_for_user(*app, 11)) << "the signed-in user's own id";
  EXPECT_FALSE(sw::direct_chat_id_for_user(*app, 99));
  // Dropping the cached members leaves the store as the only source for the same answer.
  app->members_by_chat.erase(cached);
  EXPECT_EQ(sw::direct_chat_id_for_user(*app, 42), std::optional<int64_t>(cached))
      << "read from the store when the cache has no entry";
}

// ---- the user card
// -------------------------------------------------------------------------------

class UserCardWindow : public Windows {
protected:
  // A group the signed-in user (public id 11) created, with the card of `user` opened from it.
  int64_t open_from_own_group(ChatMember user) {
    client_core::models::NewChat c;
    c.title = "Team";
    c.kind = ChatKind::group;
    c.role = "owner";
    c.created_by_public_user_id = 11;
    auto stored = app->core->store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    app->reload_chats();
    // Falls back to 0 when storing failed; the EXPECT above has already reported it, and nothing
    // empty is dereferenced.
    const int64_t chat = stored ? stored->id : 0;
    user.chat_id = chat;
    sw::open_user_card(*app, host.ctx(), std::move(user), true, chat);
    open_frames();
    return chat;
  }
  // Whether the last frame painted `text` exactly in the card of `user`.
  bool card_painted(int64_t user, std::string_view text) {
    // Each user's card has its own layer, with the user id mixed into the layer id, so text
    // painted by another user's card is not counted.
    const ui::toolkit::LayerId layer{
        ui::toolkit::Order::middle,
        ui::toolkit::Id::from_text("user-card-window").with(static_cast<std::uint64_t>(user))};
    const auto &all = host.headless().shapes(layer);
    // The list can be longer than what the last frame painted, so only the first layer_shape_count
    // entries are looked at, and never more than there are.
    const std::size_t n = std::min(all.size(), host.ctx().layer_shape_count(layer));
    for (std::size_t i = 0; i < n; ++i) {
      const auto *t = std::get_if<ui::toolkit::TextShape>(&all[i].shape);
      // The whole text has to be equal: "Owner" is not found inside a longer sentence.
      if (t && t->galley && t->galley->job && t->galley->job->text == text) return true;
    }
    return false;
  }
};

TEST_F(UserCardWindow, TheOwnerSeesTheRoleButtonsOfAModeratorAndMayRemoveThem) {
  start();
  ChatMember bo = member(42);
  // The viewer created the group, so all management is open. The button of the role the user
  // already has is drawn but disabled.
  bo.role = "moderator";
  open_from_own_group(bo);
  EXPECT_TRUE(card_painted(42, "Member management"));
  EXPECT_TRUE(card_painted(42, "Moderator"));
  EXPECT_TRUE(enabled("user-card-role-member"));
  EXPECT_FALSE(enabled("user-card-role-moderator")) << "the role the user has";
  EXPECT_TRUE(enabled("user-card-remove-member"));
  EXPECT_FALSE(card_painted(42, "Settings are available to admins and moderators."));
  EXPECT_TRUE(widget("user-card-share-contact"));
  EXPECT_TRUE(card_painted(42, "Add to contacts"));
}

TEST_F(UserCardWindow, TheChatsCreatorCannotBeChangedOrRemoved) {
  start();
  ChatMember ann = member(11, "Ann");
  // The stored role says admin, but the user is the chat's creator. That makes the card read Owner
  // and replaces the buttons by a sentence.
  ann.role = "admin";
  open_from_own_group(ann);
  EXPECT_TRUE(card_painted(11, "Owner"));
  EXPECT_TRUE(card_painted(11, "The owner role cannot be changed."));
  EXPECT_FALSE(widget("user-card-role-member"));
  EXPECT_FALSE(widget("user-card-remove-member"));
}

TEST_F(UserCardWindow, AnotherUsersCardDropsTheOldBackgroundAndTheOldFetchAtOnce) {
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  // Set by hand in place of a fetched background, so that the second card has something old to
  // drop.
  sw::state(host.ctx()).user_card.profile_background = "solid:#112233";
  // Opened over the first card without closing it, while the first fetch may still be running. Its
  // result must not reach the new card.
  sw::open_user_card(*app, host.ctx(), member(43, "Cara"), false, std::nullopt);
  EXPECT_EQ(sw::state(host.ctx()).user_card.profile_background, "");
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->public_user_id, 43);
  EXPECT_EQ(app->user_card_member->first_name, "Cara") << "no result of the first fetch was read";
  // The next fetch comes 15 s after the last one ended, not at 14.9 s.
  const double ended = app->user_card_refreshed_at;
  // frame takes a time step, so this difference puts the test clock at exactly 14.9 s after the
  // end of the fetch. The next step of 0.1 s reaches the 15 s.
  frame(ended + 14.9 - time);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.worker);
  frame(0.1);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.worker);
}

TEST_F(UserCardWindow, ACallTileThatCannotCallLooksDisabledAndTakesNoClick) {
  start();
  auto calls = std::make_shared<RecordingCalls>();
  app->chat_overlays.calls.entry = calls;
  // Two separate reasons for a disabled tile: first one's own card with an empty blocked list,
  // then another user who is blocked.
  for (const bool own : {true, false}) {
    ChatMember user = own ? member(11, "Ann") : member(42);
    app->blocked_users.clear();
    if (!own) {
      client_core::models::BlockedUser b;
      b.public_user_id = 42;
      b.username = "bo";
      app->blocked_users = {b};
    }
    sw::open_user_card(*app, host.ctx(), user, false, std::nullopt);
    open_frames();
    ASSERT_TRUE(widget("user-card-call")) << own;
    EXPECT_FALSE(enabled("user-card-call")) << (own ? "one's own card" : "a blocked user");
    // The neighbouring tile stays usable, so the card as a whole is not disabled.
    EXPECT_TRUE(enabled("user-card-chat"));
    click("user-card-call");
    EXPECT_TRUE(calls->voice_calls.empty());
    EXPECT_TRUE(sw::state(host.ctx()).user_card.open) << "the card stays";
  }
}

TEST_F(UserCardWindow, TheLocationSectionShowsOnlyForAnUnblockedUser) {
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  open_frames();
  EXPECT_TRUE(card_painted(42, "Location"));
  EXPECT_TRUE(card_painted(42, "User ID: 42"));
  EXPECT_TRUE(card_painted(42, "Block"));
  client_core::models::BlockedUser b;
  b.public_user_id = 42;
  b.username = "bo";
  // The list is changed behind the open card. A single frame is enough, because the card works out
  // its flags anew each time it is drawn.
  app->blocked_users = {b};
  frame();
  EXPECT_FALSE(card_painted(42, "Location"));
  EXPECT_TRUE(card_painted(42, "Unblock"));
  EXPECT_TRUE(card_painted(42, "User ID: 42")) << "the rest of the card stays";
}

// The contact and block buttons against the server's own lists.
TEST_F(UserCardWindow, TheContactAndBlockButtonsChangeTheServersListsAndReadThemBack) {
  velmora::testing::fake_api::ChatDirectory directory{api};
  // The desk keeps the contact and blocked lists as a server would and logs the requests, so the
  // test can compare its lists with the application's.
  velmora::testing::fake_api::ContactDesk people{api, directory};
  directory.add_user("token-ann", 11, "ann");
  directory.add_user("token-bo", 42, "bo");
  directory.set_names(42, "Bo", "Lind");
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  // The opening fetch also brings both lists, so it is waited for; a late result could otherwise
  // overwrite what the presses change.
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  // The actions are carried out directly, without a click. The same action adds or removes
  // depending on the current list, which is why each button is pressed twice below.
  const auto press = [&](bool contact) {
    cw::CardActions actions;
    (contact ? actions.contact : actions.block) = true;
    sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  };

  press(true);
  EXPECT_EQ(people.contacts_of(11), (std::vector<int64_t>{42}));
  ASSERT_EQ(app->contacts.size(), 1u) << app->status;
  // The last name was set only on the server, so the entry has been read back from there and not
  // copied from the card.
  EXPECT_EQ(app->contacts[0].display_name(), "Bo Lind");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Contact added");
  EXPECT_TRUE(sw::state(host.ctx()).user_card.open);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.worker) << "the card is fetched again";
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  frame();
  EXPECT_TRUE(card_painted(42, "Remove from contacts"));

  press(true);
  EXPECT_TRUE(people.contacts_of(11).empty());
  EXPECT_TRUE(app->contacts.empty());
  EXPECT_EQ(app->toast->text, "Contact removed");

  press(false);
  EXPECT_EQ(people.blocked_by(11), (std::vector<int64_t>{42}));
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].public_user_id, 42);
  EXPECT_EQ(app->toast->text, "User blocked");
  // Blocking closes the card, unlike the two contact changes, so it has to be opened again for the
  // unblocking.
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open);

  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  press(false);
  EXPECT_TRUE(people.blocked_by(11).empty());
  EXPECT_TRUE(app->blocked_users.empty());
  EXPECT_EQ(app->toast->text, "User unblocked");

  // The server's log: each change once, in the order pressed.
  const std::vector<std::string> asked = people.requests();
  // Gives the position of a request's first entry in the log, or the log's length when it is
  // missing. The count below makes sure that each one is there exactly once.
  const auto at = [&](std::string_view r) {
    return static_cast<std::size_t>(std::ranges::find(asked, r) - asked.begin());
  };
  const std::array<std::string_view, 4> changes = {
      "POST /users/42/contact", "DELETE /users/42/contact", "POST /users/42/block",
      "DELETE /users/42/block"};
  for (std::size_t n = 0; n < changes.size(); ++n) {
    EXPECT_EQ(std::ranges::count(asked, changes[n]), 1) << changes[n];
    if (n > 0) {
      EXPECT_LT(at(changes[n - 1]), at(changes[n]));
    }
  }
}

TEST_F(ClickWindows, SendingTheSelectedChatSendsTheCardAndClosesBothWindows) {
  start();
  // A chat of this device only: the worker stores the card's text as the message, and its
  // delivery is refused (a signed-in account sends only into server chats), which comes back as
  // the worker's result.
  const int64_t chat = local_chat("Notes");
  // The card is shown first; the share window it opens lies above it.
  sw::state(host.ctx()).user_card.open = true;
  app->user_card_member = member(42);
  // Two frames of a whole second each bring the card fully on the screen before the share window
  // is opened over it.
  frame(1.0);
  frame(1.0);
  sw::state(host.ctx()).share_contact.pending = plain_card();
  sw::state(host.ctx()).share_contact.open = true;
  frame(1.0);
  frame(1.0);
  EXPECT_TRUE(painted("share-contact", "Bo Lind \xE2\x80\x94 @bo"));
  // Without a selection there is no target, so the button is drawn but disabled.
  EXPECT_FALSE(enabled("share-contact-send")) << "no chat selected yet";
  click("share-contact-chat#" + std::to_string(chat));
  EXPECT_TRUE(sw::state(host.ctx()).share_contact.open) << "a click only selects";
  EXPECT_TRUE(app->send_workers.empty());
  EXPECT_EQ(sw::state(host.ctx()).share_contact.selection, std::optional<int64_t>(chat));
  click("share-contact-send");
  // Both windows close as soon as the worker is started, before its result is known.
  EXPECT_FALSE(sw::state(host.ctx()).share_contact.open);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open);
  EXPECT_FALSE(app->user_card_member);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.worker);
  ASSERT_EQ(app->send_workers.size(), 1u);
  // Results are collected only by poll_send_workers, which needs a frame host, so it is called
  // within frames until the list of workers is empty.
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { app->poll_send_workers(h, time); });
    return app->send_workers.empty();
  }));
  EXPECT_FALSE(app->status.empty());
  // This text would mean that the worker stopped at its account check instead of trying to send.
  EXPECT_NE(app->status, "Account changed");
  const auto page = app->core->messages_page(chat, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  // The stored body is exactly the text the encoder makes, so the receiver can read the card back.
  EXPECT_EQ(page->front().body, *mp::contact_card_body(plain_card()));
  // Stored first, so the refused delivery leaves it there, marked failed.
  EXPECT_EQ(page->front().status, client_core::models::MessageStatus::failed);
  EXPECT_NE(app->status, "Contact sent.");
}

// A share worker's success, as it reports it: "Contact sent." becomes the status only while its
// chat is the open one, and is never a toast.
TEST_F(ClickWindows, ASentCardIsReportedOnlyInItsOwnChat) {
  start();
  const int64_t notes = local_chat("Notes");
  const int64_t other = local_chat("Other");
  for (const bool target_open : {true, false}) {
    app->select_chat(target_open ? notes : other);
    app->status.clear();
    app->toast.reset();
    // A channel made by hand takes the place of a real worker: the result is already waiting when
    // the workers are polled, so no thread or server is involved.
    auto [sender, receiver] = common::channel::Channel<app::SendWorkerResult>::unbounded();
    app->send_workers.emplace_back().attach(std::move(receiver));
    ASSERT_TRUE(sender.send({"Contact sent.", notes, true}));
    host.run_frame([&](app::FrameHost &h) { app->poll_send_workers(h, time); });
    EXPECT_TRUE(app->send_workers.empty());
    // The status has to hold the text in the first round, where the target chat is open, and must
    // not hold it in the second.
    EXPECT_EQ(app->status == "Contact sent.", target_open) << app->status;
    EXPECT_FALSE(app->toast) << "a success is no toast";
  }
}

TEST_F(ClickWindows, ADoubleClickSendsWithoutSelectingFirst) {
  start();
  local_chat("Other");
  const int64_t chat = local_chat("Notes");
  sw::state(host.ctx()).share_contact.pending = plain_card();
  // Two at signs are stored, and the window's line still shows one.
  sw::state(host.ctx()).share_contact.pending->username = "@@bo";
  sw::state(host.ctx()).share_contact.open = true;
  open_frames();
  EXPECT_TRUE(painted("share-contact", "Bo Lind \xE2\x80\x94 @bo"));
  // No row has been selected before. The double click itself names the chat and sends at once.
  double_click("share-contact-chat#" + std::to_string(chat));
  EXPECT_FALSE(sw::state(host.ctx()).share_contact.open);
  ASSERT_EQ(app->send_workers.size(), 1u);
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { app->poll_send_workers(h, time); });
    return app->send_workers.empty();
  }));
  const auto page = app->core->messages_page(chat, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u) << app->status;
  EXPECT_TRUE(page->front().body.starts_with("QIVCONTACT/1:"));
}

TEST_F(Windows, ACardTooLargeIsRefusedInTheToastAndNothingIsSent) {
  start(false);
  const int64_t chat = local_chat("Notes");
  cw::ContactCardPayload card = plain_card();
  // The name alone is over the limit of 80,000 bytes, whatever the rest of the card adds.
  card.display_name.assign(80'001, 'a');
  sw::state(host.ctx()).share_contact.pending = card;
  sw::state(host.ctx()).share_contact.open = true;
  sw::send_contact_card(*app, host.ctx(), chat, time);
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "Contact card is too large");
  // The refusal comes before any worker is started, and the window stays open with the card still
  // pending.
  EXPECT_TRUE(sw::state(host.ctx()).share_contact.open);
  EXPECT_TRUE(app->send_workers.empty());
}

TEST_F(Windows, TheSenderOfAnotherAccountSendsNothing) {
  start();
  const int64_t chat = local_chat("Notes");
  sw::state(host.ctx()).share_contact.pending = plain_card();
  app->active_profile->id = 99; // the account the window was opened for is no longer active
  sw::send_contact_card(*app, host.ctx(), chat, time);
  // The worker is started all the same and finds the changed account itself; its answer arrives
  // like any other result.
  ASSERT_TRUE(settle([&] {
    host.run_frame([&](app::FrameHost &h) { app->poll_send_workers(h, time); });
    return app->send_workers.empty();
  }));
  EXPECT_EQ(app->status, "Account changed");
  // Nothing was stored either: the account check comes before the message is written.
  EXPECT_TRUE(app->core->messages_page(chat, 10)->empty());
}

TEST_F(Windows, AResultForAnotherUserAppliesOnlyTheLists) {
  // The profile answer carries id 43 although 42 was asked for, while both lists are in order. The
  // parts of one fetch are judged separately.
  api.route("GET", "/users/42/profile", Reply::json(200, user_json(43, "Other")));
  api.route("GET", "/users/me/blocked", Reply::json(200, users_json(42)));
  api.route("GET", "/users/me/contacts", Reply::json(200, users_json(42)));
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].public_user_id, 42);
  ASSERT_EQ(app->contacts.size(), 1u);
  ASSERT_TRUE(app->user_card_member);
  // The name "Other" from the wrong profile did not reach the card, and neither did its
  // background.
  EXPECT_EQ(app->user_card_member->first_name, "Bo");
  EXPECT_TRUE(sw::state(host.ctx()).user_card.profile_background.empty());
}

TEST_F(Windows, TheLoaderOfAnotherAccountAsksTheServerNothing) {
  api.route("GET", "/users/42/profile", Reply::json(200, user_json(42, "Bodil")));
  api.route("GET", "/users/me/blocked", Reply::json(200, users_json(42)));
  start();
  // Changed before the card is opened, so the worker already starts with an account that no longer
  // matches and ends without a request.
  app->active_profile->id = 99;
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  EXPECT_EQ(api.request_count(), 0u);
  EXPECT_TRUE(app->blocked_users.empty());
  EXPECT_EQ(app->user_card_member->first_name, "Bo");
}

TEST_F(Windows, TheUsersOwnResultRefreshesTheCardAndEveryCachedMember) {
  api.route("GET", "/users/42/profile", Reply::json(200, user_json(42, "Bodil")));
  start();
  // The first read-receipt flush after sign-in reloads the chat list: the cache below comes later.
  ASSERT_TRUE(settle([&] { return screens::read_receipts::state(host.ctx()).flushed; }));
  // The same user stands in two places with different roles: moderator in the cache of chat 7 and
  // admin on the card opened from chat 5. The fetched profile is about the person, so each place
  // has to keep its own role and chat id.
  ChatMember cached = member(42);
  cached.chat_id = 7;
  cached.role = "moderator";
  app->members_by_chat[7] = {cached};
  ChatMember shown = member(42);
  shown.role = "admin";
  sw::open_user_card(*app, host.ctx(), shown, true, 5);
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->first_name, "Bodil");
  EXPECT_EQ(app->user_card_member->role, "admin");
  EXPECT_EQ(sw::state(host.ctx()).user_card.profile_background, "solid:#334455");
  // The cached copy in another chat gets the new name as well, although the card was not opened
  // from there.
  EXPECT_EQ(app->members_by_chat[7][0].first_name, "Bodil");
  EXPECT_EQ(app->members_by_chat[7][0].role, "moderator");
  EXPECT_EQ(app->members_by_chat[7][0].chat_id, 7);
}

TEST_F(Windows, AProfileThatHidesItsAvatarHidesItsBackgroundToo) {
  std::string hidden = user_json(42, "Bodil");
  // Inserts before the closing brace that ends user_json's text, so the result is still one JSON
  // object.
  hidden.insert(hidden.size() - 1, ",\"show_avatar\":false,\"profile_background_photo\":"
                                   "\"data:image/png;base64,AAAA\"");
  api.route("GET", "/users/42/profile", Reply::json(200, hidden));
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  // Stands for the background of an earlier fetch. It has to go, and the profile's own solid
  // colour must not take its place while the avatar is hidden.
  sw::state(host.ctx()).user_card.profile_background = "solid:#112233";
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->first_name, "Bodil") << "the profile was read";
  EXPECT_EQ(sw::state(host.ctx()).user_card.profile_background, "");
  EXPECT_FALSE(sw::state(host.ctx()).user_card.profile_background_photo);
}

// The contact list is the fetch's last request and the location section never asks it, so its
// count is the card's fetches.
TEST_F(Windows, WithoutAnAnswerNoSecondRequestStartsUntilTheFirstEnds) {
  // The test holds back the server's answer with this promise. The future is shared so that the
  // route's handler can keep its own copy.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  api.route("GET", "/users/42/profile", Reply::json(200, user_json(42, "Bo")));
  api.route("GET", "/users/me/contacts", [released](const Request &) {
    // The wait is limited to 15 s, so the server's thread comes free even if the test ends early
    // without releasing it.
    released.wait_for(std::chrono::seconds(15));
    return Reply::json(200, users_json(42));
  });
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  ASSERT_TRUE(settle([&] { return requests_to("/users/me/contacts") == 1; }));
  for (int i = 0; i < 20; ++i)
    frame(1.0); // 20 s of frames while the worker waits
  // The 20 s passed are more than the 15 s between two fetches, so only the worker still running
  // can have held back a second one.
  EXPECT_EQ(requests_to("/users/me/contacts"), 1u);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.worker);
  release->set_value();
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  // The interval counts from the end of the fetch, not from its start, which by now lies more than
  // 20 s back.
  const double answered = app->user_card_refreshed_at;
  frame(14.0);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.worker);
  // 14.0 + 1.5 = 15.5 s after the answer, past the interval of 15 s.
  frame(1.5);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.worker);
  // The time is also set when a fetch starts: the second one has just begun, and the stored time
  // has already moved on by at least 15 s.
  EXPECT_GE(app->user_card_refreshed_at - answered, 15.0);
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  EXPECT_EQ(requests_to("/users/me/contacts"), 2u);
}

TEST_F(Windows, ARoleAndARemovalInOneFrameOnlyChangeTheRole) {
  start();
  const int64_t chat = local_chat("Team");
  // The viewer's role is written straight into the store. The reload further down brings it into
  // the application's chat list, where the rights are read.
  ASSERT_TRUE(app->core->store().connection().execute_batch(
      "UPDATE chats SET role = 'admin' WHERE id = " + std::to_string(chat) + ";"));
  ChatMember bo = member(42);
  bo.chat_id = chat;
  ChatMember ann = member(11, "Ann");
  ann.chat_id = chat;
  ann.role = "owner";
  const std::vector<ChatMember> members{ann, bo};
  ASSERT_TRUE(app->core->store().replace_chat_members(chat, members));
  app->reload_chats();
  sw::open_user_card(*app, host.ctx(), bo, true, chat);
  // Both actions are set at once, as if two buttons had been pressed in one frame. The role change
  // is carried out and the removal is dropped.
  cw::CardActions actions;
  actions.role = "moderator";
  actions.remove = true;
  sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.open);
  ASSERT_TRUE(app->user_card_member);
  EXPECT_EQ(app->user_card_member->role, "moderator");
  const auto stored = app->core->chat_members(chat);
  ASSERT_TRUE(stored);
  // Both members are still there, so the removal did not run after the role change.
  ASSERT_EQ(stored->size(), 2u);
}

TEST_F(Windows, WriteWithoutADirectChatCreatesOneAndSelectsIt) {
  start(false); // without a session the chat is made on this device only
  // The card's state is set by hand instead of through open_user_card, so no fetch is started.
  sw::state(host.ctx()).user_card.open = true;
  app->user_card_member = member(42);
  cw::CardActions actions;
  actions.message = true;
  sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  // Without a stored direct chat, one is made from the member on the card, with the first name as
  // its title.
  EXPECT_EQ(app->status, "Direct chat added from search.");
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open);
  ASSERT_TRUE(app->current_chat_id);
  const auto chat = std::ranges::find(app->chats, *app->current_chat_id, &Chat::id);
  ASSERT_NE(chat, app->chats.end());
  EXPECT_EQ(chat->kind, ChatKind::direct);
  EXPECT_EQ(chat->title, "Bo");
  EXPECT_EQ(chat->profile_background, "solid:parallel:#C47A38");
  const int64_t made = chat->id;
  // A second Write finds that chat instead of making another.
  const std::size_t chats = app->chats.size();
  sw::state(host.ctx()).user_card.open = true;
  app->user_card_member = member(42);
  app->select_chat(local_chat("Elsewhere"));
  sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  EXPECT_EQ(app->chats.size(), chats + 1);
  // The other chat was selected in between, so this shows that the second Write switched back to
  // the chat made first.
  EXPECT_EQ(app->current_chat_id, made);
}

TEST_F(Windows, ABlockWhoseListRefetchFailsKeepsTheOldListAndClosesTheCard) {
  api.route("POST", "/users/42/block", Reply::json(200, "{}"));
  // The block itself succeeds and only reading the list back fails, so the two outcomes can be
  // told apart.
  api.route("GET", "/users/me/blocked", Reply::json(400, "{\"error\":\"no\"}"));
  start();
  client_core::models::BlockedUser old;
  old.public_user_id = 7;
  old.username = "x";
  // An entry that is recognisably old: it has to survive, and user 42 is not added by guesswork.
  app->blocked_users = {old};
  sw::state(host.ctx()).user_card.open = true;
  app->user_card_member = member(42);
  cw::CardActions actions;
  actions.block = true;
  sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "User blocked");
  ASSERT_EQ(app->blocked_users.size(), 1u);
  EXPECT_EQ(app->blocked_users[0].public_user_id, 7);
  EXPECT_FALSE(sw::state(host.ctx()).user_card.open);
  EXPECT_GE(requests_to("/users/me/blocked"), 1u);
}

TEST_F(Windows, AFailedContactCallShowsTheErrorAndKeepsTheCard) {
  api.route("POST", "/users/42/contact", Reply::json(403, "{\"error\":\"not allowed\"}"));
  start();
  sw::state(host.ctx()).user_card.open = true;
  app->user_card_member = member(42);
  cw::CardActions actions;
  actions.contact = true;
  sw::carry_out_user_card_actions(*app, host.ctx(), actions, time);
  EXPECT_TRUE(sw::state(host.ctx()).user_card.open);
  ASSERT_TRUE(app->toast);
  EXPECT_FALSE(app->toast->text.empty());
  // The same error text goes to the toast and to the status line.
  EXPECT_EQ(app->status, app->toast->text);
}

TEST_F(Windows, ClosingTheFloatingChatInfoAfterWideningAsksForTheFloor) {
  // The screen is 1200 wide, so the width of 900 asked for below is not simply the present one;
  // the height of 760 is kept.
  host.headless().input().screen_rect = {{0, 0}, {1200, 760}};
  start();
  app->surfaces.chat_info = true;
  app->chat_info.docked = false;
  app->chat_info.widened = true;
  // Two frames, so that the floating window has been laid out and its close button can be found.
  frame();
  frame();
  click("chat-info-floating-close");
  EXPECT_FALSE(app->surfaces.chat_info);
  EXPECT_FALSE(app->chat_info.widened);
  ASSERT_EQ(app->chat_overlays.viewport_commands.size(), 1u);
  // get_if gives null when the command is of another kind, which the ASSERT catches before the
  // size is read.
  const auto *size = std::get_if<app::command::InnerSize>(&app->chat_overlays.viewport_commands[0]);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 900);
  EXPECT_EQ(size->height, 760);
}

// ---- the QR card's save and copy --------------------------------------------------------------

struct ScriptedSave final : screens::file_dialog::SaveDialog {
  // The answers are given in order, one per question. When they run out, the dialog behaves as if
  // it had been cancelled.
  std::vector<std::optional<std::string>> answers;
  std::vector<screens::file_dialog::SaveFileRequest> asked;
  std::expected<std::optional<std::string>, std::string>
  save_file(const screens::file_dialog::SaveFileRequest &request) override {
    // Noted before the answer is chosen, so the list's size is the number of this question: the
    // first one reads answers[0].
    asked.push_back(request);
    if (asked.size() > answers.size()) return std::optional<std::string>();
    return answers[asked.size() - 1];
  }
};

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(QrSave, ANameWithoutExtensionGetsPngAnotherExtensionIsKept) {
  const fs::path dir = velmora::testing::test_folder() / "out";
  fs::create_directories(dir);
  const std::string png = *qe::png_bytes(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
  ScriptedSave dialog;
  // Only two answers for three calls, so the third call meets a cancelled dialog.
  dialog.answers = {(dir / "x").string(), (dir / "y.jpg").string()};
  auto first = qe::save_with_dialog(dialog, "Save QR code", png);
  EXPECT_EQ(first.saved_path, (dir / "x.png").string());
  EXPECT_EQ(read_file(dir / "x.png"), png);
  EXPECT_EQ(dialog.asked[0].current_name, "qiv-qr-code.png");
  ASSERT_TRUE(dialog.asked[0].filter);
  EXPECT_EQ(dialog.asked[0].filter->name, "PNG image");
  EXPECT_EQ(dialog.asked[0].filter->extensions, std::vector<std::string>{"png"});
  auto second = qe::save_with_dialog(dialog, "Save QR code", png);
  EXPECT_EQ(second.saved_path, (dir / "y.jpg").string());
  // The chosen ending changes only the name: the file still holds the PNG bytes.
  EXPECT_EQ(read_file(dir / "y.jpg"), png);
  // Cancelled: nothing.
  auto third = qe::save_with_dialog(dialog, "Save QR code", png);
  EXPECT_FALSE(third.saved_path);
  EXPECT_FALSE(third.error);
}

TEST(QrSave, AnExistingPngIsNeverReplacedWithoutTheDialogsQuestion) {
  const fs::path dir = velmora::testing::test_folder() / "out";
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on the disk before the
  // dialog is asked.
  std::ofstream(dir / "x.png") << "keep";
  const std::string png = *qe::png_bytes(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
  ScriptedSave dialog;
  // The user typed "x"; asked again with "x.png", the user types "x" once more.
  dialog.answers = {(dir / "x").string(), (dir / "x").string()};
  auto refused = qe::save_with_dialog(dialog, "Save QR code", png);
  // "x" becomes x.png, which exists and which the dialog did not ask about, so the dialog is
  // opened once more with that name filled in. The second "x" again lacks the ending, and the save
  // is refused.
  ASSERT_EQ(dialog.asked.size(), 2u);
  EXPECT_EQ(dialog.asked[1].current_name, "x.png");
  EXPECT_EQ(dialog.asked[1].current_folder, dir.string());
  EXPECT_TRUE(refused.error);
  EXPECT_EQ(read_file(dir / "x.png"), "keep");
  // Confirmed in the dialog (it returned the full name): replaced.
  ScriptedSave confirming;
  // This time the second answer is the full name, for which the dialog itself has put the question
  // about replacing.
  confirming.answers = {(dir / "x").string(), (dir / "x.png").string()};
  auto saved = qe::save_with_dialog(confirming, "Save QR code", png);
  EXPECT_EQ(saved.saved_path, (dir / "x.png").string());
  EXPECT_EQ(read_file(dir / "x.png"), png);
}

TEST_F(Windows, CopyAndSaveWithoutAnImageSayTheCodeIsUnavailable) {
  start();
  sw::copy_qr_code(*app, host.ctx(), time);
  EXPECT_EQ(app->status, "QR code is unavailable");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "QR code is unavailable");
  // Both are emptied so that the next checks see only what saving leaves behind. Copying reports
  // in the status and in the toast, saving in the toast alone.
  app->status.clear();
  app->toast.reset();
  sw::save_qr_code(*app, host.ctx(), time);
  EXPECT_EQ(app->status, "");
  ASSERT_TRUE(app->toast);
  EXPECT_EQ(app->toast->text, "QR code is unavailable");
}

TEST_F(Windows, TheDeviceTransferCardOffersNeitherCopyNorSave) {
  start();
  client_core::protocol::device_transfer::DeviceTransferStartResponse transfer;
  transfer.transfer_id = "t1";
  transfer.qr_uri = "velmora://transfer/t1";
  app->device_transfer = std::move(transfer);
  app->fill_transfer_qr();
  // The picture does exist here. So the missing buttons and the refusal below come from the kind
  // of card and not from a lack of an image.
  ASSERT_TRUE(app->refresh_qr_code_image(host.ctx(), "qr-options-preview"));
  ASSERT_TRUE(app->qr_image);
  frame(1.0);
  frame(1.0);
  EXPECT_EQ(widget("qr-copy"), nullptr);
  EXPECT_EQ(widget("qr-save"), nullptr);
  // Called without a button: the rule is kept by the function too, not only by the window that
  // hides the button.
  sw::copy_qr_code(*app, host.ctx(), time);
  EXPECT_EQ(app->status, "QR code is unavailable");
  // The user's own card offers both.
  app->device_transfer.reset();
  app->open_user_qr_code(host.ctx(), 11, "@ann", std::nullopt);
  frame(1.0);
  EXPECT_NE(widget("qr-copy"), nullptr);
  EXPECT_NE(widget("qr-save"), nullptr);
}

// ---- the in-chat search -----------------------------------------------------------------------

TEST_F(Windows, ASearchOfSpacesRunsNothingAndOneQueryServesTenFrames) {
  start();
  const int64_t chat = local_chat("Team");
  stored_message(chat, "Hello there", 100);
  app->select_chat(chat);
  // The first read-receipt flush reloads the page when it answers: done before the page counts.
  ASSERT_TRUE(settle([&] { return screens::read_receipts::state(host.ctx()).flushed; }));
  app->chat_overlays.search_in_chat_open = true;
  sw::state(host.ctx()).chat_search.text = "   ";
  frame();
  // No key means that the store was not asked at all, not merely that nothing was found.
  EXPECT_FALSE(sw::state(host.ctx()).chat_search.key);
  EXPECT_TRUE(sw::state(host.ctx()).chat_search.hits.empty());

  // The spaces are cut off and the case is ignored, so this finds "Hello there".
  sw::state(host.ctx()).chat_search.text = " HELLO ";
  frame();
  ASSERT_EQ(sw::state(host.ctx()).chat_search.hits.size(), 1u);
  // A second match stored meanwhile is not seen: the store is not asked again ...
  stored_message(chat, "hello again", 200);
  for (int i = 0; i < 10; ++i)
    frame();
  EXPECT_EQ(sw::state(host.ctx()).chat_search.hits.size(), 1u);
  // ... until the loaded page changes.
  app->reload_messages();
  frame();
  EXPECT_EQ(sw::state(host.ctx()).chat_search.hits.size(), 2u);
}

// Opened from the header, the window's field takes the keyboard: the first keys typed go there.
// A voice note whose transcript and body both hold the query is found by its transcript.
TEST_F(Windows, AHitWhoseTranscriptMatchesReadsTranscriptAndShowsIt) {
  start();
  const int64_t chat = local_chat("Team");
  const Message voice = stored_message(chat, "Voice about the Release", 100);
  // The transcript is stored beside the message. Both it and the body contain the query, so the
  // row has to choose between them.
  ASSERT_TRUE(app->core->store().save_voice_transcription(
      voice.id, "We ship the RELEASE on Friday", std::nullopt, "en", 6000, "done"));
  const Message text = stored_message(chat, "release\tnotes\nare ready", 200);
  app->select_chat(chat);
  app->chat_overlays.search_in_chat_open = true;
  sw::state(host.ctx()).chat_search.text = "  Release ";
  frame();
  // A reference into the window's state, so it is read before another search could replace the
  // hits.
  const auto &hits = sw::state(host.ctx()).chat_search.hits;
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, text.id) << "newest first";
  // The tab and the line break of the body become spaces, which keeps the hit on one row. The
  // query is handed over already trimmed and in lower case.
  EXPECT_EQ(mw::search_hit_row(hits[0], "release", "Message", "Transcript"),
            "bo · Message: release notes are ready");
  EXPECT_EQ(mw::search_hit_row(hits[1], "release", "Message", "Transcript"),
            "bo · Transcript: We ship the RELEASE on Friday");
  EXPECT_NE(widget("chat-search-hit#" + std::to_string(voice.id)), nullptr);
  // A transcript without the query leaves the body to name the hit; the text is cut at 70.
  Message plain = hits[1];
  plain.voice_transcript = "something else";
  plain.body = std::string(100, 'x');
  // Of the 100 letters 69 are left, followed by three dots.
  EXPECT_EQ(mw::search_hit_row(plain, "x", "Message", "Transcript"),
            "bo · Message: " + std::string(69, 'x') + "...");
  // A poll hit reads as its question, never as its payload.
  shared::polls::PollDefinition poll;
  poll.question = "Release on Friday?";
  poll.options = {"Yes", "No"};
  // The number of options in the rules is set by hand to agree with the two options above.
  poll.rules.option_count = 2;
  plain.body = poll.encode();
  plain.voice_transcript.reset();
  EXPECT_EQ(mw::search_hit_row(plain, "release", "Message", "Transcript"),
            "bo · Message: \xF0\x9F\x93\x8A Release on Friday?");
}

TEST_F(Windows, TheSearchOpenedFromTheHeaderFocusesItsField) {
  start();
  const int64_t chat = local_chat("Team");
  app->select_chat(chat);
  app->chat_overlays.search_in_chat_open = true;
  // A request for one time only: the window takes it up and clears it, so later frames do not pull
  // the keyboard back.
  app->chat_overlays.focus_search_in_chat = true;
  frame();
  frame();
  EXPECT_FALSE(app->chat_overlays.focus_search_in_chat);
  EXPECT_TRUE(host.ctx().focused().has_value());
}

TEST_F(Windows, AHitInTheLoadedPageScrollsWithoutReadingTheStore) {
  start();
  const int64_t chat = local_chat("Team");
  app->select_chat(chat);
  // A message the page holds but the store does not: a read would not find it.
  Message loaded;
  loaded.id = 777;
  loaded.chat_id = chat;
  loaded.body = "hello";
  // The loaded page is replaced by this one message, so a successful jump shows that the page was
  // looked at and the store was not needed.
  app->messages = {loaded};
  app->keep_messages_at_newest = true;
  app->chat_overlays.search_in_chat_open = true;
  ASSERT_TRUE(sw::jump_to_search_hit(*app, host.ctx(), chat, 777));
  ASSERT_EQ(app->messages.size(), 1u);
  EXPECT_EQ(app->messages[0].id, 777);
  EXPECT_EQ(app->chat_overlays.scroll_to_message_id, 777);
  // Following the newest message is switched off, as it would work against scrolling to an older
  // one.
  EXPECT_FALSE(app->keep_messages_at_newest);
  EXPECT_FALSE(app->chat_overlays.search_in_chat_open);
}

TEST_F(Windows, AHitDeletedMeanwhileIsUnavailableAndAnotherChatsHitIsIgnored) {
  start();
  const int64_t chat = local_chat("Team");
  const int64_t other = local_chat("Other");
  const Message old = stored_message(chat, "hello old", 50);
  // The 120 later messages push the old one out of the loaded page. The search reads the store and
  // still finds it.
  for (int i = 0; i < 120; ++i)
    stored_message(chat, "filler " + std::to_string(i), 100 + i);
  app->select_chat(chat);
  app->chat_overlays.search_in_chat_open = true;
  sw::state(host.ctx()).chat_search.text = "hello";
  frame();
  ASSERT_EQ(sw::state(host.ctx()).chat_search.hits.size(), 1u);
  ASSERT_TRUE(
      std::ranges::none_of(app->messages, [&](const Message &m) { return m.id == old.id; }));

  // Another chat is open now: the jump to the former chat's hit does nothing.
  app->select_chat(other);
  // Emptied so that the check below can tell that the ignored jump reports nothing.
  app->status.clear();
  EXPECT_FALSE(sw::jump_to_search_hit(*app, host.ctx(), chat, old.id));
  EXPECT_EQ(app->current_chat_id, other);
  EXPECT_TRUE(app->status.empty());
  EXPECT_FALSE(app->chat_overlays.scroll_to_message_id);

  app->select_chat(chat);
  frame();
  // Deleted from the store alone. The window still lists the hit, as it does not search again for
  // an unchanged page.
  ASSERT_TRUE(app->core->store().delete_message_local(old.id));
  // A copy to compare with: a failed jump has to leave the page as it was and the search window
  // open.
  const auto page_before = app->messages;
  EXPECT_FALSE(sw::jump_to_search_hit(*app, host.ctx(), chat, old.id));
  EXPECT_EQ(app->status, "Message unavailable.");
  EXPECT_EQ(app->messages.size(), page_before.size());
  EXPECT_TRUE(app->chat_overlays.search_in_chat_open);
}

TEST_F(Windows, AHitOutsideThePageLoadsTheStretchUpToIt) {
  start();
  const int64_t chat = local_chat("Team");
  const Message old = stored_message(chat, "hello old", 50);
  for (int i = 0; i < 120; ++i)
    stored_message(chat, "filler " + std::to_string(i), 100 + i);
  app->select_chat(chat);
  sw::state(host.ctx()).chat_search.text = "hello";
  app->chat_overlays.search_in_chat_open = true;
  frame();
  ASSERT_TRUE(sw::jump_to_search_hit(*app, host.ctx(), chat, old.id));
  EXPECT_TRUE(std::ranges::any_of(app->messages, [&](const Message &m) { return m.id == old.id; }));
  // The hit and the 120 messages after it make 121, so the stretch ends exactly at the hit, which
  // is the oldest and comes first.
  EXPECT_EQ(app->messages.size(), 121u) << "the newest down to the hit, at least 100";
  EXPECT_EQ(app->messages.front().id, old.id);
  EXPECT_EQ(app->chat_overlays.scroll_to_message_id, old.id);
  EXPECT_FALSE(app->keep_messages_at_newest);
  EXPECT_FALSE(app->chat_overlays.search_in_chat_open);
}

} // namespace

namespace {

TEST_F(UserCardWindow, InRussianAnOnlineUserReadsVSetiAndTheHandleHasOneAt) {
  start();
  sw::open_user_card(*app, host.ctx(), member(42), false, std::nullopt);
  // The fetch is waited for, since its result could otherwise overwrite the values set by hand
  // below.
  ASSERT_TRUE(settle([&] { return !sw::state(host.ctx()).user_card.worker; }));
  ASSERT_TRUE(app->user_card_member);
  app->language = client_core::localization::AppLanguage::Russian;
  app->user_card_member->username = "@@bob";
  app->user_card_member->status = "ONLINE";
  // With no label from the server the presence text is built from the status, here in capitals and
  // still taken as online.
  app->user_card_member->last_seen_label = "";
  app->user_card_member->show_last_seen = true;
  open_frames();
  // The translated last-seen label is joined with the translated word for online, so both parts
  // follow the language set above.
  EXPECT_TRUE(card_painted(42, "Время захода: в сети"));
  EXPECT_EQ(cw::qr_username(app->user_card_member->username), "@bob");
}

} // namespace
