// Text-like attachments (logs, source, JSON, Markdown) shown as text: the predicates that pick
// them (and PDFs, which go to the desktop's viewer), and the short snippet a file card shows,
// read from a file already on disk.
//
// A snippet is read once per attachment into the caller's cache: at most the first 12 KiB, valid
// UTF-8 as a whole, its first 8 lines, at most 520 characters. A file that gives none is tried
// again on the next call. Interface thread; the only disk access is that one small read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client_core/models.hpp"

namespace ui::toolkit {
class Ui;
struct Rect;
} // namespace ui::toolkit

namespace screens::attachment_text_previews {

inline constexpr std::size_t kSnippetReadBytes = 12'288;
inline constexpr std::size_t kSnippetLines = 8;
inline constexpr std::size_t kSnippetChars = 520;

using SnippetCache = std::map<int64_t, std::string>; // by attachment id

bool is_text_preview_attachment(const client_core::models::Attachment &attachment);
bool is_pdf_attachment(const client_core::models::Attachment &attachment);

std::optional<std::string>
local_text_preview_for_attachment(SnippetCache &cache,
                                  const client_core::models::Attachment &attachment);

// The viewer's scrolling text of a preview in `rect`: each attachment keeps its own scroll place.
// The text can be selected and copied; it is the caller's copy and is never written back.
void attachment_text_preview_area(ui::toolkit::Ui &ui, const ui::toolkit::Rect &rect,
                                  const client_core::models::Attachment &attachment,
                                  std::string &text);

} // namespace screens::attachment_text_previews
