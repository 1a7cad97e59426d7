/*
 * Runs the chat operations of the core (settings, avatar, mute and pin, deletion, clearing)
 * against a real store and a loopback server, then checks both the stored row and the requests
 * that were sent. Local chats must work with no request at all. For server chats the order is the
 * point: input is checked first, then the server is asked, and the row and cached files change
 * only after it agrees. Most tests therefore pair a success with a refusal and compare request
 * counts and rows around it. System chats have their own refusals, which differ from one operation
 * to the next.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"

#include "chat_admin_fixture.hpp"
#include "client_core/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using client_core::models::ChatKind;
using client_core::service::ChatSettingsEdit;
using velmora::testing::ann_id;
namespace fake = velmora::testing::fake_api;

const std::string chat_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Eight bytes of PNG signature and the five of "image" make the 13. No real picture follows, so a
// file with these bytes is accepted for its signature and not because it can be decoded.
const std::string settings_png_bytes("\x89PNG\r\n\x1A\nimage", 13);

// Adds messages, cached files and request bodies to the chat fixture, so a test can see what an
// operation removed and what it sent.
class ChatSettingsTest : public velmora::testing::ChatAdminFixture {
protected:
  // A sequence of 0 means the message has no server sequence, and the field is then left unset. A
  // failed insert marks the test as failed but returns 0, so the caller goes on.
  int64_t add_message(int64_t chat_id, const std::string &body, int64_t sequence = 0) {
    client_core::models::NewMessage message;
    message.chat_id = chat_id;
    message.author_name = "Ann";
    message.body = body;
    message.sent_at = 10;
    if (sequence > 0) message.server_sequence_id = sequence;
    auto stored = store().insert_message(message);
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? stored->id : 0;
  }
  // A message with one attachment whose decrypted copy is in the media cache.
  fs::path add_cached_file(int64_t chat_id, const std::string &name) {
    // The file really exists under the cache folder and the attachment row points at it. Deletion
    // tests can then check the disk and the rows separately.
    const fs::path file = write_file(cache() / name, "plain bytes");
    client_core::models::NewAttachment attachment;
    attachment.message_id = add_message(chat_id, "file");
    attachment.file_name = name;
    attachment.mime_type = "application/octet-stream";
    attachment.local_path = file.string();
    EXPECT_TRUE(store().insert_attachment(attachment));
    return file;
  }
  int64_t message_count(int64_t chat_id) {
    // A failed query gives -1, which no test expects, so it cannot pass for an empty chat.
    return store()
        .connection()
        .query_one<int64_t>("SELECT COUNT(*) FROM messages WHERE chat_id = ?1", chat_id)
        .value_or(-1);
  }
  // Title, description and photos stay absent, so a test sets only the texts it is about. Editing
  // is switched off by hand so that a stored 1 cannot have come from the edit.
  static ChatSettingsEdit all_off() {
    ChatSettingsEdit edit;
    edit.allow_message_editing = false;
    return edit;
  }
  nlohmann::json last_body(const std::string &path) {
    const auto sent = requests_to(path);
    EXPECT_FALSE(sent.empty()) << path;
    // Calling back() on an empty list would be undefined, so a missing request gives a null JSON
    // value after the failure has been recorded.
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
  }
};

// ---- settings -----------------------------------------------------------------------------

TEST_F(ChatSettingsTest, AChannelIsAlwaysAdminOnly) {
  const int64_t id = local_chat(ChatKind::channel);
  ASSERT_TRUE(core->update_chat_settings(id, all_off()));
  // The || operator joins the four flags into one string in the order listed. "0111" means that
  // privacy followed the edit, while the two admin-only flags and editing were forced on for a
  // channel although the edit had them off.
  const std::string stored =
      store()
          .connection()
          .query_one<std::string>(
              "SELECT is_private || admin_only_messages || admin_only_invites || "
              "allow_message_editing FROM chats WHERE id = ?1",
              id)
          .value_or("");
  EXPECT_EQ(stored, "0111");
  EXPECT_EQ(api.request_count(), 0U);
}

TEST_F(ChatSettingsTest, AbsentTextsKeepBlankOnesClearAndABlankTitleIsRefused) {
  const int64_t id = local_chat(ChatKind::group);
  ChatSettingsEdit first = all_off();
  first.title = "  Crew ";
  first.description = "about";
  first.profile_background_photo = "/pictures/back.png";
  ASSERT_TRUE(core->update_chat_settings(id, first));
  EXPECT_EQ(chat(id).profile_background_photo, "/pictures/back.png");

  // Absent and blank mean different things here. The absent title keeps "Crew" and the blank
  // description clears the text, but the absent background photo is cleared too, unlike the title.
  ChatSettingsEdit second = all_off();
  second.description = "  ";
  ASSERT_TRUE(core->update_chat_settings(id, second));
  EXPECT_EQ(chat(id).title, "Crew");
  EXPECT_EQ(chat(id).description, "");
  EXPECT_EQ(chat(id).profile_background_photo, std::nullopt);

  // The blank title refuses the whole edit: "lost" never reaches the row, so the check comes
  // before any write.
  ChatSettingsEdit blank = all_off();
  blank.title = " \t";
  blank.description = "lost";
  EXPECT_EQ(core->update_chat_settings(id, blank).error().to_string(), "Chat name is required.");
  EXPECT_EQ(chat(id).description, "");

  const int64_t system = local_chat(ChatKind::direct, "member", std::nullopt, true);
  EXPECT_EQ(core->update_chat_settings(system, first).error().to_string(),
            "System chat settings cannot be changed.");
}

TEST_F(ChatSettingsTest, ServerSettingsCarryTheEncryptedTitleAndArePutOnlyAfterTheServer) {
  sign_in();
  const int64_t id = server_chat("c-1");
  ChatSettingsEdit edit = all_off();
  edit.description = " Plans ";
  edit.profile_background_photo = "data:image/png;base64,AAAA";
  // Without the chat key the metadata cannot be encrypted, so the edit fails before a request goes
  // out instead of sending the texts without it.
  EXPECT_EQ(core->update_chat_settings(id, edit).error().to_string(),
            "chat key has not been provisioned to this device yet; keep another signed-in device "
            "online and retry synchronization");
  EXPECT_EQ(chat_requests(), 0U);

  ASSERT_TRUE(store().set_chat_key(id, chat_key));
  ASSERT_TRUE(core->update_chat_settings(id, edit));
  const auto body = last_body("/messenger/chats/c-1/settings");
  // The plain title is null because the edit left it absent, but the encrypted metadata still
  // carries "Stored c-1". It holds title and description together, so the unchanged one has to be
  // filled in from the row.
  EXPECT_TRUE(body["title"].is_null());
  EXPECT_EQ(body["description"], "Plans");
  EXPECT_EQ(body["profile_background_photo"], "data:image/png;base64,AAAA");
  const auto metadata =
      client_core::crypto::decrypt_text(chat_key, body["encrypted_metadata"].get<std::string>());
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(*metadata, R"({"title":"Stored c-1","description":"Plans"})");
  EXPECT_EQ(chat(id).description, "Plans");

  // Refused by the server: nothing is stored.
  const auto before = chat(id);
  directory.add_user("tok-ann", 4299, "stranger"); // the server no longer sees Ann as a member
  edit.title = "Renamed";
  EXPECT_EQ(core->update_chat_settings(id, edit).error().to_string(),
            "only admins can change the chat");
  // An unchanged updated_at shows that the row was not written at all, not merely written with the
  // same title.
  EXPECT_EQ(chat(id).title, before.title);
  EXPECT_EQ(chat(id).updated_at, before.updated_at);
}

TEST_F(ChatSettingsTest, OnlyAPickedPhotoIsReadAndAStoredPathIsNeverSent) {
  sign_in();
  const int64_t id = server_chat("c-1");
  ASSERT_TRUE(store().set_chat_key(id, chat_key));
  const fs::path picked =
      write_file(velmora::testing::test_folder() / "pick" / "b.png", settings_png_bytes);

  // This path leads to a real, readable PNG, so the null in the request comes from the field it
  // was put in and not from a file that failed to load.
  ChatSettingsEdit stored_path = all_off();
  stored_path.profile_background_photo = picked.string(); // a value as the row or server had it
  ASSERT_TRUE(core->update_chat_settings(id, stored_path));
  EXPECT_TRUE(last_body("/messenger/chats/c-1/settings")["profile_background_photo"].is_null());

  ChatSettingsEdit blank = all_off();
  // A blank value is sent as an empty string and not as null, so the server can tell clearing the
  // photo from a value that was withheld.
  blank.profile_background_photo = " ";
  ASSERT_TRUE(core->update_chat_settings(id, blank));
  EXPECT_EQ(last_body("/messenger/chats/c-1/settings")["profile_background_photo"], "");

  ChatSettingsEdit fresh = all_off();
  fresh.picked_background_photo = picked;
  ASSERT_TRUE(core->update_chat_settings(id, fresh));
  // The server gets the file's content as a data URL, while the row keeps the local path of the
  // same picture.
  EXPECT_EQ(last_body("/messenger/chats/c-1/settings")["profile_background_photo"],
            "data:image/png;base64,iVBORw0KGgppbWFnZQ==");
  EXPECT_EQ(chat(id).profile_background_photo, picked.string());

  const size_t sent = chat_requests();
  ChatSettingsEdit not_image = all_off();
  not_image.title = "Lost";
  // The name ends in .png but the content is text, so the type is judged by the bytes. The file is
  // read before anything is sent, which is why the new title is lost as well.
  not_image.picked_background_photo = write_file(picked.parent_path() / "x.png", "text");
  EXPECT_EQ(core->update_chat_settings(id, not_image).error().to_string(),
            "the file is not a PNG, JPEG, GIF or WebP image");
  EXPECT_EQ(chat_requests(), sent);
  EXPECT_EQ(chat(id).title, "Stored c-1");
}

// ---- avatar -------------------------------------------------------------------------------

TEST_F(ChatSettingsTest, AvatarOnTheServerFirstThenTheRow) {
  sign_in();
  const int64_t id = server_chat("c-1");
  const fs::path picked =
      write_file(velmora::testing::test_folder() / "pick" / "a.png", settings_png_bytes);
  ASSERT_TRUE(core->set_chat_avatar(id, picked.string()));
  // The avatar follows the same split as the background photo: content as a data URL for the
  // server, the path for the row.
  EXPECT_EQ(last_body("/messenger/chats/c-1/avatar")["avatar_path"],
            "data:image/png;base64,iVBORw0KGgppbWFnZQ==");
  EXPECT_EQ(chat(id).avatar_path, picked.string());

  ASSERT_TRUE(core->set_chat_avatar(id, std::nullopt));
  // Compares the raw body because removal must send an explicit null; parsed JSON would also give
  // null for a key that is absent.
  EXPECT_EQ(requests_to("/messenger/chats/c-1/avatar").back().body, R"({"avatar_path":null})");
  EXPECT_EQ(chat(id).avatar_path, std::nullopt);

  // Unusable files fail before anything is sent or written.
  std::string too_large = settings_png_bytes;
  // resize adds bytes at the end and keeps the PNG signature in front, so the size is the only
  // thing wrong with this file.
  too_large.resize(2'000'000, 'x');
  const std::vector<std::pair<std::string, std::string>> bad = {
      {write_file(picked.parent_path() / "big.png", too_large).string(),
       "the image file is larger than 1.5 MB"},
      {(picked.parent_path() / "missing.png").string(), "the image file could not be read"},
      {write_file(picked.parent_path() / "t.png", "plain").string(),
       "the file is not a PNG, JPEG, GIF or WebP image"},
      {"  ", "the image file could not be read"},
  };
  const size_t sent = chat_requests();
  // The blank path counts as an unreadable file and does not remove the avatar; removal takes
  // std::nullopt. The request count is taken before the loop and compared after it, so it covers
  // all four paths.
  for (const auto &[path, text] : bad) {
    EXPECT_EQ(core->set_chat_avatar(id, path).error().to_string(), text) << path;
    EXPECT_EQ(chat(id).avatar_path, std::nullopt);
  }
  EXPECT_EQ(chat_requests(), sent);

  // Refused by the server: the row keeps its avatar.
  directory.add_user("tok-ann", 4299, "stranger");
  EXPECT_EQ(core->set_chat_avatar(id, picked.string()).error().to_string(),
            "only admins can change the chat");
  EXPECT_EQ(chat(id).avatar_path, std::nullopt);

  const int64_t system = local_chat(ChatKind::group, "admin", std::nullopt, true);
  EXPECT_EQ(core->set_chat_avatar(system, picked.string()).error().to_string(),
            "System chat branding cannot be changed.");
}

TEST_F(ChatSettingsTest, ALocalChatsAvatarStaysOnThisDevice) {
  const int64_t id = local_chat(ChatKind::group);
  const fs::path picked =
      write_file(velmora::testing::test_folder() / "pick" / "a.gif", "GIF89a..");
  // The eight bytes "GIF89a.." are enough to pass as a GIF. A local chat also takes a ready data
  // URL and stores it unchanged, with no file involved.
  ASSERT_TRUE(core->set_chat_avatar(id, picked.string()));
  EXPECT_EQ(chat(id).avatar_path, picked.string());
  ASSERT_TRUE(core->set_chat_avatar(id, "data:image/webp;base64,UklG"));
  EXPECT_EQ(chat(id).avatar_path, "data:image/webp;base64,UklG");
  EXPECT_EQ(api.request_count(), 0U);
}

// ---- mute and pin -------------------------------------------------------------------------

TEST_F(ChatSettingsTest, MuteKeepsTheListOrderPinMovesTheChat) {
  const int64_t id = local_chat(ChatKind::group);
  ASSERT_TRUE(core->set_chat_muted(id, true));
  EXPECT_TRUE(chat(id).is_muted);
  // The new row starts with updated_at 1. Muting leaves that value alone, while pinning raises it,
  // and this is what moves the chat in the list.
  EXPECT_EQ(chat(id).updated_at, 1);
  ASSERT_TRUE(core->set_chat_pinned(id, true));
  EXPECT_TRUE(chat(id).is_pinned);
  EXPECT_GT(chat(id).updated_at, 1);

  const int64_t system = local_chat(ChatKind::direct, "member", std::nullopt, true);
  EXPECT_EQ(core->set_chat_muted(system, true).error().to_string(),
            "System chat notifications cannot be muted.");
  // System chats refuse muting but can be pinned, so the two calls do not share one check for
  // system chats.
  ASSERT_TRUE(core->set_chat_pinned(system, true));
  EXPECT_TRUE(chat(system).is_pinned);
}

// ---- deletion -----------------------------------------------------------------------------

TEST_F(ChatSettingsTest, DeletingALocalChatTakesItsRowsAndDecryptedFiles) {
  const int64_t id = local_chat(ChatKind::group);
  const fs::path file = add_cached_file(id, "photo.jpg");
  ASSERT_TRUE(core->delete_chat(id));
  EXPECT_FALSE(chat_exists(id));
  EXPECT_EQ(message_count(id), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(api.request_count(), 0U);

  const int64_t system = local_chat(ChatKind::group, "admin", std::nullopt, true);
  EXPECT_EQ(core->delete_chat(system).error().to_string(),
            "System chats cannot be deleted or left.");
  EXPECT_TRUE(chat_exists(system));
}

TEST_F(ChatSettingsTest, LeavingAChannelTakesItsDiscussionChats) {
  sign_in();
  const int64_t channel = server_chat("ch-1", "channel", "member");
  std::vector<int64_t> threads;
  for (const std::string post : {"p1", "p2"}) {
    // The threads are separate rows, tied to the channel only by the cached discussion info, which
    // holds the channel's server id "ch-1". Without that info, leaving the channel would have
    // nothing to find them by.
    threads.push_back(local_chat(ChatKind::group, "member", std::nullopt, false, "thread"));
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = "ch-1";
    info.message_id = post;
    ASSERT_TRUE(store().cache_discussion(threads.back(), info));
  }
  // The file belongs to a thread and not to the channel, so its removal shows that the cleanup
  // covers the files of the discussions too.
  const fs::path file = add_cached_file(threads[0], "comment.png");

  ASSERT_TRUE(core->delete_chat(channel));
  // One leave request covers everything: the threads are dropped locally without requests of their
  // own.
  EXPECT_EQ(requests_to("/messenger/chats/ch-1/leave").size(), 1U);
  EXPECT_FALSE(chat_exists(channel));
  EXPECT_FALSE(chat_exists(threads[0]));
  EXPECT_FALSE(chat_exists(threads[1]));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ChatSettingsTest, AFailedLeaveChangesNothing) {
  sign_in();
  const int64_t id = server_chat("c-1");
  const fs::path file = add_cached_file(id, "kept.png");
  api.route("POST", "/messenger/chats/c-1/leave",
            fake::Reply::json(409, R"({"error":"the owner must hand the chat over first"})"));
  // The server is asked before anything local is removed, so its refusal leaves the chat, its one
  // message and the cached file in place.
  EXPECT_EQ(core->delete_chat(id).error().to_string(), "the owner must hand the chat over first");
  EXPECT_TRUE(chat_exists(id));
  EXPECT_EQ(message_count(id), 1);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ChatSettingsTest, ProtectedDeletionByCode) {
  const int64_t local = local_chat(ChatKind::group);
  EXPECT_EQ(core->start_chat_delete(local).error().to_string(),
            "Chat is not synced with the server.");
  EXPECT_EQ(core->confirm_chat_delete(local, "x", "1").error().to_string(),
            "Chat is not synced with the server.");
  EXPECT_EQ(api.request_count(), 0U);

  sign_in();
  const int64_t id = server_chat("c-1");
  const fs::path file = add_cached_file(id, "doc.pdf");
  // Starting only asks for a challenge and deletes nothing. The challenge id has to be handed back
  // together with the code.
  auto challenge = core->start_chat_delete(id);
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  EXPECT_EQ(challenge->delivery_method, "email");
  EXPECT_EQ(challenge->masked_email, "a***@example.com");
  EXPECT_TRUE(chat_exists(id));

  EXPECT_EQ(core->confirm_chat_delete(id, challenge->challenge_id, "000000").error().to_string(),
            "invalid code");
  EXPECT_TRUE(chat_exists(id));
  EXPECT_TRUE(fs::exists(file));

  // The code is read from the loopback directory, standing in for the mail the user would get.
  // Once it is accepted, the chat is gone from the store, the cache and the server alike.
  ASSERT_TRUE(
      core->confirm_chat_delete(id, challenge->challenge_id, *directory.delete_code("c-1")));
  EXPECT_FALSE(chat_exists(id));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(directory.find("c-1"));
}

// ---- clearing -----------------------------------------------------------------------------

TEST_F(ChatSettingsTest, WhichSystemChatsMayBeCleared) {
  // Clearing a system chat depends on its kind and its title together. Spaces around the title are
  // ignored, as " Избранное " shows, and the refused "Saved messages" differs from the accepted
  // title in both kind and letter case.
  struct Case {
    ChatKind kind;
    std::string title;
    bool cleared;
  };
  for (const Case &c : std::vector<Case>{{ChatKind::direct, "Saved Messages", true},
                                         {ChatKind::direct, " Избранное ", true},
                                         {ChatKind::group, " Bot VELMORA ", true},
                                         {ChatKind::direct, "velmora", true},
                                         {ChatKind::group, "Saved messages", false},
                                         {ChatKind::direct, "News", false}}) {
    SCOPED_TRACE(c.title);
    const int64_t id = local_chat(c.kind, "member", std::nullopt, true, c.title);
    const fs::path file = add_cached_file(id, "f" + std::to_string(id));
    // Of the two messages only this one has a server sequence, so the 12 checked below as the sync
    // floor must come from it. In the refused cases both messages stay, hence the count of 2.
    add_message(id, "later", 12);
    auto cleared = core->clear_chat_history(id);
    EXPECT_EQ(bool(cleared), c.cleared);
    if (c.cleared) {
      EXPECT_EQ(message_count(id), 0);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(store().remote_message_sync_floor(id).value(), 12);
    } else {
      EXPECT_EQ(cleared.error().to_string(), "System chat history cannot be cleared.");
      EXPECT_EQ(message_count(id), 2);
    }
  }
  EXPECT_EQ(api.request_count(), 0U);
}

} // namespace
