// File messages against the loopback API server: checks and cache copies, the rows written at
// once, the encrypted chunk upload (resumed after an interruption), the post, and the other
// device reading the files back.
#include "client_core/service/file_sending.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/service/attachment_download.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/remote_attachments.hpp"
#include "client_core/service/upload_package.hpp"
#include "client_core/storage/open_steps.hpp"
#include "device_pair_fixture.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/media_variant_store.hpp"
#include "support/fake_api/message_extras_desk.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = client_core::models;
namespace fsend = client_core::service::file_sending;
namespace cache = client_core::service::media_cache;
namespace package = client_core::service::upload_package;
using client_core::service::LocalFile;
using client_core::service::VideoSendQuality;
using models::MessageKind;
using models::MessageStatus;

// Makes a key the way a chat key is held here: 32 random bytes as base64 text. Each call gives a
// new one, which lets a test have a wrong key as well as a right one.
std::string random_key() {
  std::array<uint8_t, 32> bytes{};
  client_core::crypto::random_bytes(bytes);
  return client_core::crypto::base64_encode(bytes);
}

// A fixed seed gives the same bytes on each run. Each character keeps the low 8 bits of one
// generator value, so the output has no repeats worth compressing and the sizes of the sealed
// chunks can be worked out exactly.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(n, '\0');
  for (char &c : out)
    c = static_cast<char>(generator());
  return out;
}

// Writing again to the same path replaces the content, which the cache test uses to revise a file.
// The stream is a temporary: it is flushed and closed at the end of its statement, before the path
// is returned to a caller that reads the file.
fs::path write_file(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty string, so comparing it with non-empty content
// fails without a separate check that the file exists.
std::string read_all(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two devices share one loopback server here. Tests make devices, send through their cores, then
// compare three places: the device's database rows, its cache folder and what the fake server
// stored.
class FileSending : public velmora::testing::DevicePairFixture {
protected:
  // The picked folder lies apart from a device's cache, so a send has to copy the file. Picking
  // the same name twice in one test overwrites the first file.
  fs::path picked(const std::string &name, const std::string &bytes) {
    return write_file(velmora::testing::test_folder() / "picked" / name, bytes);
  }
  // Gives the names of the cached copies, in no set order. A cache folder that does not exist yet
  // counts as empty, and subfolders are skipped so that only plain files are counted.
  std::vector<std::string> cached_names(const velmora::testing::PairedDevice &device) {
    std::vector<std::string> names;
    if (!fs::exists(device.cache())) return names;
    for (const auto &entry : fs::directory_iterator(device.cache()))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
  }
  // Counts requests by the end of their path, whatever their method or answer, so refused requests
  // count too.
  size_t requests_to(std::string_view suffix) const {
    size_t n = 0;
    for (const auto &request : api.requests())
      if (request.path.ends_with(suffix)) ++n;
    return n;
  }

  // Takes the file routes of the inherited api. A base class is built before the members of the
  // derived one, so api is ready when this store attaches to it.
  velmora::testing::fake_api::FileStore files{api};
};

// Follows two files the whole way: Ann's rows and cache, the single post on the server, then Bob's
// import and downloads, compared byte for byte with what was picked.
TEST_F(FileSending, FilesUploadEncryptedAndTheOtherDeviceReadsThemBack) {
  auto ann = make_device("ann", 11);
  auto bob = make_device("bob", 22);
  add_chat("group", {&ann, &bob});
  // A group chat that has a remote side must already have its key. Without this the send stores
  // its row and then fails, as FailuresAfterTheRowExistsMarkItFailed shows.
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));

  std::string notes;
  // The lines differ only in a number, so about 3 MB of text shrinks to less than a tenth, which
  // the bound of 300,000 bytes below relies on.
  while (notes.size() < 3'000'000)
    notes += "line " + std::to_string(notes.size()) + " of the meeting notes\n";
  const std::string photo = random_bytes(2'500'000, 7); // three chunks, never compressed
  // The order matters: attachments are checked by index against this list on Ann's side, on the
  // server and on Bob's side. Only the second file is a spoiler.
  const std::vector<LocalFile> picks{{picked("notes.txt", notes), false},
                                     {picked("beach.png", photo), true}};
  // The spaces around the caption are there to be trimmed; the row must hold "look".
  auto sent = ann.core->send_local_files_with_options(shared_chat_id, picks, "  look  ",
                                                      std::nullopt, VideoSendQuality::P1080);
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(sent->status, MessageStatus::synced);
  EXPECT_EQ(sent->body, "look");
  ASSERT_EQ(sent->attachments.size(), 2u);
  for (const auto &attachment : sent->attachments) {
    EXPECT_EQ(attachment.upload_status, "complete");
    EXPECT_EQ(attachment.upload_progress, 100);
    ASSERT_TRUE(attachment.storage_key);
    EXPECT_TRUE(attachment.storage_key->starts_with("file-"));
    // Both sides are made canonical because a temporary folder may be reached through a symbolic
    // link, and then equal folders would compare as different paths.
    EXPECT_EQ(fs::canonical(fs::path(attachment.local_path).parent_path()),
              fs::canonical(ann.cache()));
    // The folder of sealed chunks is needed only until the upload is through; after a successful
    // send it must be gone, or each sent file would keep a second copy on disk.
    EXPECT_FALSE(fs::exists(package::workspace_for(ann.cache(), attachment.id)));
  }
  EXPECT_EQ(sent->attachments[0].compression, "zstd");
  EXPECT_LT(sent->attachments[0].compressed_size_bytes, 300'000);
  EXPECT_EQ(sent->attachments[1].compression, "none");
  // A chunk holds up to 1,048,516 bytes of content and grows by 60 when sealed. 2,500,000 bytes
  // need three chunks, so the encrypted size is 2,500,000 + 180 = 2,500,180.
  EXPECT_EQ(sent->attachments[1].encrypted_size_bytes, 2'500'000 + 3 * 60);
  EXPECT_TRUE(sent->attachments[1].spoiler);

  const auto logged = log.messages(shared_chat);
  // Two files in one send make one post with two attachment entries, not a post for each file.
  ASSERT_EQ(logged.size(), 1u);
  // The caption must not stand in the plain body field. Bob still ends up with "look" after his
  // import, so it travels in another form.
  EXPECT_EQ(logged[0].body, "");
  const auto entries = nlohmann::json::parse(logged[0].attachments);
  ASSERT_EQ(entries.size(), 2u);
  const std::string key = ann.store().chat_key(shared_chat_id).value().value().str();
  // The name, type and spoiler mark of a file are sealed under the chat key. Opening the second
  // entry with Ann's stored key shows that the key used for the post is the one in her database.
  const auto metadata =
      client_core::crypto::decrypt_text(key, entries[1]["encrypted_metadata"].get<std::string>());
  ASSERT_TRUE(metadata) << metadata.error();
  // The text is compared whole, so the order of the fields is checked as well as their values.
  // Both sizes are 2,500,000 because a PNG is sent without compression.
  EXPECT_EQ(*metadata, R"({"spoiler":true,"file_name":"beach.png","mime_type":"image/png",)"
                       R"("size_bytes":2500000,"compressed_size_bytes":2500000})");

  // Bob imports the post, opens the key from its envelopes and downloads both files.
  auto chat = bob.store().chat(shared_chat_id).value().value();
  // Bob's database has the chat but no step of this test gave him its key; the import has to bring
  // it, and the comparison with Ann's key below confirms that it did.
  auto imported =
      bob.core->import_remote_chat_history_latest(bob.token, chat, shared_chat, 22, std::nullopt);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(*imported, 1u);
  const auto messages = bob.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body, "look");
  ASSERT_EQ(messages[0].attachments.size(), 2u);
  const std::string bob_key = bob.store().chat_key(shared_chat_id).value().value().str();
  EXPECT_EQ(bob_key, key);
  const std::vector<std::string> originals{notes, photo};
  for (size_t i = 0; i < 2; ++i) {
    const auto &attachment = messages[0].attachments[i];
    EXPECT_EQ(attachment.file_name, picks[i].path.filename().string());
    EXPECT_EQ(attachment.spoiler, picks[i].spoiler);
    const fs::path target = velmora::testing::test_folder() / "bob-got" / attachment.file_name;
    fs::create_directories(target.parent_path());
    // The size and hash from Bob's imported row go along as the expected values. The notes were
    // sent as zstd, so a match with the original also shows that the download undoes the
    // compression.
    auto downloaded = client_core::service::attachment_download::download_attachment(
        bob.core->endpoint(), bob.token, attachment.storage_key.value(), bob_key, target,
        {attachment.size_bytes, std::nullopt, attachment.sha256});
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(read_all(target), originals[i]);
  }
}

