/*
 * Keeps the Signal-style key material of local accounts in two stores at once: SQLite rows hold
 * ids, public keys and session state, while the keyring holds prekey private halves. Publication
 * tops up prekeys and builds a bundle. Sealing advances a stored or newly initiated session and
 * commits it before the envelope is handed out. Opening computes a candidate state from stored
 * sessions and prekeys, and a separate save re-reads the row inside a write transaction before
 * merging it. The keyring takes no part in SQLite transactions, so the order of keyring and row
 * writes decides what a failure leaves behind.
 */
#include "client_core/storage/signal_keys.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "common/encoding.hpp"
#include "common/utf8.hpp"

namespace client_core::storage {

namespace {

using secure_storage::keyring_marker;

// Reported when a row holds the marker but the keyring has no entry under the derived name, so the
// bundle cannot be completed from that row.
constexpr std::string_view missing_private_key = "signal private key is missing";
// Reported when a new session names a one-time prekey whose row is absent or already marked used
// at the time of the save.
constexpr std::string_view one_time_prekey_unavailable =
    "one-time prekey is not available on this device";

// Keyring failures become wrapped errors and crypto failures conversion errors, so neither takes
// the no_rows kind that the lookups here read as "not found".
StoreError keyring_error(std::string text) { return StoreError::wrapped(std::move(text)); }
StoreError crypto_error(std::string text) { return StoreError::conversion(std::move(text)); }

// Two publications of one process must not both top up the pool or both create a signed prekey.
std::mutex &bundle_lock() {
  // A function-local static is initialised once, even with concurrent first calls, and is shared
  // by every store object in the process. It gives no exclusion between processes.
  static std::mutex lock;
  return lock;
}

// Call this on a hydrated prekey: it moves private_key over unchanged, so a row still holding the
// marker would yield the marker text as its key.
crypto::SignalPreKeyRecord to_record(StoredSignalPreKey stored) {
  return {std::move(stored.key_id), std::move(stored.private_key), std::move(stored.public_key),
          std::move(stored.signature)};
}

// One prekey row of `signal_prekey_columns`, or none.
template <class... Args>
StoreResult<std::optional<StoredSignalPreKey>>
query_prekey(sqlite::Connection &connection, std::string_view sql, const Args &...args) {
  // The callback overwrites this for each row, so with several rows the last one would win.
  // Callers pass LIMIT 1 to make their ORDER BY decide.
  std::optional<StoredSignalPreKey> found;
  auto done = connection.query_each(
      sql,
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto prekey = map_signal_prekey(row);
        if (!prekey) return std::unexpected(std::move(prekey.error()));
        found = std::move(*prekey);
        return {};
      },
      args...);
  if (!done) return std::unexpected(std::move(done.error()));
  return found;
}

// The state of one session row, or none; an unreadable state is an error, never "no session".
template <class... Args>
StoreResult<std::optional<crypto::SignalSessionState>>
query_session(sqlite::Connection &connection, std::string_view sql, const Args &...args) {
  // Only the no_rows kind becomes an empty result; other query errors are passed on, so a database
  // failure is not mistaken for a missing session and answered by starting a new one.
  auto json = connection.query_one<std::string>(sql, args...);
  if (!json) {
    if (json.error().kind() == StoreError::Kind::no_rows) return std::nullopt;
    return std::unexpected(std::move(json.error()));
  }
  // Session state contains chain keys, so the JSON is moved into a SecretText rather than kept as
  // a plain string while it is parsed.
  const crypto::SecretText text(std::move(*json));
  auto state = crypto::signal_session_state_from_json(text.view());
  if (!state) return std::unexpected(StoreError::conversion(std::move(state.error())));
  return std::move(*state);
}

// Marks an unused one-time prekey used; the number of rows claimed (0 or 1).
StoreResult<int64_t> claim_one_time_prekey(sqlite::Connection &connection, int64_t local_user_id,
                                           std::string_view key_id) {
  // The used_at IS NULL condition makes this a test and set in one statement: the first claim of
  // an unused prekey changes 1 row, a second claim of the same id changes 0. The caller must look
  // at the count if losing that race matters.
  return connection.execute("UPDATE signal_prekeys SET used_at = ?3 WHERE local_user_id = ?1 AND "
                            "key_id = ?2 AND kind = 'one_time' AND used_at IS NULL",
                            local_user_id, key_id, common::clock::now_unix());
}

// Deletes a used one-time prekey: keyring entry first, so a failure leaves the row (still marked
// used, so never accepted again) as the note that the entry must go.
StoreResult<void> forget_used_one_time_prekey(sqlite::Connection &connection,
                                              const secure_storage::SecureStorage &storage,
                                              int64_t local_user_id, std::string_view key_id) {
  // Checked before the keyring is touched: for an unused or unknown id the count is 0 and the
  // function succeeds without deleting anything, so the secret of a prekey that can still be
  // accepted is kept.
  auto used = connection.query_one<int64_t>(
      "SELECT count(*) FROM signal_prekeys WHERE local_user_id = ?1 AND key_id = ?2 AND "
      "kind = 'one_time' AND used_at IS NOT NULL",
      local_user_id, key_id);
  if (!used) return std::unexpected(std::move(used.error()));
  if (*used == 0) return {};
  if (auto removed =
          storage.delete_private_secret(signal_prekey_secret_name(local_user_id, key_id));
      !removed)
    return std::unexpected(keyring_error(std::move(removed.error())));
  if (auto deleted = connection.execute(
          "DELETE FROM signal_prekeys WHERE local_user_id = ?1 AND key_id = ?2 AND "
          "kind = 'one_time' AND used_at IS NOT NULL",
          local_user_id, key_id);
      !deleted)
    return std::unexpected(std::move(deleted.error()));
  return {};
}

} // namespace

