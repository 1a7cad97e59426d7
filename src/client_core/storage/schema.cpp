#include "client_core/storage/schema.hpp"

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_core/storage/message_search.hpp"
#include "client_core/storage/open_steps.hpp"
#include "client_core/storage/schema_script.hpp"

namespace client_core::storage::schema {
namespace {

using sqlite::Connection;
using sqlite::Result;
using sqlite::Row;
using sqlite::StoreError;

// ---- SQL texts ----------------------------------------------------------------------------------

constexpr std::string_view first_batch = R"sql(
CREATE TABLE IF NOT EXISTS local_users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  display_name TEXT NOT NULL,
  avatar_path TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS server_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  local_user_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  remote_user_id TEXT NOT NULL,
  token_label TEXT,
  cookie_label TEXT,
  updated_at INTEGER NOT NULL,
  UNIQUE(provider, remote_user_id)
);
CREATE TABLE IF NOT EXISTS chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  subtitle TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL CHECK(kind IN ('direct', 'group', 'channel')),
  avatar_path TEXT,
  is_private INTEGER NOT NULL DEFAULT 0,
  admin_only_messages INTEGER NOT NULL DEFAULT 0,
  admin_only_invites INTEGER NOT NULL DEFAULT 0,
  allow_message_editing INTEGER NOT NULL DEFAULT 1,
  is_system INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  is_muted INTEGER NOT NULL DEFAULT 0,
  pinned_message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
  pinned_message_body TEXT,
  role TEXT NOT NULL DEFAULT 'admin',
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  server_message_id TEXT,
  client_message_id TEXT,
  author_id INTEGER REFERENCES local_users(id) ON DELETE SET NULL,
  author_name TEXT NOT NULL,
  body TEXT NOT NULL,
  edited_at INTEGER,
  deleted_at INTEGER,
  reply_to_message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
  reply_to_body TEXT,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  pinned_at INTEGER,
  sent_at INTEGER NOT NULL,
  direction TEXT NOT NULL CHECK(direction IN ('incoming', 'outgoing')),
  status TEXT NOT NULL CHECK(status IN ('draft', 'sent_local', 'synced', 'failed'))
);
CREATE TABLE IF NOT EXISTS chat_unread_markers (
  chat_id INTEGER PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS message_read_outbox (
  owner_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  server_message_id TEXT NOT NULL,
  PRIMARY KEY(owner_id, server_message_id)
);
CREATE TABLE IF NOT EXISTS attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  local_path TEXT NOT NULL,
  storage_key TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  compressed_size_bytes INTEGER NOT NULL DEFAULT 0,
  encrypted_size_bytes INTEGER NOT NULL DEFAULT 0,
  compression TEXT NOT NULL DEFAULT 'none',
  upload_status TEXT NOT NULL DEFAULT 'pending',
  upload_progress INTEGER NOT NULL DEFAULT 0,
  spoiler INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_members (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  public_user_id INTEGER NOT NULL,
  username TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  last_name TEXT NOT NULL DEFAULT '',
  phone TEXT,
  email TEXT NOT NULL DEFAULT '',
  avatar_path TEXT,
  about TEXT NOT NULL DEFAULT '',
  birthday TEXT NOT NULL DEFAULT '',
  username_color TEXT,
  show_username_color INTEGER NOT NULL DEFAULT 1,
  show_about INTEGER NOT NULL DEFAULT 1,
  show_avatar INTEGER NOT NULL DEFAULT 1,
  show_first_name INTEGER NOT NULL DEFAULT 1,
  show_last_name INTEGER NOT NULL DEFAULT 1,
  show_phone INTEGER NOT NULL DEFAULT 0,
  show_email INTEGER NOT NULL DEFAULT 0,
  show_birthday INTEGER NOT NULL DEFAULT 0,
  show_last_seen INTEGER NOT NULL DEFAULT 1,
  role TEXT NOT NULL DEFAULT 'member',
  status TEXT NOT NULL DEFAULT 'offline',
  last_seen_label TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  UNIQUE(chat_id, public_user_id)
);
CREATE TABLE IF NOT EXISTS auto_delete_preferences (
  user_id INTEGER PRIMARY KEY REFERENCES local_users(id) ON DELETE CASCADE,
  policy TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS hidden_remote_messages (
  server_message_id TEXT PRIMARY KEY,
  hidden_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS video_metadata (
  attachment_id INTEGER PRIMARY KEY REFERENCES attachments(id) ON DELETE CASCADE,
  storage_key TEXT,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  local_path TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  cached_bytes INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER,
  width INTEGER,
  height INTEGER,
  ready_to_play INTEGER NOT NULL DEFAULT 0,
  fully_cached INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS signal_prekeys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  local_user_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  key_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('signed', 'one_time')),
  private_key TEXT NOT NULL,
  public_key TEXT NOT NULL,
  signature TEXT,
  created_at INTEGER NOT NULL,
  used_at INTEGER,
  uploaded_at INTEGER,
  UNIQUE(local_user_id, key_id)
);
CREATE TABLE IF NOT EXISTS signal_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  remote_device_id TEXT,
  remote_key_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  state_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(chat_id, remote_key_id)
);
CREATE TABLE IF NOT EXISTS app_security (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  pin_hash TEXT,
  pin_salt TEXT,
  pin_length INTEGER NOT NULL DEFAULT 0,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO app_security (id) VALUES (1);
CREATE TABLE IF NOT EXISTS chat_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL CHECK(length(trim(name)) BETWEEN 1 AND 64),
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_folder_chats (
  folder_id INTEGER NOT NULL REFERENCES chat_folders(id) ON DELETE CASCADE,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY(folder_id, chat_id)
);
DROP TRIGGER IF EXISTS limit_chat_folder_size;
CREATE TRIGGER limit_chat_folder_size
BEFORE INSERT ON chat_folder_chats
WHEN NOT EXISTS (
    SELECT 1 FROM chat_folder_chats WHERE folder_id = NEW.folder_id AND chat_id = NEW.chat_id
  )
  AND (SELECT COUNT(*) FROM chat_folder_chats WHERE folder_id = NEW.folder_id) >= 50
BEGIN
  SELECT RAISE(ABORT, 'chat folder limit is 50');
END;
CREATE INDEX IF NOT EXISTS idx_messages_chat_sent ON messages(chat_id, sent_at, id);
CREATE INDEX IF NOT EXISTS idx_chats_updated ON chats(is_pinned, updated_at);
CREATE INDEX IF NOT EXISTS idx_chat_folder_chats_chat ON chat_folder_chats(chat_id);
)sql";

constexpr std::string_view discussion_statement = R"sql(
CREATE TABLE IF NOT EXISTS discussion_cache (
  chat_id INTEGER PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  value TEXT NOT NULL
);
)sql";

