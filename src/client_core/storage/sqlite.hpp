// The store's thin access layer over SQLCipher: a connection, prepared statements with
// positional parameters, row reading, batches, PRAGMAs and transactions, and `StoreError`.
//
// Invariants: a connection belongs to one thread (it is opened without SQLite's own mutex); every
// value from outside reaches SQL as a bound parameter, never as SQL text; nothing here logs SQL,
// so statements that carry a key can never end up in a log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace client_core::storage::sqlite {

// The error type of every store operation.
class StoreError {
public:
  enum class Kind {
    sqlite,              // SQLite's own failure and message
    no_rows,             // "Query returned no rows"
    invalid_query,       // "Query is not read-only"
    invalid_column_type, // a column held a type its reader cannot take
    conversion,          // a stored JSON value that does not parse, or a value that cannot bind
    wrapped,             // a file-system, keyring or hasher error, shown as its own text
  };

  static StoreError sqlite(int code, std::string message);
  static StoreError no_rows();
  static StoreError invalid_query();
  static StoreError invalid_column_type(int index, std::string_view name, std::string_view type);
  static StoreError conversion(std::string text);
  static StoreError wrapped(std::string text);

  Kind kind() const { return kind_; }
  // SQLite's extended result code for `Kind::sqlite`, else 0.
  int code() const { return code_; }
  // The displayed text.
  const std::string &message() const { return message_; }

private:
  StoreError(Kind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  Kind kind_;
  int code_;
  std::string message_;
};

template <class T> using Result = std::expected<T, StoreError>;

class Statement;
class StatementCache;
struct CachedStatement;

// One column of the current row.
class Row {
public:
  explicit Row(sqlite3_stmt *statement) : statement_(statement) {}

  int column_count() const;
  bool is_null(int index) const;
  // Reads column `index` as T: int64_t, int, bool, double, std::string, std::vector<uint8_t>, or
  // std::optional of one of them (NULL gives nullopt). NULL for a non-optional type, or text for a
  // number, is an invalid-column-type error.
  template <class T> Result<T> get(int index) const;

private:
  Result<int64_t> integer(int index) const;
  Result<double> real(int index) const;
  Result<std::string> text(int index) const;
  Result<std::vector<uint8_t>> blob(int index) const;
  StoreError type_error(int index, std::string_view wanted) const;
  sqlite3_stmt *statement_;
};

// Reads columns into record fields and keeps the first error, so a row mapper reads every field
// and checks once at the end.
class FieldReader {
public:
  explicit FieldReader(const Row &row) : row_(row) {}

  template <class T> void operator()(int index, T &field) {
    if (failure) return;
    auto value = row_.get<T>(index);
    if (!value) {
      failure = std::move(value.error());
      return;
    }
    field = std::move(*value);
  }