// Reads by position, so a query must select key_id, private_key, public_key and signature in
// exactly that order. The reads share one failure slot that is checked once at the end, and a
// prekey with a failed field is not returned. The private_key column may hold the marker instead
// of a key.
sqlite::Result<StoredSignalPreKey> map_signal_prekey(const sqlite::Row &row) {
  StoredSignalPreKey prekey;
  std::string private_key;
  sqlite::FieldReader read(row);
  read(0, prekey.key_id);
  read(1, private_key);
  read(2, prekey.public_key);
  read(3, prekey.signature);
  prekey.private_key = crypto::SecretText(std::move(private_key));
  if (read.failure) return std::unexpected(std::move(*read.failure));
  return prekey;
}

// The name is derived from user and key id alone, so no column has to store it, and hashing gives
// it a bounded length whatever the key id contains. For user 7 it is "signal-prekey-7-" plus 32
// hex digits, 48 characters in all. Changing this format would cut existing marker rows off from
// their keyring entries.
std::string signal_prekey_secret_name(int64_t local_user_id, std::string_view key_id) {
  const auto digest = crypto::sha256(crypto::bytes_of(key_id));
  return "signal-prekey-" + std::to_string(local_user_id) + "-" +
         common::encoding::hex(digest).substr(0, 32);
}

// ---- prekeys ------------------------------------------------------------------------------------

StoreResult<crypto::SignalPreKeyRecord>
SqliteStore::insert_signal_prekey(int64_t local_user_id, std::string_view kind,
                                  const crypto::SignalPreKeyRecord &record) {
  // The secret is stored before the row exists, so a refused keyring write leaves no row whose
  // marker points at nothing.
  if (auto stored = secure_storage_.set_private_secret(
          signal_prekey_secret_name(local_user_id, record.id), record.private_key.view());
      !stored)
    return std::unexpected(keyring_error(std::move(stored.error())));
  // The marker literal here must equal keyring_marker: the readers compare the column with that
  // constant and would otherwise treat the marker text as the key itself.
  if (auto inserted = connection_.execute(
          "INSERT INTO signal_prekeys (local_user_id, key_id, kind, private_key, public_key, "
          "signature, created_at) VALUES (?1, ?2, ?3, 'secure-storage:v1', ?4, ?5, ?6)",
          local_user_id, record.id, kind, record.public_key, record.signature,
          common::clock::now_unix());
      !inserted)
    return std::unexpected(std::move(inserted.error()));
  // The caller gets the full record back with its private key, not the marker the row holds, so it
  // can be used without hydrating.
  return record;
}

