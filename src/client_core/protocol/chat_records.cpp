#include "client_core/protocol/chat_records.hpp"

#include "client_core/protocol/record_reader.hpp"

namespace client_core::protocol::chat_records {
namespace {

namespace rr = record_reader;
using M = RemoteChatMember;

std::expected<void, std::string> read_coordinates(M &member, const nlohmann::json &value,
                                                  std::string_view) {
  auto point = location_ui::location_types::optional_from_value(value);
  if (!point) return std::unexpected(std::move(point.error()));
  member.profile_coordinates = std::move(*point);
  return {};
}

const std::array<rr::Field<M>, 23> member_fields = {
    rr::field<M, &M::public_user_id>("public_user_id", rr::required),
    rr::field<M, &M::username>("username", rr::required),
    rr::field<M, &M::first_name>("first_name", rr::required),
    rr::field<M, &M::last_name>("last_name", rr::required),
    rr::field<M, &M::phone>("phone", rr::not_required),
    rr::field<M, &M::email>("email", rr::not_required),
    rr::field<M, &M::avatar_path>("avatar_path", rr::not_required),
    rr::field<M, &M::about>("about", rr::not_required),
    rr::field<M, &M::birthday>("birthday", rr::not_required),
    rr::field<M, &M::username_color>("username_color", rr::not_required),
    rr::field<M, &M::show_username_color>("show_username_color", rr::not_required),
    rr::field<M, &M::show_about>("show_about", rr::not_required),
    rr::field<M, &M::show_avatar>("show_avatar", rr::not_required),
    rr::field<M, &M::show_first_name>("show_first_name", rr::not_required),
    rr::field<M, &M::show_last_name>("show_last_name", rr::not_required),
    rr::field<M, &M::show_phone>("show_phone", rr::not_required),
    rr::field<M, &M::show_email>("show_email", rr::not_required),
    rr::field<M, &M::show_birthday>("show_birthday", rr::not_required),
    rr::field<M, &M::show_last_seen>("show_last_seen", rr::not_required),
    rr::Field<M>{"profile_coordinates", rr::not_required, &read_coordinates},
    rr::field<M, &M::role>("role", rr::required),
    rr::field<M, &M::status>("status", rr::not_required),
    rr::field<M, &M::last_seen_label>("last_seen_label", rr::not_required),
};

} // namespace

std::string default_offline_status() { return "offline"; }

std::expected<RemoteChatMember, std::string>
RemoteChatMember::from_json(const nlohmann::json &value) {
  return rr::read(value, "RemoteChatMember", member_fields);
}

} // namespace client_core::protocol::chat_records
