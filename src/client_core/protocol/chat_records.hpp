// The server's records of chats and their members.
//
// So far only the member record: the contacts answer lists its entries in this form, and the
// chat records that also carry members join it here. The client only reads these records; it
// never writes or stores them as JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "location_ui/location_types.hpp"

namespace client_core::protocol::chat_records {

std::string default_offline_status();

// A chat member (or a contact) as the server describes it; 23 fields in wire order.
struct RemoteChatMember {
  int64_t public_user_id = 0;
  std::string username;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> phone;
  std::string email;
  std::optional<std::string> avatar_path;
  std::string about;
  std::string birthday;
  std::optional<std::string> username_color;
  bool show_username_color = true;
  bool show_about = true;
  bool show_avatar = true;
  bool show_first_name = true;
  bool show_last_name = true;
  bool show_phone = false;
  bool show_email = false;
  bool show_birthday = false;
  bool show_last_seen = true;
  std::optional<location_ui::location_types::Coordinates> profile_coordinates;
  std::string role;
  std::string status = default_offline_status();
  std::string last_seen_label;

  bool operator==(const RemoteChatMember &) const = default;

  // The object form or the array form of the 23 values; "public_user_id", "username",
  // "first_name", "last_name" and "role" are required.
  static std::expected<RemoteChatMember, std::string> from_json(const nlohmann::json &value);
};

} // namespace client_core::protocol::chat_records