// Turns a row into a prekey with a usable private key. A marker row gets its secret from the
// keyring; a row with key text has that text moved to the keyring and is returned as it came.
// Unlike signal_prekey_private_key, a marker without a keyring entry is an error here, because a
// bundle must not advertise a prekey whose private half is gone.
StoreResult<StoredSignalPreKey> SqliteStore::hydrate_signal_prekey(int64_t local_user_id,
                                                                   StoredSignalPreKey record) {
  const std::string name = signal_prekey_secret_name(local_user_id, record.key_id);
  if (record.private_key.view() == keyring_marker) {
    auto secret = secure_storage_.private_secret(name);
    if (!secret) return std::unexpected(keyring_error(std::move(secret.error())));
    if (!*secret) return std::unexpected(keyring_error(std::string(missing_private_key)));
    record.private_key = std::move(**secret);
    return record;
  }
  // A blank column has nothing to move; storing it would create an empty secret and replace the
  // column with a marker that promises a key.
  if (common::utf8::trim(record.private_key.view()).empty()) return record;
  // Keyring first, marker second: a failure in between leaves the key in both places.
  if (auto stored = secure_storage_.set_private_secret(name, record.private_key.view()); !stored)
    return std::unexpected(keyring_error(std::move(stored.error())));
  // Only the stored row changes to the marker; record keeps the key text, so the caller can use it
  // at once.
  if (auto marked = connection_.execute("UPDATE signal_prekeys SET private_key = "
                                        "'secure-storage:v1' WHERE local_user_id = ?1 AND "
                                        "key_id = ?2",
                                        local_user_id, record.key_id);
      !marked)
    return std::unexpected(std::move(marked.error()));
  return record;
}

StoreResult<std::optional<crypto::SecretText>>
SqliteStore::signal_prekey_private_key(int64_t local_user_id, std::string_view key_id,
                                       std::string_view kind) {
  // A used one-time prekey already started its session; answering for it would let a replayed
  // envelope start that session again.
  auto column = connection_.query_one<std::string>(
      "SELECT private_key FROM signal_prekeys WHERE local_user_id = ?1 AND key_id = ?2 AND "
      "kind = ?3 AND (kind <> 'one_time' OR used_at IS NULL) LIMIT 1",
      local_user_id, key_id, kind);
  // Empty covers three cases: no row of that kind, a one-time prekey already used, and a marker
  // without a keyring entry. Failing lookups stay errors. The used_at test applies to one-time
  // prekeys only, so a signed prekey is still answered for whatever its used_at holds.
  if (!column) {
    if (column.error().kind() == StoreError::Kind::no_rows) return std::nullopt;
    return std::unexpected(std::move(column.error()));
  }
  crypto::SecretText value(std::move(*column));
  // Key text still held in the row is returned directly. This lookup does not move it to the
  // keyring, so it performs no writes.
  if (value.view() != keyring_marker) return value;
  auto secret = secure_storage_.private_secret(signal_prekey_secret_name(local_user_id, key_id));
  if (!secret) return std::unexpected(keyring_error(std::move(secret.error())));
  if (!*secret) return std::nullopt;
  return std::move(*secret);
}

// Can be repeated for the same id: the claim count is ignored, so a prekey marked used earlier
// still reaches the deletion step, and an unknown id succeeds without effect. Callers that must
// know whether they were first use the claim itself, as save_opened_signal_session does.
StoreResult<void> SqliteStore::mark_signal_one_time_prekey_used(int64_t local_user_id,
                                                                std::string_view key_id) {
  if (auto claimed = claim_one_time_prekey(connection_, local_user_id, key_id); !claimed)
    return std::unexpected(std::move(claimed.error()));
  return forget_used_one_time_prekey(connection_, secure_storage_, local_user_id, key_id);
}