// Covers one message over two attempts. The resend must keep the client id, the storage key and
// the chunks the server already has, and must post once.
TEST_F(FileSending, AnInterruptedUploadFailsTheRowAndTheResendResumesIt) {
  auto ann = make_device("ann", 11);
  auto bob = make_device("bob", 22);
  add_chat("group", {&ann, &bob});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // 3,500,000 / 1,048,516 is a little over 3.3, hence four chunks, and each finished chunk is
  // worth 25 percent of progress.
  const std::string clip = random_bytes(3'500'000, 3); // four chunks
  // Chunk indices start at 0, so index 2 is the third chunk: two are stored before the refusal.
  // The refusal holds for one request, which lets the resend pass the same place.
  files.fail_next_chunk_upload(
      2, velmora::testing::fake_api::Reply::json(503, R"({"error":"storage is busy"})"));
  const std::vector<fs::path> paths{picked("clip.bin", clip)};
  auto first = ann.core->send_local_files(shared_chat_id, paths, "", std::nullopt);
  ASSERT_FALSE(first);
  // The server's own words have to reach the caller, not just the fact that the send failed.
  EXPECT_NE(first.error().to_string().find("storage is busy"), std::string::npos)
      << first.error().to_string();
  auto rows = ann.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, MessageStatus::failed);
  ASSERT_EQ(rows[0].attachments.size(), 1u);
  const auto &interrupted = rows[0].attachments[0];
  // The message is failed but its attachment stays "uploading" at 50, two chunks of four. That
  // pair, with the storage key, is what the resend starts from.
  EXPECT_EQ(interrupted.upload_status, "uploading");
  EXPECT_EQ(interrupted.upload_progress, 50);
  ASSERT_TRUE(interrupted.storage_key);
  // The post comes after the upload is complete, so other members never see a message whose file
  // is only partly there.
  EXPECT_TRUE(log.messages(shared_chat).empty());
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1}));

  auto resent = ann.core->resend_file_message(rows[0].id, VideoSendQuality::P1080);
  ASSERT_TRUE(resent) << resent.error().to_string();
  EXPECT_EQ(resent->status, MessageStatus::synced);
  // The row is reused rather than replaced by a new message, so its client id stays the same
  // across attempts.
  EXPECT_EQ(resent->client_message_id, rows[0].client_message_id);
  ASSERT_EQ(resent->attachments.size(), 1u);
  EXPECT_EQ(resent->attachments[0].storage_key, interrupted.storage_key);
  // The list records uploads in order. 0 and 1 appear once, so the second attempt sent just chunks
  // 2 and 3.
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1, 2, 3}));
  // One request opened an upload across both attempts; a resend that started over would make it
  // two.
  EXPECT_EQ(requests_to("/messenger/files/uploads"), 1u);
  // The stored file is whole and has no chunk twice: 3,500,000 + 4 * 60 = 3,500,240 bytes.
  EXPECT_EQ(files.file(*interrupted.storage_key).value().content().size(), 3'500'000u + 4 * 60);

  // Sent once: a second resend has nothing to do.
  auto again = ann.core->resend_file_message(rows[0].id, VideoSendQuality::P1080);
  // A synced message is refused with a fixed error instead of being posted again; the log below
  // still has one message.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), fsend::nothing_to_resend);
  EXPECT_EQ(log.messages(shared_chat).size(), 1u);

  auto chat = bob.store().chat(shared_chat_id).value().value();
  ASSERT_TRUE(
      bob.core->import_remote_chat_history_latest(bob.token, chat, shared_chat, 22, std::nullopt));
  const auto got = bob.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].attachments.size(), 1u);
  const fs::path target = velmora::testing::test_folder() / "bob-clip.bin";
  // No expected size or hash is passed here, so the byte comparison below is what proves that
  // chunks from two attempts fit together.
  ASSERT_TRUE(client_core::service::attachment_download::download_attachment(
      bob.core->endpoint(), bob.token, got[0].attachments[0].storage_key.value(),
      bob.store().chat_key(shared_chat_id).value().value().str(), target));
  EXPECT_EQ(read_all(target), clip);
}

// The counterpart of the plain resume: a changed chat key makes the kept chunks useless, because a
// reader holding the new key could not open them.
TEST_F(FileSending, AResendUnderANewChatKeySealsAndSendsEveryChunkAgain) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  const std::string clip = random_bytes(3'500'000, 4); // four chunks
  files.fail_next_chunk_upload(
      2, velmora::testing::fake_api::Reply::json(503, R"({"error":"storage is busy"})"));
  const std::vector<fs::path> paths{picked("clip.bin", clip)};
  ASSERT_FALSE(ann.core->send_local_files(shared_chat_id, paths, "", std::nullopt));
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1}));
  const auto rows = ann.store().latest_messages_from(shared_chat_id, 1, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);

  // The chunks kept from the first attempt were sealed under the old key: none is sent as this
  // message's file, and the server's two are replaced.
  std::array<uint8_t, 32> fresh{};
  client_core::crypto::random_bytes(fresh);
  const std::string new_key = client_core::crypto::base64_encode(fresh);
  // Replacing the key between the attempts is the only difference from the interrupted upload
  // above, so the different list of chunks below comes from it.
  ASSERT_TRUE(ann.store().replace_chat_key(shared_chat_id, new_key));
  auto resent = ann.core->resend_file_message(rows[0].id, VideoSendQuality::NoVariants);
  ASSERT_TRUE(resent) << resent.error().to_string();
  EXPECT_EQ(resent->status, MessageStatus::synced);
  // The first 0 and 1 are from the failed attempt. The resend begins again at 0 and sends all
  // four, six uploads in total.
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1, 0, 1, 2, 3}));
  const fs::path target = velmora::testing::test_folder() / "clip-back.bin";
  // Reading the file with the new key alone succeeds only if chunks 0 and 1 on the server were
  // really overwritten; one left under the old key would break the download.
  ASSERT_TRUE(client_core::service::attachment_download::download_attachment(
      ann.core->endpoint(), ann.token, resent->attachments.at(0).storage_key.value(), new_key,
      target));
  EXPECT_EQ(read_all(target), clip);
}

