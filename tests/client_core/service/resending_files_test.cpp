// Forwards and edits of messages with files, through the encrypted chunk upload of the loopback
// server: forwarded files are sent again (downloaded first where this device has no copy), and
// an edit's new attachment set replaces the old one only once the server accepted the edit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/storage/open_steps.hpp"
#include "device_pair_fixture.hpp"
#include "support/fake_api/file_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = client_core::models;
namespace fake = velmora::testing::fake_api;
using client_core::service::LocalFile;
using client_core::service::VideoSendQuality;
using models::MessageKind;
using models::MessageStatus;

// Opened in binary mode so that the bytes compare exactly. A file that cannot be opened reads as
// an empty string, so a missing copy fails the comparison instead of stopping the test.
std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two devices in one shared chat, both talking to the same fake server. Ann sends, forwards and
// edits; Bob sees her messages once he imports the chat history.
class ResendingFiles : public velmora::testing::DevicePairFixture {
protected:
  // The base set-up runs first, and both devices must exist before add_chat takes their addresses.
  // A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    DevicePairFixture::SetUp();
    // The number is the user's public id: 11 comes back as user_public_id in the origin of Ann's
    // forwards, and 22 is passed to Bob's history import.
    ann = make_device("ann", 11);
    bob = make_device("bob", 22);
    add_chat("group", {&ann, &bob});
    ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  }

  fs::path picked(const std::string &name, const std::string &bytes) {
    const fs::path path = velmora::testing::test_folder() / "picked" / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the path is handed out. Picking the same name twice overwrites the
    // first file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  models::Message send(std::vector<LocalFile> files, MessageKind kind = MessageKind::message) {
    auto sent = ann.core->send_local_files_typed(shared_chat_id, files, "caption", std::nullopt,
                                                 VideoSendQuality::NoVariants, kind, std::nullopt);
    EXPECT_TRUE(sent) << sent.error().to_string();
    // The row is read back from Ann's store, so tests compare later states with what was really
    // stored, including server id and storage keys. A failed send is recorded as a test failure
    // and yields an empty message without attachments.
    return sent ? ann.row(sent->id) : models::Message{};
  }
  // Folds the spoiler flag into the name so that one comparison checks names, flags and order:
  // a.png sent as a spoiler becomes "a.png*".
  std::vector<std::string> names(const models::Message &message) {
    std::vector<std::string> out;
    for (const auto &attachment : message.attachments)
      out.push_back(attachment.file_name + (attachment.spoiler ? "*" : ""));
    return out;
  }
  // Bob's copy of the chat, imported from the server.
  std::vector<models::Message> bob_reads() {
    // The first value() unwraps the store's result, the second the optional chat, so Bob must
    // already have the chat when this is called.
    auto chat = bob.store().chat(shared_chat_id).value().value();
    auto imported =
        bob.core->import_remote_chat_history_latest(bob.token, chat, shared_chat, 22, std::nullopt);
    EXPECT_TRUE(imported) << imported.error().to_string();
    return bob.store().latest_messages_from(shared_chat_id, 100, std::nullopt).value();
  }

  size_t requests_to(const std::string &path) const {
    size_t n = 0;
    // Counts requests whose path matches exactly, whatever their method; the comparison adds 1 or
    // 0.
    for (const auto &request : api.requests())
      n += request.path == path;
    return n;
  }
  std::vector<std::string> requests_to_edit(const std::string &server_id) const {
    std::vector<std::string> bodies;
    for (const auto &request : api.requests())
      if (request.path == "/messenger/messages/" + server_id + "/edit")
        bodies.push_back(request.body);
    return bodies;
  }

  // Files of Ann's cache that no attachment row names.
  std::vector<std::string> unnamed_cache_files() {
    std::set<fs::path> named;
    auto paths = ann.store().connection().query_each(
        "SELECT local_path FROM attachments", [&](const auto &row) {
          // Both sides of the comparison are made canonical, so a symlink or another spelling of
          // the cache folder does not make a named file look unnamed. The weak form also accepts a
          // path whose file no longer exists, which plain canonical would reject.
          named.insert(fs::weakly_canonical(row.template get<std::string>(0).value()));
          return client_core::storage::StoreResult<void>{};
        });
    EXPECT_TRUE(paths);
    std::vector<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(ann.cache()))
      if (entry.is_regular_file() && !named.contains(fs::weakly_canonical(entry.path())))
        out.push_back(fs::relative(entry.path(), ann.cache()).string());
    return out;
  }

  velmora::testing::PairedDevice ann;
  velmora::testing::PairedDevice bob;
  // Takes the inherited api, which is built before this member and destroyed after it.
  fake::FileStore files{api};
};