  std::optional<StoreError> failure;

private:
  const Row &row_;
};

// A prepared statement; parameters are bound by position, from 1. One lent by the connection's
// cache goes back to it, reset and unbound, when dropped; any other is finalized.
class Statement {
public:
  Statement(Statement &&other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)),
        connection_(std::exchange(other.connection_, nullptr)),
        cached_(std::exchange(other.cached_, nullptr)),
        borrows_(std::exchange(other.borrows_, false)) {}
  Statement &operator=(Statement &&other) noexcept;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement();

  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, double value);
  // Text is copied by SQLite (except in the connection's one-call helpers, whose arguments
  // outlive the statement's use); use `bind_secret_text` for secrets.
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string &value) {
    return bind(index, std::string_view(value));
  }
  Result<void> bind(int index, const char *value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::span<const uint8_t> value);
  Result<void> bind(int index, const std::vector<uint8_t> &value) {
    return bind(index, std::span<const uint8_t>(value));
  }
  template <class T> Result<void> bind(int index, const std::optional<T> &value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Bound without a copy, so no copy of the secret outlives the caller's buffer, which must stay
  // alive until the statement is reset or dropped.
  Result<void> bind_secret_text(int index, std::string_view value);

  template <class... Args> Result<void> bind_all(const Args &...args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Advances: true when a row is ready (read it with `row()`), false when done.
  Result<bool> step();
  Row row() const { return Row(statement_); }
  // Steps to the end, ignoring rows; the number of rows changed.
  Result<int64_t> execute();
  void reset();

private:
  friend class Connection;
  Statement(sqlite3_stmt *statement, sqlite3 *connection, CachedStatement *cached = nullptr)
      : statement_(statement), connection_(connection), cached_(cached) {}
  StoreError last_error() const;
  Result<void> checked(int code) const;
  void release();
  sqlite3_stmt *statement_ = nullptr;
  sqlite3 *connection_ = nullptr;
  CachedStatement *cached_ = nullptr;
  // Text and blobs are bound without a copy: the caller's values stay alive until the statement
  // is reset, which the connection's helpers guarantee.
  bool borrows_ = false;
};

enum class OpenMode {
  read_write_create, // the store's mode: create if missing
  read_write,        // an existing file only
};

enum class TransactionKind { deferred, immediate };

class Connection;

// Rolls back unless committed. One begun inside an open transaction is a savepoint of it: its
// commit keeps its writes for the outer one to commit, its rollback takes back only its own.
class Transaction {
public:
  Transaction(Transaction &&other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), nested_(other.nested_) {}
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  Transaction &operator=(Transaction &&) = delete;
  ~Transaction();
  Result<void> commit();

private:
  friend class Connection;
  Transaction(Connection *connection, bool nested) : connection_(connection), nested_(nested) {}
  Connection *connection_;
  bool nested_;
};

class Connection {
public:
  // Read-write, URI file names allowed, no SQLite mutex.
  static Result<Connection> open(const std::filesystem::path &path,
                                 OpenMode mode = OpenMode::read_write_create);

  Connection(Connection &&other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)),
        compiled_(other.compiled_) {}
  Connection &operator=(Connection &&other) noexcept;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection();

  // A statement of its own, finalized when dropped.
  Result<Statement> prepare(std::string_view sql);
  // The statement of `sql` from this connection's cache, compiled on first use only; it goes back
  // reset and unbound when dropped, and must not outlive the connection. A text that is in use
  // already (a nested query of the same text) gets a statement of its own. PRAGMAs and other
  // non-row statements are never cached: their results may be fixed when they are compiled.
  Result<Statement> prepare_cached(std::string_view sql);
  // Runs every statement of `sql` (fixed program text), ignoring rows.
  Result<void> execute_batch(std::string_view sql);
  // One statement with positional parameters; the number of rows changed.
  template <class... Args> Result<int64_t> execute(std::string_view sql, const Args &...args) {
    auto statement = prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->borrows_ = true; // `args` outlive `statement`
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
    return statement->execute();
  }
  // The first column of the first row; no row is the no-rows error.
  template <class T, class... Args> Result<T> query_one(std::string_view sql, const Args &...args) {
    auto statement = prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->borrows_ = true; // `args` outlive `statement`
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(StoreError::no_rows());
    return statement->row().get<T>(0);
  }
  // Calls `on_row(const Row&) -> Result<void>` for each row; stops at its first error.
  template <class OnRow, class... Args>
  Result<void> query_each(std::string_view sql, OnRow &&on_row, const Args &...args) {
    auto statement = prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    statement->borrows_ = true; // `args` outlive `statement`
    if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
    while (true) {
      auto has_row = statement->step();
      if (!has_row) return std::unexpected(std::move(has_row.error()));
      if (!*has_row) return {};
      if (auto handled = on_row(statement->row()); !handled) return handled;
    }
  }

  // "PRAGMA name = value" with a fixed name and value; rows it returns are ignored.
  Result<void> pragma_update(std::string_view name, std::string_view value);
  // "PRAGMA name", first column of its first row.
  template <class T> Result<T> pragma_query(std::string_view name) {
    return query_one<T>("PRAGMA " + std::string(name));
  }

  Result<Transaction> begin(TransactionKind kind = TransactionKind::deferred);
  // A transaction of its own, or none when the caller's is open already.
  Result<std::optional<Transaction>> begin_unless_open(TransactionKind kind);
  Result<void> set_busy_timeout(int milliseconds);
  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // How many statements this connection has compiled so far (cache hits compile none).
  int64_t compiled_statements() const { return compiled_; }
  // The raw handle, for the few calls this layer does not wrap.
  sqlite3 *handle() const { return handle_; }
  StoreError last_error() const;

private:
  explicit Connection(sqlite3 *handle);
  sqlite3 *handle_ = nullptr;
  struct CacheDeleter {
    void operator()(StatementCache *cache) const;
  };
  std::unique_ptr<StatementCache, CacheDeleter> cache_;
  int64_t compiled_ = 0;
};

// ---- template definitions -------------------------------------------------------------------

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using value_type = T; };
} // namespace detail

template <class T> Result<T> Row::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    if (is_null(index)) return T{};
    auto value = get<typename detail::is_optional<T>::value_type>(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return T(std::move(*value));
  } else if constexpr (std::is_same_v<T, bool>) {
    auto value = integer(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value != 0;
  } else if constexpr (std::is_same_v<T, int>) {
    auto value = integer(index);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value < INT32_MIN || *value > INT32_MAX) return std::unexpected(type_error(index, "i32"));
    return static_cast<int>(*value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return integer(index);
  } else if constexpr (std::is_same_v<T, double>) {
    return real(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text(index);
  } else {
    static_assert(std::is_same_v<T, std::vector<uint8_t>>, "unsupported column type");
    return blob(index);
  }
}

} // namespace client_core::storage::sqlite
