// The personal data page of the settings window: who may see each profile field, the location
// tracking switch and taking the device position into the profile. The choices live in the
// profile editor until "Save" (or the save "Find my location" makes); nothing here talks to the
// server itself.
#include "screens/personal_data_page.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "app/messenger_app.hpp"
#include "app/platform_adapter.hpp"
#include "common/utf8.hpp"
#include "screens/auth_screen.hpp"
#include "ui/buttons.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toggle_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

namespace screens::personal_data {

using client_core::models::ProfilePrivacy;
using client_core::models::UserProfile;

namespace {

// A text's position is its enum value: 0 everyone, 1 contacts, 2 nobody. Lookups in both
// directions index this array, so its order must stay that of `PrivacyVisibility`.
constexpr std::array<std::string_view, 3> visibility_texts = {"everyone", "contacts", "nobody"};
constexpr std::string_view map_site = "https://www.openstreetmap.org/";

// The profile's privacy text of each field, in the order of `PrivacyField`.
constexpr std::array<std::string ProfilePrivacy::*, privacy_field_count> privacy_members = {
    &ProfilePrivacy::first_name, &ProfilePrivacy::last_name, &ProfilePrivacy::username_color,
    &ProfilePrivacy::about,      &ProfilePrivacy::avatar,    &ProfilePrivacy::phone,
    &ProfilePrivacy::email,      &ProfilePrivacy::birthday,  &ProfilePrivacy::last_seen,
    &ProfilePrivacy::location};
// Entry i names the same field as entry i of `privacy_members`. The loops pair a flag with its
// audience by index alone, so a flagged field has to sit among the first seven of both arrays.
constexpr std::array<bool UserProfile::*, show_flag_count> show_members = {
    &UserProfile::show_first_name, &UserProfile::show_last_name, &UserProfile::show_username_color,
    &UserProfile::show_about,      &UserProfile::show_avatar,    &UserProfile::show_phone,
    &UserProfile::show_email};

// `std::to_chars` ignores the locale, so the decimal mark is a point even where the system uses a
// comma; the map link depends on that. A value too long for the 64 characters appends nothing.
// With 5 decimals 37.6173 becomes "37.61730".
void append_fixed(std::string &out, double value, int decimals) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error == std::errc{}) out.append(buffer, end);
}

} // namespace

// The value is used as an index without a range check, so it has to be one of the three
// enumerators. The returned view refers to a string literal and stays valid for the whole run.
std::string_view visibility_text(PrivacyVisibility visibility) {
  return visibility_texts[static_cast<std::size_t>(visibility)];
}

// The match is exact: " contacts" with a leading blank gives `nobody`. `PrivacySelections::of`
// trims first and has its own fallback for unknown texts, so the two can differ on the same input.
PrivacyVisibility visibility_from_text(std::string_view text) {
  for (std::size_t i = 0; i < visibility_texts.size(); ++i)
    if (visibility_texts[i] == text) return static_cast<PrivacyVisibility>(i);
  return PrivacyVisibility::nobody;
}

// Turns the stored texts into audiences that the radio rows can edit. A known text wins; any other
// is replaced by a fallback that depends on the field.
PrivacySelections PrivacySelections::of(const UserProfile &profile) {
  PrivacySelections selections;
  // The flags are read before the audiences because the fallback below looks at `selections.show`.
  for (std::size_t i = 0; i < show_flag_count; ++i)
    selections.show[i] = profile.*show_members[i];
  for (std::size_t i = 0; i < privacy_field_count; ++i) {
    // Blanks around a stored text are ignored, so " contacts " still counts as contacts. The view
    // points into the profile's own string, which stays unchanged here.
    const std::string_view text = common::utf8::trim(profile.privacy.*privacy_members[i]);
    const auto known = std::ranges::find(visibility_texts, text);
    if (known != visibility_texts.end()) {
      // The distance from the start is the enum value: "contacts" is found at 1, which is
      // `PrivacyVisibility::contacts`.
      selections.audiences[i] =
          static_cast<PrivacyVisibility>(std::distance(visibility_texts.begin(), known));
      continue;
    }
    // A text of no audience: a field with a show flag follows it, the last seen time is shown,
    // the birthday and the location are not.
    const auto field = static_cast<PrivacyField>(i);
    // For example, the unknown text "friends" gives everyone for the phone if `show_phone` is set
    // and nobody if it is not; for the birthday it gives nobody in either case.
    selections.audiences[i] =
        i < show_flag_count
            ? (selections.show[i] ? PrivacyVisibility::everyone : PrivacyVisibility::nobody)
        : field == PrivacyField::last_seen ? PrivacyVisibility::everyone
                                           : PrivacyVisibility::nobody;
  }
  selections.location_tracking = profile.privacy.location_tracking;
  return selections;
}

