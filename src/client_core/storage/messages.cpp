/*
 * Turns rows of `messages` into message objects and builds the reads by id, by server id and by
 * page on that mapping. A read has two stages: `select_message_list` maps the rows with
 * `attachments` left empty, then a loader fills them and calls `mark_spoilers`, which needs them
 * complete and in id order because the document names them by position. Single messages, pages of
 * one chat and mixed lists have a loader each, so that a page or list costs one attachment query.
 * Pages are selected newest first and handed out oldest first. A failure in either stage fails the
 * whole read.
 */
#include "client_core/storage/messages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "client_core/storage/attachments.hpp"
#include "client_core/storage/sqlite_store.hpp"

namespace client_core::storage {
namespace messages {

// Columns are read by position, so the indexes here must move together with `message_columns`. The
// reader holds on to a failure, which lets one check after column 22 cover all the reads before
// it; the forward details in columns 23 to 27 are read outside the reader so that they cannot fail
// the message.
sqlite::Result<models::Message> map_message(const sqlite::Row &row) {
  models::Message message;
  sqlite::FieldReader read(row);
  std::string kind, body, direction, status;
  std::optional<std::string> forwarded_id;
  read(0, message.id);
  read(1, message.chat_id);
  read(2, message.server_message_id);
  read(3, message.client_message_id);
  read(4, kind);
  read(5, message.author_id);
  read(6, message.author_name);
  read(7, body);
  read(8, message.encrypted_payload);
  read(9, message.edited_at);
  read(10, message.deleted_at);
  read(11, message.reply_to_message_id);
  read(12, message.reply_to_body);
  read(13, message.is_pinned);
  read(14, message.pinned_at);
  read(15, message.sent_at);
  read(16, direction);
  read(17, status);
  read(18, message.voice_transcript);
  read(19, message.voice_transcript_language);
  read(20, message.voice_duration_ms);
  read(21, message.voice_transcription_status);
  read(22, forwarded_id);
  if (read.failure) return std::unexpected(std::move(*read.failure));

  // The body is decoded before anything takes it, since the plain-text branch moves the string
  // away.
  if (auto document = formatting::Document::decode(body)) {
    // The source is copied out before the document itself is moved; the other way round it would
    // be read from a moved-from object.
    message.body = document->source;
    message.document = std::move(*document);
  } else {
    message.body = std::move(body);
  }
  message.kind = models::from_db<models::MessageKind>(kind);
  message.outgoing = direction == "outgoing";
  message.status = models::from_db<models::MessageStatus>(status);

  // Column 22 alone decides whether the message is a forward: with a NULL there, the other five
  // columns are not looked at, whatever they hold.
  if (forwarded_id) {
    // A NULL and a value of the wrong type both end as an empty optional here, because the error
    // of `row.get` is dropped instead of returned.
    const auto lenient = [&]<class T>(int index) -> std::optional<T> {
      auto value = row.get<std::optional<T>>(index);
      return value ? std::move(*value) : std::nullopt;
    };
    models::ForwardOrigin origin;
    origin.message_id = std::move(*forwarded_id);
    origin.user_public_id = lenient.template operator()<int64_t>(23);
    origin.username = lenient.template operator()<std::string>(24);
    origin.chat_id = lenient.template operator()<std::string>(25);
    origin.chat_name = lenient.template operator()<std::string>(26);
    // A forward without a readable chat kind counts as coming from a direct chat, so `chat_kind`
    // is set on every origin built here.
    origin.chat_kind = lenient.template operator()<std::string>(27).value_or("direct");
    message.forwarded_from = std::move(origin);
  }
  return message;
}

ForwardColumns forward_columns(const std::optional<models::ForwardOrigin> &origin) {
  // Empty optionals bind as NULL, which also clears the columns when a row is overwritten with a
  // message that is no forward.
  if (!origin) return {};
  return {origin->message_id, origin->user_public_id, origin->username,
          origin->chat_id,    origin->chat_name,      origin->chat_kind};
}

} // namespace messages

namespace {

using models::Message;

// SQLite integers are signed 64-bit and a negative LIMIT means no limit at all. A plain cast would
// turn 18446744073709551615 into -1; clamped, it becomes 9223372036854775807, while a limit of 50
// passes unchanged.
int64_t bound_limit(uint64_t limit) {
  constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(limit > largest ? largest : limit);
}

// The tail is pasted into the statement as it is, so it carries placeholders and the values are
// bound separately.
std::string select_messages(std::string_view tail) {
  return "SELECT " + std::string(messages::message_columns) + " FROM messages " + std::string(tail);
}

// The tail of `sql` may vary, but its columns have to be those of `select_messages`, as the rows
// go through `map_message`. On an error the messages gathered so far are dropped, so a caller gets
// the full list or none of it.
template <class... Args>
StoreResult<std::vector<Message>> select_message_list(sqlite::Connection &connection,
                                                      const std::string &sql, const Args &...args) {
  std::vector<Message> found;
  auto selected = connection.query_each(
      sql,
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto message = messages::map_message(row);
        if (!message) return std::unexpected(std::move(message.error()));
        found.push_back(std::move(*message));
        return {};
      },
      args...);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return found;
}

// The document of a message names which of its attachments are spoilers, by position.
void mark_spoilers(Message &message) {
  // Positions count in attachment id order, so this runs after the last attachment is in. An index
  // beyond the end is passed over: with two attachments and the indexes 0 and 5, the first is
  // marked and 5 is ignored.
  if (message.attachments.empty() || !message.document) return;
  for (const std::size_t index : message.document->spoiler_attachment_indices())
    if (index < message.attachments.size()) message.attachments[index].spoiler = true;
}

// The attachment columns named through their table, for a query that joins `messages`.
const std::string &qualified_attachment_columns() {
  // Built on the first call and kept for the life of the process. Both tables have an `id`, so the
  // bare names would be ambiguous in a join: "id, message_id" becomes "attachments.id,
  // attachments.message_id". The split is at every comma, so the list must stay plain column
  // names; an expression with a comma inside would be cut in two.
  static const std::string columns = [] {
    std::string qualified;
    std::string_view rest = attachments::attachment_columns;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
      if (!qualified.empty()) qualified += ", ";
      qualified += "attachments.";
      qualified += name;
      // After the last name there is no comma, and the empty rest ends the loop.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return qualified;
  }();
  return columns;
}

// The attachments of a whole page of one chat in one query, each message's in id order, as one
// `load_message_attachments` per message would give them. A page is a run of the chat's
// messages by (sent_at, id), so the query walks that run on the chat's index and joins each
// message's attachments on theirs: no list of ids to parse, no temporary table and no sort.
StoreResult<void> load_page_attachments(sqlite::Connection &connection,
                                        std::vector<Message> &page) {
  // An empty page has no front to take the chat and the first key from.
  if (page.empty()) return {};
  std::unordered_map<int64_t, std::size_t> position;
  position.reserve(page.size());
  // The ends of the run are found by comparing keys, so the page may be in either order. For the
  // keys (100, 7), (105, 8) and (100, 9) they are (100, 7) and (105, 8). Pairs compare by
  // `sent_at` first and by id on a tie, as the row values in the query do.
  std::pair<int64_t, int64_t> first{page.front().sent_at, page.front().id};
  std::pair<int64_t, int64_t> last = first;
  for (std::size_t i = 0; i < page.size(); ++i) {
    position.emplace(page[i].id, i);
    const std::pair<int64_t, int64_t> key{page[i].sent_at, page[i].id};
    first = std::min(first, key);
    last = std::max(last, key);
  }
  static const std::string query =
      "SELECT " + qualified_attachment_columns() +
      " FROM messages JOIN attachments ON attachments.message_id = messages.id WHERE "
      "messages.chat_id = ?1 AND (messages.sent_at, messages.id) >= (?2, ?3) AND "
      "(messages.sent_at, messages.id) <= (?4, ?5) ORDER BY messages.sent_at, messages.id, "
      "attachments.id";
  // The chat is taken from the first message, so the whole page must belong to it. Attachments are
  // appended, so the messages must come in without any.
  auto read = connection.query_each(
      query,
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto attachment = attachments::map_attachment(row);
        if (!attachment) return std::unexpected(std::move(attachment.error()));
        // A message written into the run since the page was read is not on the page.
        const auto owner = position.find(attachment->message_id);
        if (owner != position.end())
          page[owner->second].attachments.push_back(std::move(*attachment));
        return {};
      },
      page.front().chat_id, first.first, first.second, last.first, last.second);
  if (!read) return std::unexpected(std::move(read.error()));
  for (Message &message : page)
    mark_spoilers(message);
  return {};
}

} // namespace

