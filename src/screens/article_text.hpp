// Documents and Markdown text as one laid-out text for a message body: blocks become lines, links
// take the link colour, code the monospace font, bold text and headings the bold face, italic text
// the italic one, and spoilers and secrets stay covered until the message's reveal flag is set.
// Also the two questions the bubble asks of a document: its first link and whether it hides a
// spoiler. Pure layout jobs; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_core/formatting.hpp"
#include "ui/toolkit/galley.hpp"

namespace article_ui {

// The nodes as one job wrapped at `width`; covered spans are drawn as grey blocks.
ui::toolkit::LayoutJob document_job(std::span<const client_core::formatting::Node> nodes,
                                    float size, ui::toolkit::Color32 colour, float width,
                                    bool revealed);

// The text parsed as an article; when it does not parse, the linkified plain text.
ui::toolkit::LayoutJob markdown_job(std::string_view text, float size, ui::toolkit::Color32 colour,
                                    float width);

// The first link target, skipping code and, unless asked, spoilers and secrets.
std::optional<std::string> first_document_link(std::span<const client_core::formatting::Node> nodes,
                                               bool include_hidden);

// Whether the node or anything below it is a spoiler (secrets do not count).
bool has_spoilers(const client_core::formatting::Node &node);

} // namespace article_ui
