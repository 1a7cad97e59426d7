#include "client_core/storage/sqlite.hpp"

#include "client_core/storage/sqlite_heap.hpp"

#include <sqlite3.h>

#include <list>
#include <unordered_map>

namespace client_core::storage::sqlite {

// One compiled statement of the cache; `lent` while a `Statement` holds it.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt *statement = nullptr;
  bool lent = false;
};

// The compiled row statements of one connection, the most recently used first. A bound keeps
// texts built from varying parts from growing it without end.
class StatementCache {
public:
  static constexpr std::size_t capacity = 96;

  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() {
    for (CachedStatement &entry : entries_)
      ::sqlite3_finalize(entry.statement);
  }

  // The entry of `sql`, moved to the front; null when there is none.
  CachedStatement *find(std::string_view sql) {
    const auto found = index_.find(sql);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &*found->second;
  }

  CachedStatement *add(std::string_view sql, sqlite3_stmt *statement) {
    if (entries_.size() >= capacity) evict_one();
    entries_.push_front(CachedStatement{std::string(sql), statement, false});
    // The key views the entry's own text, which stays put in its list node.
    index_.emplace(entries_.front().sql, entries_.begin());
    return &entries_.front();
  }

private:
  // The least recently used entry that is not lent; all of them lent leaves the cache above its
  // bound until one comes back.
  void evict_one() {
    for (auto entry = entries_.end(); entry != entries_.begin();) {
      --entry;
      if (entry->lent) continue;
      index_.erase(entry->sql);
      ::sqlite3_finalize(entry->statement);
      entries_.erase(entry);
      return;
    }
  }

  std::list<CachedStatement> entries_;
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index_;
};

namespace {

// Compiles the first statement of `sql`. A compile that connects a virtual table (the message
// search index, through the triggers on `messages`) after another connection changed the schema
// can fail with "no such table": the virtual table's own statements find the schema changed and
// reload it in the middle of the compile, and SQLite does not compile again. A second compile
// meets the current schema; a statement that is wrong fails it the same way.
int compile(sqlite3 *handle, const char *sql, int size, sqlite3_stmt **statement,
            const char **tail) {
  const int code = ::sqlite3_prepare_v2(handle, sql, size, statement, tail);
  if (code != SQLITE_ERROR) return code;
  ::sqlite3_finalize(*statement);
  *statement = nullptr;
  return ::sqlite3_prepare_v2(handle, sql, size, statement, tail);
}

// Statements whose results come from the rows when they run. A PRAGMA may compute its answer
// when it is compiled, and the rest (schema changes, ATTACH) run once, so neither is kept.
bool is_cacheable(std::string_view sql) {
  std::size_t start = 0;
  while (start < sql.size() &&
         (sql[start] == ' ' || sql[start] == '\n' || sql[start] == '\t' || sql[start] == '\r'))
    ++start;
  std::size_t end = start;
  while (end < sql.size() &&
         ((sql[end] >= 'A' && sql[end] <= 'Z') || (sql[end] >= 'a' && sql[end] <= 'z')))
    ++end;
  std::string word(sql.substr(start, end - start));
  for (char &c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const std::string_view keyword : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "REPLACE",
                                         "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"})
    if (word == keyword) return true;
  return false;
}

std::string_view type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  case SQLITE_BLOB:
    return "Blob";
  default:
    return "Null";
  }
}

// SQLite says only "out of memory"; the store's heap is fixed, so say which memory ran out.
constexpr std::string_view heap_used_up = "out of memory: the database heap is used up";

StoreError error_of(sqlite3 *connection, int code) {
  const int extended = connection != nullptr ? ::sqlite3_extended_errcode(connection) : code;
  if ((extended & 0xff) == SQLITE_NOMEM || (code & 0xff) == SQLITE_NOMEM)
    return StoreError::sqlite(SQLITE_NOMEM, std::string(heap_used_up));
  const char *message = connection != nullptr ? ::sqlite3_errmsg(connection) : nullptr;
  // An SQL function (sqlcipher_export) passes the heap's failure on as its own error text.
  if (message != nullptr && std::string_view(message) == ::sqlite3_errstr(SQLITE_NOMEM))
    return StoreError::sqlite(SQLITE_NOMEM, std::string(heap_used_up));
  return StoreError::sqlite(connection != nullptr ? ::sqlite3_extended_errcode(connection) : code,
                            message != nullptr ? message : ::sqlite3_errstr(code));
}

} // namespace

// ---- StoreError -------------------------------------------------------------------------------

