#include "records/reaction_types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "common/break_iterator.hpp"
#include "common/record_reader.hpp"
#include "common/utf8.hpp"

namespace reactions_ui::reaction_types {
namespace {

namespace rr = common::record_reader;
using R = Reaction;
using S = ReactionSnapshot;

const std::array<rr::Field<R>, 3> reaction_fields = {
    rr::field<R, &R::emoji>("emoji", rr::required),
    rr::field<R, &R::count>("count", rr::required),
    rr::field<R, &R::mine>("mine", rr::required),
};

const std::array<rr::Field<S>, 3> snapshot_fields = {
    rr::field<S, &S::message_id>("message_id", rr::required),
    rr::field<S, &S::version>("version", rr::required),
    rr::nested<S, &S::reactions, &R::from_cursor>("reactions", rr::required),
};

} // namespace

std::expected<Reaction, std::string> Reaction::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "Reaction", reaction_fields);
}

std::expected<ReactionSnapshot, std::string> ReactionSnapshot::from_cursor(rr::Cursor &cursor) {
  return rr::read(cursor, "ReactionSnapshot", snapshot_fields);
}

std::expected<ReactionSnapshot, std::string> ReactionSnapshot::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &ReactionSnapshot::from_cursor);
}

std::expected<ReactionSnapshots, std::string> ReactionSnapshots::from_cursor(rr::Cursor &cursor) {
  auto list = rr::stream_list<ReactionSnapshot>(cursor, &ReactionSnapshot::from_cursor);
  if (!list) return std::unexpected(std::move(list.error()));
  return ReactionSnapshots{std::move(*list)};
}

std::expected<ReactionSnapshots, std::string> ReactionSnapshots::from_json(std::string_view text) {
  return common::json_cursor::read_document(text, &ReactionSnapshots::from_cursor);
}

namespace {

constexpr std::size_t max_emoji_bytes = 64;

// The byte offset where the first grapheme cluster of well-formed UTF-8 ends; none when ICU cannot
// say.
std::optional<std::size_t> first_cluster_end(std::string_view text) {
  UBreakIterator *iterator = common::break_iterator::characters();
  if (iterator == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UText *utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) ubrk_setUText(iterator, utext, &status);
  std::optional<std::size_t> end;
  if (U_SUCCESS(status)) {
    const int32_t next = ubrk_following(iterator, 0);
    if (next != UBRK_DONE) end = static_cast<std::size_t>(next);
  }
  // Detach the iterator before its text goes away.
  status = U_ZERO_ERROR;
  ubrk_setText(iterator, nullptr, 0, &status);
  if (utext != nullptr) utext_close(utext);
  return end;
}

} // namespace

namespace {

bool emoji_code_point(UChar32 c) {
  switch (c) {
  case 0x00A9:
  case 0x00AE:
  case 0x203C:
  case 0x2049:
  case 0x20E3:
  case 0x2122:
  case 0x2139:
  case 0x24C2:
  case 0x3030:
  case 0x303D:
  case 0x3297:
  case 0x3299:
    return true;
  default:
    break;
  }
  return (c >= 0x2194 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
         (c >= 0x25A0 && c <= 0x27FF) || (c >= 0x2934 && c <= 0x2935) ||
         (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF);
}

bool refused_code_point(UChar32 c) {
  return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c <= 0x1F ||
         (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(c);
}

} // namespace

void ReactionSnapshot::set_own(std::string_view emoji, bool mine) {
  const auto found = std::ranges::find(reactions, emoji, &Reaction::emoji);
  if (found != reactions.end()) {
    if (found->mine != mine) {
      // A server's count at either end of the range stays there instead of wrapping.
      int64_t changed = 0;
      if (!__builtin_add_overflow(found->count, mine ? 1 : -1, &changed)) found->count = changed;
      found->mine = mine;
    }
  } else if (mine) {
    reactions.push_back(Reaction{std::string(emoji), 1, true});
  }
  std::erase_if(reactions, [](const Reaction &r) { return r.count <= 0; });
}

bool valid_emoji(std::string_view text) {
  if (text.empty() || text.size() > max_emoji_bytes || !common::utf8::valid(text)) return false;
  if (first_cluster_end(text) != text.size()) return false;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  bool emoji = false;
  for (int32_t offset = 0; offset < length;) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0 || refused_code_point(c)) return false;
    emoji = emoji || emoji_code_point(c);
  }
  return emoji;
}

} // namespace reactions_ui::reaction_types
