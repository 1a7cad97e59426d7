#include "client_core/storage/sqlite_store.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/storage/account_storage.hpp"
#include "client_core/storage/open_steps.hpp"
#include "client_core/storage/schema.hpp"
#include "client_core/storage/sqlite_heap.hpp"
#include "common/clock.hpp"
#include "common/private_folder.hpp"
#include "common/services.hpp"

namespace client_core::storage {
namespace {

namespace fs = std::filesystem;
using secure_storage::KeyCreation;
using secure_storage::SecureStorage;
using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::Row;

constexpr std::string_view plain_header{"SQLite format 3\0", 16};
constexpr std::string_view conversion_copy_extension = "sqlite3.sqlcipher-migration";
constexpr std::string_view conversion_backup_extension = "sqlite3.plaintext-migration-backup";
constexpr std::string_view conversion_lock_extension = "sqlite3.conversion-lock";
constexpr mode_t database_file_mode = 0600;
constexpr std::string_view converted_copy_differs =
    "the encrypted copy of the plain database does not match it";
constexpr std::string_view orphaned_copy_damaged =
    "the encrypted copy of the database left by an interrupted conversion is damaged";

fs::path with_suffix(const fs::path &path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

fs::path with_extension(fs::path path, std::string_view extension) {
  return path.replace_extension(extension);
}

std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

void reached(std::string_view step) { common::step_hook::reached(step); }

bool present(const fs::path &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular(const fs::path &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

fs::path conversion_copy_of(const fs::path &path) {
  return with_extension(path, conversion_copy_extension);
}
fs::path conversion_backup_of(const fs::path &path) {
  return with_extension(path, conversion_backup_extension);
}

void remove_with_logs(const fs::path &path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(with_suffix(path, "-wal"), ignored);
  fs::remove(with_suffix(path, "-shm"), ignored);
}

// An flock on a file beside the database, held while the files of a conversion are looked at or
// changed, so that two processes never convert or recover one database at once. The holder
// removes the file before it lets go; a waiter whose lock then sits on a removed file takes the
// lock again on the file that is there.
class ConversionLock {
public:
  static std::expected<ConversionLock, std::error_code> take(const fs::path &database) {
    const fs::path path = with_extension(database, conversion_lock_extension);
    for (;;) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return std::unexpected(last_os_error());
      int locked = 0;
      while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) {
        const std::error_code error = last_os_error();
        ::close(fd);
        return std::unexpected(error);
      }
      struct stat held {
      }, named{};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return ConversionLock(fd, path);
      ::close(fd);
    }
  }
  ConversionLock(ConversionLock &&other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  ConversionLock(const ConversionLock &) = delete;
  ConversionLock &operator=(const ConversionLock &) = delete;
  ConversionLock &operator=(ConversionLock &&) = delete;
  ~ConversionLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

private:
  ConversionLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
};

// The first 16 bytes are SQLite's plain header.
std::expected<bool, std::error_code> is_plain_database(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  std::array<char, 16> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == header.size() && std::string_view(header.data(), header.size()) == plain_header;
}

// What the first step of an open finds at the database path. "encrypted" is any regular file
// without the plain header (an empty one included).
enum class PlainState { plain, encrypted, other };

std::expected<PlainState, std::error_code> plain_state(const fs::path &path) {
  if (!is_regular(path)) return PlainState::other;
  auto plain = is_plain_database(path);
  if (!plain) return std::unexpected(plain.error());
  return *plain ? PlainState::plain : PlainState::encrypted;
}

off_t file_size_or_zero(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_size;
}

// Only a file without encrypted contents may be given a new key: absent, empty (with no log
// beside it) or plain. Anything that is not a regular file fails later when SQLite opens it.
KeyCreation key_creation_for(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return present(conversion_copy_of(path)) ? KeyCreation::refused : KeyCreation::allowed;
  if (!S_ISREG(info.st_mode)) return KeyCreation::allowed;
  if (info.st_size == 0)
    return file_size_or_zero(with_suffix(path, "-wal")) == 0 ? KeyCreation::allowed
                                                             : KeyCreation::refused;
  auto plain = is_plain_database(path);
  return plain && *plain ? KeyCreation::allowed : KeyCreation::refused;
}

// Creates an absent file with mode 0600 so that SQLite never creates it world-readable.
std::expected<void, std::error_code> create_private_file(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        database_file_mode);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::unexpected(last_os_error());
}

// The raw key form SQLCipher takes as the key itself: "x'<64 hex digits>'".
class RawKey {
public:
  explicit RawKey(std::string_view key_hex) {
    text_.reserve(key_hex.size() + 3);
    text_ += "x'";
    text_ += key_hex;
    text_ += '\'';
  }
  RawKey(const RawKey &) = delete;
  RawKey &operator=(const RawKey &) = delete;
  ~RawKey() { crypto::wipe(text_); }
  std::string_view text() const { return text_; }

private:
  std::string text_;
};

bool is_key_hex(std::string_view key_hex) {
  if (key_hex.size() != 64) return false;
  for (const char c : key_hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

StoreResult<void> check_key(Connection &connection) {
  auto count = connection.query_one<int64_t>("SELECT COUNT(*) FROM sqlite_master");
  if (!count) return std::unexpected(std::move(count.error()));
  return {};
}

// What a conversion must carry over: every schema entry and the row count of every table.
struct Contents {
  std::vector<std::string> schema;
  std::vector<std::pair<std::string, int64_t>> row_counts;
  bool operator==(const Contents &) const = default;
};

std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

StoreResult<Contents> contents_of(Connection &connection) {
  Contents contents;
  std::vector<std::string> tables;
  auto listed = connection.query_each(
      "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type, name",
      [&](const Row &row) -> StoreResult<void> {
        auto type = row.get<std::string>(0);
        auto name = row.get<std::string>(1);
        auto table = row.get<std::string>(2);
        auto sql = row.get<std::string>(3);
        if (!type || !name || !table || !sql) return std::unexpected(StoreError::invalid_query());
        if (*type == "table") tables.push_back(*name);
        contents.schema.push_back(*type + '\n' + *name + '\n' + *table + '\n' + *sql);
        return {};
      });
  if (!listed) return std::unexpected(std::move(listed.error()));
  for (const std::string &table : tables) {
    auto count = connection.query_one<int64_t>("SELECT COUNT(*) FROM " + quoted_identifier(table));
    if (!count) return std::unexpected(std::move(count.error()));
    contents.row_counts.emplace_back(table, *count);
  }
  return contents;
}

// " PRAGMA <schema>.cache_size = N;" with the page cache fitted to the store's heap, or nothing
// where SQLite keeps its own allocator. SQLite's default (2 MB a database, twice that in the heap's
// blocks) lets two databases of one connection fill a heap of the default lock limit.
std::string fitted_cache_size(std::string_view schema) {
  const int pages = sqlite::heap().cache_pages;
  if (pages <= 0) return {};
  return " PRAGMA " + std::string(schema) + ".cache_size = " + std::to_string(pages) + ";";
}

// Writes the encrypted copy of the plain database at `path`; the plain file's contents.
StoreResult<Contents> write_encrypted_copy(const fs::path &path, const fs::path &copy,
                                           std::string_view key_hex) {
  auto plain = Connection::open(path, OpenMode::read_write);
  if (!plain) return std::unexpected(std::move(plain.error()));
  (void)plain->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  if (auto fitted = plain->execute_batch(fitted_cache_size("main")); !fitted)
    return std::unexpected(std::move(fitted.error()));

  auto source = contents_of(*plain);
  if (!source) return std::unexpected(std::move(source.error()));
  auto version = plain->pragma_query<int64_t>("user_version");
  if (!version) return std::unexpected(std::move(version.error()));

  if (auto created = create_private_file(copy); !created)
    return std::unexpected(sqlite_io_error(created.error()));
  {
    // Path and key travel as parameters: no byte of either can change the statement, and the
    // copy goes to exactly this path even when it is not valid UTF-8.
    auto attach = plain->prepare("ATTACH DATABASE ?1 AS encrypted KEY ?2");
    if (!attach) return std::unexpected(std::move(attach.error()));
    const RawKey raw_key(key_hex);
    if (auto bound = attach->bind(1, std::string_view(copy.native())); !bound)
      return std::unexpected(std::move(bound.error()));
    if (auto bound = attach->bind_secret_text(2, raw_key.text()); !bound)
      return std::unexpected(std::move(bound.error()));
    if (auto attached = attach->execute(); !attached)
      return std::unexpected(std::move(attached.error()));
  }
  // sqlcipher_export leaves the schema version behind; carry it over so that the copy is at the
  // version of its contents.
  auto exported = plain->execute_batch(fitted_cache_size("encrypted") +
                                       " SELECT sqlcipher_export('encrypted'); "
                                       "PRAGMA encrypted.user_version = " +
                                       std::to_string(*version) + ";");
  auto detached = plain->execute_batch("DETACH DATABASE encrypted;");
  if (!exported) return std::unexpected(std::move(exported.error()));
  if (!detached) return std::unexpected(std::move(detached.error()));
  return source;
}

// The copy must open with the key and hold the same schema and row counts as the plain file
// before it may take the plain file's place.
StoreResult<void> verify_encrypted_copy(const fs::path &copy, std::string_view key_hex,
                                        const Contents &source) {
  // Opened without create: a copy that went anywhere else must not pass as an empty database.
  auto encrypted = Connection::open(copy, OpenMode::read_write);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  if (auto keyed = apply_sqlcipher_key(*encrypted, key_hex); !keyed) return keyed;
  if (auto checked = check_key(*encrypted); !checked) return checked;
  auto target = contents_of(*encrypted);
  if (!target) return std::unexpected(std::move(target.error()));
  if (*target != source)
    return std::unexpected(StoreError::wrapped(std::string(converted_copy_differs)));
  return {};
}

StoreResult<void> migrate_plaintext_database(const fs::path &path, std::string_view key_hex) {
  const fs::path copy = conversion_copy_of(path);
  const fs::path backup = conversion_backup_of(path);
  std::error_code ignored;

  fs::remove(copy, ignored);
  auto source = write_encrypted_copy(path, copy, key_hex);
  if (!source) return std::unexpected(std::move(source.error()));
  reached("copy written");
  if (auto verified = verify_encrypted_copy(copy, key_hex, *source); !verified) return verified;
  reached("copy verified");

  fs::remove(backup, ignored);
  if (::rename(path.c_str(), backup.c_str()) != 0)
    return std::unexpected(sqlite_io_error(last_os_error()));
  reached("plain renamed to backup");
  if (::rename(copy.c_str(), path.c_str()) != 0) {
    const std::error_code failure = last_os_error();
    (void)::rename(backup.c_str(), path.c_str());
    return std::unexpected(sqlite_io_error(failure));
  }
  reached("copy renamed to database");
  fs::remove(backup, ignored);
  reached("backup removed");
  fs::remove(with_suffix(path, "-wal"), ignored);
  fs::remove(with_suffix(path, "-shm"), ignored);
  reached("logs removed");
  return {};
}

// What a conversion interrupted between its two renames left: the plain database under the backup
// name and no database. It goes back to its own name and is converted again; the copy, which may
// not be complete, is thrown away. No key is needed, so this runs before the key is asked for.
StoreResult<void> restore_interrupted_backup(const fs::path &path) {
  const fs::path backup = conversion_backup_of(path);
  if (present(path) || !present(backup)) return {};
  if (::rename(backup.c_str(), path.c_str()) != 0)
    return std::unexpected(sqlite_io_error(last_os_error()));
  std::error_code ignored;
  fs::remove(conversion_copy_of(path), ignored);
  reached("backup restored");
  return {};
}

// An encrypted copy with neither the database nor the plain backup beside it is the only copy of
// the data: it takes the database's place once it opens with the key and reads whole.
StoreResult<void> adopt_orphaned_copy(const fs::path &path, std::string_view key_hex) {
  const fs::path copy = conversion_copy_of(path);
  {
    auto encrypted = Connection::open(copy, OpenMode::read_write);
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    if (auto keyed = apply_sqlcipher_key(*encrypted, key_hex); !keyed) return keyed;
    if (auto checked = check_key(*encrypted); !checked) return checked;
    auto integrity = encrypted->query_one<std::string>("PRAGMA quick_check");
    if (!integrity) return std::unexpected(std::move(integrity.error()));
    if (*integrity != "ok")
      return std::unexpected(StoreError::wrapped(std::string(orphaned_copy_damaged)));
  }
  if (::rename(copy.c_str(), path.c_str()) != 0)
    return std::unexpected(sqlite_io_error(last_os_error()));
  return {};
}

// The plain backup beside an encrypted database that opened with its key. Without a copy beside
// them the second rename of the conversion happened, so the database holds everything the backup
// does and the backup goes. With a copy still there, the database was made beside an interrupted
// conversion (by an older version): it is kept, and the backup goes only when the encrypted copy
// holds the same contents.
StoreResult<void> remove_backup_beside(const fs::path &path, std::string_view key_hex) {
  const fs::path backup = conversion_backup_of(path);
  if (!present(backup)) return {};
  const fs::path copy = conversion_copy_of(path);
  if (present(copy)) {
    Contents plain_contents;
    {
      auto plain = Connection::open(backup, OpenMode::read_write);
      if (!plain) return std::unexpected(std::move(plain.error()));
      auto contents = contents_of(*plain);
      if (!contents) return std::unexpected(std::move(contents.error()));
      plain_contents = std::move(*contents);
    }
    if (!verify_encrypted_copy(copy, key_hex, plain_contents)) return {};
  }
  remove_with_logs(backup);
  reached("backup removed");
  return {};
}

constexpr std::string_view demo_chats =
    "FROM chats WHERE remote_id IS NULL AND ("
    "(title = 'Orvane News' AND subtitle = 'Local SQLite layer is ready') OR "
    "(title = 'Design Lab' AND subtitle = 'Glass UI can now read real app state') OR "
    "(title = 'Mira' AND subtitle = 'PostgreSQL links will live on the server side'))";

// Deletes only after a read finds some: an open must never need the write lock, which another
// connection's long write may hold.
StoreResult<void> remove_demo_chats(Connection &connection) {
  auto found =
      connection.query_one<int64_t>("SELECT EXISTS(SELECT 1 " + std::string(demo_chats) + ")");
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == 0) return {};
  return connection.execute_batch("DELETE " + std::string(demo_chats));
}

} // namespace

// ---- opening ------------------------------------------------------------------------------------

StoreResult<SqliteStore> SqliteStore::open(std::filesystem::path path) { return open_inner(path); }

StoreResult<SqliteStore> SqliteStore::open_inner(const std::filesystem::path &path) {
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    if (auto created = common::private_folder::create(folder); !created)
      return std::unexpected(sqlite_io_error(created.error()));
  }

  // The files of a conversion are looked at and changed under a lock across processes; an open of
  // an encrypted database with nothing beside it needs none. A lock file left by a process that
  // died holding it is taken once more, so that it goes.
  std::optional<ConversionLock> lock;
  auto plain = plain_state(path);
  if (!plain) return std::unexpected(sqlite_io_error(plain.error()));
  if (*plain != PlainState::encrypted || present(conversion_copy_of(path)) ||
      present(conversion_backup_of(path)) ||
      present(with_extension(path, conversion_lock_extension))) {
    auto taken = ConversionLock::take(path);
    if (!taken) return std::unexpected(sqlite_io_error(taken.error()));
    lock.emplace(std::move(*taken));
    if (auto restored = restore_interrupted_backup(path); !restored)
      return std::unexpected(std::move(restored.error()));
    // Another process may have converted it while this one waited.
    plain = plain_state(path);
    if (!plain) return std::unexpected(sqlite_io_error(plain.error()));
  }

  const SecureStorage storage = SecureStorage::for_database(path);
  auto key = storage.database_key_hex(path, key_creation_for(path));
  if (!key) return std::unexpected(StoreError::wrapped(std::move(key.error())));
  const std::string_view key_hex = key->view();

  if (*plain == PlainState::plain) {
    if (auto converted = migrate_plaintext_database(path, key_hex); !converted)
      return std::unexpected(std::move(converted.error()));
  } else if (*plain == PlainState::encrypted) {
    // Opened below; an empty file opens as a new database.
  } else if (!present(path) && present(conversion_copy_of(path))) {
    if (auto adopted = adopt_orphaned_copy(path, key_hex); !adopted)
      return std::unexpected(std::move(adopted.error()));
  } else if (auto created = create_private_file(path); !created) {
    return std::unexpected(sqlite_io_error(created.error()));
  }

  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Early, so that a first open racing another on the same new file waits instead of failing.
  if (auto timed = connection->set_busy_timeout(schema::busy_timeout_ms); !timed)
    return std::unexpected(std::move(timed.error()));
  if (auto keyed = apply_sqlcipher_key(*connection, key_hex); !keyed)
    return std::unexpected(std::move(keyed.error()));
  if (auto checked = check_key(*connection); !checked)
    return std::unexpected(std::move(checked.error()));
  if (lock) {
    if (auto removed = remove_backup_beside(path, key_hex); !removed)
      return std::unexpected(std::move(removed.error()));
    lock.reset();
  }

  SqliteStore store(std::move(*connection), path, storage);
  if (auto migrated = store.migrate(); !migrated)
    return std::unexpected(std::move(migrated.error()));
  if (auto restricted = restrict_database_permissions(path); !restricted)
    return std::unexpected(sqlite_io_error(restricted.error()));
  if (auto moved = store.migrate_legacy_auth_session(); !moved)
    return std::unexpected(std::move(moved.error()));
  if (auto cleaned = remove_demo_chats(store.connection_); !cleaned)
    return std::unexpected(std::move(cleaned.error()));
  return store;
}

StoreResult<SqliteStore> SqliteStore::open_default() {
  auto folder = services::try_app_data_directory();
  if (!folder) return std::unexpected(StoreError::wrapped(std::move(folder.error())));
  const fs::path data = *folder / "data";
  const auto selected = account_storage::selection(data);
  const fs::path path = selected
                            ? account_storage::database(data, selected->legacy, selected->active)
                            : data / account_storage::database_file_name;
  return open(path);
}

// ---- migrations ---------------------------------------------------------------------------------

StoreResult<void> SqliteStore::migrate() { return schema::migrate(connection_); }

StoreResult<void> SqliteStore::migrate_legacy_auth_session() {
  std::optional<int64_t> server_user_id;
  std::string token;
  bool found = false;
  auto selected = connection_.query_each(
      "SELECT server_user_id, auth_token FROM local_users WHERE auth_token IS NOT NULL AND "
      "trim(auth_token) <> '' AND auth_token <> 'secure-storage:v1' ORDER BY updated_at DESC "
      "LIMIT 1",
      [&](const Row &row) -> StoreResult<void> {
        auto id = row.get<std::optional<int64_t>>(0);
        auto text = row.get<std::string>(1);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!text) return std::unexpected(std::move(text.error()));
        server_user_id = *id;
        token = std::move(*text);
        found = true;
        return {};
      });
  const crypto::WipeOnExit wipe_token(token);
  if (!selected) return selected;
  if (!found) return {};
  if (!server_user_id) {
    // A token that cannot become a keyring session (its row knows no server user) is of no use
    // and must not stay in the table in the clear.
    auto cleared = connection_.execute(
        "UPDATE local_users SET auth_token = NULL WHERE auth_token IS NOT NULL AND "
        "trim(auth_token) <> '' AND auth_token <> 'secure-storage:v1'");
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return {};
  }

