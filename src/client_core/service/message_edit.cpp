// Editing a stored message: its text and, when asked, its whole attachment set.
//
// A message the server never got is edited in the store only. For a sent message the server is
// asked first, and nothing of the message changes on this device (body, attachment rows, cached
// files) until it has accepted the edit; then body and attachments are written in one
// transaction and only after that are the cached files of removed attachments deleted. New
// copies wait in a staging folder of the cache until then (see `StagedCopies`).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/file_sending.hpp"
#include "client_core/service/local_files.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/remote_attachments.hpp"
#include "client_core/service/sending.hpp"
#include "client_core/storage/open_steps.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kind_not_editable =
    "Published polls and video messages cannot be edited";
inline constexpr std::string_view not_own_message = "only your messages can be edited";
inline constexpr std::string_view editing_disabled = "message editing is disabled in this chat";

// The body to store: a document stays a document of the same mode, font and size; plain text
// stays plain.
CoreResult<std::string> edited_body(const models::Message &message, std::string_view text) {
  if (!message.document) return std::string(text);
  auto parsed = formatting::Document::parse(text, message.document->mode);
  if (!parsed) return std::unexpected(CoreError::invalid(std::move(parsed.error())));
  parsed->font = message.document->font;
  parsed->font_size = message.document->font_size;
  return parsed->encode();
}

bool kind_editable(models::MessageKind kind) {
  using models::MessageKind;
  return kind != MessageKind::animation && kind != MessageKind::poll &&
         kind != MessageKind::video_note;
}

// Another member's message, and any message where editing is off, only for those who manage
// the chat.
CoreResult<void> ensure_may_edit(const models::Message &message, const models::Chat &chat) {
  const bool manages = sending::can_manage_chat(chat.role);
  if (!message.outgoing && !manages)
    return std::unexpected(CoreError::invalid(std::string(not_own_message)));
  if (!chat.allow_message_editing && !manages)
    return std::unexpected(CoreError::invalid(std::string(editing_disabled)));
  return {};
}

// The new copies of one edit, in a staging folder of the cache until the edit is saved: a process
// that dies first leaves them where the next start removes them, and a failed edit removes them
// itself. Each moves to the cache root, under the name its row gives, just before the rows are
// written.
class StagedCopies {
public:
  explicit StagedCopies(fs::path folder) : folder_(std::move(folder)) {}
  StagedCopies(const StagedCopies &) = delete;
  StagedCopies &operator=(const StagedCopies &) = delete;
  ~StagedCopies() {
    std::error_code ignored;
    if (!kept_)
      for (const fs::path &moved : moved_)
        fs::remove(moved, ignored);
    fs::remove_all(folder_, ignored);
  }

  const fs::path &folder() const { return folder_; }
  // Moves the copies staged here into the cache root and points their rows there.
  CoreResult<void> move_to_cache(std::vector<models::NewAttachment> &rows) {
    const fs::path root = folder_.parent_path().parent_path();
    for (models::NewAttachment &row : rows) {
      const fs::path staged(row.local_path);
      if (staged.parent_path() != folder_) continue;
      const fs::path target = root / staged.filename();
      std::error_code error;
      fs::rename(staged, target, error);
      if (error) return std::unexpected(CoreError::file("could not copy file: " + error.message()));
      moved_.push_back(target);
      row.local_path.clear();
      common::utf8::append_valid(row.local_path, target.native());
    }
    return {};
  }
  // The rows naming the moved copies are written.
  void keep() { kept_ = true; }

private:
  fs::path folder_;
  std::vector<fs::path> moved_;
  bool kept_ = false;
};

// The new set as rows to write: each file checked and copied into the cache like a file of a new
// message. A file given with the path of a current attachment is that attachment kept: it keeps
// its spoiler flag and its name (the cached copy's own name carries the cache's prefix).
CoreResult<std::vector<models::NewAttachment>>
stage_edited_attachments(ClientCore &core, const models::Message &message,
                         const std::vector<fs::path> &paths, const StagedCopies &staging) {
  std::vector<models::NewAttachment> rows;
  rows.reserve(paths.size());
  for (const fs::path &path : paths) {
    auto checked = file_sending::check_local_file(path);
    if (!checked) return std::unexpected(CoreError::file(std::move(checked.error())));
    const auto kept = std::ranges::find_if(message.attachments, [&](const auto &current) {
      return path == fs::path(current.local_path);
    });
    const bool is_kept = kept != message.attachments.end();
    auto cached = media_cache::copy_file_to_cache(core.store().path(), path, checked->file_name,
                                                  staging.folder());
    if (!cached) return std::unexpected(CoreError::file(std::move(cached.error())));
    models::NewAttachment row;
    row.message_id = message.id;
    row.mime_type = local_files::mime_from_path(path.native());
    row.file_name = is_kept ? kept->file_name : std::move(checked->file_name);
    common::utf8::append_valid(row.local_path, cached->native());
    row.size_bytes = static_cast<int64_t>(checked->size_bytes);
    row.spoiler = std::ranges::any_of(message.attachments, [&](const auto &current) {
      return current.spoiler && path == fs::path(current.local_path);
    });
    rows.push_back(std::move(row));
  }
  return rows;
}