// The unread number of a chat: incoming, not read, known to the server, not deleted, not system.
std::string unread_count_of(std::string_view chat) {
  return "(SELECT COUNT(*) FROM messages WHERE messages.chat_id = " + std::string(chat) +
         " AND direction = 'incoming' AND status <> 'read' AND server_message_id IS NOT NULL"
         " AND deleted_at IS NULL AND message_type <> 'system')";
}

// The same rule for one row, so that the triggers move a chat's number by the one row that
// changed instead of counting the chat again: a long import stays linear.
std::string counts(std::string_view row) {
  const std::string r(row);
  return r + ".direction = 'incoming' AND " + r + ".status <> 'read' AND " + r +
         ".server_message_id IS NOT NULL AND " + r + ".deleted_at IS NULL AND " + r +
         ".message_type <> 'system'";
}

// The three unread triggers, with `create` before each name ("CREATE TRIGGER IF NOT EXISTS" in
// the batch; the schema script holds the same text as "CREATE TRIGGER").
std::string unread_triggers(std::string_view create) {
  const std::string c(create);
  return c + " messages_unread_insert AFTER INSERT ON messages\nWHEN " + counts("NEW") +
         "\nBEGIN\n  UPDATE chats SET unread_count = unread_count + 1 WHERE id = "
         "NEW.chat_id;\nEND;\n" +
         c +
         " messages_unread_update\n"
         "AFTER UPDATE OF status, direction, deleted_at, message_type, server_message_id, chat_id\n"
         "ON messages\nWHEN (" +
         counts("OLD") + ") OR (" + counts("NEW") +
         ")\nBEGIN\n  UPDATE chats SET unread_count = unread_count - 1 WHERE id = OLD.chat_id "
         "AND " +
         counts("OLD") +
         ";\n  UPDATE chats SET unread_count = unread_count + 1 WHERE id = NEW.chat_id AND " +
         counts("NEW") + ";\nEND;\n" + c +
         " messages_unread_delete AFTER DELETE ON messages\nWHEN " + counts("OLD") +
         "\nBEGIN\n  UPDATE chats SET unread_count = unread_count - 1 WHERE id = "
         "OLD.chat_id;\nEND;\n";
}