std::string messages::id_list(const std::vector<int64_t> &ids) {
  std::string list = "[";
  for (const int64_t id : ids) {
    // The opening bracket is already one character, so a size above 1 means an id precedes this
    // one. An empty list gives "[]", for which `json_each` yields no rows.
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  list += ']';
  return list;
}

// One query for the whole list wherever its messages lie, each message's attachments in id order
// as `load_message_attachments` gives them.
StoreResult<void> messages::load_attachments_of(sqlite::Connection &connection,
                                                std::vector<Message> &list) {
  if (list.empty()) return {};
  std::unordered_map<int64_t, std::size_t> position;
  position.reserve(list.size());
  std::vector<int64_t> ids;
  ids.reserve(list.size());
  // `emplace` refuses an id seen before, so a repeated id is asked for once and its attachments go
  // to the first message that has it: the ids 5, 8, 5 give "[5,8]".
  for (std::size_t i = 0; i < list.size(); ++i)
    if (position.emplace(list[i].id, i).second) ids.push_back(list[i].id);
  // The ids travel as one bound text, so the statement stays the same for a list of any length.
  auto found = attachments::select_attachments(
      connection, "WHERE message_id IN (SELECT value FROM json_each(?1))", id_list(ids));
  if (!found) return std::unexpected(std::move(found.error()));
  for (auto &attachment : *found) {
    const auto owner = position.find(attachment.message_id);
    if (owner != position.end()) list[owner->second].attachments.push_back(std::move(attachment));
  }
  for (Message &message : list)
    mark_spoilers(message);
  return {};
}

// Replaces the attachments instead of appending, so unlike the two list loaders it can run again
// on a message that already has some.
StoreResult<void> SqliteStore::load_message_attachments(Message &message) {
  auto found = attachments(message.id);
  if (!found) return std::unexpected(std::move(found.error()));
  message.attachments = std::move(*found);
  mark_spoilers(message);
  return {};
}

// No such message is a success with an empty optional; an error means that the read itself failed,
// be it of the row or of its attachments.
StoreResult<std::optional<Message>> SqliteStore::message(int64_t message_id) {
  auto found =
      select_message_list(connection_, select_messages("WHERE id = ?1 LIMIT 1"), message_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::optional<Message>();
  if (auto loaded = load_message_attachments(found->front()); !loaded)
    return std::unexpected(std::move(loaded.error()));
  return std::move(found->front());
}

StoreResult<std::optional<Message>>
SqliteStore::message_by_server_id(std::string_view server_message_id) {
  auto found = select_message_list(
      connection_, select_messages("WHERE server_message_id = ?1 LIMIT 1"), server_message_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return std::optional<Message>();
  if (auto loaded = load_message_attachments(found->front()); !loaded)
    return std::unexpected(std::move(loaded.error()));
  return std::move(found->front());
}

// EXISTS yields a row with 0 or 1 in either case, so an unknown id comes back as false and not as
// a missing row.
StoreResult<bool> SqliteStore::has_server_message(std::string_view server_message_id) {
  return connection_.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE server_message_id = ?1)", server_message_id);
}

// Returns up to `limit` messages older than the anchor, oldest first. The anchor is looked up
// together with its chat, so an unknown id or one from another chat gives an empty page, not an
// error.
StoreResult<std::vector<Message>> SqliteStore::messages_before(int64_t chat_id, int64_t anchor_id,
                                                               uint64_t limit) {
  std::optional<std::pair<int64_t, int64_t>> anchor;
  auto anchored = connection_.query_each(
      "SELECT sent_at, id FROM messages WHERE id = ?1 AND chat_id = ?2",
      [&](const sqlite::Row &row) -> StoreResult<void> {
        auto sent_at = row.get<int64_t>(0);
        auto id = row.get<int64_t>(1);
        if (!sent_at) return std::unexpected(std::move(sent_at.error()));
        if (!id) return std::unexpected(std::move(id.error()));
        anchor = std::pair(*sent_at, *id);
        return {};
      },
      anchor_id, chat_id);
  if (!anchored) return std::unexpected(std::move(anchored.error()));
  if (!anchor) return std::vector<Message>();

  // The id settles ties in `sent_at`, so paging neither repeats nor skips messages of the same
  // time. Before the anchor (100, 7) come (100, 6) and (99, 20), but not (100, 8).
  auto page = select_message_list(
      connection_,
      select_messages("WHERE chat_id = ?1 AND (sent_at < ?2 OR (sent_at = ?2 AND id < ?3)) "
                      "ORDER BY sent_at DESC, id DESC LIMIT ?4"),
      chat_id, anchor->first, anchor->second, bound_limit(limit));
  if (!page) return page;
  // Read newest first straight off the chat's index, and turned around here: an outer query
  // sorting them back would copy every text value of every row.
  std::reverse(page->begin(), page->end());
  if (auto loaded = load_page_attachments(connection_, *page); !loaded)
    return std::unexpected(std::move(loaded.error()));
  return page;
}

// Returns the newest messages, reaching back at least to the anchor when one is given, even beyond
// `limit`. The anchor is a (sent_at, id) key that is merely compared, so its message need not
// exist any more.
StoreResult<std::vector<Message>>
SqliteStore::latest_messages_from(int64_t chat_id, uint64_t limit,
                                  std::optional<std::pair<int64_t, int64_t>> anchor) {
  std::optional<int64_t> anchor_sent_at, anchor_id;
  if (anchor) {
    anchor_sent_at = anchor->first;
    anchor_id = anchor->second;
  }
  // With a limit of 50, an anchor that has 80 messages at or after it gives LIMIT 80, and one with
  // 30 leaves 50. Without an anchor the comparison is against NULL and matches nothing, so the
  // count is 0 and `limit` stands.
  auto page = select_message_list(
      connection_,
      select_messages("WHERE chat_id = ?1 ORDER BY sent_at DESC, id DESC LIMIT MAX(?2, "
                      "(SELECT COUNT(*) FROM messages WHERE chat_id = ?1 AND (sent_at, id) "
                      ">= (?3, ?4)))"),
      chat_id, bound_limit(limit), anchor_sent_at, anchor_id);
  if (!page) return page;
  std::reverse(page->begin(), page->end());
  if (auto loaded = load_page_attachments(connection_, *page); !loaded)
    return std::unexpected(std::move(loaded.error()));
  return page;
}

} // namespace client_core::storage