// Uploads the new set from records that are not stored yet (ids below zero keep their upload
// workspaces apart and match no row), fills the rows in with the results, and returns the list
// the server gets.
CoreResult<std::vector<protocol::message_records::AttachmentPayload>>
upload_edited_attachments(ClientCore &core, const models::Chat &chat,
                          std::vector<models::NewAttachment> &rows) {
  std::vector<models::Attachment> unstored;
  unstored.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    models::Attachment record;
    record.id = -1 - static_cast<int64_t>(i);
    record.message_id = rows[i].message_id;
    record.file_name = rows[i].file_name;
    record.mime_type = rows[i].mime_type;
    record.local_path = rows[i].local_path;
    record.size_bytes = rows[i].size_bytes;
    record.spoiler = rows[i].spoiler;
    unstored.push_back(std::move(record));
  }
  auto uploads = core.upload_attachments_for_remote(chat, unstored, VideoSendQuality::P1080);
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  for (std::size_t i = 0; i < rows.size() && i < uploads->size(); ++i) {
    const auto &uploaded = (*uploads)[i];
    rows[i].storage_key = uploaded.storage_key;
    rows[i].sha256 = uploaded.sha256;
    rows[i].compressed_size_bytes = uploaded.compressed_size_bytes;
    rows[i].encrypted_size_bytes = uploaded.encrypted_size_bytes;
    rows[i].compression = uploaded.compression;
    rows[i].upload_status = uploaded.upload_status;
    rows[i].upload_progress = uploaded.upload_progress;
  }
  auto key = core.chat_key_for_write(chat);
  if (!key) return std::unexpected(std::move(key.error()));
  auto payloads = remote_attachments::attachment_payloads(key->view(), *uploads);
  if (!payloads) return std::unexpected(CoreError::crypto(std::move(payloads.error())));
  return std::move(*payloads);
}

} // namespace

CoreResult<void> ClientCore::edit_message_with_attachments(
    int64_t message_id, std::string_view text,
    const std::optional<std::vector<std::filesystem::path>> &attachments) {
  const std::string_view trimmed = common::utf8::trim(text);
  if (trimmed.empty()) return std::unexpected(CoreError::empty_body());

  auto found = store_.message(message_id);
  if (!found) return std::unexpected(CoreError::database(std::move(found.error())));
  if (!*found) return std::unexpected(CoreError::chat_missing(0));
  const models::Message &message = **found;

  auto body = edited_body(message, trimmed);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!kind_editable(message.kind))
    return std::unexpected(CoreError::invalid(std::string(kind_not_editable)));
  auto chat = ensure_chat(message.chat_id);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto allowed = ensure_may_edit(message, *chat); !allowed) return allowed;

  std::optional<std::vector<models::NewAttachment>> new_set;
  std::optional<StagedCopies> staging;
  if (attachments) {
    if (auto recovered = recover_interrupted_writes(); !recovered) return recovered;
    auto folder = media_cache::edit_staging_folder(store_.path());
    if (!folder) return std::unexpected(CoreError::file(std::move(folder.error())));
    staging.emplace(std::move(*folder));
    auto staged = stage_edited_attachments(*this, message, *attachments, *staging);
    if (!staged) return std::unexpected(std::move(staged.error()));
    new_set = std::move(*staged);
  }
  const auto save = [&]() -> CoreResult<void> {
    std::optional<std::span<const models::NewAttachment>> rows;
    if (new_set) rows = std::span<const models::NewAttachment>(*new_set);
    if (staging && new_set)
      if (auto moved = staging->move_to_cache(*new_set); !moved) return moved;
    if (auto saved = store_.save_message_edit(message_id, *body, rows); !saved)
      return std::unexpected(CoreError::database(std::move(saved.error())));
    if (staging) staging->keep();
    return {};
  };

  if (!message.server_message_id) return save();

  auto token = auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  crypto::WipeOnExit wipe_token(*token);
  if (!chat->remote_id)
    return std::unexpected(CoreError::message(std::string(sending::local_only_chat)));
  auto key = chat_key_for_write(*chat);
  if (!key) return std::unexpected(std::move(key.error()));
  auto encrypted = chat_keys::encrypt_message_for_chat(chat->kind, key->view(), *body);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));

  std::optional<std::vector<protocol::message_records::AttachmentPayload>> payloads;
  if (new_set) {
    auto uploaded = upload_edited_attachments(*this, *chat, *new_set);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    payloads = std::move(*uploaded);
  }

  auto edited =
      endpoint_.edit_message(*token, *message.server_message_id, "", *encrypted, payloads);
  if (!edited) return std::unexpected(CoreError::message(std::move(edited.error())));
  common::step_hook::reached("edit accepted by server");
  return save();
}

} // namespace client_core::service