const std::string &recount_all() {
  static const std::string recount =
      "UPDATE chats SET unread_count = " + unread_count_of("chats.id") + ";\n";
  return recount;
}

const std::string &unread_batch() {
  static const std::string batch =
      "CREATE TABLE IF NOT EXISTS message_local_reads (\n"
      "  owner_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,\n"
      "  server_message_id TEXT NOT NULL,\n"
      "  PRIMARY KEY(owner_id, server_message_id)\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_messages_unread ON messages(chat_id, direction, status);\n" +
      unread_triggers("CREATE TRIGGER IF NOT EXISTS") + recount_all();
  return batch;
}

// Files of older programs hold triggers that count the whole chat again on every write; they are
// replaced, and the numbers counted once more, in the open's schema transaction.
const std::string &unread_trigger_replacement() {
  static const std::string batch = "DROP TRIGGER IF EXISTS messages_unread_insert;\n"
                                   "DROP TRIGGER IF EXISTS messages_unread_update;\n"
                                   "DROP TRIGGER IF EXISTS messages_unread_delete;\n" +
                                   unread_triggers("CREATE TRIGGER") + recount_all();
  return batch;
}

constexpr std::string_view unread_marker_fix = R"sql(
UPDATE chats SET unread_count = 0
WHERE unread_count = 1
  AND id IN (SELECT chat_id FROM chat_unread_markers)
  AND NOT EXISTS (
    SELECT 1 FROM messages
    WHERE messages.chat_id = chats.id AND direction = 'incoming' AND status <> 'read'
      AND deleted_at IS NULL
  );
DELETE FROM chat_unread_markers;
)sql";

constexpr std::string_view pin_time_fix = R"sql(
UPDATE messages SET pinned_at = COALESCE(pinned_at, sent_at, id) * 1000
WHERE is_pinned = 1 AND (pinned_at IS NULL OR pinned_at < 100000000000);
)sql";

constexpr std::string_view legacy_indexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS local_users_public_user_id_unique ON local_users(public_user_id);
CREATE UNIQUE INDEX IF NOT EXISTS chats_remote_id_unique ON chats(remote_id);
CREATE UNIQUE INDEX IF NOT EXISTS messages_server_message_id_unique ON messages(server_message_id);
CREATE INDEX IF NOT EXISTS idx_messages_chat_server_sequence ON messages(chat_id, server_sequence_id);
CREATE INDEX IF NOT EXISTS idx_chat_members_chat ON chat_members(chat_id, role, username);
CREATE INDEX IF NOT EXISTS idx_signal_prekeys_user_kind ON signal_prekeys(local_user_id, kind, used_at);
CREATE INDEX IF NOT EXISTS idx_video_metadata_updated ON video_metadata(updated_at);
CREATE UNIQUE INDEX IF NOT EXISTS signal_sessions_session_id_unique ON signal_sessions(session_id);
)sql";

// Lookups that keep the work of one message write or one page read independent of how much
// history a chat holds: the attachments of a message (page reads and every cascade of a message
// delete), the replies to a message (the reply link each message delete clears), and the unread
// messages of a chat that the unread triggers count after every write. The last one's condition
// is the triggers' own, word for word, so that their count can use it.
constexpr std::string_view lookup_index_names =
    "'idx_attachments_message', 'idx_messages_reply_to', 'idx_messages_unread_pending'";
constexpr int64_t lookup_index_count = 3;
constexpr std::string_view lookup_indexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_attachments_message ON attachments(message_id);
CREATE INDEX IF NOT EXISTS idx_messages_reply_to ON messages(reply_to_message_id);
CREATE INDEX IF NOT EXISTS idx_messages_unread_pending ON messages(chat_id, direction)
  WHERE direction = 'incoming' AND status <> 'read' AND server_message_id IS NOT NULL
  AND deleted_at IS NULL AND message_type <> 'system';
)sql";

