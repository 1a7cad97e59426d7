#include "shared/polls.hpp"

#include <limits>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace shared::polls {
namespace sj = common::strict_json;

namespace {

constexpr std::size_t max_question_chars = 300;
constexpr std::size_t max_description_chars = 1000;
constexpr std::size_t max_option_chars = 100;
constexpr uint64_t min_options = 2;
constexpr uint64_t max_options = 12;
constexpr std::string_view question_error = "invalid poll question or option count";
constexpr std::string_view option_error =
    "answers must be unique, nonempty and at most 100 characters";

template <class T>
std::expected<std::vector<T>, std::string> list_of(const nlohmann::json &value,
                                                   std::string_view name) {
  if (!value.is_array()) return std::unexpected(sj::detail::type_error(value, "a sequence", name));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto &element : value) {
    auto item = sj::as<T>(element, name);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

std::expected<PollRules, std::string> rules_from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  PollRules rules;
  auto option_count = reader->required<uint64_t>("option_count");
  if (!option_count) return std::unexpected(std::move(option_count.error()));
  rules.option_count = *option_count;
  for (auto [key, field] :
       {std::pair{"public_votes", &rules.public_votes}, std::pair{"multiple", &rules.multiple},
        std::pair{"allow_change", &rules.allow_change}, std::pair{"shuffle", &rules.shuffle},
        std::pair{"quiz", &rules.quiz}}) {
    auto flag = reader->required<bool>(key);
    if (!flag) return std::unexpected(std::move(flag.error()));
    *field = *flag;
  }
  if (const nlohmann::json *correct = reader->raw("correct")) {
    auto list = list_of<uint64_t>(*correct, "correct");
    if (!list) return std::unexpected(std::move(list.error()));
    rules.correct = std::move(*list);
  }
  auto closes_at = reader->optional<int64_t>("closes_at");
  if (!closes_at) return std::unexpected(std::move(closes_at.error()));
  rules.closes_at = *closes_at;
  return rules;
}

std::expected<PollDefinition, std::string> definition_from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  PollDefinition poll;
  auto question = reader->required<std::string>("question");
  if (!question) return std::unexpected(std::move(question.error()));
  poll.question = std::move(*question);
  auto description = reader->required<std::string>("description");
  if (!description) return std::unexpected(std::move(description.error()));
  poll.description = std::move(*description);
  const nlohmann::json *options = reader->raw("options");
  if (options == nullptr) return std::unexpected(std::string("missing field `options`"));
  auto list = list_of<std::string>(*options, "options");
  if (!list) return std::unexpected(std::move(list.error()));
  poll.options = std::move(*list);
  const nlohmann::json *rules = reader->raw("rules");
  if (rules == nullptr) return std::unexpected(std::string("missing field `rules`"));
  auto read_rules = rules_from_value(*rules);
  if (!read_rules) return std::unexpected(std::move(read_rules.error()));
  poll.rules = std::move(*read_rules);
  return poll;
}

template <class T>
std::expected<void, std::string> required_list(sj::ObjectReader &reader, std::string_view key,
                                               std::vector<T> &out) {
  const nlohmann::json *value = reader.raw(key);
  if (value == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
  auto list = list_of<T>(*value, key);
  if (!list) return std::unexpected(std::move(list.error()));
  out = std::move(*list);
  return {};
}

std::expected<PollVoter, std::string> voter_from_value(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  PollVoter voter;
  auto id = reader->required<int64_t>("public_user_id");
  if (!id) return std::unexpected(std::move(id.error()));
  voter.public_user_id = *id;
  auto username = reader->required<std::string>("username");
  if (!username) return std::unexpected(std::move(username.error()));
  voter.username = std::move(*username);
  if (auto read = required_list(*reader, "selected", voter.selected); !read)
    return std::unexpected(std::move(read.error()));
  return voter;
}

} // namespace

void PollRules::append_json(std::string &out) const {
  namespace jw = common::json_writer;
  jw::ObjectWriter object(out);
  object.value("option_count", [&](std::string &o) { jw::append_uint(o, option_count); })
      .boolean("public_votes", public_votes)
      .boolean("multiple", multiple)
      .boolean("allow_change", allow_change)
      .boolean("shuffle", shuffle)
      .boolean("quiz", quiz);
  if (!correct.empty())
    object.value("correct", [&](std::string &o) {
      jw::append_array(o, correct,
                       [](std::string &e, uint64_t index) { jw::append_uint(e, index); });
    });
  object.nullable_integer("closes_at", closes_at).close();
}