// Contacts clears the flag just as nobody does, since a flag can't express a partial audience. The
// birthday, last seen and location audiences have no flag and are not looked at.
void PrivacySelections::derive_show_flags() {
  for (std::size_t i = 0; i < show_flag_count; ++i)
    show[i] = audiences[i] == PrivacyVisibility::everyone;
}

// The flags are written as they stand and are not worked out from the audiences here; that is the
// job of `derive_show_flags`. A stored text that `of` did not know is replaced by the text of its
// fallback audience.
void PrivacySelections::apply_to(UserProfile &profile) const {
  for (std::size_t i = 0; i < privacy_field_count; ++i)
    profile.privacy.*privacy_members[i] = std::string(visibility_text(audiences[i]));
  profile.privacy.location_tracking = location_tracking;
  for (std::size_t i = 0; i < show_flag_count; ++i)
    profile.*show_members[i] = show[i];
}

std::string coordinates_text(double latitude, double longitude) {
  std::string text;
  // Five decimals of a degree of latitude are about one metre, enough for a line meant for
  // reading.
  append_fixed(text, latitude, 5);
  text += ", ";
  append_fixed(text, longitude, 5);
  return text;
}

// The point goes in twice: `mlat` and `mlon` place the marker, the part after "#map=" sets zoom 16
// and the centre of the view. For 55.7558 and 37.6173 the link ends in
// "?mlat=55.7558000&mlon=37.6173000#map=16/55.7558000/37.6173000".
std::string map_link(double latitude, double longitude) {
  std::string link(map_site);
  link += "?mlat=";
  append_fixed(link, latitude, 7);
  link += "&mlon=";
  append_fixed(link, longitude, 7);
  link += "#map=16/";
  append_fixed(link, latitude, 7);
  link += '/';
  append_fixed(link, longitude, 7);
  return link;
}

} // namespace screens::personal_data