// Returns the bundle id and the bundle text for publication, creating whatever is missing first.
// The lock is held for the whole call, because counting unused prekeys and inserting the
// difference are separate statements. Calling it again without any consumption publishes the same
// signed and one-time prekeys.
StoreResult<std::pair<std::string, std::string>>
SqliteStore::ensure_signal_prekey_bundle(int64_t local_user_id, const DeviceIdentity &identity) {
  const std::lock_guard publishing(bundle_lock());

  // Used one-time prekeys whose deletion failed earlier; best effort, they are refused anyway.
  std::vector<std::string> used;
  // The ids are collected first and deleted after the query has finished, so rows are not removed
  // from a table that is still being read. A failed listing skips the cleanup and does not stop
  // the publication.
  if (auto listed = connection_.query_each(
          "SELECT key_id FROM signal_prekeys WHERE local_user_id = ?1 AND kind = 'one_time' AND "
          "used_at IS NOT NULL",
          [&](const sqlite::Row &row) -> StoreResult<void> {
            auto key_id = row.get<std::string>(0);
            if (!key_id) return std::unexpected(std::move(key_id.error()));
            used.push_back(std::move(*key_id));
            return {};
          },
          local_user_id);
      listed)
    for (const std::string &key_id : used)
      (void)forget_used_one_time_prekey(connection_, secure_storage_, local_user_id, key_id);

  // The id breaks ties between rows with the same created_at, so the choice stays the same from
  // call to call.
  auto newest_signed = query_prekey(connection_,
                                    "SELECT key_id, private_key, public_key, signature FROM "
                                    "signal_prekeys WHERE local_user_id = ?1 AND kind = 'signed' "
                                    "AND used_at IS NULL ORDER BY created_at DESC, id DESC LIMIT 1",
                                    local_user_id);
  if (!newest_signed) return std::unexpected(std::move(newest_signed.error()));
  crypto::SignalPreKeyRecord signed_prekey;
  if (*newest_signed) {
    auto hydrated = hydrate_signal_prekey(local_user_id, std::move(**newest_signed));
    if (!hydrated) return std::unexpected(std::move(hydrated.error()));
    signed_prekey = to_record(std::move(*hydrated));
  } else {
    // Reached only when the user has no unused signed prekey. It is signed with the identity's
    // signing key, which ties it to this device's identity.
    auto created = crypto::new_signed_prekey(identity.signing_private_key.view());
    if (!created) return std::unexpected(crypto_error(std::move(created.error())));
    auto inserted = insert_signal_prekey(local_user_id, signed_prekey_kind, *created);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    signed_prekey = std::move(*inserted);
  }

  auto unused = connection_.query_one<int64_t>(
      "SELECT count(*) FROM signal_prekeys WHERE local_user_id = ?1 AND kind = 'one_time' AND "
      "used_at IS NULL",
      local_user_id);
  if (!unused) return std::unexpected(std::move(unused.error()));
  // With 17 unused prekeys and a pool of 20 this creates 3; with 20 or more it creates none. Each
  // insert stands alone, so after a failure the prekeys already added stay and the next call
  // counts them.
  for (int64_t count = *unused; count < signal_one_time_prekey_pool; ++count) {
    const crypto::SignalPreKeyRecord created =
        crypto::new_signal_prekey(one_time_prekey_prefix, std::nullopt);
    if (auto inserted = insert_signal_prekey(local_user_id, one_time_prekey_kind, created);
        !inserted)
      return std::unexpected(std::move(inserted.error()));
  }

  // Publishing does not mark the prekey used, so the same oldest one is offered until a session
  // consumes it. Newly added prekeys queue behind the older ones.
  auto oldest = query_prekey(connection_,
                             "SELECT key_id, private_key, public_key, signature FROM "
                             "signal_prekeys WHERE local_user_id = ?1 AND kind = 'one_time' AND "
                             "used_at IS NULL ORDER BY created_at ASC, id ASC LIMIT 1",
                             local_user_id);
  if (!oldest) return std::unexpected(std::move(oldest.error()));
  std::optional<crypto::SignalPreKeyRecord> one_time;
  if (*oldest) {
    auto hydrated = hydrate_signal_prekey(local_user_id, std::move(**oldest));
    if (!hydrated) return std::unexpected(std::move(hydrated.error()));
    one_time = to_record(std::move(*hydrated));
  }

  auto bundle = crypto::signal_prekey_bundle(identity.public_key_bundle, signed_prekey, one_time);
  if (!bundle) return std::unexpected(crypto_error(std::move(bundle.error())));
  // The bundle id is derived from the device identity, not from the prekeys: key id "abc" gives
  // "signal-abc", whichever prekeys the bundle carries.
  return std::pair{"signal-" + identity.key_id, std::move(*bundle)};
}

