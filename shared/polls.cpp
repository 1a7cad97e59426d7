/*
 * Reads and writes polls as text and checks their rules. Constant field tables tie each JSON key
 * to a member, and small cursor functions let one table nest inside another, so definitions and
 * snapshots share the reading of rules. PollDefinition::decode tests size, tag and encoding before
 * it parses, then returns only what passes validate_text. PollRules::validate is a separate step
 * that needs the current time, and neither encode nor decode calls it.
 */
#include "shared/polls.hpp"

#include <array>
#include <limits>
#include <memory>
#include <set>

#include "common/json_writer.hpp"
#include "common/record_reader.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"

namespace shared::polls {

namespace {

// The three text limits are compared with utf8::char_count, not with byte sizes, so a question in
// a multi-byte script may take far more than 300 bytes.
constexpr std::size_t max_question_chars = 300;
constexpr std::size_t max_description_chars = 1000;
constexpr std::size_t max_option_chars = 100;
constexpr uint64_t min_options = 2;
constexpr uint64_t max_options = 12;
constexpr std::string_view question_error = "invalid poll question or option count";
constexpr std::string_view option_error =
    "answers must be unique, nonempty and at most 100 characters";

namespace rr = common::record_reader;

using Rules = PollRules;
// "correct" has to stay optional because append_json leaves the key out when the list is empty, as
// it is in each body made by participant_body.
const std::array<rr::Field<Rules>, 8> rules_fields = {
    rr::field<Rules, &Rules::option_count>("option_count", rr::required),
    rr::field<Rules, &Rules::public_votes>("public_votes", rr::required),
    rr::field<Rules, &Rules::multiple>("multiple", rr::required),
    rr::field<Rules, &Rules::allow_change>("allow_change", rr::required),
    rr::field<Rules, &Rules::shuffle>("shuffle", rr::required),
    rr::field<Rules, &Rules::quiz>("quiz", rr::required),
    rr::nested<Rules, &Rules::correct, &rr::read_scalar<uint64_t>>("correct", rr::not_required),
    rr::field<Rules, &Rules::closes_at>("closes_at", rr::not_required),
};

std::expected<PollRules, std::string> rules_from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "PollRules", rules_fields);
}

using Definition = PollDefinition;
// A poll without a description still needs the key; encode writes it with an empty string.
const std::array<rr::Field<Definition>, 4> definition_fields = {
    rr::field<Definition, &Definition::question>("question", rr::required),
    rr::field<Definition, &Definition::description>("description", rr::required),
    rr::nested<Definition, &Definition::options, &rr::read_scalar<std::string>>("options",
                                                                                rr::required),
    rr::nested<Definition, &Definition::rules, &rules_from_cursor>("rules", rr::required),
};

using Voter = PollVoter;
const std::array<rr::Field<Voter>, 3> voter_fields = {
    rr::field<Voter, &Voter::public_user_id>("public_user_id", rr::required),
    rr::field<Voter, &Voter::username>("username", rr::required),
    rr::nested<Voter, &Voter::selected, &rr::read_scalar<uint64_t>>("selected", rr::required),
};

std::expected<PollVoter, std::string> voter_from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "PollVoter", voter_fields);
}

using Snapshot = PollSnapshot;
const std::array<rr::Field<Snapshot>, 7> snapshot_fields = {
    rr::nested<Snapshot, &Snapshot::rules, &rules_from_cursor>("rules", rr::required),
    rr::nested<Snapshot, &Snapshot::counts, &rr::read_scalar<uint64_t>>("counts", rr::required),
    rr::field<Snapshot, &Snapshot::total_voters>("total_voters", rr::required),
    rr::nested<Snapshot, &Snapshot::selected, &rr::read_scalar<uint64_t>>("selected", rr::required),
    rr::nested<Snapshot, &Snapshot::voters, &voter_from_cursor>("voters", rr::required),
    rr::field<Snapshot, &Snapshot::closed>("closed", rr::required),
    rr::field<Snapshot, &Snapshot::can_close>("can_close", rr::required),
};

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
  // The chain is split here so that the key can be left out entirely. participant_body depends on
  // this: once the list is cleared, no trace of it remains in the text.
  if (!correct.empty())
    object.value("correct", [&](std::string &o) {
      jw::append_array(o, correct,
                       [](std::string &e, uint64_t index) { jw::append_uint(e, index); });
    });
  object.nullable_integer("closes_at", closes_at).close();
}

