// The rules of the chat info's management and add-members sections: the draft and its save
// button, the title's limit in characters, the switches a channel forces on, the voice-room
// button, and the invite editor's choice and candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/chat_manage.hpp"

namespace {

namespace cm = screens::chat_manage;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::ChatMember;
using client_core::models::UserSearchResult;

// Fields other than these four keep the defaults of Chat. Tests that need a channel or other flags
// change them on the returned copy.
Chat group(int64_t id, std::string title, std::string description) {
  Chat chat;
  chat.id = id;
  chat.kind = ChatKind::group;
  chat.title = std::move(title);
  chat.description = std::move(description);
  return chat;
}

UserSearchResult user(int64_t id, std::string username) {
  UserSearchResult u;
  u.public_user_id = id;
  u.username = std::move(username);
  return u;
}

// Comparing ids in list order checks membership and order at once and ignores the names, which
// some tests vary on purpose.
std::vector<int64_t> ids(const std::vector<UserSearchResult> &users) {
  std::vector<int64_t> out;
  for (const auto &u : users)
    out.push_back(u.public_user_id);
  return out;
}

// ---- draft -------------------------------------------------------------------------------------

TEST(ChatManageDraft, ADraftOfTheSameChatSurvivesAndAnotherChatReplacesIt) {
  cm::Draft draft;
  cm::load_draft(draft, group(1, "Team", "About"));
  EXPECT_EQ(draft.chat_id, 1);
  EXPECT_EQ(draft.title, "Team");
  draft.title = "Team two";
  // The stored title passed here is still "Team". Copying it again for the same chat id would wipe
  // out what the user has typed.
  cm::load_draft(draft, group(1, "Team", "About"));
  EXPECT_EQ(draft.title, "Team two");
  // A different id replaces the whole draft: the edited "Team two" is dropped, and the empty
  // description overwrites "About" instead of being skipped.
  cm::load_draft(draft, group(2, "Other", ""));
  EXPECT_EQ(draft.chat_id, 2);
  EXPECT_EQ(draft.title, "Other");
  EXPECT_EQ(draft.description, "");
}

TEST(ChatManageDraft, SaveIsEnabledOnlyForAChangedNonBlankTitleOrDescription) {
  const Chat chat = group(1, "Team", "About us");
  // Save needs two things: a title that is not blank once trimmed, and at least one trimmed field
  // that differs from the stored one. The blank-title row also changes its description, to show
  // that a change does not make up for a missing title. " Team " trims back to "Team" and so
  // counts as unchanged.
  const struct {
    const char *title;
    const char *description;
    bool enabled;
  } cases[] = {
      {"Team", "About us", false},      // stored values
      {"   ", "Changed", false},        // blank title
      {"", "About us", false},          // empty title
      {"Team", "About us, more", true}, // only the description changed
      {" Team ", " About us ", false},  // the restored text with spaces around it
      {"Team", "", true},               // a cleared description
      {"Crew", "About us", true},
  };
  for (const auto &c : cases) {
    cm::Draft draft{1, c.title, c.description};
    EXPECT_EQ(cm::save_enabled(draft, chat), c.enabled) << c.title << " / " << c.description;
  }
}

TEST(ChatManageDraft, TheSavedTitleIsItsFirstHundredTwentyCharactersNotBytes) {
  // 150 letters of two bytes make 300 bytes. A cut at 120 characters keeps 240 bytes, while a cut
  // at 120 bytes would leave only 60 letters.
  std::string title;
  for (int i = 0; i < 150; ++i)
    title += "\xD0\xAF"; // "Я": two bytes each
  // Trimming has to come before the cut. Cutting first would spend two of the 120 characters on
  // the leading spaces and leave 118 letters, or 236 bytes.
  const cm::Metadata saved = cm::metadata_to_save({1, "  " + title + "  ", "  text \n"});
  EXPECT_EQ(saved.title, title.substr(0, 240));
  EXPECT_EQ(saved.description, "text");
  EXPECT_EQ(cm::metadata_to_save({1, "Team", "   "}).description, "");
  // Text shorter than the limit comes back whole.
  EXPECT_EQ(cm::first_chars("ab", 120), "ab");
  // An ill-formed byte counts as one character and is never split from what follows.
  EXPECT_EQ(cm::first_chars("a\xFF"
                            "b",
                            2),
            "a\xFF");
}

// ---- switches ----------------------------------------------------------------------------------

TEST(ChatManageSwitches, AChannelShowsItsThreeAccessFlagsOn) {
  Chat chat = group(1, "News", "");
  chat.is_private = true;
  chat.allow_message_editing = true;
  // A group shows its stored values: the first position follows is_private and the last
  // allow_message_editing, both set above.
  EXPECT_EQ(cm::shown_access(chat), (cm::Access{true, false, false, true}));
  // Both stored flags are now off. Only the first position, privacy, still follows the stored
  // value; the other three read true for a channel whatever is stored.
  chat.kind = ChatKind::channel;
  chat.is_private = false;
  chat.allow_message_editing = false;
  EXPECT_EQ(cm::shown_access(chat), (cm::Access{false, true, true, true}));
}

TEST(ChatManageSwitches, CreateVoiceRoomNeedsOwnershipOrAnAllowedStaffRole) {
  // Ownership is enough by itself, even with a plain role and the third argument false. Without
  // it, both the role and the third argument must allow the button, so either one alone fails
  // below.
  EXPECT_TRUE(cm::create_room_shown(true, "member", false));
  EXPECT_TRUE(cm::create_room_shown(false, "moderator", true));
  EXPECT_TRUE(cm::create_room_shown(false, "admin", true));
  EXPECT_FALSE(cm::create_room_shown(false, "moderator", false));
  // The role is compared with its exact case.
  EXPECT_FALSE(cm::create_room_shown(false, "Moderator", true));
  EXPECT_FALSE(cm::create_room_shown(false, "member", true));
}

// ---- inviting ----------------------------------------------------------------------------------

TEST(ChatManageInvite, AToggleRemovesTheSameIdElseAppendsKeepingOrder) {
  std::vector<UserSearchResult> list;
  cm::toggle_member(list, user(1, "ann"));
  cm::toggle_member(list, user(2, "bob"));
  cm::toggle_member(list, user(3, "cid"));
  // Users are matched by id alone, so the entry stored as "bob" is removed although the name given
  // here differs.
  cm::toggle_member(list, user(2, "bob-renamed"));
  EXPECT_EQ(ids(list), (std::vector<int64_t>{1, 3}));
  // A user who is added back goes to the end and does not regain the old place, hence 1, 3, 2.
  cm::toggle_member(list, user(2, "bob"));
  EXPECT_EQ(ids(list), (std::vector<int64_t>{1, 3, 2}));
}

TEST(ChatManageInvite, TheAutomaticChoice) {
  // All three names begin with "ann" in some case, so only an exact comparison can single one out.
  // " @@ANN " is trimmed, loses its leading @ signs and is compared without case, which leaves id
  // 2.
  const std::vector<UserSearchResult> several{user(1, "annabel"), user(2, "Ann"), user(3, "anna")};
  const std::vector<UserSearchResult> one{user(7, "zed")};
  const struct {
    const std::vector<UserSearchResult> *results;
    const char *text;
    std::vector<int64_t> before;
    std::vector<int64_t> after;
  } cases[] = {
      {&several, " @@ANN ", {}, {2}}, // the exact username among several
      {&several, "an", {}, {}},       // several without an exact one
      {&one, "someone", {}, {7}},     // the only result, exact or not
      {&one, "zed", {1}, {1}},        // a selection is never overridden
  };
  for (const auto &c : cases) {
    std::vector<UserSearchResult> selection;
    for (const int64_t id : c.before)
      selection.push_back(user(id, "chosen"));
    cm::auto_select(*c.results, c.text, {}, selection);
    EXPECT_EQ(ids(selection), c.after) << c.text;
  }
  // This list is shared by the calls down to the one that picks id 9. It has to be empty before
  // each of them, because a selection that already holds someone is left alone.
  std::vector<UserSearchResult> none;
  cm::auto_select({}, "ann", {}, none);
  EXPECT_TRUE(none.empty());
  // A member found by the search is never chosen: the one other result is.
  ChatMember ann;
  ann.public_user_id = 2;
  const std::vector<ChatMember> members{ann};
  // Members are taken out before either rule applies. Without id 2, "annabel" and "anna" remain:
  // neither is exactly "ann", and two results are not a single one.
  cm::auto_select(several, "ann", members, none);
  EXPECT_TRUE(none.empty()) << "the exact match is a member; two others remain";
  const std::vector<UserSearchResult> member_and_one{user(2, "Ann"), user(9, "annie")};
  // Without member 2 just id 9 remains, so it is chosen as the only result although "annie" is not
  // "ann".
  cm::auto_select(member_and_one, "ann", members, none);
  EXPECT_EQ(ids(none), (std::vector<int64_t>{9}));
  std::vector<UserSearchResult> only_member;
  // Even an exact and only match is skipped when it is a member, since nothing is left to choose
  // from.
  cm::auto_select(std::vector<UserSearchResult>{user(2, "Ann")}, "ann", members, only_member);
  EXPECT_TRUE(only_member.empty());
}

TEST(ChatManageInvite, MembersAndChosenUsersAreNeverCandidates) {
  cm::Invite invite;
  invite.results = {user(1, "ann"), user(2, "bob"), user(3, "cid"), user(4, "dan")};
  invite.selection = {user(3, "cid")};
  ChatMember member;
  member.public_user_id = 2;
  // Four results less member 2 and chosen user 3 leave 1 and 4, in the order of the results.
  const std::vector<ChatMember> members{member};
  std::vector<int64_t> shown;
  for (const auto *u : cm::candidates(invite, members))
    shown.push_back(u->public_user_id);
  EXPECT_EQ(shown, (std::vector<int64_t>{1, 4}));
  // A chip click puts the user back among the candidates.
  cm::toggle_member(invite.selection, user(3, "cid"));
  // Only the selection changed. The results still hold id 3, so the candidates are worked out anew
  // on each call: 1, 3 and 4.
  EXPECT_EQ(cm::candidates(invite, members).size(), 3u);
}

TEST(ChatManageInvite, ASearchAnswerChoosesOverTheSearchedTextAndAnErrorKeepsTheResults) {
  cm::Invite invite;
  invite.search_text = "anna-and-more"; // typed after the search went out
  // The answer carries the text it was searched with. Judged by the text now in the field, two
  // results without an exact match would choose nobody.
  cm::apply_search(invite.results, invite.error, invite.selection,
                   {"ann", std::vector<UserSearchResult>{user(1, "annabel"), user(2, "ann")}}, {});
  EXPECT_EQ(ids(invite.results), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids(invite.selection), (std::vector<int64_t>{2})) << "exact for the searched text";
  EXPECT_EQ(invite.search_text, "anna-and-more");
  // A failed search sets the error and leaves the two earlier results in place.
  cm::apply_search(invite.results, invite.error, invite.selection,
                   {"ann", std::unexpected(std::string("search is down"))}, {});
  EXPECT_EQ(invite.error, "search is down");
  EXPECT_EQ(invite.results.size(), 2u);
  // An empty success does replace the results, unlike the failure before it.
  cm::apply_search(invite.results, invite.error, invite.selection,
                   {"zed", std::vector<UserSearchResult>{}}, {});
  EXPECT_FALSE(invite.error) << "a success clears the error";
  EXPECT_TRUE(invite.results.empty());
  EXPECT_EQ(invite.selection.size(), 1u) << "the choice stays";
}

TEST(ChatManageInvite, AnInvitationAnswerLeavesWhatChangedMeanwhile) {
  // Each field starts filled, so a test can tell a cleared field from one that was never set.
  const auto editor = [] {
    cm::Invite invite;
    invite.search_text = "an";
    invite.results = {user(1, "ann"), user(2, "anna"), user(3, "andy")};
    invite.selection = {user(1, "ann"), user(2, "anna")};
    invite.error = "earlier";
    return invite;
  };
  cm::Invite done = editor();
  // The answer names the invited ids and the search text at the time of sending. Both still match
  // the editor, so the selection, text, results and old error all go.
  cm::apply_invitation(done, {{1, 2}, "an", std::size_t{6}});
  EXPECT_TRUE(cm::empty(done)) << "nothing changed meanwhile: all cleared";

  cm::Invite changed = editor();
  changed.search_text = "and";
  changed.selection.push_back(user(3, "andy"));
  // Only the invited ids 1 and 2 leave the selection. The text "and" is no longer the "an" that
  // was sent, so it stays together with its results, while the earlier error is cleared by the
  // success.
  cm::apply_invitation(changed, {{1, 2}, "an", std::size_t{6}});
  EXPECT_EQ(ids(changed.selection), (std::vector<int64_t>{3}));
  EXPECT_EQ(changed.search_text, "and");
  EXPECT_EQ(changed.results.size(), 3u);
  EXPECT_FALSE(changed.error);
  EXPECT_FALSE(cm::empty(changed));

  cm::Invite refused = editor();
  // A refusal replaces the earlier error and keeps the selection and text, so the same invitation
  // can be sent again.
  cm::apply_invitation(refused, {{1, 2},
                                 "an",
                                 std::unexpected(std::string("only admins or moderators "
                                                             "can invite members"))});
  EXPECT_EQ(refused.error, "only admins or moderators can invite members");
  EXPECT_EQ(ids(refused.selection), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(refused.search_text, "an");
}

TEST(ChatManageInvite, TheCandidateLabel) {
  UserSearchResult u = user(1, "ann");
  u.first_name = "Ann";
  u.last_name = "Lee";
  u.last_seen_label = "online";
  EXPECT_EQ(cm::candidate_label(u), "Ann Lee (@ann) | online");
}

} // namespace