TEST_F(ResendingFiles, ForwardedFilesAreSentAgainWithTheirKindAndSpoiler) {
  const auto voice = send({{picked("note.ogg", "voice bytes"), false}}, MessageKind::voice);
  const auto gif = send({{picked("dance.gif", "GIF89a frames"), true}}, MessageKind::animation);
  const auto photos = send({{picked("a.png", "first"), true}, {picked("b.png", "second"), false}});

  struct Case {
    // A reference suffices because the three messages are locals that outlive the table.
    const models::Message &source;
    MessageKind kind;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {voice, MessageKind::message, {"note.ogg"}},
      {gif, MessageKind::animation, {"dance.gif*"}},
      {photos, MessageKind::message, {"a.png*", "b.png"}},
  };
  for (const Case &c : cases) {
    // The target is the chat the message came from, so originals and copies end up in the same
    // server log.
    auto forwarded = ann.core->forward_message(c.source.id, shared_chat_id);
    ASSERT_TRUE(forwarded) << forwarded.error().to_string();
    const models::Message copy = ann.row(forwarded->id);
    // A forwarded voice message becomes an ordinary message, while an animation stays an
    // animation.
    EXPECT_EQ(copy.kind, c.kind);
    EXPECT_EQ(copy.status, MessageStatus::synced);
    // The copies keep the original names, not those of the cached files they were sent from.
    EXPECT_EQ(names(copy), c.names);
    ASSERT_TRUE(copy.forwarded_from);
    EXPECT_EQ(copy.forwarded_from->message_id, c.source.server_message_id);
    EXPECT_EQ(copy.forwarded_from->user_public_id, 11);
    // New uploads of the same bytes.
    for (std::size_t i = 0; i < copy.attachments.size(); ++i) {
      EXPECT_NE(copy.attachments[i].storage_key, c.source.attachments[i].storage_key);
      EXPECT_EQ(copy.attachments[i].sha256, c.source.attachments[i].sha256);
    }
  }
  const auto logged = log.messages(shared_chat);
  // Three sends and then three forwards make six, so indexes 3, 4 and 5 are the copies of voice,
  // gif and photos in that order.
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_EQ(logged[3].message_type, "message");
  EXPECT_EQ(logged[4].message_type, "animation");
  EXPECT_EQ(logged[5].forwarded_from_message_id, photos.server_message_id);
}

TEST_F(ResendingFiles, AFileThisDeviceLacksIsDownloadedFirstOrTheForwardWritesNothing) {
  send({{picked("report.pdf", std::string(1'500'000, 'r')), false}});
  auto received = bob_reads();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].attachments.size(), 1u);
  // The import fetched the small file; once that copy is gone, Bob has none.
  ASSERT_TRUE(fs::exists(received[0].attachments[0].local_path));
  // Only the file goes; the attachment row still names its path. The forward therefore has to
  // notice that the file is missing from disk.
  fs::remove(received[0].attachments[0].local_path);

  // Bob has no copy: the file is fetched into his cache, then sent again from there.
  auto forwarded = bob.core->forward_message(received[0].id, shared_chat_id);
  ASSERT_TRUE(forwarded) << forwarded.error().to_string();
  // The same attachment row is read again: the download fills in the copy of the received message,
  // not just a file for the new one.
  const models::Attachment fetched =
      bob.store().attachment(received[0].attachments[0].id).value().value();
  // Comparing the parent folder shows that the file lies directly in Bob's cache; canonical paths
  // keep symlinks from mattering.
  EXPECT_EQ(fs::canonical(fs::path(fetched.local_path).parent_path()), fs::canonical(bob.cache()));
  EXPECT_EQ(read_all(fetched.local_path), std::string(1'500'000, 'r'));
  EXPECT_EQ(bob.row(forwarded->id).status, MessageStatus::synced);

  // A file that can be had neither here nor from the server: nothing is written or sent.
  ASSERT_TRUE(bob.store().connection().execute(
      "UPDATE attachments SET local_path = '', storage_key = 'file-gone' WHERE id = ?1",
      fetched.id));
  // Both baselines are taken after the successful forward, which added a row and a post of its
  // own.
  const int64_t rows = bob.count("SELECT COUNT(*) FROM messages");
  const size_t posts = log.send_bodies().size();
  auto failed = bob.core->forward_message(received[0].id, shared_chat_id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(bob.count("SELECT COUNT(*) FROM messages"), rows);
  EXPECT_EQ(log.send_bodies().size(), posts);
  // The path was emptied above, so without a storage key there is neither a local file nor
  // anything to ask the server for. That case has its own error text.
  ASSERT_TRUE(bob.store().connection().execute(
      "UPDATE attachments SET storage_key = NULL WHERE id = ?1", fetched.id));
  auto missing = bob.core->forward_message(received[0].id, shared_chat_id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "attachment file was not found on this device");
  EXPECT_EQ(bob.count("SELECT COUNT(*) FROM messages"), rows);
}

