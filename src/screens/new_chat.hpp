// The New chat window's draft: what the user fills in for a direct chat, a group or a channel
// before "Create", and the rules of its public link. Nothing of it is stored or sent while the
// user types; it survives closing the window, and only a successful creation resets it. The
// draft's background and its cropped avatar live with the customisation window and the crop
// editor (screens::chat_appearance's new-chat slot, `ProfileWindows::draft_chat_avatar`).
//
// The public link follows the title (`refresh_public_link`) until the user types in its field;
// the opening presets of the sidebar (and the profile window) turn that back on. The random
// suffix is handed in, so the link is exact in tests. Interface thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/call_types.hpp"
#include "client_core/models.hpp"
#include "screens/avatar_crop.hpp"

namespace screens::new_chat {

struct Draft {
  client_core::models::ChatKind kind = client_core::models::ChatKind::group;
  std::string title;
  std::string description;
  bool invite_only = false;
  bool admin_only_messages = false;
  bool admin_only_invites = false;
  bool message_editing = true;
  bool show_participants = true;
  bool discussion_files = false;
  bool discussion_voice = false;
  bool discussion_video = false;
  std::string public_link;
  std::string link_suffix; // 8 decimal digits
  bool link_edited = false;
  std::string search_query;
  std::vector<client_core::models::UserSearchResult> search_results;
  std::vector<client_core::models::UserSearchResult> members; // picking order, each id once
  std::optional<std::string> form_error;
};

// What the job that sends a new channel's voice-room rules and prepared rooms answers: the ids of
// the rooms the server saved, in order; the server's last calls state; the first refusal, after
// which nothing more was sent.
struct RoomsAnswer {
  std::vector<std::string> saved;
  std::optional<client_core::call_types::CallSnapshot> snapshot;
  std::optional<std::string> error;
};

// Every field back to the values of a fresh draft, with this suffix and its link.
// The New chat window's form scrolls within the window's content height less the footer's 52
// points, yet never below 260 points; the footer below it stays in view.
inline constexpr float footer_reserve = 52.0f;
inline constexpr float min_form_height = 260.0f;
float form_height_limit(float available_height);

void reset(Draft &draft, std::string link_suffix);
// The title's slug, "-" and the suffix as the public link, unless the user edited the link.
void refresh_public_link(Draft &draft);

// The presets of the places that open the window.
void open_from_sidebar(Draft &draft, std::string link_suffix); // a direct chat, link automatic
void open_create_group(Draft &draft);
void open_create_channel(Draft &draft);
// A contact card's "Write": a direct chat with the card's user as the only result.
void open_for_contact(Draft &draft, client_core::models::UserSearchResult user);

// The draft avatar's file: the path trimmed of white space and of double quotes at both ends,
// when it names an existing png, jpg, jpeg or svg file (the extension in any case); none else.
std::optional<std::filesystem::path> avatar_source(std::string_view path);
// The centred square of a picture, its side the shorter one (offsets rounded down).
screens::avatar_crop::CropRect square_crop(int width, int height);

} // namespace screens::new_chat
