/*
 * Reads message reactions from JSON into structs, from the outside in: a list of snapshots, one
 * snapshot, one reaction. The from_json methods parse text and pass the value on to the from_value
 * readers, which share two helpers for the object and list checks. An error at any depth is handed
 * up unchanged and ends the whole read, so no partial result gets out.
 */
#include "reactions_ui/reaction_types.hpp"

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace reactions_ui::reaction_types {
namespace {

namespace sj = common::strict_json;

// Checks the kind first so that the error can name both what was found and the struct that was
// expected.
std::expected<sj::ObjectReader, std::string> object_of(const nlohmann::json &value,
                                                       std::string_view name) {
  if (!value.is_object())
    return std::unexpected(sj::detail::type_error(value, "struct " + std::string(name), ""));
  return sj::ObjectReader::of(value);
}

// T is given by the caller and Read is deduced. Elements keep their order, and an empty array
// gives an empty list. If the second of three elements fails, its error is returned, the third is
// not read and the first is dropped.
template <class T, class Read>
std::expected<std::vector<T>, std::string> list_of(const nlohmann::json &value,
                                                   std::string_view key, Read read) {
  if (!value.is_array()) return std::unexpected(sj::detail::type_error(value, "a sequence", key));
  std::vector<T> out;
  out.reserve(value.size());
  for (const nlohmann::json &element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

} // namespace

// All three fields are required and are read in turn, so with several bad ones the first of emoji,
// count and mine is reported.
std::expected<Reaction, std::string> Reaction::from_value(const nlohmann::json &value) {
  auto reader = object_of(value, "Reaction");
  if (!reader) return std::unexpected(std::move(reader.error()));
  Reaction reaction;
  auto emoji = reader->required<std::string>("emoji");
  if (!emoji) return std::unexpected(std::move(emoji.error()));
  auto count = reader->required<int64_t>("count");
  if (!count) return std::unexpected(std::move(count.error()));
  auto mine = reader->required<bool>("mine");
  if (!mine) return std::unexpected(std::move(mine.error()));
  return Reaction{std::move(*emoji), *count, *mine};
}

std::expected<ReactionSnapshot, std::string>
ReactionSnapshot::from_value(const nlohmann::json &value) {
  auto reader = object_of(value, "ReactionSnapshot");
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto message_id = reader->required<std::string>("message_id");
  if (!message_id) return std::unexpected(std::move(message_id.error()));
  auto version = reader->required<int64_t>("version");
  if (!version) return std::unexpected(std::move(version.error()));
  // Taken raw because the elements need their own reader, so the missing-field error has to be
  // made here. An empty array is accepted and means a message with no reactions.
  const nlohmann::json *reactions = reader->raw("reactions");
  if (reactions == nullptr) return std::unexpected(std::string("missing field `reactions`"));
  auto list = list_of<Reaction>(*reactions, "reactions", &Reaction::from_value);
  if (!list) return std::unexpected(std::move(list.error()));
  return ReactionSnapshot{std::move(*message_id), *version, std::move(*list)};
}

std::expected<ReactionSnapshot, std::string> ReactionSnapshot::from_json(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // The parsed value lives until from_value returns, which covers the pointers the reader takes
  // into it.
  return from_value(*value);
}

std::expected<ReactionSnapshots, std::string> ReactionSnapshots::from_json(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // The top level is the array itself, with no object around it. One bad reaction in one snapshot
  // fails the whole list.
  auto list = list_of<ReactionSnapshot>(*value, "", &ReactionSnapshot::from_value);
  if (!list) return std::unexpected(std::move(list.error()));
  return ReactionSnapshots{std::move(*list)};
}

} // namespace reactions_ui::reaction_types