// Tables of the chat key code that the version-13 schema does not declare: the identity key of
// each (user, device) as first seen, the keys a chat's key replaced or that may only read, kept so
// that messages sealed under them stay readable, the messages whose authors were not members, and
// the keys of chats being made on the server whose rows are not written yet.
// Created if missing on every open, like the lookup indexes, so a version-13 file of an older
// program still reads as the version it declares.
constexpr std::string_view key_table_names =
    "'device_identity_pins', 'superseded_chat_keys', 'withheld_messages', 'pending_chat_keys'";
constexpr int64_t key_table_count = 4;
constexpr std::string_view key_tables = R"sql(
CREATE TABLE IF NOT EXISTS device_identity_pins (
  public_user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  identity_key TEXT NOT NULL,
  pinned_at INTEGER NOT NULL,
  offered_identity_key TEXT,
  offered_at INTEGER,
  PRIMARY KEY(public_user_id, device_id)
);
CREATE TABLE IF NOT EXISTS superseded_chat_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  chat_key TEXT NOT NULL,
  superseded_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_superseded_chat_keys_chat ON superseded_chat_keys(chat_id, id);
CREATE TABLE IF NOT EXISTS withheld_messages (
  server_message_id TEXT PRIMARY KEY,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  author_public_user_id INTEGER NOT NULL,
  checked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_withheld_messages_chat ON withheld_messages(chat_id, checked);
CREATE TABLE IF NOT EXISTS pending_chat_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  public_link_slug TEXT NOT NULL,
  chat_key TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pending_chat_keys_slug ON pending_chat_keys(public_link_slug);
)sql";

constexpr std::string_view old_status_list = "'draft', 'sent_local', 'synced', 'failed'";
constexpr std::string_view new_status_list =
    "'draft', 'sent_local', 'synced', 'failed', 'delivered', 'read'";

struct Column {
  std::string_view table, name, definition;
};

constexpr std::string_view text_empty = "TEXT NOT NULL DEFAULT ''";
constexpr std::string_view flag_on = "INTEGER NOT NULL DEFAULT 1";
constexpr std::string_view flag_off = "INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view background = "TEXT NOT NULL DEFAULT 'solid:#C47A38'";

// Step 2.1 and 2.2 of the path from version 7 or less.
constexpr Column legacy_columns_users_chats[] = {
    {"local_users", "server_user_id", "INTEGER"},
    {"local_users", "public_user_id", "INTEGER"},
    {"local_users", "first_name", text_empty},
    {"local_users", "last_name", text_empty},
    {"local_users", "username", text_empty},
    {"local_users", "email", text_empty},
    {"local_users", "phone", "TEXT"},
    {"local_users", "avatar_path", "TEXT"},
    {"local_users", "about", text_empty},
    {"local_users", "personal_channel", text_empty},
    {"local_users", "username_color", "TEXT NOT NULL DEFAULT '#2A8BE0'"},
    {"local_users", "birthday", text_empty},
    {"local_users", "show_first_name", flag_on},
    {"local_users", "show_last_name", flag_on},
    {"local_users", "show_username_color", flag_on},
    {"local_users", "show_about", flag_on},
    {"local_users", "show_avatar", flag_on},
    {"local_users", "show_phone", flag_off},
    {"local_users", "show_email", flag_off},
    {"local_users", "privacy_settings", "TEXT NOT NULL DEFAULT '{}'"},
    {"local_users", "auth_token", "TEXT"},
    {"local_users", "profile_key", "TEXT"},
    {"local_users", "profile_encrypted_payload", "TEXT"},
    {"local_users", "device_id", "TEXT"},
    {"local_users", "device_key_id", "TEXT"},
    {"local_users", "device_private_key", "TEXT"},
    {"local_users", "device_public_key", "TEXT"},
    {"local_users", "device_signing_private_key", "TEXT"},
    {"local_users", "device_signing_public_key", "TEXT"},
    {"local_users", "device_public_key_bundle", "TEXT"},
    {"local_users", "updated_at", "INTEGER NOT NULL DEFAULT 0"},
    {"chats", "avatar_path", "TEXT"},
    {"chats", "remote_id", "TEXT"},
    {"chats", "description", text_empty},
    {"chats", "is_private", flag_off},
    {"chats", "admin_only_messages", flag_off},
    {"chats", "admin_only_invites", flag_off},
    {"chats", "allow_message_editing", flag_on},
    {"chats", "is_system", flag_off},
    {"chats", "role", "TEXT NOT NULL DEFAULT 'admin'"},
    {"chats", "created_by_public_user_id", "INTEGER"},
    {"chats", "chat_key", "TEXT"},
    {"chats", "pinned_message_id", "INTEGER"},
    {"chats", "pinned_message_body", "TEXT"},
    {"chats", "profile_background", background},
    {"chats", "profile_background_photo", "TEXT"},
    {"chats", "public_link_slug", "TEXT"},
    {"chats", "public_link_url", "TEXT"},
    {"chats", "cleared_until_server_sequence_id", flag_off},
};

