// The message-level surfaces of the window layer: the open chat's search window and the dialog
// that confirms deleting a message. The search keeps its hits and asks the store again only when
// the chat, the query or the number of loaded messages changes. Interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/models.hpp"
#include "ui/toolkit/basic_types.hpp"

namespace screens::message_windows {

inline constexpr std::size_t search_hit_limit = 200;
inline constexpr std::size_t jump_page_size = 100;
inline constexpr float search_window_width = 420.0f;
inline constexpr float search_list_max_height = 260.0f;
inline constexpr std::size_t search_row_chars = 70;

// What the hits were found for.
struct SearchKey {
  int64_t chat_id = 0;
  std::string query; // trimmed and lower-cased, never empty
  std::size_t loaded_messages = 0;
  bool operator==(const SearchKey &) const = default;
};

struct ChatSearch {
  std::string text;
  std::optional<SearchKey> key;
  std::vector<client_core::models::Message> hits;
};

// Whether a hit matched by its voice transcript: it has one holding `query` (lower-cased).
bool matched_by_transcript(const client_core::models::Message &hit, std::string_view query);
// A hit's row, "{author} · {label}: {text}": the transcript with `transcript_label` when it
// matched there (whether or not the body matched too), else the body with `message_label`; the
// text on one line, cut to 70 characters.
std::string search_hit_row(const client_core::models::Message &hit, std::string_view query,
                           std::string_view message_label, std::string_view transcript_label);

// A message the user asked to delete (the message menu fills it).
struct DeleteMessageRequest {
  std::string text;
  int64_t message_id = 0;
  bool outgoing = false;
  bool for_everyone = false;        // "Delete for everyone" is offered
  bool chosen_for_everyone = false; // and chosen
  // Deleting a selection instead: its messages in timeline order (deleted here only).
  std::vector<int64_t> selection;
};

// The dialog's panel: centred, 174 high, 372 wide when deleting for everyone is offered, else 318.
ui::toolkit::Rect delete_dialog_panel(ui::toolkit::Rect screen, bool for_everyone);

} // namespace screens::message_windows