// The step a forked sender is killed at, and how many times it must pass it first.
std::string_view crash_step;
// Counted down only when the wanted step is passed, because the name is compared first. With 3,
// two passes go by and the third kills the process.
int crash_passes = 0;
// SIGKILL cannot be caught, so no destructor, rollback or error path runs. What remains is what
// the database and the server already had at that moment, as after a real crash.
void kill_at_crash_step(std::string_view step) {
  if (step == crash_step && --crash_passes <= 0) ::raise(SIGKILL);
}

// A real process is killed in the middle of a send, then the database is opened again and the
// message is resent. The list of chunks and the stored progress must agree on where the upload
// stopped.
TEST_F(FileSending, ASendKilledMidUploadIsFailedAtTheNextStartAndResumes) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // A text left unsent by the same crash keeps its own road (the delivery sends it again).
  auto text =
      ann.core->queue_text_message(shared_chat_id, "queued text", std::nullopt, std::nullopt);
  ASSERT_TRUE(text) << text.error().to_string();
  const std::string clip = random_bytes(3'500'000, 5); // four chunks
  const std::vector<fs::path> paths{picked("clip.bin", clip)};

  // Killed once the progress after the second chunk is stored (0, 25, then 50).
  crash_step = "upload progress stored";
  // The values must be set before the fork: the child gets a copy of them, and the parent's own
  // count stays untouched.
  crash_passes = 3;
  // The fake server stays in the parent, and the child reaches it over the loopback address. The
  // chunks sent by the child are therefore still on record here after its death.
  const pid_t child = ::fork();
  if (child == 0) {
    // Installed in the child only, so later sends in the parent pass the same step without being
    // killed.
    common::step_hook::set(&kill_at_crash_step);
    // The child opens the database afresh because an SQLite connection must not be used across a
    // fork.
    auto store = client_core::storage::SqliteStore::open(ann.path);
    // _exit leaves without running exit handlers or the destructors of objects copied from the
    // parent, which would otherwise act on the parent's files and server.
    if (!store) ::_exit(1);
    client_core::service::ClientCore core(std::move(*store), ann.core->endpoint());
    (void)core.send_local_files(shared_chat_id, paths, "", std::nullopt);
    ::_exit(3); // the step was never reached
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // Waiting for the child means its last writes are over before the database is opened again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit code of 1 or 3 would mean the child failed to open the database or finished the send
  // unharmed. Only death by SIGKILL shows that the crash happened at the chosen step.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // The next start finds the row failed with its upload where it stopped.
  auto reopened = client_core::service::ClientCore::open_database(ann.path);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  auto rows = reopened->store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 2u);
  // Rows come oldest first, so the queued text is at 0 and the file message at 1. The text keeps
  // sent_local: opening the database must fail the interrupted file message but not a text that
  // still waits for delivery.
  EXPECT_EQ(rows[0].status, MessageStatus::sent_local);
  // This is a reference into rows, which must stay unchanged while killed is used below.
  const models::Message &killed = rows[1];
  EXPECT_EQ(killed.status, MessageStatus::failed);
  ASSERT_EQ(killed.attachments.size(), 1u);
  EXPECT_EQ(killed.attachments[0].upload_status, "uploading");
  // 50 percent and the two recorded chunks below tell the same story, since the child died after
  // the progress for its second chunk was written.
  EXPECT_EQ(killed.attachments[0].upload_progress, 50);
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1}));

  // Ann's core was alive all along and never saw the child's send in memory. It has to learn of
  // the message and its upload from the database.
  auto resent = ann.core->resend_file_message(killed.id, VideoSendQuality::P1080);
  ASSERT_TRUE(resent) << resent.error().to_string();
  EXPECT_EQ(resent->status, MessageStatus::synced);
  EXPECT_EQ(resent->client_message_id, killed.client_message_id);
  EXPECT_EQ(files.uploaded_indices(), (std::vector<int32_t>{0, 1, 2, 3}));
  // The child's request is counted too, so the one opened upload is the child's and the resend
  // went on with it.
  EXPECT_EQ(requests_to("/messenger/files/uploads"), 1u);
  // A file message sent by this process is never taken for an interrupted one.
  auto later = ann.core->send_local_files(shared_chat_id, paths, "again", std::nullopt);
  ASSERT_TRUE(later) << later.error().to_string();
  EXPECT_EQ(ann.row(later->id).status, MessageStatus::synced);
  // Neither the resend nor the later file message may carry the queued text along or change its
  // status.
  EXPECT_EQ(ann.row(text->id).status, MessageStatus::sent_local);
}

// A readable source and an empty umask are the worst case for a private copy: neither would take
// any permission away by itself.
TEST_F(FileSending, CachedCopiesAreTheOwnersAloneWhateverTheUmask) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // The mask belongs to the whole process, so it is put back right after the send and before the
  // first assertion, which could leave the test early.
  const mode_t old_mask = ::umask(0);
  const fs::path source = picked("shared.txt", "everyone may read this copy");
  // All permissions minus the three execute bits is 0666, readable and writable by everyone.
  fs::permissions(source, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                              ~fs::perms::others_exec);
  auto sent =
      ann.core->send_local_files(shared_chat_id, std::vector<fs::path>{source}, "", std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(sent) << sent.error().to_string();
  const fs::path cached = sent->attachments.at(0).local_path;
  // The copy must be exactly 0600. Taking over the source's mode, or relying on the umask, would
  // give 0666 here.
  EXPECT_EQ(fs::status(cached).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Two failures at different depths. Each leaves its own failed row that the user can resend, and
// the state of the attachment tells how far it got.
TEST_F(FileSending, FailuresAfterTheRowExistsMarkItFailed) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  const std::vector<fs::path> paths{picked("a.txt", "alpha")};
  // No chat key yet: only the notes chat and local chats may make one.
  auto unkeyed = ann.core->send_local_files(shared_chat_id, paths, "", std::nullopt);
  ASSERT_FALSE(unkeyed);
  auto rows = ann.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, MessageStatus::failed);
  // Without a key nothing could be sealed, so the upload never began and the attachment is still
  // "pending".
  EXPECT_EQ(rows[0].attachments.at(0).upload_status, "pending");

  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // The very first chunk is refused. The upload is already open by then, which is why this
  // attachment reads "uploading" although no chunk was stored.
  files.fail_next_chunk_upload(
      0, velmora::testing::fake_api::Reply::json(500, R"({"error":"disk full"})"));
  auto refused = ann.core->send_local_files(shared_chat_id, paths, "", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("disk full"), std::string::npos);
  rows = ann.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  // The second send adds a row of its own and does not take over the failed one; being newer, it
  // is at index 1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].status, MessageStatus::failed);
  EXPECT_EQ(rows[1].attachments.at(0).upload_status, "uploading");
  EXPECT_TRUE(log.messages(shared_chat).empty());
  // The same file was copied into the cache once.
  EXPECT_EQ(cached_names(ann).size(), 1u);
}

