/*
 * Converts the discussion records from JSON through one field table per record, and writes the
 * rules and the info record back. Each from_cursor hands its table to the shared record reader,
 * and a table entry for an inner record names that record's own from_cursor, so nesting follows
 * the tables. The from_json entry points go through read_text, which checks the encoding of the
 * whole text before parsing starts. A new key needs its table entry and, for the two written
 * records, a matching line in the writer.
 */
#include "records/discussion_types.hpp"

#include <array>

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"

namespace discussions_ui::discussion_types {
namespace jw = common::json_writer;

namespace {
namespace rr = common::record_reader;
using Rules = DiscussionRules;
using Info = DiscussionInfo;
using Summary = DiscussionSummary;
using Overview = DiscussionOverview;

// A key that is absent leaves the member's initializer in place: {"video":true} gives video and
// show_participants true, files and voice false.
const std::array<rr::Field<Rules>, 4> rules_fields = {
    rr::field<Rules, &Rules::files>("files", rr::not_required),
    rr::field<Rules, &Rules::voice>("voice", rr::not_required),
    rr::field<Rules, &Rules::video>("video", rr::not_required),
    rr::field<Rules, &Rules::show_participants>("show_participants", rr::not_required),
};

// The rules object itself must be present, though its own keys may all be missing: "rules":{}
// reads as the defaults.
const std::array<rr::Field<Info>, 4> info_fields = {
    rr::field<Info, &Info::channel_id>("channel_id", rr::required),
    rr::field<Info, &Info::channel_name>("channel_name", rr::required),
    rr::field<Info, &Info::message_id>("message_id", rr::required),
    rr::nested<Info, &Info::rules, &Rules::from_cursor>("rules", rr::required),
};

const std::array<rr::Field<Summary>, 3> summary_fields = {
    rr::field<Summary, &Summary::message_id>("message_id", rr::required),
    rr::field<Summary, &Summary::chat_id>("chat_id", rr::required),
    rr::field<Summary, &Summary::count>("count", rr::required),
};

// The same nested form fills a vector here: the entries of "threads" are read by
// DiscussionSummary::from_cursor.
const std::array<rr::Field<Overview>, 2> overview_fields = {
    rr::nested<Overview, &Overview::rules, &Rules::from_cursor>("rules", rr::required),
    rr::nested<Overview, &Overview::threads, &Summary::from_cursor>("threads", rr::required),
};

// Stored copies are checked whole first: the reader itself checks only the texts it keeps.
template <class T>
std::expected<T, std::string> read_text(std::string_view text,
                                        std::expected<T, std::string> (*read)(rr::Cursor &)) {
  // This covers text the reader would pass over, so a bad byte inside the value of an unknown key
  // also fails. Calling from_cursor directly does not run this check.
  if (!common::utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8"));
  return common::json_cursor::read_document(text, read);
}
} // namespace

// Appends to the caller's buffer so that DiscussionInfo::to_json can place the rules inside its
// own object. Defaults are written too, so all four keys appear whatever their values.
void DiscussionRules::append_json(std::string &out) const {
  out += "{\"files\":";
  jw::append_bool(out, files);
  out += ",\"voice\":";
  jw::append_bool(out, voice);
  out += ",\"video\":";
  jw::append_bool(out, video);
  out += ",\"show_participants\":";
  jw::append_bool(out, show_participants);
  out += '}';
}

std::string DiscussionRules::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

// Starts at the cursor's present position, which lets the same function serve a whole document and
// a "rules" member of another record.
std::expected<DiscussionRules, std::string> DiscussionRules::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "DiscussionRules", rules_fields);
}

std::expected<DiscussionRules, std::string> DiscussionRules::from_json(std::string_view text) {
  return read_text(text, &DiscussionRules::from_cursor);
}

// The keys are fixed literals; the values go through append_string because names may hold quotes
// or other characters that JSON must escape.
std::string DiscussionInfo::to_json() const {
  std::string out = "{\"channel_id\":";
  jw::append_string(out, channel_id);
  out += ",\"channel_name\":";
  jw::append_string(out, channel_name);
  out += ",\"message_id\":";
  jw::append_string(out, message_id);
  out += ",\"rules\":";
  rules.append_json(out);
  out += '}';
  return out;
}

std::expected<DiscussionInfo, std::string> DiscussionInfo::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "DiscussionInfo", info_fields);
}

std::expected<DiscussionInfo, std::string> DiscussionInfo::from_json(std::string_view text) {
  return read_text(text, &DiscussionInfo::from_cursor);
}

std::expected<DiscussionSummary, std::string> DiscussionSummary::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "DiscussionSummary", summary_fields);
}

std::expected<DiscussionOverview, std::string> DiscussionOverview::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "DiscussionOverview", overview_fields);
}

std::expected<DiscussionOverview, std::string>
DiscussionOverview::from_json(std::string_view text) {
  return read_text(text, &DiscussionOverview::from_cursor);
}

} // namespace discussions_ui::discussion_types