constexpr std::string_view public_link_slug_index =
    "CREATE UNIQUE INDEX IF NOT EXISTS chats_public_link_slug_unique ON chats(public_link_slug)";

// Steps 2.4 to 2.8.
constexpr Column legacy_columns_profiles_members_messages[] = {
    {"local_users", "profile_background", background},
    {"local_users", "profile_background_photo", "TEXT"},
    {"chat_members", "avatar_path", "TEXT"},
    {"chat_members", "about", text_empty},
    {"chat_members", "birthday", text_empty},
    {"chat_members", "username_color", "TEXT"},
    {"chat_members", "show_username_color", flag_on},
    {"chat_members", "show_about", flag_on},
    {"chat_members", "show_avatar", flag_on},
    {"chat_members", "phone", "TEXT"},
    {"chat_members", "email", text_empty},
    {"chat_members", "show_first_name", flag_on},
    {"chat_members", "show_last_name", flag_on},
    {"chat_members", "show_phone", flag_off},
    {"chat_members", "show_email", flag_off},
    {"chat_members", "show_birthday", flag_off},
    {"chat_members", "show_last_seen", flag_on},
    {"chat_members", "status", "TEXT NOT NULL DEFAULT 'offline'"},
    {"chat_members", "last_seen_label", text_empty},
    {"messages", "server_message_id", "TEXT"},
    {"chat_members", "profile_coordinates", "TEXT"},
    {"messages", "server_sequence_id", "INTEGER"},
    {"messages", "client_message_id", "TEXT"},
    {"messages", "message_type", "TEXT NOT NULL DEFAULT 'message'"},
    {"messages", "encrypted_payload", "TEXT"},
    {"messages", "voice_transcript", "TEXT"},
    {"messages", "voice_transcript_encrypted_payload", "TEXT"},
    {"messages", "voice_transcript_language", "TEXT"},
    {"messages", "voice_duration_ms", "INTEGER"},
    {"messages", "voice_transcription_status", "TEXT NOT NULL DEFAULT 'none'"},
    {"messages", "edited_at", "INTEGER"},
    {"messages", "deleted_at", "INTEGER"},
    {"messages", "reply_to_message_id", "INTEGER"},
    {"messages", "reply_to_body", "TEXT"},
    {"messages", "forwarded_from_message_id", "TEXT"},
    {"messages", "forwarded_from_user_public_id", "INTEGER"},
    {"messages", "forwarded_from_username", "TEXT"},
    {"messages", "forwarded_from_chat_id", "TEXT"},
    {"messages", "forwarded_from_chat_name", "TEXT"},
    {"messages", "forwarded_from_chat_kind", "TEXT"},
    {"messages", "is_pinned", flag_off},
    {"messages", "pinned_at", "INTEGER"},
};

