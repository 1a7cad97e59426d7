#include "records/reaction_types.hpp"

#include <array>

#include "common/record_reader.hpp"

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

} // namespace reactions_ui::reaction_types
