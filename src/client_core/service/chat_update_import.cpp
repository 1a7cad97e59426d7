// One chat's new and changed server messages into the store: the change feed from the chat's
// cursor, or history pages from its sync floor. One import per chat at a time (a slot of 64
// process-wide locks), each message under the message import lock taken after it.
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/message_import.hpp"
#include "client_core/storage/sqlite.hpp"
#include "common/step_hook.hpp"

namespace client_core::service {
namespace {

namespace mr = protocol::message_records;

constexpr std::size_t page_size = 100;
constexpr std::string_view invalid_cursor = "server returned an invalid message change cursor";
// A server whose pages never end cannot hold a chat's import for ever; what was read is kept,
// and the next import goes on from there.
constexpr std::size_t max_pages_per_import = 1000;
constexpr std::string_view endless_pages = "server kept sending message pages without an end";

// The slot of a database's chat; chats may share one.
std::mutex &chat_lock(const std::filesystem::path &database, int64_t chat_id) {
  static std::array<std::mutex, 64> locks;
  const std::size_t hash =
      std::hash<std::string>{}(database.string() + "\n" + std::to_string(chat_id));
  return locks[hash & 63];
}

// At most `limit` messages of a history page, in the page's order: the lowest ids for a page
// after a position, the highest for the latest page or one before a position. A server that
// sends more than was asked cannot make one page cost more; the rest comes with the next page.
void keep_asked(std::vector<mr::RemoteMessage> &messages, std::size_t limit, bool lowest) {
  if (messages.size() <= limit) return;
  std::vector<int64_t> ids;
  ids.reserve(messages.size());
  for (const mr::RemoteMessage &message : messages)
    ids.push_back(lowest ? message.id : -message.id);
  const auto cut = ids.begin() + static_cast<std::ptrdiff_t>(limit - 1);
  std::nth_element(ids.begin(), cut, ids.end());
  const int64_t last = *cut;
  // Below the cut every one is kept; of those on it, as many as there is room for.
  std::size_t room = limit - static_cast<std::size_t>(std::count_if(
                                 ids.begin(), ids.end(), [&](int64_t id) { return id < last; }));
  std::erase_if(messages, [&](const mr::RemoteMessage &message) {
    const int64_t id = lowest ? message.id : -message.id;
    if (id < last) return false;
    if (id == last && room > 0) {
      --room;
      return false;
    }
    return true;
  });
}

} // namespace

CoreResult<uint64_t> ClientCore::import_remote_messages(
    const models::Chat &chat, std::vector<mr::RemoteMessage> messages, std::optional<int64_t> me,
    const std::optional<models::UserProfile> &profile) {
  // One transaction for the page rather than a commit per message. Each message is a savepoint
  // of it, so a failed one takes back only its own writes and those before it are kept, as with
  // a commit each. A message with key envelopes writes the keyring, which no rollback takes back
  // (the chat's old key would be gone while its rows were not): what came before is committed
  // first and the message is imported on its own.
  const std::lock_guard whole_page(message_import::import_lock());
  storage::sqlite::Connection &db = store_.connection();
  std::optional<storage::sqlite::Transaction> page;
  const auto commit_page = [&]() -> CoreResult<void> {
    if (!page) return {};
    auto committed = page->commit();
    page.reset();
    if (!committed) return std::unexpected(CoreError::database(std::move(committed.error())));
    return {};
  };
  uint64_t inserted = 0;
  for (mr::RemoteMessage &message : messages) {
    std::optional<storage::sqlite::Transaction> own;
    if (!message.key_envelopes.empty()) {
      if (auto committed = commit_page(); !committed) return std::unexpected(committed.error());
    } else {
      if (!page) {
        // None while a caller's transaction is open: the message is then a savepoint of that.
        auto begun = db.begin_unless_open(storage::sqlite::TransactionKind::immediate);
        if (!begun) return std::unexpected(CoreError::database(std::move(begun.error())));
        if (*begun) page.emplace(std::move(**begun));
      }
      auto begun = db.begin();
      if (!begun) return std::unexpected(CoreError::database(std::move(begun.error())));
      own.emplace(std::move(*begun));
    }
    auto imported = import_remote_message(chat, std::move(message), me, profile);
    if (!imported) {
      own.reset();
      if (auto committed = commit_page(); !committed) return std::unexpected(committed.error());
      return std::unexpected(std::move(imported.error()));
    }
    if (own) {
      if (auto kept = own->commit(); !kept)
        return std::unexpected(CoreError::database(std::move(kept.error())));
      common::step_hook::reached("page message imported");
    }
    if (*imported) ++inserted;
  }
  if (auto committed = commit_page(); !committed) return std::unexpected(committed.error());
  return inserted;
}

CoreResult<std::pair<bool, uint64_t>>
ClientCore::import_message_changes(std::string_view token, const models::Chat &chat, int64_t cursor,
                                   std::optional<int64_t> me,
                                   const std::optional<models::UserProfile> &profile) {
  if (!chat.remote_id) return std::unexpected(CoreError::chat_missing(chat.id));
  uint64_t count = 0;
  std::size_t pages = 0;
  for (int64_t asked = cursor;; ++pages) {
    if (pages == max_pages_per_import)
      return std::unexpected(CoreError::message(std::string(endless_pages)));
    auto page = endpoint_.chat_message_changes(token, *chat.remote_id, asked, page_size);
    if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
    // A feed page longer than asked is taken as a feed not available this time: its changes
    // cannot be cut without losing those after the cut, and the history path is bounded.
    if (!page->change_cursor || page->messages.size() > page_size)
      return std::pair{false, uint64_t{0}};
    const int64_t next = *page->change_cursor;
    if (next < asked || (next == asked && page->more_changes))
      return std::unexpected(CoreError::message(std::string(invalid_cursor)));
    auto imported = import_remote_messages(chat, std::move(page->messages), me, profile);
    if (!imported) return std::unexpected(std::move(imported.error()));
    auto saved = store_.save_message_change_cursor(chat.id, next);
    if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
    count += *imported;
    if (!page->more_changes) return std::pair{true, count};
    asked = next;
  }
}

CoreResult<uint64_t> ClientCore::import_remote_chat_history_latest(
    std::string_view token, const models::Chat &chat, std::string_view remote_chat_id,
    std::optional<int64_t> me, const std::optional<models::UserProfile> &profile) {
  auto page = endpoint_.chat_history_latest(token, remote_chat_id, page_size);
  if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
  keep_asked(page->messages, page_size, false);
  return import_remote_messages(chat, std::move(page->messages), me, profile);
}

CoreResult<uint64_t>
ClientCore::import_remote_chat_history_before(std::string_view token, const models::Chat &chat,
                                              std::string_view remote_chat_id, int64_t before_id,
                                              std::size_t limit, std::optional<int64_t> me,
                                              const std::optional<models::UserProfile> &profile) {
  auto page = endpoint_.chat_history_before(token, remote_chat_id, before_id, limit);
  if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
  keep_asked(page->messages, limit, false);
  auto imported = import_remote_messages(chat, std::move(page->messages), me, profile);
  if (!imported) return imported;
  if (auto refreshed = refresh_members_for_withheld_messages(token, chat); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  return imported;
}

CoreResult<void> ClientCore::refresh_members_for_withheld_messages(std::string_view token,
                                                                   const models::Chat &chat) {
  auto waiting = store_.has_unchecked_withheld_messages(chat.id);
  if (!waiting) return std::unexpected(CoreError::database(std::move(waiting.error())));
  if (!*waiting || !chat.remote_id) return {};
  auto record = endpoint_.chat(token, *chat.remote_id);
  if (!record) return {};
  if (auto members = cache_remote_chat_members(chat.id, record->members); !members)
    return std::unexpected(std::move(members.error()));
  if (auto checked = store_.mark_withheld_messages_checked(chat.id); !checked)
    return std::unexpected(CoreError::database(std::move(checked.error())));
  if (auto filled = refresh_cached_encrypted_messages(chat.id); !filled)
    return std::unexpected(std::move(filled.error()));
  return {};
}

CoreResult<uint64_t> ClientCore::import_remote_chat_updates(
    std::string_view token, const models::Chat &chat, std::optional<bool> refresh_latest,
    std::optional<int64_t> me, const std::optional<models::UserProfile> &profile) {
  auto imported = import_chat_updates_unrefreshed(token, chat, refresh_latest, me, profile);
  if (!imported) return imported;
  if (auto refreshed = refresh_members_for_withheld_messages(token, chat); !refreshed)
    return std::unexpected(std::move(refreshed.error()));
  return imported;
}

CoreResult<uint64_t> ClientCore::import_chat_updates_unrefreshed(
    std::string_view token, const models::Chat &chat, std::optional<bool> refresh_latest,
    std::optional<int64_t> me, const std::optional<models::UserProfile> &profile) {
  if (!chat.remote_id) return std::unexpected(CoreError::chat_missing(chat.id));
  const std::string &remote = *chat.remote_id;
  std::lock_guard guard(chat_lock(store_.path(), chat.id));
  auto floor = store_.remote_message_sync_floor(chat.id);
  if (!floor) return std::unexpected(CoreError::database(std::move(floor.error())));
  auto cursor = store_.message_change_cursor(chat.id);
  if (!cursor) return std::unexpected(CoreError::database(std::move(cursor.error())));

  if (*cursor) {
    auto changes = import_message_changes(token, chat, **cursor, me, profile);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (changes->first) {
      uint64_t count = changes->second;
      if (!refresh_latest) {
        auto latest = import_remote_chat_history_latest(token, chat, remote, me, profile);
        if (!latest) return std::unexpected(std::move(latest.error()));
        count += *latest;
      }
      return count;
    }
  } else if (*floor == 0) {
    auto page = endpoint_.chat_message_changes(token, remote, -1, page_size);
    if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
    // The latest messages and the feed's position: older ones come with older history pages.
    keep_asked(page->messages, page_size, false);
    auto imported = import_remote_messages(chat, std::move(page->messages), me, profile);
    if (!imported) return std::unexpected(std::move(imported.error()));
    if (page->change_cursor) {
      auto saved = store_.save_message_change_cursor(chat.id, *page->change_cursor);
      if (!saved) return std::unexpected(CoreError::database(std::move(saved.error())));
    }
    return *imported;
  }

  uint64_t count = 0;
  if (*floor > 0) {
    std::size_t pages = 0;
    for (int64_t after = *floor;; ++pages) {
      if (pages == max_pages_per_import)
        return std::unexpected(CoreError::message(std::string(endless_pages)));
      auto page = endpoint_.chat_history_after(token, remote, after, page_size);
      if (!page) return std::unexpected(CoreError::message(std::move(page.error())));
      if (page->messages.empty()) break;
      keep_asked(page->messages, page_size, true);
      const std::size_t received = page->messages.size();
      const int64_t asked = after;
      // Pinned messages may be old ones the server lists again; they never move the position.
      for (const mr::RemoteMessage &message : page->messages)
        if (!message.is_pinned && message.id > after) after = message.id;
      auto imported = import_remote_messages(chat, std::move(page->messages), me, profile);
      if (!imported) return std::unexpected(std::move(imported.error()));
      count += *imported;
      if (received < page_size || after <= asked) break;
    }
  }
  if (!(refresh_latest == false && *floor != 0)) {
    auto latest = import_remote_chat_history_latest(token, chat, remote, me, profile);
    if (!latest) return std::unexpected(std::move(latest.error()));
    count += *latest;
  }
  if (!*cursor) {
    auto changes = import_message_changes(token, chat, 0, me, profile);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (changes->first) count += changes->second;
  }
  return count;
}

} // namespace client_core::service