std::string PollDefinition::encode() const {
  namespace jw = common::json_writer;
  std::string out(poll_prefix);
  jw::ObjectWriter object(out);
  object.string("question", question)
      .string("description", description)
      .value("options",
             [&](std::string &o) {
               jw::append_array(o, options, [](std::string &e, const std::string &text) {
                 jw::append_string(e, text);
               });
             })
      .value("rules", [&](std::string &o) { rules.append_json(o); })
      .close();
  return out;
}

std::optional<PollDefinition> PollDefinition::decode(std::string_view body) {
  if (body.size() < min_body_bytes || body.size() > max_body_bytes) return std::nullopt;
  if (!body.starts_with(poll_prefix) || !common::utf8::valid(body)) return std::nullopt;
  const auto value = sj::parse(body.substr(poll_prefix.size()));
  if (!value) return std::nullopt;
  auto poll = definition_from_value(*value);
  if (!poll || !poll->validate_text()) return std::nullopt;
  return std::move(*poll);
}

std::string PollDefinition::participant_body() const {
  PollDefinition copy = *this;
  copy.rules.correct.clear();
  return copy.encode();
}

std::expected<void, std::string> PollRules::validate(int64_t now) const {
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (option_count < min_options || option_count > max_options)
    return refuse("poll requires 2 to 12 options");
  for (const uint64_t index : correct)
    if (index >= option_count) return refuse("invalid correct answers");
  if (std::set<uint64_t>(correct.begin(), correct.end()).size() != correct.size())
    return refuse("invalid correct answers");
  if (!correct.empty() && !quiz) return refuse("only quizzes can have correct answers");
  if (quiz && (correct.empty() || (!multiple && correct.size() != 1) || allow_change))
    return refuse("quiz requires correct answers and cannot allow vote changes");
  if (closes_at) {
    constexpr int64_t max_ahead = 31'622'400; // 366 days
    const int64_t latest = now > std::numeric_limits<int64_t>::max() - max_ahead
                               ? std::numeric_limits<int64_t>::max()
                               : now + max_ahead;
    if (*closes_at <= now || *closes_at > latest)
      return refuse("poll deadline must be within the next year");
  }
  return {};
}

std::expected<void, std::string> PollDefinition::validate_text() const {
  namespace utf8 = common::utf8;
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!utf8::valid(question) || !utf8::valid(description)) return refuse(question_error);
  if (utf8::is_blank(question)) return refuse(question_error);
  if (utf8::char_count(question) > max_question_chars) return refuse(question_error);
  if (utf8::char_count(description) > max_description_chars) return refuse(question_error);
  if (options.size() != rules.option_count || options.size() < min_options ||
      options.size() > max_options)
    return refuse(question_error);
  std::set<std::string> seen;
  for (const auto &option : options) {
    if (!utf8::valid(option)) return refuse(option_error);
    const std::string_view trimmed = utf8::trim(option);
    if (trimmed.empty() || utf8::char_count(option) > max_option_chars) return refuse(option_error);
    if (!seen.insert(common::text_case::to_lower(trimmed)).second) return refuse(option_error);
  }
  return {};
}

std::expected<PollSnapshot, std::string> PollSnapshot::from_json(std::string_view text) {
  const auto value = sj::parse(text);
  if (!value) return std::unexpected(value.error());
  auto reader = sj::ObjectReader::of(*value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  PollSnapshot snapshot;
  const nlohmann::json *rules = reader->raw("rules");
  if (rules == nullptr) return std::unexpected(std::string("missing field `rules`"));
  auto read_rules = rules_from_value(*rules);
  if (!read_rules) return std::unexpected(std::move(read_rules.error()));
  snapshot.rules = std::move(*read_rules);
  if (auto read = required_list(*reader, "counts", snapshot.counts); !read)
    return std::unexpected(std::move(read.error()));
  auto total = reader->required<uint64_t>("total_voters");
  if (!total) return std::unexpected(std::move(total.error()));
  snapshot.total_voters = *total;
  if (auto read = required_list(*reader, "selected", snapshot.selected); !read)
    return std::unexpected(std::move(read.error()));
  const nlohmann::json *voters = reader->raw("voters");
  if (voters == nullptr) return std::unexpected(std::string("missing field `voters`"));
  if (!voters->is_array())
    return std::unexpected(sj::detail::type_error(*voters, "a sequence", "voters"));
  for (const nlohmann::json &entry : *voters) {
    auto voter = voter_from_value(entry);
    if (!voter) return std::unexpected(std::move(voter.error()));
    snapshot.voters.push_back(std::move(*voter));
  }
  auto closed = reader->required<bool>("closed");
  if (!closed) return std::unexpected(std::move(closed.error()));
  snapshot.closed = *closed;
  auto can_close = reader->required<bool>("can_close");
  if (!can_close) return std::unexpected(std::move(can_close.error()));
  snapshot.can_close = *can_close;
  return snapshot;
}

} // namespace shared::polls