TEST_F(ResendingFiles, AnEditTheServerRefusesLeavesTheMessageAndItsFiles) {
  const fs::path original = picked("a.png", "first");
  const auto message = send({{original, true}, {picked("b.png", "second"), false}});
  ASSERT_EQ(message.attachments.size(), 2u);
  const std::string edit_path = "/messenger/messages/" + *message.server_message_id + "/edit";
  // Registered after the send, because the path contains the server id which the send brought
  // back. The error text in this reply is what the caller must get to see.
  api.route("POST", edit_path, fake::Reply::json(409, R"({"error":"message changed meanwhile"})"));

  // The set keeps a.png by its stored path, leaves out b.png and adds c.png. A refusal must
  // therefore undo nothing visible: both old rows keep their ids, keys and files.
  const std::vector<fs::path> new_set{message.attachments[0].local_path, picked("c.png", "third")};
  auto refused = ann.core->edit_message_with_attachments(message.id, "new caption", new_set);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "message changed meanwhile");
  const models::Message after = ann.row(message.id);
  EXPECT_EQ(after.body, message.body);
  EXPECT_EQ(after.edited_at, message.edited_at);
  ASSERT_EQ(after.attachments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after.attachments[i].id, message.attachments[i].id);
    EXPECT_EQ(after.attachments[i].storage_key, message.attachments[i].storage_key);
    EXPECT_EQ(after.attachments[i].upload_status, "complete");
    EXPECT_TRUE(fs::exists(after.attachments[i].local_path));
  }
  // One request means that the refused edit was not tried again.
  EXPECT_EQ(requests_to(edit_path), 1u);
  // The copy of the new file went with the refused edit.
  EXPECT_EQ(unnamed_cache_files(), std::vector<std::string>{});
}

// SIGKILL cannot be caught, so no destructor or error path gets to clean up, just as in a crash.
// Steps with another name pass through untouched.
void kill_at_accepted_edit(std::string_view step) {
  if (step == "edit accepted by server") ::raise(SIGKILL);
}

TEST_F(ResendingFiles, AnEditKilledBeforeItsRowsLeavesNoCopyThatNoRowNames) {
  // Both runs in processes of their own, so this one starts afresh afterwards.
  const auto in_child = [&](common::step_hook::Hook hook, const auto &body) {
    // The fake server stays in the parent, and the child reaches it through the endpoint. Exit
    // code 1 means the store did not open, 2 that the body failed, 0 success; _exit keeps the
    // child from running the parent's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
      common::step_hook::set(hook);
      // The child opens a connection of its own, since an SQLite connection must not be used
      // across a fork.
      auto store = client_core::storage::SqliteStore::open(ann.path);
      if (!store) ::_exit(1);
      client_core::service::ClientCore core(std::move(*store), ann.core->endpoint());
      ::_exit(body(core) ? 0 : 2);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    // The raw wait status is returned so that callers can tell a normal exit from death by a
    // signal.
    return status;
  };
  const fs::path first = picked("a.png", "first");
  const int sent = in_child(nullptr, [&](client_core::service::ClientCore &core) {
    return core.send_local_files(shared_chat_id, std::vector<fs::path>{first}, "", std::nullopt)
        .has_value();
  });
  ASSERT_TRUE(WIFEXITED(sent) && WEXITSTATUS(sent) == 0) << sent;
  const auto rows = ann.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  const models::Message message = rows[0];

  const std::vector<fs::path> new_set{picked("c.png", std::string(200'000, 'c'))};
  const int killed = in_child(&kill_at_accepted_edit, [&](client_core::service::ClientCore &core) {
    return core.edit_message_with_attachments(message.id, "new caption", new_set).has_value();
  });
  // Death by SIGKILL proves that the edit reached the accepted step; a child that ended normally
  // would mean the test exercised nothing.
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  EXPECT_EQ(ann.row(message.id).attachments.size(), 1u);

  // The next start removes the copy the edit had made; the message's own file stays.
  ASSERT_TRUE(client_core::service::ClientCore::open_database(ann.path));
  EXPECT_EQ(unnamed_cache_files(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(ann.row(message.id).attachments.at(0).local_path));
}

} // namespace