namespace app {

namespace pd = screens::personal_data;
using pd::PrivacyField;
using pd::PrivacyVisibility;
using ui::toolkit::Color32;
using ui::toolkit::Ui;

namespace {

constexpr Color32 tracking_off_colour = Color32::from_rgb(0xDA, 0x87, 0x0B);

} // namespace

// Draws one card with three radios that write straight into `value`, so a choice counts at once in
// the caller's selections. As a free function it has no `tr()`, hence the `english` parameter.
void privacy_visibility_row(Ui &ui, std::string_view label, PrivacyVisibility &value,
                            bool english) {
  const bool dark = ui.visuals().dark_mode;
  ui::toolkit::Frame frame;
  frame.inner_margin = ui::toolkit::Margin::symmetric(12.0f, 10.0f);
  frame.corner_radius = ui::toolkit::CornerRadius::same(std::uint8_t{14});
  frame.fill = dark ? Color32::from_rgba_premultiplied(29, 39, 51, 170)
                    : Color32::from_rgba_premultiplied(248, 252, 255, 82);
  frame.stroke = {1.0f, dark ? Color32::from_rgba_premultiplied(42, 42, 42, 42)
                             : Color32::from_rgba_premultiplied(132, 132, 132, 132)};
  frame.show(ui, [&](Ui &inner) {
    // Claims the full width at zero height, so that the card spans the column instead of shrinking
    // to its label and radios.
    inner.allocate_space({inner.available_size().x, 0.0f});
    screens::auth::text_line(inner, label, 13.5f,
                             dark ? Color32::from_rgb(0xE8, 0xF0, 0xF8)
                                  : Color32::from_rgb(0x10, 0x16, 0x1F));
    inner.add_space(5.0f);
    inner.horizontal([&](Ui &row) {
      toggle_rows::glass_radio_value(row, value, PrivacyVisibility::everyone,
                                     english ? "Everybody" : "Все");
      toggle_rows::glass_radio_value(row, value, PrivacyVisibility::contacts,
                                     english ? "My contacts" : "Мои контакты");
      toggle_rows::glass_radio_value(row, value, PrivacyVisibility::nobody,
                                     english ? "Nobody" : "Никто");
    });
  });
  ui.add_space(8.0f);
}

void MessengerApp::settings_personal_data_page(Ui &ui) {
  const double now = ui.ctx().input().time;
  settings_rows::settings_page_header(ui, tr("Персональные данные", "Personal data"),
                                      tr("Назад", "Back"), window_layer.settings_page);
  ui.add_space(12.0f);
  // A reference, not a copy: the rows, the checkbox and the Save button all work on the one
  // `profile_privacy` that outlives the frame.
  pd::PrivacySelections &p = profile_privacy;
  const auto row = [&](std::string_view ru, std::string_view en, PrivacyField field) {
    // The rows repeat the same three radio texts, so each row needs an id scope of its own. The
    // English label serves as the id in both languages, which keeps it unchanged when the
    // interface language is switched.
    ui.push_id(
        en, [&](Ui &scoped) { privacy_visibility_row(scoped, tr(ru, en), p[field], english()); });
  };
  row("Имя", "First name", PrivacyField::first_name);
  row("Фамилия", "Last name", PrivacyField::last_name);
  row("Видимость пользователя и время захода", "User visibility and last seen",
      PrivacyField::last_seen);
  row("Геопозиция", "Location", PrivacyField::location);

  // The checkbox changes the unsaved selection, and the code below reads it in the same frame: the
  // warning and the button's check react before anything is saved.
  toggle_rows::glass_checkbox(ui, p.location_tracking,
                              tr("Отслеживание геопозиции", "Location tracking"));
  if (!p.location_tracking)
    screens::auth::text_line(
        ui,
        tr("Отслеживание геопозиции выключено. Геопозиция не может быть определена, пока "
           "отслеживание не включено.",
           "Location tracking is off. Your location cannot be determined until tracking is "
           "enabled."),
        13.0f, tracking_off_colour);
  // The button stays enabled while tracking is off, so that a click can explain the refusal in a
  // toast.
  if (buttons::wide_text_button(ui, tr("Определить геопозицию", "Find my location"), true,
                                "profile-locate")
          .clicked) {
    // The order matters. Without tracking nothing is saved or started. While `profile_receiver` is
    // set the click does nothing, and the short circuit skips the save too. Otherwise the edits
    // are saved first, and a failed save starts no positioning.
    if (!p.location_tracking) {
      show_toast(tr("Геопозиция не может быть определена: включите отслеживание геопозиции в "
                    "персональных данных.",
                    "Location cannot be determined: enable location tracking in personal data."),
                 now);
    } else if (!location.profile_receiver && try_save_profile_edits(false)) {
      start_profile_location(std::nullopt, true, now);
    }
  }
  // The switch is the edited value while the coordinates come from the active profile, so clearing
  // the checkbox hides the position at once, before a save.
  if (p.location_tracking && active_profile && active_profile->privacy.coordinates) {
    const auto &point = *active_profile->privacy.coordinates;
    const std::string text = pd::coordinates_text(point.latitude, point.longitude);
    const auto shown = ui.colored_label(ui.visuals().hyperlink_color, text);
    // The label gets a click area laid over its rectangle, with an id of its own. The text shows
    // five decimals, but the link is built from the unrounded coordinates.
    const auto link_response = ui.interact(shown.rect, ui.id().with("profile-location-link"),
                                           ui::toolkit::Sense::click_only());
    if (link_response.hovered) ui.ctx().set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
    if (link_response.clicked) {
      // A failure to open the map goes to the status line; on success the status is left as it
      // was.
      if (auto opened = platform_adapter::open_web_link(
              pd::map_link(point.latitude, point.longitude), "open the map");
          !opened)
        status = std::move(opened.error());
    }
    ui.colored_label(ui.visuals().weak_text(),
                     tr("Обновляется каждые 5 минут, пока приложение активно",
                        "Updates every 5 minutes while the app is active"));
  }

  row("Фотография профиля", "Profile photo", PrivacyField::avatar);
  row("Цвет username", "Username color", PrivacyField::username_color);
  row("О себе", "About", PrivacyField::about);
  row("Номер телефона", "Phone number", PrivacyField::phone);
  row("Почта", "Email", PrivacyField::email);
  row("День рождения", "Birthday", PrivacyField::birthday);
  ui.add_space(6.0f);
  if (buttons::text_button(ui, tr("Сохранить", "Save"), true, "settings-privacy-save").clicked) {
    // Must come before the save, or the flags would still reflect the earlier audiences: a phone
    // just changed from everyone to contacts would keep `show_phone` set.
    p.derive_show_flags();
    try_save_profile_edits(false);
  }
}

} // namespace app