  secure_storage::SecureSession session;
  session.server_user_id = *server_user_id;
  session.access_token = token;
  session.refresh_token = "";
  session.access_expires_at = std::numeric_limits<int64_t>::max();
  auto stored = secure_storage_.set_session(session);
  crypto::wipe(session.access_token);
  if (!stored) return std::unexpected(StoreError::wrapped(std::move(stored.error())));

  auto updated = connection_.execute(
      "UPDATE local_users SET auth_token = CASE WHEN server_user_id = ?1 THEN 'secure-storage:v1' "
      "ELSE NULL END, updated_at = ?2",
      *server_user_id, common::clock::now_unix());
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

// ---- helpers ------------------------------------------------------------------------------------

StoreResult<void> apply_sqlcipher_key(Connection &connection, std::string_view key_hex) {
  auto version = connection.query_one<std::string>("PRAGMA cipher_version");
  if (!version) return std::unexpected(std::move(version.error()));
  if (version->find_first_not_of(" \t\n\r\f\v") == std::string::npos)
    return std::unexpected(StoreError::invalid_query());
  // The key is spliced into SQL text (PRAGMA takes no parameters), so it must be exactly what the
  // keyring layer hands out.
  if (!is_key_hex(key_hex)) return std::unexpected(StoreError::invalid_query());

  std::string batch;
  batch.reserve(128);
  batch += "PRAGMA key = \"x'";
  batch += key_hex;
  batch += "'\"; PRAGMA cipher_memory_security = ON;";
  // After the key: the cache size reads the schema, which a keyless read takes for garbage.
  batch += fitted_cache_size("main");
  auto keyed = connection.execute_batch(batch);
  crypto::wipe(batch);
  return keyed;
}

std::expected<void, std::error_code>
restrict_database_permissions(const std::filesystem::path &path) {
  if (::chmod(path.c_str(), database_file_mode) != 0) return std::unexpected(last_os_error());
  for (const char *suffix : {"-wal", "-shm"}) {
    const fs::path side = with_suffix(path, suffix);
    if (::chmod(side.c_str(), database_file_mode) == 0) continue;
    if (errno == ENOENT) continue;
    return std::unexpected(last_os_error());
  }
  return {};
}

StoreError sqlite_io_error(const std::error_code &error) {
  return StoreError::wrapped(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

} // namespace client_core::storage