// Checks nothing: a definition that breaks the text rules is written all the same, and decode then
// gives no poll for it.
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
  // Comes first so that the encoding scan and the parser see at most max_body_bytes. The tag alone
  // has 13 bytes and passes here, then fails in the parser because no object follows.
  if (body.size() < min_body_bytes || body.size() > max_body_bytes) return std::nullopt;
  if (!body.starts_with(poll_prefix) || !common::utf8::valid(body)) return std::nullopt;
  // A peer's body is one object: the form `encode` writes.
  auto poll =
      common::json_cursor::read_document(body.substr(poll_prefix.size()), [](rr::Cursor &cursor) {
        return rr::read_object(cursor, "PollDefinition", definition_fields);
      });
  // The deadline and quiz rules are not applied, so a poll whose closing time has passed still
  // decodes and can be shown.
  if (!poll || !poll->validate_text()) return std::nullopt;
  return std::move(*poll);
}

std::string PollDefinition::participant_body() const {
  // Works on a copy, so this definition keeps its answers. `quiz` stays set in the body; such
  // rules no longer pass PollRules::validate, which wants answers for a quiz, but decode accepts
  // them.
  PollDefinition copy = *this;
  copy.rules.correct.clear();
  return copy.encode();
}

std::expected<void, std::string> PollRules::validate(int64_t now) const {
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (option_count < min_options || option_count > max_options)
    return refuse("poll requires 2 to 12 options");
  // Indices are zero-based: with 4 options the highest accepted one is 3.
  for (const uint64_t index : correct)
    if (index >= option_count) return refuse("invalid correct answers");
  // The set drops repeats, so {1, 1} shrinks to one element and the sizes differ.
  if (std::set<uint64_t>(correct.begin(), correct.end()).size() != correct.size())
    return refuse("invalid correct answers");
  if (!correct.empty() && !quiz) return refuse("only quizzes can have correct answers");
  // A quiz needs exactly one answer, or at least one when `multiple` is set. Changing a vote is
  // refused for each quiz.
  if (quiz && (correct.empty() || (!multiple && correct.size() != 1) || allow_change))
    return refuse("quiz requires correct answers and cannot allow vote changes");
  if (closes_at) {
    constexpr int64_t max_ahead = 31'622'400; // 366 days
    // The subtraction tests for overflow before the sum is formed, since signed overflow is
    // undefined. Near the top of the range the limit becomes the largest int64_t.
    const int64_t latest = now > std::numeric_limits<int64_t>::max() - max_ahead
                               ? std::numeric_limits<int64_t>::max()
                               : now + max_ahead;
    // The deadline must lie after `now`, and the far end is included: with `now` at 1000, the
    // accepted values are 1001 to 31623400.
    if (*closes_at <= now || *closes_at > latest)
      return refuse("poll deadline must be within the next year");
  }
  return {};
}

std::expected<void, std::string> PollDefinition::validate_text() const {
  namespace utf8 = common::utf8;
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  // Encoding is checked before the calls that look at characters.
  if (!utf8::valid(question) || !utf8::valid(description)) return refuse(question_error);
  if (utf8::is_blank(question)) return refuse(question_error);
  if (utf8::char_count(question) > max_question_chars) return refuse(question_error);
  if (utf8::char_count(description) > max_description_chars) return refuse(question_error);
  // The stored count and the list must agree, so the range test on the list covers `option_count`
  // as well.
  if (options.size() != rules.option_count || options.size() < min_options ||
      options.size() > max_options)
    return refuse(question_error);
  std::set<std::string> seen;
  for (const auto &option : options) {
    if (!utf8::valid(option)) return refuse(option_error);
    // The trimmed text serves only the tests for emptiness and repeats; the option itself is not
    // changed, and its length is counted with the surrounding white space.
    const std::string_view trimmed = utf8::trim(option);
    if (trimmed.empty() || utf8::char_count(option) > max_option_chars) return refuse(option_error);
    // Compares without case or outer white space, so "Yes" and " yes " are the same answer and the
    // second is refused.
    if (!seen.insert(common::text_case::to_lower(trimmed)).second) return refuse(option_error);
  }
  return {};
}

// Reads from the cursor's current position, so the same table serves a snapshot inside a larger
// document and the whole text that from_json takes.
std::expected<PollSnapshot, std::string> PollSnapshot::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "PollSnapshot", snapshot_fields);
}

std::expected<PollSnapshot, std::string> PollSnapshot::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &PollSnapshot::from_cursor);
}

} // namespace shared::polls
