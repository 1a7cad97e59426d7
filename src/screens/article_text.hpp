// Rich documents and formatted chat text as one laid-out text with styled sections: one walk of
// a document's node tree per call, keeping no state between calls. Headings, bold and code take
// their faces and sizes, links and channels the link colour, code blocks the colours of their
// language, mentions their member's name colours, and spoilers and secrets stay hidden unless the
// caller's flags open them. Hidden content never reaches the laid-out text: a closed spoiler's
// characters are laid out as "•" and a hidden secret as "••••••••", so nothing copied from the
// text holds them.
//
// The open flags come from the caller (the document view keeps them in the toolkit's memory), so
// a call without a context is pure and runs on any thread. Also the questions the message view
// asks of a document: its first link and whether it hides a spoiler.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/formatting.hpp"
#include "ui/toolkit/galley.hpp"

namespace client_core::models {
struct ChatMember;
}
namespace ui::toolkit {
class Context;
}

namespace article_ui {

// Colours of the rendered document.
inline constexpr ui::toolkit::Color32 kDocumentLinkColour =
    ui::toolkit::Color32::from_rgb(0x2A, 0x8B, 0xE0);
inline constexpr ui::toolkit::Color32 kCodeBackground =
    ui::toolkit::Color32::from_rgb(0xF0, 0xF0, 0xF0);
inline constexpr ui::toolkit::Color32 kSecretBackground =
    ui::toolkit::Color32::from_rgb(0xD9, 0xE7, 0xFF);
inline constexpr ui::toolkit::Color32 kSpoilerBackground =
    ui::toolkit::Color32::from_rgb(0xE1, 0xE4, 0xED);
inline constexpr ui::toolkit::Color32 kCalloutBackground =
    ui::toolkit::Color32::from_rgb(0xEB, 0xF3, 0xFC);

// No section is laid out smaller than this, whatever size a document asks for.
inline constexpr float kMinDocumentPointSize = 6.0f;

struct DocumentLayout {
  ui::toolkit::LayoutJob job;
  // One byte range of `job.text` per spoiler met outside closed spoilers, open or closed, in
  // document order.
  std::vector<client_core::formatting::ByteRange> spoilers;
};

// The document laid out at `wrap_width`.
// - `secret_flags`: one per secret in document order, true when revealed; secrets past the end
//   are hidden. Secrets inside a closed spoiler take their flag but stay hidden.
// - `spoiler_flags`: one per spoiler met outside closed spoilers, true when open; spoilers past
//   the end follow `reveal_all`.
// - `members`: the chat's, for mentions; may be empty.
// - `ctx`: animates the mentions' name colours. Without one (static rendering) a closed spoiler is
//   laid out as "[spoiler]"; with one, as bullets over its own formats, for the view to cover.
DocumentLayout document_job_interactive(const client_core::formatting::Document &document,
                                        const ui::toolkit::FontId &base_font,
                                        ui::toolkit::Color32 text_colour, bool reveal_all,
                                        std::span<const client_core::models::ChatMember> members,
                                        float wrap_width, const std::vector<bool> &secret_flags,
                                        const std::vector<bool> &spoiler_flags,
                                        ui::toolkit::Context *ctx);

// The font the document asks for: its size when set (never below the minimum), "mono" the
// monospace family, "serif" the serif one, anything else the base family.
ui::toolkit::FontId document_font(const client_core::formatting::Document &document,
                                  const ui::toolkit::FontId &base_font);

// Formatted chat text: the text parsed as an article and laid out statically (secrets as bullets,
// spoilers as "[spoiler]", mentions by id); when it does not parse, the linkified plain text.
ui::toolkit::LayoutJob markdown_job(std::string_view text, const ui::toolkit::FontId &base_font,
                                    ui::toolkit::Color32 colour, float width);

// The url of the first link, depth first: secrets are never searched, spoilers only when
// `include_hidden`, a link's own children never; a link without a (safe) url ends the search.
std::optional<std::string> first_document_link(std::span<const client_core::formatting::Node> nodes,
                                               bool include_hidden);

// Whether the node or anything below it is a spoiler (secrets do not count).
bool has_spoilers(const client_core::formatting::Node &node);

namespace render {
// The plain text of the subtree: each node's text followed by its children's, depth first.
std::string code_text(std::span<const client_core::formatting::Node> nodes);
} // namespace render

} // namespace article_ui