StoreError StoreError::sqlite(int code, std::string message) {
  return StoreError(Kind::sqlite, code, std::move(message));
}
StoreError StoreError::no_rows() { return StoreError(Kind::no_rows, 0, "Query returned no rows"); }
StoreError StoreError::invalid_query() {
  return StoreError(Kind::invalid_query, 0, "Query is not read-only");
}
StoreError StoreError::invalid_column_type(int index, std::string_view name,
                                           std::string_view type) {
  return StoreError(Kind::invalid_column_type, 0,
                    "Invalid column type " + std::string(type) +
                        " at index: " + std::to_string(index) + ", name: " + std::string(name));
}
StoreError StoreError::conversion(std::string text) {
  return StoreError(Kind::conversion, 0, std::move(text));
}
StoreError StoreError::wrapped(std::string text) {
  return StoreError(Kind::wrapped, 0, std::move(text));
}

// ---- Row --------------------------------------------------------------------------------------

int Row::column_count() const { return ::sqlite3_column_count(statement_); }

bool Row::is_null(int index) const {
  return ::sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

StoreError Row::type_error(int index, std::string_view) const {
  const char *name = ::sqlite3_column_name(statement_, index);
  return StoreError::invalid_column_type(index, name != nullptr ? name : "",
                                         type_name(::sqlite3_column_type(statement_, index)));
}

Result<int64_t> Row::integer(int index) const {
  if (::sqlite3_column_type(statement_, index) != SQLITE_INTEGER)
    return std::unexpected(type_error(index, "Integer"));
  return static_cast<int64_t>(::sqlite3_column_int64(statement_, index));
}

Result<double> Row::real(int index) const {
  const int type = ::sqlite3_column_type(statement_, index);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
    return std::unexpected(type_error(index, "Real"));
  return ::sqlite3_column_double(statement_, index);
}

// Read as bytes: the text form would make SQLite copy a value stored without its terminating
// NUL just to add one, an allocation for every text column of every row. The database's text
// is UTF-8, so the bytes are the text.
Result<std::string> Row::text(int index) const {
  if (::sqlite3_column_type(statement_, index) != SQLITE_TEXT)
    return std::unexpected(type_error(index, "Text"));
  const auto *data = static_cast<const char *>(::sqlite3_column_blob(statement_, index));
  const int size = ::sqlite3_column_bytes(statement_, index);
  if (data == nullptr) return std::string();
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::vector<uint8_t>> Row::blob(int index) const {
  const int type = ::sqlite3_column_type(statement_, index);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::unexpected(type_error(index, "Blob"));
  const auto *data = static_cast<const uint8_t *>(::sqlite3_column_blob(statement_, index));
  const int size = ::sqlite3_column_bytes(statement_, index);
  if (data == nullptr) return std::vector<uint8_t>{};
  return std::vector<uint8_t>(data, data + size);
}

// ---- Statement --------------------------------------------------------------------------------

Statement &Statement::operator=(Statement &&other) noexcept {
  if (this != &other) {
    release();
    statement_ = std::exchange(other.statement_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
    borrows_ = std::exchange(other.borrows_, false);
  }
  return *this;
}

Statement::~Statement() { release(); }

// A cached statement goes back with no row pending (which would hold the read snapshot open)
// and no value bound (a later use binds only what it passes, and a secret must not stay).
void Statement::release() {
  if (cached_ == nullptr) {
    ::sqlite3_finalize(statement_);
    return;
  }
  ::sqlite3_reset(statement_);
  ::sqlite3_clear_bindings(statement_);
  cached_->lent = false;
  cached_ = nullptr;
}

StoreError Statement::last_error() const { return error_of(connection_, SQLITE_ERROR); }

Result<void> Statement::checked(int code) const {
  if (code != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  return checked(::sqlite3_bind_null(statement_, index));
}
Result<void> Statement::bind(int index, int64_t value) {
  return checked(::sqlite3_bind_int64(statement_, index, value));
}
Result<void> Statement::bind(int index, double value) {
  return checked(::sqlite3_bind_double(statement_, index, value));
}
Result<void> Statement::bind(int index, std::string_view value) {
  return checked(::sqlite3_bind_text64(statement_, index, value.data(), value.size(),
                                       borrows_ ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::span<const uint8_t> value) {
  // An empty span may have no data pointer; SQLite would then bind NULL instead of X''.
  static const uint8_t empty = 0;
  return checked(::sqlite3_bind_blob64(statement_, index, value.empty() ? &empty : value.data(),
                                       value.size(), borrows_ ? SQLITE_STATIC : SQLITE_TRANSIENT));
}
Result<void> Statement::bind_secret_text(int index, std::string_view value) {
  return checked(::sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_STATIC,
                                       SQLITE_UTF8));
}

Result<bool> Statement::step() {
  const int code = ::sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(error_of(connection_, code));
}

Result<int64_t> Statement::execute() {
  while (true) {
    auto has_row = step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) break;
  }
  return static_cast<int64_t>(::sqlite3_changes64(connection_));
}

void Statement::reset() {
  ::sqlite3_reset(statement_);
  ::sqlite3_clear_bindings(statement_);
}

// ---- Transaction ------------------------------------------------------------------------------

namespace {

// Nested transactions end in reverse order, so one savepoint name serves every level.
void roll_back(Connection &connection, bool nested) {
  if (nested) {
    (void)connection.execute("ROLLBACK TO velmora_nested");
    (void)connection.execute("RELEASE velmora_nested");
  } else {
    (void)connection.execute("ROLLBACK");
  }
}

} // namespace

Transaction::~Transaction() {
  if (connection_ != nullptr) roll_back(*connection_, nested_);
}

Result<void> Transaction::commit() {
  Connection *connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return std::unexpected(StoreError::invalid_query());
  auto committed = connection->execute(nested_ ? "RELEASE velmora_nested" : "COMMIT");
  if (!committed) {
    roll_back(*connection, nested_);
    return std::unexpected(std::move(committed.error()));
  }
  return {};
}

// ---- Connection -------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path &path, OpenMode mode) {
  (void)heap(); // before SQLite's first use
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::read_write_create) flags |= SQLITE_OPEN_CREATE;
  sqlite3 *handle = nullptr;
  const int code = ::sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (handle == nullptr) return std::unexpected(error_of(nullptr, code)); // no memory for one
  Connection connection(handle);
  if (code != SQLITE_OK) return std::unexpected(error_of(handle, code));
  ::sqlite3_extended_result_codes(handle, 1);
  return connection;
}

void Connection::CacheDeleter::operator()(StatementCache *cache) const { delete cache; }

Connection::Connection(sqlite3 *handle) : handle_(handle), cache_(new StatementCache) {}

Connection &Connection::operator=(Connection &&other) noexcept {
  if (this != &other) {
    cache_.reset();
    ::sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
    compiled_ = other.compiled_;
  }
  return *this;
}

// The cached statements are finalized first, so that the close frees the connection at once.
Connection::~Connection() {
  cache_.reset();
  ::sqlite3_close_v2(handle_);
}

StoreError Connection::last_error() const { return error_of(handle_, SQLITE_ERROR); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt *statement = nullptr;
  ++compiled_;
  const int code = compile(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    ::sqlite3_finalize(statement);
    return std::unexpected(error_of(handle_, code));
  }
  if (statement == nullptr) return std::unexpected(StoreError::invalid_query()); // no statement
  return Statement(statement, handle_);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (cache_ == nullptr || !is_cacheable(sql)) return prepare(sql);
  CachedStatement *entry = cache_->find(sql);
  if (entry != nullptr && entry->lent) return prepare(sql);
  if (entry == nullptr) {
    auto compiled = prepare(sql);
    if (!compiled) return compiled;
    entry = cache_->add(sql, std::exchange(compiled->statement_, nullptr));
  }
  entry->lent = true;
  return Statement(entry->statement, handle_, entry);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const char *cursor = sql.data();
  const char *const end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    ++compiled_;
    const int code = compile(handle_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (code != SQLITE_OK) {
      ::sqlite3_finalize(raw);
      return std::unexpected(error_of(handle_, code));
    }
    cursor = tail;
    if (raw == nullptr) continue; // white space or a comment
    Statement statement(raw, handle_);
    if (auto done = statement.execute(); !done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

Result<void> Connection::pragma_update(std::string_view name, std::string_view value) {
  return execute_batch("PRAGMA " + std::string(name) + " = " + std::string(value));
}

Result<Transaction> Connection::begin(TransactionKind kind) {
  // Inside an open transaction the outer one already holds what `kind` would take.
  const bool nested = ::sqlite3_get_autocommit(handle_) == 0;
  auto begun = execute(nested                               ? "SAVEPOINT velmora_nested"
                       : kind == TransactionKind::immediate ? "BEGIN IMMEDIATE"
                                                            : "BEGIN");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(this, nested);
}

Result<std::optional<Transaction>> Connection::begin_unless_open(TransactionKind kind) {
  if (::sqlite3_get_autocommit(handle_) == 0) return std::optional<Transaction>();
  auto begun = begin(kind);
  if (!begun) return std::unexpected(std::move(begun.error()));
  return std::optional<Transaction>(std::move(*begun));
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  const int code = ::sqlite3_busy_timeout(handle_, milliseconds);
  if (code != SQLITE_OK) return std::unexpected(error_of(handle_, code));
  return {};
}

int64_t Connection::last_insert_rowid() const { return ::sqlite3_last_insert_rowid(handle_); }

int64_t Connection::changes() const { return ::sqlite3_changes64(handle_); }

} // namespace client_core::storage::sqlite
