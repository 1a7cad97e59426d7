// The New chat window's draft: its public link from the title and the random suffix, the reset
// values and the presets of the places that open the window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "screens/new_chat.hpp"

namespace {

namespace nc = screens::new_chat;
using client_core::models::ChatKind;

// Spaces and punctuation turn into hyphens, a run of them into a single one, and none is left at
// either end: " a__b " gives "a-b". A title that leaves nothing for the slug, such as the Cyrillic
// or the empty one, falls back to "chat".
TEST(NewChatLink, TheTitlesSlugThenTheSuffix) {
  const struct {
    const char *title;
    const char *link;
  } cases[] = {
      {"Team Rocket 2", "https://velmora.app/team-rocket-2-12345678"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!", // Привет,
                                                                                      // мир!
       "https://velmora.app/chat-12345678"},
      {" a__b ", "https://velmora.app/a-b-12345678"},
      {" -_ Ship  it _- ", "https://velmora.app/ship-it-12345678"},
      {"", "https://velmora.app/chat-12345678"},
  };
  for (const auto &c : cases) {
    nc::Draft draft;
    // Set by hand rather than through reset, so the draft keeps its other defaults and link_edited
    // stays unset.
    draft.link_suffix = "12345678";
    draft.title = c.title;
    nc::refresh_public_link(draft);
    EXPECT_EQ(draft.public_link, c.link) << c.title;
  }
}

// link_edited decides who owns the link: while it is set, refresh_public_link leaves public_link
// alone, even when it is empty.
TEST(NewChatLink, AnEditedLinkStaysUntilTheSidebarOpensTheWindowAgain) {
  nc::Draft draft;
  nc::reset(draft, "11112222");
  EXPECT_EQ(draft.public_link, "https://velmora.app/chat-11112222");
  draft.public_link = "";
  draft.link_edited = true; // the user cleared the field
  draft.title = "Crew";
  nc::refresh_public_link(draft);
  EXPECT_EQ(draft.public_link, "") << "a cleared link stays cleared";
  nc::open_create_group(draft);
  nc::refresh_public_link(draft);
  EXPECT_EQ(draft.public_link, "") << "the main menu keeps the user's link";
  // The title outlives this call while the flag and the suffix are replaced, so "Crew" gives
  // "crew-33334444" with no separate refresh.
  nc::open_from_sidebar(draft, "33334444");
  EXPECT_FALSE(draft.link_edited);
  EXPECT_EQ(draft.public_link, "https://velmora.app/crew-33334444");
  EXPECT_EQ(draft.kind, ChatKind::direct);
}

TEST(NewChatDraft, AResetGivesAFreshGroupAndThePresetsSetTheirKind) {
  // The fields start away from the values expected after the reset, so one that reset forgets
  // shows up below.
  nc::Draft draft;
  draft.kind = ChatKind::channel;
  draft.title = "News";
  draft.description = "All of it";
  draft.invite_only = draft.admin_only_messages = draft.admin_only_invites = true;
  draft.message_editing = draft.show_participants = false;
  draft.discussion_files = draft.discussion_voice = draft.discussion_video = true;
  draft.link_edited = true;
  draft.search_query = "@ann";
  draft.search_results.resize(2);
  draft.members.resize(1);
  draft.form_error = "earlier";
  nc::reset(draft, "55556666");
  EXPECT_EQ(draft.kind, ChatKind::group);
  EXPECT_TRUE(draft.title.empty() && draft.description.empty() && draft.search_query.empty());
  EXPECT_FALSE(draft.invite_only || draft.admin_only_messages || draft.admin_only_invites);
  EXPECT_TRUE(draft.message_editing && draft.show_participants);
  EXPECT_FALSE(draft.discussion_files || draft.discussion_voice || draft.discussion_video);
  EXPECT_FALSE(draft.link_edited);
  EXPECT_EQ(draft.link_suffix, "55556666");
  EXPECT_EQ(draft.public_link, "https://velmora.app/chat-55556666");
  EXPECT_TRUE(draft.search_results.empty() && draft.members.empty());
  EXPECT_FALSE(draft.form_error);

  // Left on deliberately: the group preset has to clear it, not just set the kind.
  draft.admin_only_messages = true;
  nc::open_create_group(draft);
  EXPECT_EQ(draft.kind, ChatKind::group);
  EXPECT_FALSE(draft.admin_only_messages);
  draft.message_editing = false;
  nc::open_create_channel(draft);
  EXPECT_EQ(draft.kind, ChatKind::channel);
  // Invites were open to all after the reset and editing was switched off just above, so both
  // values show that the channel preset sets them.
  EXPECT_TRUE(draft.admin_only_invites && draft.message_editing);
  client_core::models::UserSearchResult cara;
  cara.public_user_id = 77;
  nc::open_for_contact(draft, cara);
  EXPECT_EQ(draft.kind, ChatKind::direct);
  // Stops the test here on a wrong size, since the next line indexes the first result.
  ASSERT_EQ(draft.search_results.size(), 1u);
  EXPECT_EQ(draft.search_results[0].public_user_id, 77);
}

TEST(NewChatAvatar, APathInQuotesOfAPictureIsTakenAndAnythingElseIsNot) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("new-chat-avatar-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Each file holds a single "x", so a path is accepted by its extension and the file's existence,
  // not by decoding a picture.
  for (const char *name : {"a.png", "b.JPEG", "c.gif", "d", "e.svg"})
    std::ofstream(folder / name) << "x";
  const struct {
    std::string path;
    bool taken;
  } cases[] = {
      {(folder / "a.png").string(), true},
      {"  \"" + (folder / "a.png").string() + "\"  ", true},
      {(folder / "b.JPEG").string(), true},
      {(folder / "e.svg").string(), true},
      {(folder / "c.gif").string(), false},
      {(folder / "d").string(), false},
      {(folder / "missing.png").string(), false},
      {"\"\"", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(nc::avatar_source(c.path).has_value(), c.taken) << c.path;
  // The path comes back without its quotes, ready to open.
  EXPECT_EQ(nc::avatar_source("\"" + (folder / "a.png").string() + "\"").value(), folder / "a.png");
  std::filesystem::remove_all(folder);
}

// The four numbers are left, top, right and bottom edges, not a size. For 1000x600 the side is 600
// and the left edge (1000 - 600) / 2 = 200, so the right edge is 800. For 600x1001 the spare 401
// halves to 200, rounded down, and the odd row falls off the bottom.
TEST(NewChatAvatar, TheCentredSquareOfAWideAndATallPicture) {
  EXPECT_EQ(nc::square_crop(1000, 600), (screens::avatar_crop::CropRect{200, 0, 800, 600}));
  EXPECT_EQ(nc::square_crop(600, 1001), (screens::avatar_crop::CropRect{0, 200, 600, 800}));
  EXPECT_EQ(nc::square_crop(7, 7), (screens::avatar_crop::CropRect{0, 0, 7, 7}));
}

} // namespace
