/*
 * Turns discussion records into JSON text and back. Text passes through `parse_text` and then a
 * `from_value`, which also reads the same record when it is nested in a larger one; the overview
 * is the exception and reads its top level directly. Writers append literal keys in a fixed order
 * to one string. Readers fill a local record and hand back the first error they meet, so a caller
 * never sees a half-read record.
 */
#include "discussions_ui/discussion_types.hpp"

#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace discussions_ui::discussion_types {
namespace sj = common::strict_json;
namespace jw = common::json_writer;

namespace {
std::expected<nlohmann::json, std::string> parse_text(std::string_view text) {
  // Checked before parsing, so bad bytes give this error whatever the parser would say of them.
  if (!common::utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8"));
  return sj::parse(text);
}
} // namespace

// Appends instead of returning a string so that `DiscussionInfo::to_json` can nest the object in
// its own output. A new switch needs a key here and a pair in `from_value`.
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

std::expected<DiscussionRules, std::string>
DiscussionRules::from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DiscussionRules rules;
  // Each pair ties a key to the field it fills; all have the same type, as a braced list in a loop
  // requires.
  for (auto [key, field] : {std::pair{"files", &rules.files}, std::pair{"voice", &rules.voice},
                            std::pair{"video", &rules.video},
                            std::pair{"show_participants", &rules.show_participants}}) {
    // Skipping leaves the default from the struct: `{"voice":true}` still ends with
    // `show_participants` true. A key that is present must read as a bool, or the whole object is
    // refused.
    if (!reader->has(key)) continue;
    auto flag = reader->required<bool>(key);
    if (!flag) return std::unexpected(std::move(flag.error()));
    *field = *flag;
  }
  return rules;
}

std::expected<DiscussionRules, std::string> DiscussionRules::from_json(std::string_view text) {
  const auto value = parse_text(text);
  if (!value) return std::unexpected(value.error());
  return from_value(*value);
}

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

std::expected<DiscussionInfo, std::string> DiscussionInfo::from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DiscussionInfo info;
  // These texts have no default, so the first one that can't be read ends the call.
  for (auto [key, field] :
       {std::pair{"channel_id", &info.channel_id}, std::pair{"channel_name", &info.channel_name},
        std::pair{"message_id", &info.message_id}}) {
    auto text = reader->required<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  // Fetched raw because it is an object with its own reader. The key must be there even though
  // every switch inside it is optional, so `"rules":{}` is accepted and gives the defaults.
  const nlohmann::json *rules = reader->raw("rules");
  if (rules == nullptr) return std::unexpected(std::string("missing field `rules`"));
  auto read_rules = DiscussionRules::from_value(*rules);
  if (!read_rules) return std::unexpected(std::move(read_rules.error()));
  info.rules = *read_rules;
  return info;
}

std::expected<DiscussionInfo, std::string> DiscussionInfo::from_json(std::string_view text) {
  const auto value = parse_text(text);
  if (!value) return std::unexpected(value.error());
  return from_value(*value);
}

// Reads one entry of the overview's `threads` array.
std::expected<DiscussionSummary, std::string>
DiscussionSummary::from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DiscussionSummary summary;
  for (auto [key, field] :
       {std::pair{"message_id", &summary.message_id}, std::pair{"chat_id", &summary.chat_id}}) {
    auto text = reader->required<std::string>(key);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  // Read apart from the loop above, whose pairs all point to strings.
  auto count = reader->required<int64_t>("count");
  if (!count) return std::unexpected(std::move(count.error()));
  summary.count = *count;
  return summary;
}

std::expected<DiscussionOverview, std::string>
DiscussionOverview::from_json(std::string_view text) {
  const auto value = parse_text(text);
  if (!value) return std::unexpected(value.error());
  auto reader = sj::ObjectReader::of(*value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DiscussionOverview overview;
  const nlohmann::json *rules = reader->raw("rules");
  if (rules == nullptr) return std::unexpected(std::string("missing field `rules`"));
  auto read_rules = DiscussionRules::from_value(*rules);
  if (!read_rules) return std::unexpected(std::move(read_rules.error()));
  overview.rules = *read_rules;
  const nlohmann::json *threads = reader->raw("threads");
  if (threads == nullptr) return std::unexpected(std::string("missing field `threads`"));
  // Needed before the loop: nlohmann's iteration would take null as an empty list and walk an
  // object's values as if they were entries.
  if (!threads->is_array())
    return std::unexpected(sj::detail::type_error(*threads, "a sequence", "threads"));
  // Entries keep their order and repeats are not merged. One bad entry fails the whole overview,
  // while an empty array is fine.
  for (const nlohmann::json &entry : *threads) {
    auto summary = DiscussionSummary::from_value(entry);
    if (!summary) return std::unexpected(std::move(summary.error()));
    overview.threads.push_back(std::move(*summary));
  }
  return overview;
}

} // namespace discussions_ui::discussion_types