// The message, its attachments and the chat's subtitle are written together or not at all. A
// failure at the second attachment must undo the first one too.
TEST_F(FileSending, AnAttachmentRowThatCannotBeWrittenLeavesNoMessage) {
  auto ann = make_device("ann", 11);
  // The trigger lets a.txt in and aborts on b.txt, so the failure comes when part of the rows is
  // already written.
  ASSERT_TRUE(ann.store().connection().execute_batch(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON attachments WHEN "
      "NEW.file_name = 'b.txt' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  // This local list hides the fixture's file store of the same name for the rest of the test.
  const std::vector<LocalFile> files{{picked("a.txt", "a")}, {picked("b.txt", "b")}};
  // Read before the send, to show afterwards that the chat list entry was not left announcing a
  // message that does not exist.
  const std::string subtitle = ann.store().chat(shared_chat_id).value().value().subtitle;
  auto sent = ann.core->send_local_files_with_options(shared_chat_id, files, "", std::nullopt,
                                                      VideoSendQuality::P1080);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), client_core::service::CoreError::Kind::database);
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(ann.count("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(ann.store().chat(shared_chat_id).value().value().subtitle, subtitle);
  // The copies are made before the rows and are not part of the database's transaction, so both
  // remain after the rollback.
  EXPECT_EQ(cached_names(ann).size(), 2u);
}

// Checks that fail before any row is written. Unlike the failures after that point, these leave
// nothing to resend.
TEST_F(FileSending, RefusalsWriteNoRow) {
  auto ann = make_device("ann", 11);
  const fs::path first = picked("first.txt", "one");
  const fs::path missing = velmora::testing::test_folder() / "picked" / "missing.txt";
  const fs::path folder = velmora::testing::test_folder() / "picked" / "folder";
  fs::create_directories(folder);
  struct Case {
    std::vector<LocalFile> files;
    std::string error;
  };
  // In the second case the missing file stands between two good ones. Files are taken in order, so
  // the first is copied, the second stops the send and the third is never copied.
  const std::vector<Case> cases{
      {{}, "choose at least one file"},
      {{{first}, {missing}, {picked("third.txt", "three")}},
       "file was not found: " + missing.string()},
      {{{folder}}, "choose a regular file"},
  };
  for (const Case &c : cases) {
    auto sent = ann.core->send_local_files_with_options(shared_chat_id, c.files, "x", std::nullopt,
                                                        VideoSendQuality::P1080);
    ASSERT_FALSE(sent);
    // The whole text is compared, including the path of the missing file, so the user can tell
    // which pick was wrong.
    EXPECT_EQ(sent.error().to_string(), c.error);
  }
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(ann.count("SELECT count(*) FROM attachments"), 0);
  // The file checked before the missing one stays in the cache for a later send.
  ASSERT_EQ(cached_names(ann).size(), 1u);
  // The name has a prefix before the dash, so only its end is compared.
  EXPECT_TRUE(cached_names(ann)[0].ends_with("-first.txt"));
  EXPECT_EQ(requests_to("/messages"), 0u);

  // Ann's device was made with 11. A call on behalf of 99 is refused although the chat and the
  // file are fine, so a send begun under one account cannot end up in another.
  auto other = ann.core->send_local_animation_with_caption(99, shared_chat_id, first, "",
                                                           std::nullopt, false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "Account changed");
  EXPECT_EQ(ann.count("SELECT count(*) FROM messages"), 0);
}

// Covers the size limit, links and names of picked files. The large files are sparse, so they
// reach 2 GB in size without that much data being written.
TEST_F(FileSending, TheChecksReadOnlyMetadata) {
  const fs::path folder = velmora::testing::test_folder() / "sparse";
  fs::create_directories(folder);
  // ftruncate sets the length and leaves a hole. EXPECT is used because ASSERT returns without a
  // value and cannot stand in a lambda that returns a path.
  const auto sparse = [&](const std::string &name, off_t size) {
    const fs::path path = folder / name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  };
  // The limit is inclusive: 2^31 = 2,147,483,648 bytes pass and one byte more is refused.
  const fs::path limit = sparse("limit.bin", 2'147'483'648);
  const fs::path over = sparse("over.bin", 2'147'483'649);
  const fs::path link = folder / "link.bin";
  fs::create_symlink(limit, link);
  auto accepted = fsend::check_local_file(limit);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->size_bytes, 2'147'483'648u);
  EXPECT_EQ(accepted->file_name, "limit.bin");
  EXPECT_EQ(fsend::check_local_file(over).error(), "one file cannot be larger than 2 GB");
  // A link is followed to its target, so it counts as a regular file, yet the message shows the
  // name the user picked and not the target's.
  EXPECT_EQ(fsend::check_local_file(link).value().file_name, "link.bin");
  // The byte 0xff never occurs in valid UTF-8. The escape ends at the dot; a hex digit directly
  // after it would be read as part of the same number.
  const fs::path bad_name = write_file(folder / std::string("bad\xff.txt"), "x");
  EXPECT_EQ(fsend::check_local_file(bad_name).error(), "file name is not valid UTF-8");
}

// The text that stands in for a missing caption. One file is shown by kind and name, several by a
// count, and a mixture falls back to plain files.
TEST_F(FileSending, BodiesOfMessagesWithoutCaption) {
  // Builds attachments from name and type pairs; the path is empty and the size is 1 because the
  // expected texts depend on the names, types and count.
  const auto pending = [](std::vector<std::pair<std::string, std::string>> files) {
    std::vector<fsend::PendingLocalAttachment> out;
    for (auto &[name, mime] : files)
      out.push_back({name, mime, {}, 1, false});
    return fsend::attachment_message_body(out);
  };
  EXPECT_EQ(pending({{"a.png", "image/png"}}), "[Photo] a.png");
  EXPECT_EQ(pending({{"a.mp4", "video/mp4"}}), "[Video] a.mp4");
  EXPECT_EQ(pending({{"a.mp3", "audio/mpeg"}}), "[Audio] a.mp3");
  EXPECT_EQ(pending({{"a.bin", "application/octet-stream"}}), "[File] a.bin");
  // The type must start with the kind and a slash: "image" alone is not a photo.
  EXPECT_EQ(pending({{"a", "image"}}), "[File] a");
  EXPECT_EQ(pending({{"a.jpg", "image/jpeg"}, {"b.png", "image/png"}}), "[Photos] 2 images");
  EXPECT_EQ(pending({{"a.mp4", "video/mp4"}, {"b.mov", "video/quicktime"}}), "[Videos] 2 videos");
  // Two images and one video share no kind, so the general "[Files]" text is used with the full
  // count of 3.
  EXPECT_EQ(pending({{"a.jpg", "image/jpeg"}, {"b.jpg", "image/jpeg"}, {"c.mp4", "video/mp4"}}),
            "[Files] 3 files");
  // The match is case-sensitive. "Image/jpeg" is not taken as an image, which makes this pair a
  // mixture even though both are JPEG files.
  EXPECT_EQ(pending({{"a.jpg", "Image/jpeg"}, {"b.jpg", "image/jpeg"}}), "[Files] 2 files");
}

// With no remote chat and no session, a send ends at sent_local after the rows and the cached
// copy. This is success, not a failure waiting for a resend.
TEST_F(FileSending, ALocalChatStoresTheRowsAndSendsNothingWhileSignedOut) {
  auto ann = make_device("ann", 11);
  ASSERT_TRUE(ann.store().clear_auth_session());
  // Clearing remote_id turns the shared chat into a local one. The second chat exists to own
  // message 5, so that the sends below can reply to a message from elsewhere.
  ASSERT_TRUE(ann.store().connection().execute_batch(
      "UPDATE chats SET remote_id = NULL; INSERT INTO chats (id, title, kind, updated_at) "
      "VALUES (2, 'other', 'group', 1); INSERT INTO messages (id, chat_id, author_name, body, "
      "sent_at, direction, status) VALUES (5, 2, 'x', 'elsewhere', 1, 'incoming', 'synced')"));
  const fs::path png = picked("p.png", "png bytes");
  // Taken after the device is set up, so that the comparison at the end covers the sends alone.
  const size_t requests = api.request_count();
  struct Case {
    MessageKind kind;
    std::string body;
  };
  // Only an ordinary message gets a generated text. A voice message, video note or animation
  // without a caption keeps an empty body.
  const std::vector<Case> cases{
      {MessageKind::message, "[Photo] p.png"},
      {MessageKind::voice, ""},
      {MessageKind::video_note, ""},
      {MessageKind::animation, ""},
  };
  const std::vector<LocalFile> files{{png, false}};
  for (const Case &c : cases) {
    // A caption of blanks and a tab counts as no caption. Message 5 is named as the one replied
    // to.
    auto sent = ann.core->send_local_files_typed(
        shared_chat_id, files, " \t ", 5, VideoSendQuality::NoVariants, c.kind, std::nullopt);
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(sent->status, MessageStatus::sent_local);
    EXPECT_EQ(sent->kind, c.kind);
    EXPECT_EQ(sent->body, c.body);
    EXPECT_EQ(sent->document.has_value(), c.kind == MessageKind::message);
    // The reply's id is kept as given, but no quoted text is filled in, so nothing from chat 2
    // shows up in chat 1.
    EXPECT_EQ(sent->reply_to_message_id, 5);
    EXPECT_EQ(sent->reply_to_body, std::nullopt); // a message of another chat
    EXPECT_EQ(sent->author_name, "You");
    ASSERT_EQ(sent->attachments.size(), 1u);
    EXPECT_EQ(sent->attachments[0].upload_status, "pending");
  }
  const auto stored = ann.store().connection().query_one<std::string>(
      "SELECT body FROM messages WHERE message_type = 'message' AND chat_id = 1");
  ASSERT_TRUE(stored) << stored.error().message();
  // The returned message has the readable text, while the column holds the encoded form made by
  // message_body. Reading the column directly is the way to see the difference.
  EXPECT_EQ(*stored, client_core::formatting::message_body("[Photo] p.png").value());
  // Four sends of one file made one cached copy.
  EXPECT_EQ(cached_names(ann).size(), 1u);
  EXPECT_EQ(api.request_count(), requests);
}

// Three sends of one clip: with a variant, without one, and with an encoder that fails. The third
// is then resent once the encoder works again.
TEST_F(FileSending, VideosGetAStreamingVariantOnlyWhenAskedAndAFailedVariantFailsTheSend) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  velmora::testing::fake_api::MediaVariantStore variants{api};
  std::vector<VideoSendQuality> asked;
  std::vector<fs::path> workspaces;
  bool fail = false;
  // Stands in for the real encoder. It notes what it was asked for, writes a small playlist with
  // one segment into the workspace it was given, and reports 720p whatever quality was requested.
  fsend::set_video_variant_encoder(
      [&](const fs::path &source, VideoSendQuality quality, const fs::path &workspace)
          -> std::expected<client_core::service::hls_variants::EncodedVariant, std::string> {
        asked.push_back(quality);
        workspaces.push_back(workspace);
        EXPECT_TRUE(fs::is_regular_file(source));
        // Returns before any file is written, so a failed encoding has nothing to upload.
        if (fail) return std::unexpected(std::string("the encoder broke"));
        write_file(workspace / "playlist.m3u8", "#EXTM3U\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n");
        write_file(workspace / "seg0.ts", "segment bytes");
        return client_core::service::hls_variants::EncodedVariant{"720p", workspace};
      });
  const fs::path clip = picked("clip.mp4", random_bytes(1'500'000, 9));
  for (VideoSendQuality quality : {VideoSendQuality::P1080, VideoSendQuality::NoVariants}) {
    asked.clear();
    // The server's count grows over the whole test, so the check uses the difference made by this
    // send.
    const size_t before = variants.upload_count();
    const std::vector<LocalFile> clips{{clip, false}};
    auto sent =
        ann.core->send_local_files_with_options(shared_chat_id, clips, "", std::nullopt, quality);
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(sent->status, MessageStatus::synced);
    // The expected number of encoder calls and of variant uploads: 0 for NoVariants, otherwise 1.
    const size_t made = quality == VideoSendQuality::NoVariants ? 0u : 1u;
    EXPECT_EQ(asked.size(), made);
    EXPECT_EQ(variants.upload_count() - before, made);
    const auto &attachment = sent->attachments.at(0);
    EXPECT_EQ(attachment.upload_status, "complete");
    if (made) {
      EXPECT_EQ(variants.variants(*attachment.storage_key).at(0).variant, "720p");
    }
    // The cached copy holds the whole video: it plays and is complete.
    const auto cached = ann.store().connection().query_one<int64_t>(
        "SELECT cached_bytes * 100 + ready_to_play * 10 + fully_cached FROM video_metadata "
        "WHERE attachment_id = ?1",
        attachment.id);
    ASSERT_TRUE(cached) << cached.error().message();
    EXPECT_EQ(*cached, 1'500'000 * 100 + 11);
  }

  // The variant is made after the file is complete on the server; its failure fails the send,
  // and the resend sends no chunk again, only the variant.
  fail = true;
  const size_t uploads = variants.upload_count();
  const std::vector<LocalFile> clips{{clip, false}};
  auto failed = ann.core->send_local_files_with_options(shared_chat_id, clips, "", std::nullopt,
                                                        VideoSendQuality::P1440);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "the encoder broke");
  EXPECT_EQ(asked.back(), VideoSendQuality::P1440);
  // The encoder's workspace is removed on failure as well, or broken encodings would pile up on
  // disk.
  EXPECT_FALSE(fs::exists(workspaces.back()));
  EXPECT_EQ(variants.upload_count(), uploads);
  auto rows = ann.store().latest_messages_from(shared_chat_id, 1, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, MessageStatus::failed);
  const auto &row = rows[0].attachments.at(0);
  ASSERT_TRUE(row.storage_key);
  // The file itself is complete on the server although the message failed, so the resend has only
  // the variant and the post left to do.
  EXPECT_TRUE(files.file(*row.storage_key).value().completed);
  // The list also holds the chunks of the two earlier sends, so its length is compared rather than
  // its content.
  const size_t chunks = files.uploaded_indices().size();
  fail = false;
  auto resent = ann.core->resend_file_message(rows[0].id, VideoSendQuality::P1440);
  ASSERT_TRUE(resent) << resent.error().to_string();
  EXPECT_EQ(resent->status, MessageStatus::synced);
  EXPECT_EQ(resent->attachments.at(0).storage_key, row.storage_key);
  EXPECT_EQ(files.uploaded_indices().size(), chunks);
  EXPECT_EQ(variants.variants(*row.storage_key).size(), 1u);
  // The encoder refers to local variables of this test, so it has to be taken out before they go
  // out of scope.
  fsend::set_video_variant_encoder({});
}

// ---- the cache copy and the upload package ----------------------------------------------------

TEST(MediaCache, CopiesOnceAndUsesFilesInTheCacheInPlace) {
  // The cache is the folder "files" beside the database, so each account's database has its own.
  const fs::path database = velmora::testing::test_folder() / "acct" / "messenger.sqlite3";
  fs::create_directories(database.parent_path() / "files");
  // The folder is opened to everyone first. The copy must narrow an existing folder to 0700, not
  // just create a new one with the right mode.
  fs::permissions(database.parent_path() / "files", fs::perms::all);
  const fs::path source = write_file(velmora::testing::test_folder() / "Report 2024.pdf", "pdf");
  auto copy = cache::copy_file_to_cache(database, source, "Report 2024.pdf");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ((fs::status(database.parent_path() / "files").permissions() & fs::perms::all),
            fs::perms::owner_all);
  const std::string name = copy->filename().string();
  // A prefix of 16 characters, a dash and the cleaned name, whose space became an underscore: 16 +
  // 1 + 15 = 32.
  EXPECT_EQ(name.size(), 16 + 1 + std::string("Report_2024.pdf").size());
  EXPECT_TRUE(name.ends_with("-Report_2024.pdf"));
  EXPECT_EQ(read_all(*copy), "pdf");
  // The prefix depends on the content, so the same file under the same name leads to the existing
  // copy.
  EXPECT_EQ(cache::copy_file_to_cache(database, source, "Report 2024.pdf").value(), *copy);
  // A file that is already in the cache is not copied onto itself. Its own path comes back in
  // canonical form, and the name passed in has no effect.
  EXPECT_EQ(cache::copy_file_to_cache(database, *copy, "anything").value(), fs::canonical(*copy));
  // Another content under the same name is a new copy.
  write_file(source, "pdf, revised");
  EXPECT_NE(cache::copy_file_to_cache(database, source, "Report 2024.pdf").value(), *copy);
  // Only the first 21 characters are compared, which leaves the rest of the message free to vary.
  EXPECT_EQ(cache::copy_file_to_cache(database, "/no/such/file", "x").error().substr(0, 21),
            "could not inspect fil");
  // An empty file is hashed like any other and does not count as an error; the result is written
  // as lowercase hex.
  EXPECT_EQ(cache::hash_file(write_file(velmora::testing::test_folder() / "empty", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Pins the exact chunk layout. The upload tests above use its numbers: a sealed chunk is at most 1
// MiB, of which 60 bytes are not content.
TEST(UploadPackage, ChunksSizesAndCompression) {
  const std::string key = random_key();
  const fs::path folder = velmora::testing::test_folder() / "package";
  struct Case {
    std::string name;
    std::string mime;
    std::string content;
    std::string compression;
    // Left empty when the sealed sizes depend on how well the compressor does; then only an upper
    // bound on the compressed size is checked.
    std::vector<int64_t> chunk_sizes;
  };
  std::string text;
  while (text.size() < 100'000)
    text += "all work and no play ";
  // The edges: no content still gives one chunk of 60 bytes; 1,048,516 + 60 fills exactly
  // 1,048,576; one byte more opens a second chunk of 1 + 60 = 61. Noise with a text type is a
  // candidate for compression but gains nothing, so it stays uncompressed at 5000 + 60 = 5060.
  const std::vector<Case> cases{
      {"empty.txt", "text/plain", "", "none", {60}},
      {"piece.bin", "application/octet-stream", random_bytes(1'048'516, 1), "none", {1'048'576}},
      {"over.bin", "application/octet-stream", random_bytes(1'048'517, 2), "none", {1'048'576, 61}},
      {"noise.txt", "text/plain", random_bytes(5000, 3), "none", {5060}},
      {"play.txt", " Text/Plain ", text, "zstd", {}},
  };
  for (const Case &c : cases) {
    const fs::path source = write_file(folder / "src" / c.name, c.content);
    // Each case has its own workspace, so the package found again below is the one just made and
    // not that of another case.
    const fs::path workspace = folder / ("ws-" + c.name);
    fs::create_directories(workspace);
    const std::string sha = cache::hash_file(source).value();
    auto made = package::prepare_upload_package(source, c.mime, sha, workspace, key);
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    EXPECT_EQ(made->compression, c.compression) << c.name;
    EXPECT_EQ(made->original_size_bytes, static_cast<int64_t>(c.content.size()));
    if (!c.chunk_sizes.empty()) {
      std::vector<int64_t> sizes;
      for (const auto &chunk : made->chunks)
        sizes.push_back(chunk.size_bytes);
      EXPECT_EQ(sizes, c.chunk_sizes) << c.name;
      EXPECT_EQ(made->compressed_size_bytes, made->original_size_bytes);
    } else {
      // Just over 100,000 bytes of one repeated phrase have to shrink to under 2000.
      EXPECT_LT(made->compressed_size_bytes, 2000);
    }
    // The compressed file is an intermediate step; once its content is sealed into chunks it must
    // not stay behind in readable form.
    EXPECT_FALSE(fs::exists(workspace / "encoded.zst")) << c.name;
    // Recorded, it is found again under the same key only.
    EXPECT_TRUE(package::kept_upload_package(workspace, made->original_size_bytes, sha, key));
    const std::string other = random_key();
    // A package under another key, or for a file of another size, is treated as absent, so the
    // caller seals the file afresh. This is what makes the resend after a key change start at
    // chunk 0.
    EXPECT_FALSE(package::kept_upload_package(workspace, made->original_size_bytes, sha, other));
    EXPECT_FALSE(package::kept_upload_package(workspace, made->original_size_bytes + 1, sha, key));
  }
}

TEST(UploadPackage, WhichTypesAreCompressed) {
  // The type decides first, after trimming and lowercasing, and the extension only when the type
  // is empty or the general octet-stream one. So video/mp4 named a.txt is not compressed, while
  // octet-stream named build.LOG is.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {" Text/Plain ", "a.bin", true},
      {"image/svg+xml", "a.svg", false},
      {"application/vnd.api+json", "a.bin", true},
      {"application/octet-stream", "build.LOG", true},
      {"video/mp4", "a.txt", false},
      {"application/json", "a", true},
      {"application/pdf", "a.pdf", false},
      {"", "a.csv", true},
      {"", "a", false},
  };
  for (const auto &[mime, name, compressed] : cases)
    EXPECT_EQ(package::should_compress(mime, name), compressed) << mime << " " << name;
}

// The device storage cleanup over what the sending code cached: clearing the images removes the
// sent image's copy only, and the measure after it still counts the voice message and the GIF.
TEST_F(FileSending, ClearingSentImagesKeepsTheVoiceMessageAndTheGif) {
  namespace ds = client_core::storage::device_storage;
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // The three files have different sizes, 3000, 2000 and 1000 bytes, so a file counted in the
  // wrong category shows up at once in the sums.
  const std::vector<LocalFile> image{{picked("beach.png", random_bytes(3000, 1)), false}};
  auto photo = ann.core->send_local_files_with_options(shared_chat_id, image, "", std::nullopt,
                                                       VideoSendQuality::P1080);
  ASSERT_TRUE(photo) << photo.error().to_string();
  const std::vector<LocalFile> voice{{picked("note.ogg", random_bytes(2000, 2)), false}};
  auto note =
      ann.core->send_local_files_typed(shared_chat_id, voice, "", std::nullopt,
                                       VideoSendQuality::P1080, MessageKind::voice, std::nullopt);
  ASSERT_TRUE(note) << note.error().to_string();
  // The file is an MP4, but it is sent as an animation and must be counted by the kind of the
  // message.
  const std::vector<LocalFile> clip{{picked("cat.mp4", random_bytes(1000, 3)), false}};
  auto gif = ann.core->send_local_files_typed(shared_chat_id, clip, "", std::nullopt,
                                              VideoSendQuality::P1080, MessageKind::animation,
                                              std::nullopt);
  ASSERT_TRUE(gif) << gif.error().to_string();
  // Both syncs run before the measuring, so the kinds and paths must still be right on rows that
  // the server's copy has passed through.
  auto synced = ann.core->sync_remote_chat_messages(shared_chat, std::nullopt);
  ASSERT_TRUE(synced) << synced.error().to_string();
  auto thorough = ann.core->sync_remote_state_from(true);
  EXPECT_TRUE(thorough) << thorough.error().to_string();

  auto store = client_core::storage::SqliteStore::open(ann.path);
  ASSERT_TRUE(store);
  auto before = store->device_storage_usage();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->category_bytes[ds::image], 3000u);
  EXPECT_EQ(before->category_bytes[ds::voice], 2000u);
  EXPECT_EQ(before->category_bytes[ds::animation], 1000u);
  // The first flag selects the images and the other five stay off; the 3000 bytes freed are
  // exactly the photo.
  auto cleared = store->clean_device_cache(ds::Selection{true, false, false, false, false, false});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->freed_bytes, 3000u);
  EXPECT_EQ(cleared->skipped_files, 0u);
  EXPECT_EQ(cleared->category_bytes[ds::image], 0u);
  EXPECT_EQ(cleared->category_bytes[ds::voice], 2000u);
  EXPECT_EQ(cleared->category_bytes[ds::animation], 1000u);
  // The numbers alone could come from the database, so the files on disk are checked too.
  EXPECT_FALSE(fs::exists(photo->attachments.at(0).local_path));
  EXPECT_TRUE(fs::exists(note->attachments.at(0).local_path));
  EXPECT_TRUE(fs::exists(gif->attachments.at(0).local_path));
}

// A voice note's duration and transcription status, then its transcript: the sender's published
// note tells the server first (the transcript sealed for the chat), and the other member's device
// reads the transcript back; another's note or a blank transcript changes only what it should.
TEST_F(FileSending, VoiceMetadataAndTranscriptGoToTheServerForTheSendersOwnNote) {
  velmora::testing::fake_api::MessageExtrasDesk extras(api);
  auto ann = make_device("ann", 11);
  auto bob = make_device("bob", 22);
  add_chat("group", {&ann, &bob});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  const std::vector<LocalFile> voice{{picked("note.ogg", random_bytes(2000, 4)), false}};
  auto note =
      ann.core->send_local_files_typed(shared_chat_id, voice, "", std::nullopt,
                                       VideoSendQuality::P1080, MessageKind::voice, std::nullopt);
  ASSERT_TRUE(note) << note.error().to_string();

  // "done" is not a known status. It is stored as "pending", and the same replaced value goes to
  // the server, so both sides agree.
  auto saved = ann.core->save_voice_metadata(note->id, 2500, "done");
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->voice_transcription_status, "pending") << "an unknown status is pending";
  EXPECT_EQ(saved->voice_duration_ms, 2500);
  auto updates = extras.transcriptions();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(updates[0])["status"], "pending");

  // A transcript of nothing but white space is refused before the server is told; the count of
  // updates below goes from 1 to 2 through the next call alone.
  EXPECT_EQ(ann.core->save_voice_transcription(note->id, "  \n ", "en", 2500).error().to_string(),
            "voice transcript is empty");
  auto transcribed =
      ann.core->save_voice_transcription(note->id, "  See you at eight.  ", "en", 2500);
  ASSERT_TRUE(transcribed) << transcribed.error().to_string();
  // The blanks around the transcript are trimmed before it is stored, and saving it moves the
  // status to "completed" without a separate call.
  EXPECT_EQ(transcribed->voice_transcript, "See you at eight.");
  EXPECT_EQ(transcribed->voice_transcription_status, "completed");
  updates = extras.transcriptions();
  ASSERT_EQ(updates.size(), 2u);
  const auto sealed = nlohmann::json::parse(updates[1]);
  EXPECT_EQ(sealed["status"], "completed");
  EXPECT_EQ(sealed["language"], "en");
  EXPECT_TRUE(sealed["encrypted_payload"].get<std::string>().starts_with("sender-key:"))
      << "the server sees only the sealed transcript";

  // A status again clears the transcript; then the transcript once more, served with the note.
  auto again = ann.core->save_voice_metadata(note->id, 2500, "processing");
  ASSERT_TRUE(again);
  // A new status means the note is being transcribed again, so the old text must not stay beside
  // it.
  EXPECT_FALSE(again->voice_transcript);
  ASSERT_TRUE(ann.core->save_voice_transcription(note->id, "See you at eight.", "en", 2500));
  // The fake server keeps updates apart from the message history. The last one is copied over by
  // hand, so that Bob's import gets it with the note.
  log.set_voice_transcription(*note->server_message_id, extras.transcriptions().back());
  auto chat = bob.store().chat(shared_chat_id).value().value();
  ASSERT_TRUE(
      bob.core->import_remote_chat_history_latest(bob.token, chat, shared_chat, 22, std::nullopt));
  const auto got = bob.store().latest_messages_from(shared_chat_id, 10, std::nullopt).value();
  ASSERT_EQ(got.size(), 1u);
  // The server handed out only the sealed payload, so readable text here means Bob's device opened
  // it with the chat key.
  EXPECT_EQ(got[0].voice_transcript, "See you at eight.");
  EXPECT_EQ(got[0].voice_duration_ms, 2500);

  // Bob's copy is not his own: its status stays on his device, and a text message has none.
  const std::size_t before = extras.transcriptions().size();
  // The same call as Ann's, on a note Bob received: it succeeds and changes his row, but the count
  // of updates on the server stays the same.
  auto local = bob.core->save_voice_metadata(got[0].id, 2500, "failed");
  ASSERT_TRUE(local) << local.error().to_string();
  EXPECT_EQ(local->voice_transcription_status, "failed");
  EXPECT_EQ(extras.transcriptions().size(), before);
  auto text = ann.core->send_local_text_reply_with_forward(shared_chat_id, "plain", std::nullopt,
                                                           std::nullopt);
  ASSERT_TRUE(text);
  // Two refusals with different texts: a message that exists but is no voice message, and an id
  // that is not in the database.
  EXPECT_EQ(ann.core->save_voice_metadata(text->id, 1, "failed").error().to_string(),
            "voice metadata can only be saved for a voice message");
  EXPECT_EQ(ann.core->save_voice_metadata(9999, 1, "failed").error().to_string(),
            "message is not available");
}

} // namespace

namespace video_and_voice_metadata {

// What is recorded of a video's local file: a threshold of 1 MiB in the user's folder, the whole
// file in the streaming cache; a size of 0 always plays and is never complete; an unreadable
// file counts as nothing cached; an image writes nothing.
TEST_F(FileSending, TheCachedShareOfAVideoFollowsItsFolderAndSize) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  // The file is no video. It is sent to get a real attachment row, whose id the metadata rows
  // below can refer to.
  const std::vector<LocalFile> clip{{picked("seed.bin", "seed"), false}};
  auto sent = ann.core->send_local_files_with_options(shared_chat_id, clip, "", std::nullopt,
                                                      VideoSendQuality::NoVariants);
  ASSERT_TRUE(sent) << sent.error().to_string();
  // Reads the one metadata row of that attachment. It yields no value when the row is missing,
  // which the image case at the end depends on.
  const auto row = [&]() {
    return ann.store().connection().query_one<int64_t>(
        "SELECT cached_bytes * 100 + ready_to_play * 10 + fully_cached FROM video_metadata "
        "WHERE attachment_id = ?1",
        sent->attachments.at(0).id);
  };
  // 2 MiB lies above the 1 MiB threshold but far below the 10 MiB size used in the cases, so a
  // video can be ready to play without being complete.
  const std::string two_mib(2 * 1024 * 1024, 'v');
  const fs::path own = picked("holiday.mp4", two_mib);
  const fs::path streamed =
      write_file(velmora::testing::test_folder() / "media-stream" / "holiday.mp4", two_mib);
  struct Case {
    const char *what;
    const char *mime;
    int64_t size;
    fs::path path;
    int64_t expected; // cached * 100 + ready * 10 + complete
  };
  // The same bytes in two folders differ only in the ready digit: 209,715,210 for the user's
  // folder, 209,715,200 for the streaming cache. A file longer than its stated size of 1000 is cut
  // to that size, so it is complete: 100,000 + 11.
  const std::vector<Case> cases{
      {"own folder", "video/mp4", 10 * 1024 * 1024, own, 2 * 1024 * 1024 * 100LL + 10},
      {"streaming cache", "video/mp4", 10 * 1024 * 1024, streamed, 2 * 1024 * 1024 * 100LL},
      {"unknown size", "video/mp4", 0, own, 2 * 1024 * 1024 * 100LL + 10},
      {"longer than its size", "video/mp4", 1000, own, 1000 * 100 + 11},
      {"unreadable", "video/mp4", 10 * 1024 * 1024, own.parent_path() / "gone.mp4", 0},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case, so a changed type or size does not carry over. The id stays the
    // same, so each call must overwrite the row left by the case before.
    auto attachment = sent->attachments.at(0);
    attachment.mime_type = c.mime;
    attachment.size_bytes = c.size;
    ASSERT_TRUE(ann.core->update_video_metadata(attachment, c.path)) << c.what;
    EXPECT_EQ(row().value(), c.expected) << c.what;
  }
  // Without this the row of the last video case would still be there, and the check could not tell
  // an image that writes nothing from one that does.
  ASSERT_TRUE(ann.store().connection().execute("DELETE FROM video_metadata"));
  auto image = sent->attachments.at(0);
  image.mime_type = "image/png";
  ASSERT_TRUE(ann.core->update_video_metadata(image, own));
  EXPECT_FALSE(row()) << "an image writes nothing";
}

// A status of one's own published note that cannot reach the server, for want of a token or
// because the server fails, is still kept on this device and the failure returned; a transcript
// that the server refuses is not stored.
TEST_F(FileSending, AVoiceStatusIsKeptLocallyWhenTheServerCannotBeToldButATranscriptIsNot) {
  auto ann = make_device("ann", 11);
  add_chat("group", {&ann});
  ASSERT_TRUE(ann.store().ensure_chat_key(shared_chat_id));
  const std::vector<LocalFile> voice{{picked("note.ogg", random_bytes(2000, 6)), false}};
  auto note =
      ann.core->send_local_files_typed(shared_chat_id, voice, "", std::nullopt,
                                       VideoSendQuality::P1080, MessageKind::voice, std::nullopt);
  ASSERT_TRUE(note) << note.error().to_string();
  // The route below is built from the server's id, and a note without one would count as
  // unpublished.
  ASSERT_TRUE(note->server_message_id);
  // Reads the row again from the database at each call, because after a failed save there is no
  // returned message to look at.
  const auto stored = [&]() { return ann.store().message(note->id).value().value(); };

  // Replaces the answer for this one note, so the send above went through normally and each later
  // update is refused with 503.
  api.route("POST", "/messenger/messages/" + *note->server_message_id + "/voice-transcription",
            velmora::testing::fake_api::Reply::json(503, R"({"error":"transcripts are resting"})"));
  auto failed = ann.core->save_voice_metadata(note->id, 1200, "processing");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("transcripts are resting"), std::string::npos)
      << failed.error().to_string();
  // The call returned an error, yet the status and the duration are in the row: this save has to
  // write locally whether or not the server can be told.
  EXPECT_EQ(stored().voice_transcription_status, "processing");
  EXPECT_EQ(stored().voice_duration_ms, 1200);

  auto refused = ann.core->save_voice_transcription(note->id, "  hi  ", "en", 1200);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(stored().voice_transcript) << "a transcript the server refused is not stored";
  // The refused transcript leaves the earlier status as it was. A row marked "completed" without a
  // transcript would mislead the reader.
  EXPECT_EQ(stored().voice_transcription_status, "processing");

  ASSERT_TRUE(ann.store().clear_auth_session());
  // The duration changes from 1200 to 1300 and the status from "processing" to "failed", so the
  // checks below cannot pass on values left over from the first save.
  auto signed_out = ann.core->save_voice_metadata(note->id, 1300, "failed");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(stored().voice_transcription_status, "failed") << "stored before the token error";
  EXPECT_EQ(stored().voice_duration_ms, 1300);
}

} // namespace video_and_voice_metadata