// ---- sessions -----------------------------------------------------------------------------------

StoreResult<std::optional<crypto::SignalSessionState>>
SqliteStore::signal_session(std::string_view session_id) {
  return query_session(connection_, "SELECT state_json FROM signal_sessions WHERE session_id = ?1",
                       session_id);
}

// Looks a session up by chat and remote key, as sealing does, where no envelope names a session id
// yet. The most recently updated row is taken.
StoreResult<std::optional<crypto::SignalSessionState>>
SqliteStore::signal_session_for_remote_key(int64_t chat_id, std::string_view remote_key_id) {
  return query_session(connection_,
                       "SELECT state_json FROM signal_sessions WHERE chat_id = ?1 AND "
                       "remote_key_id = ?2 ORDER BY updated_at DESC LIMIT 1",
                       chat_id, remote_key_id);
}

// Inserts or replaces the row of (chat, remote key id). The session id is replaced too: if chat 5
// and key K held session s1, saving s2 there overwrites s1, and a lookup by s1 finds nothing
// afterwards. It opens no transaction; callers that read the session first must hold one around
// both steps.
StoreResult<void> SqliteStore::save_signal_session(
    int64_t chat_id, const std::optional<std::string> &remote_device_id,
    std::string_view remote_key_id, const crypto::SignalSessionState &state) {
  auto json = crypto::to_json(state);
  if (!json) return std::unexpected(StoreError::conversion(std::move(json.error())));
  auto statement = connection_.prepare_cached(
      "INSERT INTO signal_sessions (chat_id, remote_device_id, remote_key_id, session_id, "
      "state_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(chat_id, remote_key_id) DO UPDATE SET remote_device_id = "
      "excluded.remote_device_id, session_id = excluded.session_id, state_json = "
      "excluded.state_json, updated_at = excluded.updated_at");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Fills parameters 1 to 4 in order; 5 and 6 follow separately because the state JSON goes
  // through the secret-text binding. The chained checks keep the first binding error, and json
  // outlives execute, so the bound view stays valid.
  StoreResult<void> bound =
      statement->bind_all(chat_id, remote_device_id, remote_key_id, state.session_id);
  if (bound) bound = statement->bind_secret_text(5, json->view());
  if (bound) bound = statement->bind(6, common::clock::now_unix());
  if (!bound) return bound;
  if (auto saved = statement->execute(); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

// ---- envelopes ----------------------------------------------------------------------------------

StoreResult<std::string> SqliteStore::seal_signal_chat_key(int64_t local_user_id,
                                                           const SignalPeer &peer,
                                                           std::string_view peer_bundle,
                                                           std::string_view chat_key) {
  // Read before the transaction: creating a missing identity writes the keyring, which a
  // rollback could not undo.
  auto identity = ensure_device_identity(local_user_id);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // One writer at a time: two seals of one session would spend the same message number.
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));

  auto stored = signal_session_for_remote_key(peer.chat_id, peer.key_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  crypto::SignalSessionState state;
  std::string envelope;
  if (*stored) {
    state = std::move(**stored);
    // Sealing advances state in place, so the state saved below is the one after this message.
    // Saving the earlier state would let the next seal repeat its position in the chain.
    auto sealed = crypto::seal_with_existing_signal_session(
        state, crypto::bytes_of(chat_key), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (!sealed) return std::unexpected(crypto_error(std::move(sealed.error())));
    envelope = std::move(*sealed);
  } else {
    auto started = crypto::initiate_signal_session(identity->private_key.view(), peer_bundle,
                                                   crypto::bytes_of(chat_key), peer.identity_key);
    if (!started) return std::unexpected(crypto_error(std::move(started.error())));
    state = std::move(started->state);
    envelope = std::move(started->envelope);
  }
  if (auto saved = save_signal_session(peer.chat_id, peer.device_id, peer.key_id, state); !saved)
    return std::unexpected(std::move(saved.error()));
  // The envelope is returned only after the commit. If it went out while the advanced state was
  // lost, the next seal would start again from the old state.
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return envelope;
}

namespace {

constexpr std::string_view session_of_other_chat = "signal session belongs to another chat";

// The chat id travels with the state because both opening and saving must compare it with the
// peer's chat before using the session.
struct SessionRow {
  int64_t chat_id = 0;
  crypto::SignalSessionState state;
};

// The row of a session id, or none; an unreadable state is an error.
StoreResult<std::optional<SessionRow>> session_row(sqlite::Connection &connection,
                                                   std::string_view session_id) {
  // Both values are set together in the callback, so a present chat_id also means json is present
  // and can be dereferenced below.
  std::optional<int64_t> chat_id;
  std::optional<crypto::SecretText> json;
  auto read = connection.query_each(
      "SELECT chat_id, state_json FROM signal_sessions WHERE session_id = ?1",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto chat = row.get<int64_t>(0);
        auto text = row.get<std::string>(1);
        if (!chat) return std::unexpected(std::move(chat.error()));
        if (!text) return std::unexpected(std::move(text.error()));
        chat_id = *chat;
        json.emplace(std::move(*text));
        return {};
      },
      session_id);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!chat_id) return std::nullopt;
  auto state = crypto::signal_session_state_from_json(json->view());
  if (!state) return std::unexpected(StoreError::conversion(std::move(state.error())));
  return SessionRow{*chat_id, std::move(*state)};
}

// Rewrites the state of an existing session and leaves its chat, device and remote key columns
// alone. A session id that matches no row is not reported, so the caller must have found the row
// in the same transaction.
StoreResult<void> update_session_state(sqlite::Connection &connection,
                                       const crypto::SignalSessionState &state) {
  auto json = crypto::to_json(state);
  if (!json) return std::unexpected(StoreError::conversion(std::move(json.error())));
  auto statement = connection.prepare_cached(
      "UPDATE signal_sessions SET state_json = ?1, updated_at = ?2 WHERE session_id = ?3");
  if (!statement) return std::unexpected(std::move(statement.error()));
  StoreResult<void> bound = statement->bind_secret_text(1, json->view());
  if (bound) bound = statement->bind(2, common::clock::now_unix());
  if (bound) bound = statement->bind(3, state.session_id);
  if (!bound) return bound;
  if (auto saved = statement->execute(); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

} // namespace

// Decrypts an envelope through one of two paths. A known session id continues the stored session;
// an unknown one makes this device the responder and needs the private halves of the prekeys the
// envelope names. The advanced state exists only in the result, so the caller must pass it to
// save_opened_signal_session for it to take effect.
StoreResult<OpenedSignalEnvelope>
SqliteStore::open_signal_envelope(int64_t local_user_id, const SignalPeer &peer,
                                  std::string_view envelope_text) {
  auto envelope = crypto::parse_signal_key_envelope(envelope_text);
  if (!envelope) return std::unexpected(crypto_error(std::move(envelope.error())));
  auto identity = ensure_device_identity(local_user_id);
  if (!identity) return std::unexpected(std::move(identity.error()));

  auto stored = session_row(connection_, envelope->session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    // A session serves one chat; its envelopes delivered in another chat are not its messages.
    if ((*stored)->chat_id != peer.chat_id)
      return std::unexpected(crypto_error(std::string(session_of_other_chat)));
    // The chat key starts empty and is filled after decryption, because opening advances
    // opened.state in place. new_session is false and no prekey id is kept: continuing a session
    // consumes no prekey.
    OpenedSignalEnvelope opened{{}, peer, std::move((*stored)->state), false, std::nullopt};
    auto plaintext = crypto::open_with_existing_signal_session(opened.state, *envelope);
    if (!plaintext) return std::unexpected(crypto_error(std::move(plaintext.error())));
    opened.chat_key = crypto::SecretText(std::move(*plaintext));
    return opened;
  }

  // The identity key is always supplied; the prekeys are added only when the envelope names them.
  // An id that yields no key leaves its field empty, and accept_signal_session is left to judge
  // that.
  crypto::SignalResponderKeys keys{identity->private_key, std::nullopt, std::nullopt};
  if (envelope->signed_prekey_id) {
    auto signed_key =
        signal_prekey_private_key(local_user_id, *envelope->signed_prekey_id, signed_prekey_kind);
    if (!signed_key) return std::unexpected(std::move(signed_key.error()));
    keys.signed_prekey_private_key = std::move(*signed_key);
  }
  if (envelope->one_time_prekey_id) {
    auto one_time = signal_prekey_private_key(local_user_id, *envelope->one_time_prekey_id,
                                              one_time_prekey_kind);
    if (!one_time) return std::unexpected(std::move(one_time.error()));
    keys.one_time_prekey_private_key = std::move(*one_time);
  }
  auto accepted = crypto::accept_signal_session(*envelope, keys, peer.identity_key);
  if (!accepted) return std::unexpected(crypto_error(std::move(accepted.error())));
  // The prekey id is carried along so that the save can claim it in the same transaction that
  // stores the session.
  return OpenedSignalEnvelope{crypto::SecretText(std::move(accepted->plaintext)), peer,
                              std::move(accepted->state), true, envelope->one_time_prekey_id};
}

// Records an opened envelope. The row is read again under the write lock, since opening ran
// outside this transaction and the session may have been stored, advanced or removed meanwhile.
// Early returns happen before the commit, so a session insert is not kept when its prekey claim
// fails.
StoreResult<void> SqliteStore::save_opened_signal_session(int64_t local_user_id,
                                                          const OpenedSignalEnvelope &opened) {
  auto transaction = connection_.begin(sqlite::TransactionKind::immediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto stored = session_row(connection_, opened.state.session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && (*stored)->chat_id != opened.peer.chat_id)
    return std::unexpected(crypto_error(std::string(session_of_other_chat)));

  // Three outcomes follow. No row: the session is inserted and its prekey claimed. A row and a
  // further receive count: the receiving side is merged. Otherwise nothing is written and the call
  // still succeeds, which covers a second save of the same opened envelope.
  bool claimed_one_time = false;
  if (!*stored) {
    // A new session, or a known one dropped since it was read: its own row again.
    if (auto saved = save_signal_session(opened.peer.chat_id, opened.peer.device_id,
                                         opened.peer.key_id, opened.state);
        !saved)
      return saved;
    if (opened.new_session && opened.one_time_prekey_id) {
      auto claimed = claim_one_time_prekey(connection_, local_user_id, *opened.one_time_prekey_id);
      if (!claimed) return std::unexpected(std::move(claimed.error()));
      // Of two different sessions built on the same prekey, the first save gets 1 and the second
      // gets 0; the second is refused here and its row, inserted just above, is not committed.
      if (*claimed != 1)
        return std::unexpected(crypto_error(std::string(one_time_prekey_unavailable)));
      // Remembered so that the keyring entry is deleted only after the commit; deleting it earlier
      // could lose the secret while the session it started is rolled back.
      claimed_one_time = true;
    }
  } else if (!opened.new_session && opened.state.recv_count > (*stored)->state.recv_count) {
    // Only the receiving side moves: a seal made meanwhile advanced the sending side.
    crypto::SignalSessionState merged = std::move((*stored)->state);
    merged.recv_chain_key = opened.state.recv_chain_key;
    merged.recv_count = opened.state.recv_count;
    if (auto saved = update_session_state(connection_, merged); !saved) return saved;
  }
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  // The session is stored, so the one-time secret has done its work. A failure here leaves the
  // row marked used; the next publication deletes it.
  if (claimed_one_time)
    (void)forget_used_one_time_prekey(connection_, secure_storage_, local_user_id,
                                      *opened.one_time_prekey_id);
  return {};
}

// Opens and records in one call, for callers with nothing to store in between. The chat key is
// returned only once the session is saved; if the save fails, the error is returned and the key is
// dropped. A caller that must persist the key first uses the two steps separately.
StoreResult<crypto::SecretText> SqliteStore::open_signal_chat_key(int64_t local_user_id,
                                                                  const SignalPeer &peer,
                                                                  std::string_view envelope_text) {
  auto opened = open_signal_envelope(local_user_id, peer, envelope_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (auto saved = save_opened_signal_session(local_user_id, *opened); !saved)
    return std::unexpected(std::move(saved.error()));
  return std::move(opened->chat_key);
}

} // namespace client_core::storage
