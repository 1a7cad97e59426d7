// The account database's current schema as one script, for a file that has nothing in it yet.
// It is what the migration steps build from an empty file, word for word (the tests compare the
// two), so a file made either way reads the same to every later step and query. Any change to
// the schema is made in both places.
#pragma once

#include <string_view>

namespace client_core::storage::schema {

inline constexpr std::string_view current_schema_script = R"sql(
CREATE TABLE local_users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  display_name TEXT NOT NULL,
  avatar_path TEXT,
  created_at INTEGER NOT NULL
, server_user_id INTEGER, public_user_id INTEGER, first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '', username TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', phone TEXT, about TEXT NOT NULL DEFAULT '', personal_channel TEXT NOT NULL DEFAULT '', username_color TEXT NOT NULL DEFAULT '#2A8BE0', birthday TEXT NOT NULL DEFAULT '', show_first_name INTEGER NOT NULL DEFAULT 1, show_last_name INTEGER NOT NULL DEFAULT 1, show_username_color INTEGER NOT NULL DEFAULT 1, show_about INTEGER NOT NULL DEFAULT 1, show_avatar INTEGER NOT NULL DEFAULT 1, show_phone INTEGER NOT NULL DEFAULT 0, show_email INTEGER NOT NULL DEFAULT 0, privacy_settings TEXT NOT NULL DEFAULT '{}', auth_token TEXT, profile_key TEXT, profile_encrypted_payload TEXT, device_id TEXT, device_key_id TEXT, device_private_key TEXT, device_public_key TEXT, device_signing_private_key TEXT, device_signing_public_key TEXT, device_public_key_bundle TEXT, updated_at INTEGER NOT NULL DEFAULT 0, profile_background TEXT NOT NULL DEFAULT 'solid:#C47A38', profile_background_photo TEXT);
CREATE TABLE server_links (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  local_user_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  remote_user_id TEXT NOT NULL,
  token_label TEXT,
  cookie_label TEXT,
  updated_at INTEGER NOT NULL,
  UNIQUE(provider, remote_user_id)
);
CREATE TABLE chats (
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
, remote_id TEXT, created_by_public_user_id INTEGER, chat_key TEXT, profile_background TEXT NOT NULL DEFAULT 'solid:#C47A38', profile_background_photo TEXT, public_link_slug TEXT, public_link_url TEXT, cleared_until_server_sequence_id INTEGER NOT NULL DEFAULT 0, message_change_cursor INTEGER);
CREATE TABLE chat_unread_markers (
  chat_id INTEGER PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE
);
CREATE TABLE message_read_outbox (
  owner_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  server_message_id TEXT NOT NULL,
  PRIMARY KEY(owner_id, server_message_id)
);
CREATE TABLE attachments (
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
CREATE TABLE chat_members (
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
  updated_at INTEGER NOT NULL, profile_coordinates TEXT,
  UNIQUE(chat_id, public_user_id)
);
CREATE TABLE auto_delete_preferences (
  user_id INTEGER PRIMARY KEY REFERENCES local_users(id) ON DELETE CASCADE,
  policy TEXT NOT NULL
);
CREATE TABLE hidden_remote_messages (
  server_message_id TEXT PRIMARY KEY,
  hidden_at INTEGER NOT NULL
);
CREATE TABLE video_metadata (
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
CREATE TABLE signal_prekeys (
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
CREATE TABLE signal_sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  remote_device_id TEXT,
  remote_key_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  state_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(chat_id, remote_key_id)
);
CREATE TABLE app_security (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  pin_hash TEXT,
  pin_salt TEXT,
  pin_length INTEGER NOT NULL DEFAULT 0,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE chat_folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL CHECK(length(trim(name)) BETWEEN 1 AND 64),
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE chat_folder_chats (
  folder_id INTEGER NOT NULL REFERENCES chat_folders(id) ON DELETE CASCADE,
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY(folder_id, chat_id)
);
CREATE TABLE "messages" (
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
  status TEXT NOT NULL CHECK(status IN ('draft', 'sent_local', 'synced', 'failed', 'delivered', 'read'))
, server_sequence_id INTEGER, message_type TEXT NOT NULL DEFAULT 'message', encrypted_payload TEXT, voice_transcript TEXT, voice_transcript_encrypted_payload TEXT, voice_transcript_language TEXT, voice_duration_ms INTEGER, voice_transcription_status TEXT NOT NULL DEFAULT 'none', forwarded_from_message_id TEXT, forwarded_from_user_public_id INTEGER, forwarded_from_username TEXT, forwarded_from_chat_id TEXT, forwarded_from_chat_name TEXT, forwarded_from_chat_kind TEXT);
CREATE TABLE discussion_cache (
  chat_id INTEGER PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  value TEXT NOT NULL
);
CREATE TABLE message_local_reads (
  owner_id INTEGER NOT NULL REFERENCES local_users(id) ON DELETE CASCADE,
  server_message_id TEXT NOT NULL,
  PRIMARY KEY(owner_id, server_message_id)
);
CREATE INDEX idx_chats_updated ON chats(is_pinned, updated_at);
CREATE INDEX idx_chat_folder_chats_chat ON chat_folder_chats(chat_id);
CREATE UNIQUE INDEX chats_public_link_slug_unique ON chats(public_link_slug);
CREATE UNIQUE INDEX local_users_public_user_id_unique ON local_users(public_user_id);
CREATE UNIQUE INDEX chats_remote_id_unique ON chats(remote_id);
CREATE INDEX idx_chat_members_chat ON chat_members(chat_id, role, username);
CREATE INDEX idx_signal_prekeys_user_kind ON signal_prekeys(local_user_id, kind, used_at);
CREATE INDEX idx_video_metadata_updated ON video_metadata(updated_at);
CREATE UNIQUE INDEX signal_sessions_session_id_unique ON signal_sessions(session_id);
CREATE INDEX idx_messages_chat_sent ON messages(chat_id, sent_at, id);
CREATE UNIQUE INDEX messages_server_message_id_unique ON messages(server_message_id);
CREATE INDEX idx_messages_chat_server_sequence ON messages(chat_id, server_sequence_id);
CREATE INDEX idx_messages_unread ON messages(chat_id, direction, status);
CREATE INDEX idx_attachments_message ON attachments(message_id);
CREATE INDEX idx_messages_reply_to ON messages(reply_to_message_id);
CREATE INDEX idx_messages_unread_pending ON messages(chat_id, direction)
  WHERE direction = 'incoming' AND status <> 'read' AND server_message_id IS NOT NULL
  AND deleted_at IS NULL AND message_type <> 'system';
CREATE TRIGGER limit_chat_folder_size
BEFORE INSERT ON chat_folder_chats
WHEN NOT EXISTS (
    SELECT 1 FROM chat_folder_chats WHERE folder_id = NEW.folder_id AND chat_id = NEW.chat_id
  )
  AND (SELECT COUNT(*) FROM chat_folder_chats WHERE folder_id = NEW.folder_id) >= 50
BEGIN
  SELECT RAISE(ABORT, 'chat folder limit is 50');
END;
CREATE TRIGGER messages_unread_insert AFTER INSERT ON messages
WHEN NEW.direction = 'incoming' AND NEW.status <> 'read' AND NEW.server_message_id IS NOT NULL AND NEW.deleted_at IS NULL AND NEW.message_type <> 'system'
BEGIN
  UPDATE chats SET unread_count = unread_count + 1 WHERE id = NEW.chat_id;
END;
CREATE TRIGGER messages_unread_update
AFTER UPDATE OF status, direction, deleted_at, message_type, server_message_id, chat_id
ON messages
WHEN (OLD.direction = 'incoming' AND OLD.status <> 'read' AND OLD.server_message_id IS NOT NULL AND OLD.deleted_at IS NULL AND OLD.message_type <> 'system') OR (NEW.direction = 'incoming' AND NEW.status <> 'read' AND NEW.server_message_id IS NOT NULL AND NEW.deleted_at IS NULL AND NEW.message_type <> 'system')
BEGIN
  UPDATE chats SET unread_count = unread_count - 1 WHERE id = OLD.chat_id AND OLD.direction = 'incoming' AND OLD.status <> 'read' AND OLD.server_message_id IS NOT NULL AND OLD.deleted_at IS NULL AND OLD.message_type <> 'system';
  UPDATE chats SET unread_count = unread_count + 1 WHERE id = NEW.chat_id AND NEW.direction = 'incoming' AND NEW.status <> 'read' AND NEW.server_message_id IS NOT NULL AND NEW.deleted_at IS NULL AND NEW.message_type <> 'system';
END;
CREATE TRIGGER messages_unread_delete AFTER DELETE ON messages
WHEN OLD.direction = 'incoming' AND OLD.status <> 'read' AND OLD.server_message_id IS NOT NULL AND OLD.deleted_at IS NULL AND OLD.message_type <> 'system'
BEGIN
  UPDATE chats SET unread_count = unread_count - 1 WHERE id = OLD.chat_id;
END;
INSERT OR IGNORE INTO app_security (id) VALUES (1);
)sql";

} // namespace client_core::storage::schema