// Steps 2.10 and 2.11, after the pin-time fix.
constexpr Column legacy_columns_attachments_video[] = {
    {"attachments", "storage_key", "TEXT"},
    {"attachments", "spoiler", flag_off},
    {"attachments", "compressed_size_bytes", flag_off},
    {"attachments", "encrypted_size_bytes", flag_off},
    {"attachments", "compression", "TEXT NOT NULL DEFAULT 'none'"},
    {"attachments", "upload_status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"attachments", "upload_progress", flag_off},
    {"video_metadata", "duration_ms", "INTEGER"},
    {"video_metadata", "width", "INTEGER"},
    {"video_metadata", "height", "INTEGER"},
};

constexpr Column member_coordinates = {"chat_members", "profile_coordinates", "TEXT"};
constexpr Column attachment_spoiler = {"attachments", "spoiler", flag_off};
constexpr Column change_cursor = {"chats", "message_change_cursor", "INTEGER"};

// ---- steps --------------------------------------------------------------------------------------

bool is_identifier(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (const char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> add(Connection &connection, const Column &column) {
  return add_column_if_missing(connection, column.table, column.name, column.definition);
}

template <std::size_t N> Result<void> add_all(Connection &connection, const Column (&columns)[N]) {
  for (const Column &column : columns)
    if (auto added = add(connection, column); !added) return added;
  return {};
}

Result<void> set_version(Connection &connection) {
  return connection.pragma_update("user_version", std::to_string(current_version));
}

Result<void> upgrade_from_8_to_12(Connection &connection, int64_t version) {
  if (version < 11) {
    if (auto done = add(connection, member_coordinates); !done) return done;
    if (auto done = connection.execute_batch(discussion_statement); !done) return done;
    if (auto done = connection.execute_batch(unread_batch()); !done) return done;
  }
  if (auto done = add(connection, attachment_spoiler); !done) return done;
  return add(connection, change_cursor);
}

Result<void> upgrade_from_7_or_less(Connection &connection) {
  if (auto done = connection.execute_batch(first_batch); !done) return done;
  if (auto done = add_all(connection, legacy_columns_users_chats); !done) return done;
  if (auto done = connection.execute_batch(public_link_slug_index); !done) return done;
  if (auto done = add_all(connection, legacy_columns_profiles_members_messages); !done) return done;
  if (auto done = connection.execute_batch(pin_time_fix); !done) return done;
  if (auto done = add_all(connection, legacy_columns_attachments_video); !done) return done;
  if (auto done = connection.execute_batch(legacy_indexes); !done) return done;
  if (auto done = migrate_message_status_constraint(connection); !done) return done;
  if (auto done = connection.execute_batch(unread_marker_fix); !done) return done;
  if (auto done = connection.execute_batch(discussion_statement); !done) return done;
  if (auto done = connection.execute_batch(unread_batch()); !done) return done;
  return add(connection, change_cursor);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Result<int64_t> foreign_key_violations(Connection &connection) {
  return connection.query_one<int64_t>("SELECT COUNT(*) FROM pragma_foreign_key_check");
}

Result<void> rebuild_messages(Connection &connection, const std::string &table_sql,
                              const std::vector<std::string> &dependents) {
  const std::size_t open = table_sql.find('(');
  if (open == std::string::npos) return std::unexpected(StoreError::invalid_query());
  // A violation that the legacy file already had (a dangling marker, say) is not the rebuild's
  // doing; refusing it would make every later open fail. Only new ones stop the rebuild.
  auto violations_before = foreign_key_violations(connection);
  if (!violations_before) return std::unexpected(std::move(violations_before.error()));

  const std::string create = "CREATE TABLE messages_status_migration " +
                             replace_all(table_sql.substr(open), old_status_list, new_status_list);
  if (auto done = connection.execute_batch(create); !done) return done;
  if (auto done = connection.execute_batch(
          "INSERT INTO messages_status_migration SELECT * FROM messages; DROP TABLE messages; "
          "ALTER TABLE messages_status_migration RENAME TO messages;");
      !done)
    return done;
  for (const std::string &statement : dependents)
    if (auto done = connection.execute_batch(statement); !done) return done;
  auto violations_after = foreign_key_violations(connection);
  if (!violations_after) return std::unexpected(std::move(violations_after.error()));
  if (*violations_after > *violations_before) return std::unexpected(StoreError::invalid_query());
  return {};
}

// A savepoint nests inside the schema transaction and acts as a transaction of its own when the
// rebuild runs alone.
Result<void> rebuild_messages_atomically(Connection &connection, const std::string &table_sql,
                                         const std::vector<std::string> &dependents) {
  if (auto done = connection.execute_batch("SAVEPOINT messages_rebuild"); !done) return done;
  auto rebuilt = rebuild_messages(connection, table_sql, dependents);
  if (!rebuilt) {
    (void)connection.execute_batch("ROLLBACK TO messages_rebuild; RELEASE messages_rebuild");
    return rebuilt;
  }
  auto released = connection.execute_batch("RELEASE messages_rebuild");
  if (!released)
    (void)connection.execute_batch("ROLLBACK TO messages_rebuild; RELEASE messages_rebuild");
  return released;
}

// The three unread triggers of this program: each changes a number by one instead of counting.
constexpr std::string_view incremental_unread_triggers =
    "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('messages_unread_insert', 'messages_unread_update', 'messages_unread_delete') AND "
    "instr(sql, 'COUNT(') = 0)";

// What an open needs to know of a file, read in one statement: its version, whether the lookup
// indexes, the key tables and the incremental unread triggers are all there, and whether it has
// any schema at all.
struct FileState {
  int64_t version = 0;
  bool has_lookup_indexes = false;
  bool has_key_tables = false;
  bool has_unread_triggers = false;
  bool has_search_index = false;
  bool empty = false;
};

Result<FileState> file_state(Connection &connection) {
  static const std::string query =
      "SELECT user_version, (SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "(" +
      std::string(lookup_index_names) +
      ")), (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (" +
      std::string(key_table_names) + ")), " + std::string(incremental_unread_triggers) +
      ", (SELECT COUNT(*) FROM sqlite_master WHERE name IN (" +
      std::string(message_search::index_object_names) +
      ")), (SELECT COUNT(*) FROM sqlite_master) FROM pragma_user_version";
  std::optional<FileState> state;
  auto read = connection.query_each(query, [&](const Row &row) -> Result<void> {
    sqlite::FieldReader field(row);
    int64_t version = 0, lookups = 0, key_tables_found = 0, triggers = 0, search = 0, entries = 0;
    field(0, version);
    field(1, lookups);
    field(2, key_tables_found);
    field(3, triggers);
    field(4, search);
    field(5, entries);
    if (field.failure) return std::unexpected(std::move(*field.failure));
    state = FileState{version,
                      lookups == lookup_index_count,
                      key_tables_found == key_table_count,
                      triggers == 3,
                      search == message_search::index_object_count,
                      entries == 0};
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!state) return std::unexpected(StoreError::no_rows());
  return *state;
}

// Nothing to build: a newer program's file, or a current one with every lookup index, key table
// and incremental unread trigger.
bool is_complete(const FileState &state) {
  return state.version > current_version ||
         (state.version == current_version && state.has_lookup_indexes && state.has_key_tables &&
          state.has_unread_triggers && state.has_search_index);
}

// Brings the schema from the file's version (below the current one) to the current one: a file with
// nothing in it at once with the current script, any other by the steps of its version. Runs
// inside the caller's write transaction with foreign keys off, so another connection never sees
// it half done, and a process that dies in it leaves the file as it was.
Result<void> build_schema(Connection &connection, const FileState &state) {
  if (state.version == 0 && state.empty) {
    if (auto done = connection.execute_batch(current_schema_script); !done) return done;
    if (auto done = set_version(connection); !done) return done;
    common::step_hook::reached("schema written");
    if (auto done = connection.execute_batch(key_tables); !done) return done;
    return message_search::rebuild(connection);
  }
  if (state.version < current_version) {
    auto built = state.version >= 8 ? upgrade_from_8_to_12(connection, state.version)
                                    : upgrade_from_7_or_less(connection);
    if (!built) return built;
    if (auto done = set_version(connection); !done) return done;
  }
  // The steps above may have made the triggers just now; only counting ones are replaced.
  auto triggers =
      connection.query_one<int64_t>("SELECT " + std::string(incremental_unread_triggers));
  if (!triggers) return std::unexpected(std::move(triggers.error()));
  if (*triggers != 3)
    if (auto done = connection.execute_batch(unread_trigger_replacement()); !done) return done;
  if (auto done = connection.execute_batch(lookup_indexes); !done) return done;
  if (auto done = connection.execute_batch(key_tables); !done) return done;
  // Filled from every message in this transaction: the longest step of an upgrade.
  if (!state.has_search_index)
    if (auto done = message_search::rebuild(connection); !done) return done;
  common::step_hook::reached("schema upgraded");
  return {};
}

// One IMMEDIATE transaction: two connections (of any process) never interleave their steps, and
// the one that waited re-reads the version and finds the work done.
Result<void> build_schema_in_transaction(Connection &connection) {
  auto transaction = connection.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto state = file_state(connection);
  if (!state) return std::unexpected(std::move(state.error()));
  if (is_complete(*state)) return transaction->commit();
  if (auto built = build_schema(connection, *state); !built) return built;
  return transaction->commit();
}

Result<void> upgrade(Connection &connection) {
  // The cheap check of every open: no write lock unless there is something to do. A newer
  // program's file is left as it is.
  auto state = file_state(connection);
  if (!state) return std::unexpected(std::move(state.error()));
  if (is_complete(*state)) return {};
  // The status rebuild copies `messages` with foreign keys off, and they can only be switched
  // outside a transaction.
  if (auto off = connection.pragma_update("foreign_keys", "OFF"); !off) return off;
  auto built = build_schema_in_transaction(connection);
  auto on = connection.pragma_update("foreign_keys", "ON");
  if (!built) return built;
  return on;
}

// Switching a file to WAL reads its first page and then takes the write lock to change it; SQLite
// does not wait for a lock taken by a reader (the wait could deadlock), so a second process making
// the same new file at the same moment gets SQLITE_BUSY at once. It tries again, within the busy
// timeout; a failed switch has changed nothing.
Result<void> use_write_ahead_log(Connection &connection) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  while (true) {
    auto switched = connection.pragma_update("journal_mode", "WAL");
    if (switched || (switched.error().code() & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline)
      return switched;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace

Result<void> add_column_if_missing(Connection &connection, std::string_view table,
                                   std::string_view column, std::string_view definition) {
  if (!is_identifier(table) || !is_identifier(column))
    return std::unexpected(StoreError::invalid_query());
  bool present = false;
  auto listed = connection.query_each("PRAGMA table_info(" + std::string(table) + ")",
                                      [&](const Row &row) -> Result<void> {
                                        auto name = row.get<std::string>(1);
                                        if (!name) return std::unexpected(std::move(name.error()));
                                        present = present || *name == column;
                                        return {};
                                      });
  if (!listed) return listed;
  if (present) return {};
  return connection.execute_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " +
                                  std::string(column) + " " + std::string(definition));
}

Result<void> create_table_if_missing(Connection &connection, std::string_view table,
                                     std::string_view create) {
  auto exists = connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)", table);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return {};
  return connection.execute_batch(create);
}

Result<void> migrate_message_status_constraint(Connection &connection) {
  auto table_sql = connection.query_one<std::string>(
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'");
  if (!table_sql) return std::unexpected(std::move(table_sql.error()));
  if (table_sql->find(old_status_list) == std::string::npos) return {};
  // Rebuilding already widened text would match the old list again inside the new one.
  if (table_sql->find(new_status_list) != std::string::npos) return {};

  std::vector<std::string> dependents;
  auto listed = connection.query_each(
      "SELECT sql FROM sqlite_master WHERE tbl_name = 'messages' AND type IN ('index', 'trigger') "
      "AND sql IS NOT NULL",
      [&](const Row &row) -> Result<void> {
        auto sql = row.get<std::string>(0);
        if (!sql) return std::unexpected(std::move(sql.error()));
        dependents.push_back(std::move(*sql));
        return {};
      });
  if (!listed) return listed;

  if (auto off = connection.pragma_update("foreign_keys", "OFF"); !off) return off;
  auto rebuilt = rebuild_messages_atomically(connection, *table_sql, dependents);
  auto on = connection.pragma_update("foreign_keys", "ON");
  if (!on) return on;
  return rebuilt;
}

Result<void> migrate(Connection &connection) {
  if (auto done = connection.set_busy_timeout(busy_timeout_ms); !done) return done;
  if (auto done = message_search::register_functions(connection); !done) return done;
  if (auto done = connection.pragma_update("foreign_keys", "ON"); !done) return done;
  if (auto done = use_write_ahead_log(connection); !done) return done;
  if (auto done = connection.pragma_update("synchronous", "NORMAL"); !done) return done;
  return upgrade(connection);
}

} // namespace client_core::storage::schema
