// One server message into one local row, the deletions and late decryption that go with it.
#include "client_core/service/message_import.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "common/json.hpp"

#include "client_core/crypto.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/chat_keys.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_playback.hpp"
#include "client_core/service/remote_attachments.hpp"
#include "common/clock.hpp"
#include "common/confined_fs.hpp"
#include "common/utf8.hpp"

namespace client_core::service {

namespace message_import {

// The result must begin with `placeholder_prefix`, because `is_placeholder` knows these bodies by
// that prefix alone. A body built any other way would pass `good_body` and be kept as if it were
// real text.
std::string placeholder(std::string_view reason) {
  std::string out(placeholder_prefix);
  out += ' ';
  out += reason;
  out += ']';
  return out;
}

// Gives milliseconds, where `parse_server_timestamp` gives whole seconds. That parser decides
// whether the text is a time at all; this function only adds the fraction, which it reads from the
// text itself.
std::optional<int64_t> parse_server_pin_timestamp(std::string_view text) {
  const auto seconds = parse_server_timestamp(text);
  if (!seconds) return std::nullopt;
  text = common::utf8::trim(text);
  // Without a 'T', `find` returns npos and adding 1 wraps to 0, so the whole text is taken. After
  // a 'T', a time written HH:MM:SS fills offsets 0 to 7, which puts the point of a fraction at
  // offset 8.
  const std::string_view time = text.substr(text.find('T') + 1);
  int64_t fraction = 0;
  if (time.size() > 8 && time[8] == '.') {
    int64_t weight = 100;
    // At most three digits count, weighted 100, 10 and 1: ".25" gives 200 + 50 = 250 ms, and
    // ".123456" stops after 123. A short fraction is therefore scaled correctly, and digits beyond
    // milliseconds are dropped rather than rounded.
    for (std::size_t i = 9; i < time.size() && i < 12 && time[i] >= '0' && time[i] <= '9'; ++i) {
      fraction += (time[i] - '0') * weight;
      weight /= 10;
    }
  }
  int64_t millis = 0;
  // A time too large for 64-bit milliseconds yields no pin time instead of a wrapped one.
  if (__builtin_mul_overflow(*seconds, int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, fraction, &millis))
    return std::nullopt;
  return millis;
}

// Recursive, so a thread that already holds it, say across several messages, can still call
// `import_remote_message`, which takes it itself. The local static is built on first use, and C++
// makes that first use thread-safe.
std::recursive_mutex &import_lock() {
  static std::recursive_mutex lock;
  return lock;
}

} // namespace message_import

namespace {

namespace mr = protocol::message_records;
namespace mi = message_import;

bool is_placeholder(std::string_view body) { return body.starts_with(mi::placeholder_prefix); }

// A stored body worth keeping over a server copy that does not decrypt.
bool good_body(const models::Message &row) {
  // Whitespace counts as no body. This test decides in the import whether the stored text outlives
  // a copy that cannot be read.
  return !common::utf8::is_blank(row.body) && !is_placeholder(row.body);
}

std::optional<int64_t> timestamp(const std::optional<std::string> &text) {
  return text ? mi::parse_server_timestamp(*text) : std::nullopt;
}

// Subtraction that stops at the ends of the range. It can overflow upwards only when `b` is
// negative, hence the choice by its sign: an absurdly early creation time gives INT64_MAX, an age
// beyond any lifetime, and not a negative age from wrapping.
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

} // namespace

CoreResult<std::string>
ClientCore::decrypt_remote_message_body(int64_t chat_id, std::string_view body,
                                        const std::optional<std::string> &payload) {
  // With no payload the plain body is returned as it came; with one, the plain body is ignored
  // entirely, even when decryption fails.
  if (!payload || common::utf8::is_blank(*payload)) return std::string(body);
  return decrypt_chat_text(chat_id, *payload);
}

// Returns true only when a new row was written. A skipped, hidden or deleted message and one whose
// row already existed all give false, so false is no sign of failure. The order matters:
// acknowledge, drop what must not be stored, take in keys, decrypt, check the author, write the
// row, then the read state, files, transcript and pin that need the row.
CoreResult<bool>
ClientCore::import_remote_message(const models::Chat &chat, mr::RemoteMessage message,
                                  std::optional<int64_t> me,
                                  const std::optional<models::UserProfile> &profile) {
  std::lock_guard guard(mi::import_lock());
  // A chat that has no server id is refused just like a message from another chat, before anything
  // is written.
  if (!chat.remote_id || *chat.remote_id != message.chat_id)
    return std::unexpected(CoreError::invalid(std::string(mi::different_chat)));
  auto beyond = store_.should_import_remote_message(chat.id, message.id);
  if (!beyond) return std::unexpected(CoreError::database(std::move(beyond.error())));
  // Leaving here skips everything below, including the acknowledgement of an own message and the
  // import of its keys.
  if (!*beyond) return false;

  // When the caller does not know the signed-in user, the message is handled as someone else's: it
  // can expire, its author's membership is checked, and its row is not outgoing.
  const bool own = me && *me == message.from_public_user_id;
  bool acknowledged = false;
  // Ties the row this device created while sending to the server's id. It comes before the lookups
  // below because they all go by server id; otherwise the device's own message could look like a
  // new one.
  if (own && message.client_message_id) {
    auto changed = store_.acknowledge_outgoing_message(chat.id, *message.client_message_id,
                                                       message.server_message_id);
    if (!changed) return std::unexpected(CoreError::database(std::move(changed.error())));
    acknowledged = *changed;
  }
  auto hidden = store_.is_remote_message_hidden(message.server_message_id);
  if (!hidden) return std::unexpected(CoreError::database(std::move(hidden.error())));
  // A hidden message is not stored again. If the acknowledgement has just given a local row this
  // server id, that row is still there and has to be deleted too.
  if (*hidden) {
    if (acknowledged) {
      auto deleted = apply_remote_message_deleted(message.chat_id, message.server_message_id);
      if (!deleted) return std::unexpected(std::move(deleted.error()));
    }
    return false;
  }
  // Both uses come before the key envelopes are read, so a message that is to go brings in no chat
  // key and is never decrypted.
  const auto delete_it = [&]() -> CoreResult<bool> {
    auto deleted = apply_remote_message_deleted(message.chat_id, message.server_message_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return false;
  };
  if (message.deleted_at) return delete_it();

  const auto kind = models::from_db<models::MessageKind>(message.message_type);
  auto policy = store_.auto_delete_policy();
  if (!policy) return std::unexpected(CoreError::database(std::move(policy.error())));
  // A lifetime of 0 means messages do not expire; own and system messages are exempt as well. With
  // a lifetime of 86400, a message created at 1000000 goes once the clock reaches 1086400, the
  // boundary included. A creation time that does not parse keeps the message.
  if (const int64_t lifetime = policy->seconds_for(chat);
      lifetime != 0 && !own && kind != models::MessageKind::system) {
    if (const auto created = timestamp(message.created_at);
        created && saturating_sub(common::clock::now_unix(), *created) >= lifetime)
      return delete_it();
  }

  // Read before the row is written, since the steps below need the body, payload and edit time as
  // they stood before this import.
  std::optional<models::Message> previous;
  if (auto found = store_.message_by_server_id(message.server_message_id); found)
    previous = std::move(*found);

  // An envelope that does not open costs this message its body, never the rest of the page.
  std::optional<std::string> envelope_failure;
  if (!message.key_envelopes.empty()) {
    auto imported = import_chat_key_from_envelopes(chat.id, message.key_envelopes);
    if (!imported) {
      // Only a crypto failure is tolerated. Other kinds end the import, because they say nothing
      // about whether this message can be read.
      if (imported.error().kind() != CoreError::Kind::crypto)
        return std::unexpected(std::move(imported.error()));
      envelope_failure = imported.error().text();
    }
  }

  // Starts as a failure, and both branches below replace it.
  CoreResult<std::string> plaintext = std::unexpected(CoreError::crypto({}));
  const bool unencrypted =
      !message.encrypted_payload || common::utf8::is_blank(*message.encrypted_payload);
  // Plain text is accepted only while the chat has no stored key; once it has one, an unencrypted
  // message counts as unreadable. System messages and blank bodies take the other branch, where a
  // missing payload returns the body unchanged.
  if (unencrypted && kind != models::MessageKind::system && !common::utf8::is_blank(message.body)) {
    auto key = store_.chat_key(chat.id);
    if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
    plaintext = *key ? CoreResult<std::string>(
                           std::unexpected(CoreError::crypto(std::string(mi::not_encrypted))))
                     : CoreResult<std::string>(message.body);
  } else {
    plaintext = decrypt_remote_message_body(chat.id, message.body, message.encrypted_payload);
    // The first import of the envelopes did not lead to a readable body, so they are tried again
    // with the failed payload handed over. The body is decrypted a second time only if that
    // succeeds; otherwise the newer error takes the place of the first.
    if (!plaintext && plaintext.error().kind() == CoreError::Kind::crypto &&
        !message.key_envelopes.empty()) {
      auto replaced =
          import_chat_key_from_envelopes(chat.id, message.key_envelopes, message.encrypted_payload);
      if (replaced)
        plaintext = decrypt_remote_message_body(chat.id, message.body, message.encrypted_payload);
      else
        plaintext = std::unexpected(std::move(replaced.error()));
    }
  }

  // What the server says a non-member wrote under the chat's keys is not shown as theirs: the
  // row waits, withheld, for a member list that names the author.
  bool withheld = false;
  // Membership has three answers: yes, no and unknown. Only a definite no withholds the message;
  // unknown lets it through, so a chat whose member list has no answer yet still shows its
  // messages.
  if (!own && !unencrypted && kind != models::MessageKind::system) {
    auto member = store_.is_chat_member(chat.id, message.from_public_user_id);
    if (!member) return std::unexpected(CoreError::database(std::move(member.error())));
    withheld = *member && !**member;
  }
  // Discards even a body that decrypted well. Turning it into a crypto error sends the message
  // down the placeholder path below, with the reason as its text.
  if (withheld) plaintext = std::unexpected(CoreError::crypto(std::string(mi::not_a_member)));
  // A message already read keeps everything it was read with, its files included: a server that
  // re-sends it as from a non-member changes nothing of it.
  if (withheld && previous && good_body(*previous)) return false;

  models::NewMessage row;
  row.encrypted_payload = message.encrypted_payload;
  row.edited_at = timestamp(message.edited_at);
  if (plaintext) {
    row.body = std::move(*plaintext);
  } else if (plaintext.error().kind() != CoreError::Kind::crypto) {
    return std::unexpected(std::move(plaintext.error()));
  } else if (previous && good_body(*previous)) {
    // The stored body stays with the payload and edit time it was read from.
    row.body = previous->document ? previous->document->encode() : previous->body;
    row.encrypted_payload = previous->encrypted_payload;
    row.edited_at = previous->edited_at;
  } else {
    // The envelope's failure is the better explanation only when decryption failed for want of a
    // key. If a key was there and the payload still did not open, the decryption error is shown.
    const bool missing_key = plaintext.error().text() == chat_keys::key_unavailable;
    row.body = mi::placeholder(envelope_failure && missing_key ? *envelope_failure
                                                               : plaintext.error().text());
    // Marked before the row is written, so late decryption never fills it in meanwhile.
    if (withheld)
      if (auto marked = store_.withhold_remote_message(chat.id, message.server_message_id,
                                                       message.from_public_user_id);
          !marked)
        return std::unexpected(CoreError::database(std::move(marked.error())));
  }
  // Lifts a mark set by an earlier import now that the author is no longer refused. It applies
  // even if the body is still unreadable this time, since a row left marked would be passed over
  // by late decryption.
  if (!withheld && previous && !good_body(*previous))
    if (auto released = store_.release_withheld_message(message.server_message_id); !released)
      return std::unexpected(CoreError::database(std::move(released.error())));

  std::optional<models::Message> replied;
  // The replied-to message may not be stored here. The row then has no local reply id and can show
  // only the quote the server sent.
  if (message.reply_to_message_id)
    if (auto found = store_.message_by_server_id(*message.reply_to_message_id); found)
      replied = std::move(*found);

  row.chat_id = chat.id;
  row.server_message_id = message.server_message_id;
  row.server_sequence_id = message.id;
  row.client_message_id = message.client_message_id;
  row.kind = kind;
  row.author_name = own ? (profile ? profile->username_label() : std::string("You"))
                        : "@" + message.from_username;
  row.deleted_at = timestamp(message.deleted_at);
  if (replied) row.reply_to_message_id = replied->id;
  // The server's quote comes first, then the text of the stored original; with neither, the reply
  // has no quote.
  if (message.reply_to_body && !common::utf8::is_blank(*message.reply_to_body))
    row.reply_to_body = common::utf8::trimmed(*message.reply_to_body);
  else if (replied)
    row.reply_to_body = replied->display_text();
  row.is_pinned = message.is_pinned;
  // In milliseconds, unlike the sent and edited times of the same row, which are in seconds.
  row.pinned_at =
      message.pinned_at ? mi::parse_server_pin_timestamp(*message.pinned_at) : std::nullopt;
  row.sent_at = timestamp(message.created_at);
  row.outgoing = own;
  row.status = models::from_db<models::MessageStatus>(message.delivery_status);
  if (message.forwarded_from_message_id) {
    models::ForwardOrigin origin;
    origin.message_id = *message.forwarded_from_message_id;
    origin.user_public_id = message.forwarded_from_user_public_id;
    origin.username = message.forwarded_from_username;
    origin.chat_id = message.forwarded_from_chat_id;
    origin.chat_name = message.forwarded_from_chat_name;
    origin.chat_kind = message.forwarded_from_chat_kind.value_or("direct");
    row.forwarded_from = std::move(origin);
  }

  auto written = store_.insert_remote_message_if_missing(row);
  if (!written) return std::unexpected(CoreError::database(std::move(written.error())));
  // `written` holds a row only for a message that was new to the store, which is what the caller
  // is told.
  const bool inserted = written->has_value();

  if (!own && message.read_by_me) {
    // The store's signed-in row, never a refresh: no network call under the import lock.
    auto user = store_.active_profile();
    if (!user) return std::unexpected(CoreError::database(std::move(user.error())));
    auto applied = store_.apply_incoming_read_state(message.server_message_id, *message.read_by_me,
                                                    *user ? std::optional<int64_t>((*user)->id)
                                                          : std::nullopt);
    if (!applied) return std::unexpected(CoreError::database(std::move(applied.error())));
  }

  // The steps below need the row's local id and current attachments, so a message that already had
  // a row is looked up again.
  std::optional<models::Message> stored = std::move(*written);
  if (!stored)
    if (auto found = store_.message_by_server_id(message.server_message_id); found)
      stored = std::move(*found);
  if (!stored) return inserted;

  // The files of a stored message are not a non-member's to replace.
  if (!(withheld && previous)) {
    // `stored->attachments` is passed by reference and holds the new rows afterwards if the list
    // was replaced.
    auto attached =
        import_remote_attachments(chat.id, stored->id, stored->attachments, message.attachments);
    if (!attached) return std::unexpected(std::move(attached.error()));
  }

  if (const auto &payload = message.voice_transcript_encrypted_payload;
      !withheld && payload && !common::utf8::is_blank(*payload)) {
    auto decrypted = decrypt_remote_message_body(chat.id, "", payload);
    // Starts from the stored transcript, so a payload that does not decrypt leaves the readable
    // text in place while the payload, language, duration and status are still saved.
    std::optional<std::string> transcript = stored->voice_transcript;
    if (decrypted && !(decrypted->size() >= 19 && is_placeholder(*decrypted)))
      transcript = std::move(*decrypted);
    auto saved = store_.save_voice_transcription(
        stored->id, transcript, payload, message.voice_transcript_language,
        message.voice_duration_ms, message.voice_transcription_status);
    if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
  }

  // Only ever sets a pin. Its result is dropped on purpose, so a pin that cannot be stored does
  // not fail a message already written.
  if (message.is_pinned) (void)store_.pin_message(chat.id, stored->id);
  return inserted;
}

// Works for a message this device has and for one it has not seen. Both succeed and both can be
// repeated, so the import may call this whenever the server reports a deletion.
CoreResult<void> ClientCore::apply_remote_message_deleted(std::string_view remote_chat_id,
                                                          std::string_view server_message_id) {
  auto found = store_.message_by_server_id(server_message_id);
  if (!found) return std::unexpected(CoreError::database(std::move(found.error())));
  if (!*found) {
    // Remembers the id of an unknown message, so that a copy arriving after its deletion is
    // dropped by the hidden check of the import. OR IGNORE lets the same deletion be reported
    // twice.
    auto hidden = store_.connection().execute(
        "INSERT OR IGNORE INTO hidden_remote_messages(server_message_id, hidden_at) VALUES (?1, "
        "?2)",
        server_message_id, common::clock::now_unix());
    if (!hidden) return std::unexpected(CoreError::database(std::move(hidden.error())));
    return {};
  }
  const models::Message &message = **found;
  auto chat = store_.chat(message.chat_id);
  if (!chat) return std::unexpected(CoreError::database(std::move(chat.error())));
  if (!*chat) return std::unexpected(CoreError::chat_missing(message.chat_id));
  // A deletion counts only if it names the chat that holds the message. A mismatch, or a chat
  // without a server id, changes nothing and is not an error.
  if ((*chat)->remote_id != remote_chat_id) return {};
  // Replies keep no quoted copy of a message deleted for everyone. Cleared before the row goes,
  // so a stop in between leaves the deletion to be applied again, never a quote behind it.
  auto quotes = store_.connection().execute(
      "UPDATE messages SET reply_to_body = NULL WHERE reply_to_message_id = ?1", message.id);
  if (!quotes) return std::unexpected(CoreError::database(std::move(quotes.error())));
  auto deleted = store_.delete_message_local(message.id);
  if (!deleted) return std::unexpected(CoreError::database(std::move(deleted.error())));
  return {};
}

// Fills in bodies that arrived before their key did. Without a key there is nothing to try and the
// count is 0. Of three waiting messages with one still unreadable, two are filled and 2 is
// returned.
CoreResult<uint64_t> ClientCore::refresh_cached_encrypted_messages(int64_t chat_id) {
  auto key = store_.chat_key(chat_id);
  if (!key) return std::unexpected(CoreError::database(std::move(key.error())));
  if (!*key) return uint64_t{0};
  auto waiting = store_.encrypted_messages_missing_plaintext(chat_id);
  if (!waiting) return std::unexpected(CoreError::database(std::move(waiting.error())));
  uint64_t filled = 0;
  for (const auto &[id, payload] : *waiting) {
    auto plaintext = decrypt_chat_text(chat_id, payload);
    if (!plaintext) {
      // One unreadable message must not hold up the others, so a crypto failure leaves its row
      // waiting for a later call. Any other error stops the loop.
      if (plaintext.error().kind() != CoreError::Kind::crypto)
        return std::unexpected(std::move(plaintext.error()));
      continue;
    }
    // The condition on the payload protects a row that lost its payload after the list of waiting
    // messages was read: its body is not overwritten with the old text.
    auto updated = store_.connection().execute(
        "UPDATE messages SET body = ?1 WHERE id = ?2 AND encrypted_payload IS NOT NULL", *plaintext,
        id);
    if (!updated) return std::unexpected(CoreError::database(std::move(updated.error())));
    // The chat list may be showing this message's placeholder, so the chat's subtitle is renewed
    // with the body.
    auto subtitle = store_.refresh_chat_subtitle_for_message(id);
    if (!subtitle) return std::unexpected(CoreError::database(std::move(subtitle.error())));
    ++filled;
  }
  return filled;
}

// Makes the rows of a message match the server's list, replacing all of them or none. Entries are
// matched to held rows by storage key, which is how a local file and the spoiler flag survive a
// new copy of the message. `current` is both input and output.
CoreResult<void>
ClientCore::import_remote_attachments(int64_t chat_id, int64_t message_id,
                                      std::vector<models::Attachment> &current,
                                      const std::vector<mr::RemoteAttachment> &remote) {
  namespace fs = std::filesystem;
  if (remote.empty()) {
    // A message without files on either side costs no write.
    if (current.empty()) return {};
    auto replaced = store_.replace_message_attachments(message_id, {});
    if (!replaced) return std::unexpected(CoreError::database(std::move(replaced.error())));
    current.clear();
    return {};
  }

  // A path this device kept counts only inside its cache root; without a root, none does.
  std::optional<fs::path> root;
  if (auto made = media_cache::attachment_cache_dir(store_.path()); made) {
    std::error_code error;
    if (fs::path canonical = fs::canonical(*made, error); !error) root = std::move(canonical);
  }
  // Links and ".." are resolved before the comparison, so a path that only looks as if it lay
  // under the root is refused. `weakly_canonical` also accepts a path whose file does not exist
  // yet, as a streaming path may not.
  const auto in_cache = [&](const fs::path &path) {
    if (!root || path.empty()) return false;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return !error && common::confined_fs::relative_below(*root, resolved).has_value();
  };

  std::vector<models::NewAttachment> records;
  records.reserve(remote.size());
  for (const mr::RemoteAttachment &entry : remote) {
    models::NewAttachment record;
    record.message_id = message_id;
    record.file_name = entry.file_name;
    record.mime_type = entry.mime_type;
    record.size_bytes = entry.size_bytes;
    record.compressed_size_bytes = entry.compressed_size_bytes;
    record.encrypted_size_bytes = entry.encrypted_size_bytes;
    record.compression = entry.compression;
    record.upload_status = entry.upload_status;
    record.upload_progress = entry.upload_progress;
    record.sha256 = entry.sha256;
    if (entry.storage_key && !common::utf8::is_blank(*entry.storage_key))
      record.storage_key = entry.storage_key;
    const std::string key = entry.storage_key.value_or("");
    // An empty key matches nothing; otherwise two unrelated attachments without keys would be
    // taken for the same file.
    const auto held_with_key = [&](const models::Attachment &held) {
      return !key.empty() && held.storage_key == key;
    };
    // Carried over from the held row as a fallback, for when the sender's metadata, which sets the
    // flag below, cannot be read.
    record.spoiler = std::ranges::any_of(current, [&](const models::Attachment &held) {
      return held_with_key(held) && held.spoiler;
    });

    // Metadata under a key this device lacks, or that does not read, leaves the server's values.
    bool from_sender = false;
    if (entry.encrypted_metadata)
      if (auto text = decrypt_chat_text(chat_id, *entry.encrypted_metadata); text)
        if (auto meta = remote_attachments::read_attachment_metadata(*text); meta) {
          record.file_name = std::move(meta->file_name);
          record.mime_type = std::move(meta->mime_type);
          record.size_bytes = meta->size_bytes;
          record.compressed_size_bytes = meta->compressed_size_bytes;
          record.spoiler = meta->spoiler;
          // Only a size read from the sender's metadata is handed to the download below; one known
          // from the server's list alone is not.
          from_sender = true;
        }
    // Never less than the plain size: 5000 bytes with a compressed size of 0 becomes 5000. The
    // download limit below is checked against this value, so a missing compressed size cannot make
    // a large file look small.
    record.compressed_size_bytes = std::max(record.size_bytes, record.compressed_size_bytes);

    const auto file_key = media_playback::remote_file_key(entry.storage_key);
    // Judged by the type after the metadata was applied. Compressed files are left out and go
    // through the ordinary download.
    const bool streamable =
        file_key && entry.compression == "none" &&
        (record.mime_type.starts_with("video/") || record.mime_type.starts_with("audio/"));
    // Chosen in falling order of preference: a finished file already held under this key, a held
    // streaming path, a fresh streaming path, a download now if the file is small enough. If none
    // applies, the path stays empty.
    std::optional<std::string> local;
    for (const models::Attachment &held : current) {
      if (!held_with_key(held) || common::utf8::is_blank(key)) continue;
      const fs::path path(std::string(common::utf8::trim(held.local_path)));
      std::error_code error;
      // The path must name an existing file and lie inside the cache; a row that points elsewhere
      // is not reused.
      if (!path.empty() && fs::is_regular_file(path, error) && in_cache(path)) {
        local = held.local_path;
        break;
      }
    }
    if (!local && streamable)
      for (const models::Attachment &held : current) {
        if (!held_with_key(held) || common::utf8::is_blank(key)) continue;
        const fs::path path(std::string(common::utf8::trim(held.local_path)));
        // Existence is not asked for here, because a streaming file may not have been started.
        // Keeping the held path lets a partly filled file go on instead of starting under another
        // name.
        if (media_cache::in_stream_folder(path) && in_cache(path)) {
          local = held.local_path;
          break;
        }
      }
    // Only the path is set and nothing is fetched. Having one also keeps the file out of the
    // download below, so audio and video wait until they are played.
    if (!local && streamable) {
      auto path = media_cache::remote_media_cache_path(store_.path(), *file_key, record.file_name);
      if (!path) return std::unexpected(CoreError::file(std::move(path.error())));
      local.emplace();
      common::utf8::append_valid(*local, path->native());
    }
    // Large files wait until they are opened; a file that does not arrive is fetched then too.
    if (!local && file_key && record.compressed_size_bytes <= media_playback::import_download_limit)
      if (auto downloaded = download_remote_attachment_to_cache(
              chat_id, record.file_name, *file_key,
              from_sender ? std::optional<int64_t>(record.size_bytes) : std::nullopt);
          downloaded) {
        local.emplace();
        common::utf8::append_valid(*local, downloaded->native());
      }
    record.local_path = local.value_or("");
    records.push_back(std::move(record));
  }

  // The same list again keeps its rows, and with them their ids and streaming state.
  const auto same = [](const models::Attachment &held, const models::NewAttachment &record) {
    return held.storage_key == record.storage_key && held.file_name == record.file_name &&
           held.mime_type == record.mime_type && held.local_path == record.local_path &&
           held.size_bytes == record.size_bytes &&
           held.compressed_size_bytes == record.compressed_size_bytes &&
           held.encrypted_size_bytes == record.encrypted_size_bytes &&
           held.compression == record.compression && held.upload_status == record.upload_status &&
           held.upload_progress == record.upload_progress && held.sha256 == record.sha256 &&
           held.spoiler == record.spoiler;
  };
  // Order and number count too, so the same files in another order are written anew. So is a list
  // whose file has since gained a local path.
  if (std::ranges::equal(current, records, same)) return {};
  auto replaced = store_.replace_message_attachments(message_id, records);
  if (!replaced) return std::unexpected(CoreError::database(std::move(replaced.error())));
  // Hands the caller the rows with their new ids; the old ones no longer match the store.
  current = std::move(*replaced);
  for (const models::Attachment &stored : current)
    (void)update_video_metadata(stored,
                                fs::path(std::string(common::utf8::trim(stored.local_path))));
  return {};
}

} // namespace client_core::service
