// The personal data page's records: who may see each profile field (the profile editor's ten
// audiences), the location tracking flag and the seven show flags, as the profile editor holds
// them between the signed-in profile and the next save; and the texts of the saved-position link.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "client_core/models.hpp"

namespace screens::personal_data {

enum class PrivacyVisibility : std::uint8_t { everyone = 0, contacts = 1, nobody = 2 };

// "everyone", "contacts" or "nobody".
std::string_view visibility_text(PrivacyVisibility visibility);
// The stored text's audience; a text the page does not know shows as "nobody".
PrivacyVisibility visibility_from_text(std::string_view text);

// The `ProfilePrivacy` fields in their order; the first seven have a show flag of the profile.
enum class PrivacyField : std::uint8_t {
  first_name,
  last_name,
  username_color,
  about,
  avatar,
  phone,
  email,
  birthday,
  last_seen,
  location,
};
inline constexpr std::size_t privacy_field_count = 10;
inline constexpr std::size_t show_flag_count = 7;

struct PrivacySelections {
  std::array<PrivacyVisibility, privacy_field_count> audiences{};
  bool location_tracking = true;
  std::array<bool, show_flag_count> show{};

  PrivacyVisibility &operator[](PrivacyField field) {
    return audiences[static_cast<std::size_t>(field)];
  }
  PrivacyVisibility operator[](PrivacyField field) const {
    return audiences[static_cast<std::size_t>(field)];
  }

  // The profile's audiences, tracking flag and show flags.
  static PrivacySelections of(const client_core::models::UserProfile &profile);
  // Each show flag set exactly when its field is seen by everyone (the page's Save).
  void derive_show_flags();
  // Writes the audiences, the tracking flag and the show flags into the profile.
  void apply_to(client_core::models::UserProfile &profile) const;
};

// "55.75580, 37.61730": both values with 5 decimals.
std::string coordinates_text(double latitude, double longitude);
// The OpenStreetMap web map centred on the point, every value with 7 decimals.
std::string map_link(double latitude, double longitude);

} // namespace screens::personal_data
