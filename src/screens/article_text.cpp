#include "screens/article_text.hpp"

#include "ui/emoji_fonts.hpp"
#include "ui/link_text.hpp"

#include <string>

namespace article_ui {

namespace fmt = client_core::formatting;
using fmt::Kind;
using fmt::Node;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::LayoutJob;
using ui::toolkit::TextFormat;

namespace {

constexpr Color32 kCover = Color32::from_rgb(112, 122, 134);
// A document is at most this deep; deeper nodes are flattened into their parent's format.
constexpr int kMaxDepth = 64;
constexpr float kBoldSpacing = 0.5f;

// The family of the text with bold or italics added; code and other named families keep theirs
// (serif has no italic face here).
FontFamily emphasised(const FontFamily &family, bool bold, bool italic) {
  namespace ef = ui::emoji_fonts;
  const auto named = [](const char *name) { return FontFamily::named(name); };
  if (family == FontFamily::proportional()) {
    if (bold && italic) return named(ef::kSansBoldItalic);
    if (bold) return named(ef::kSansBold);
    if (italic) return named(ef::kSansItalic);
  }
  if (family == named(ef::kSansBold) && italic) return named(ef::kSansBoldItalic);
  if (family == named(ef::kSansItalic) && bold) return named(ef::kSansBoldItalic);
  if (family == named(ef::kSerif) && bold) return named(ef::kSerifBold);
  return family;
}

void make_bold(TextFormat &f) {
  f.font.family = emphasised(f.font.family, true, false);
  f.extra_letter_spacing = kBoldSpacing;
}

class Flattener {
public:
  Flattener(float size, Color32 colour, bool revealed) : size_(size), revealed_(revealed) {
    base_.font = FontId{size, FontFamily::proportional()};
    base_.color = colour;
  }

  void blocks(std::span<const Node> nodes, int depth) {
    for (const Node &node : nodes) {
      if (node.kind == Kind::list) {
        std::uint64_t number = node.start ? *node.start : 1;
        for (const Node &item : node.children) {
          new_block();
          add(node.start ? std::to_string(number++) + ". " : std::string("\xE2\x80\xA2 "), base_);
          bool first = true;
          for (const Node &part : item.children) {
            if (part.kind == Kind::paragraph && first)
              inline_nodes(part.children, base_, depth + 2, false);
            else if (depth < kMaxDepth)
              blocks(std::span(&part, 1), depth + 1);
            first = false;
          }
        }
        continue;
      }
      new_block(depth == 0 ? "\n\n" : "\n");
      TextFormat format = base_;
      if (node.kind == Kind::heading) {
        format.font.size = size_ + (node.level && *node.level <= 2 ? 4.0f : 2.0f);
        make_bold(format);
      }
      if (node.kind == Kind::code_block) format.font.family = FontFamily::monospace();
      if (node.kind == Kind::rule) {
        add("\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94", format);
        continue;
      }
      if (node.kind == Kind::quote || node.kind == Kind::pull_quote) add("\xE2\x94\x82 ", format);
      if (!node.text.empty()) add(node.text, format);
      inline_nodes(node.children, format, depth + 1, true);
    }
  }

  LayoutJob take(float width) {
    job_.wrap_width = width;
    return std::move(job_);
  }

private:
  // Top-level blocks stand an empty line apart, as their source has them.
  void new_block(std::string_view gap = "\n") {
    if (!job_.text.empty()) add(gap, base_);
  }

  void add(std::string_view text, const TextFormat &format) {
    if (!text.empty()) job_.append(text, format);
  }

  void inline_nodes(std::span<const Node> nodes, const TextFormat &format, int depth,
                    bool block_level) {
    for (const Node &node : nodes) {
      TextFormat f = format;
      switch (node.kind) {
      case Kind::paragraph:
      case Kind::heading:
      case Kind::quote:
      case Kind::code_block:
      case Kind::list:
      case Kind::callout:
      case Kind::collapsible:
      case Kind::table:
        if (block_level && depth < kMaxDepth) {
          blocks(std::span(&node, 1), depth);
          continue;
        }
        break;
      case Kind::code:
        f.font.family = FontFamily::monospace();
        f.extra_letter_spacing = 0.0f;
        break;
      case Kind::bold:
        make_bold(f);
        break;
      case Kind::italic:
        f.font.family = emphasised(f.font.family, false, true);
        break;
      case Kind::link:
        f.color = ui::link_text::kLinkColour;
        f.underline = {1.0f, ui::link_text::kLinkColour};
        break;
      case Kind::mention:
      case Kind::channel:
        f.color = ui::link_text::kLinkColour;
        break;
      case Kind::strike:
        f.strikethrough = {1.0f, f.color};
        break;
      case Kind::underline:
        f.underline = {1.0f, f.color};
        break;
      case Kind::font_size:
        if (node.level) f.font.size = static_cast<float>(*node.level);
        break;
      case Kind::spoiler:
      case Kind::secret:
        if (!revealed_) {
          f.color = kCover;
          f.background = kCover;
          f.underline = {};
          f.strikethrough = {};
        }
        break;
      case Kind::break_:
        add("\n", f);
        continue;
      case Kind::row:
        if (!job_.text.empty()) add("\n", f);
        break;
      case Kind::cell:
        add(" | ", f);
        break;
      case Kind::image:
      case Kind::attachment:
      case Kind::gallery:
        continue; // pictures are the attachment tiles' to show
      default:
        break;
      }
      if (!node.text.empty()) add(node.text, f);
      if (depth < kMaxDepth) inline_nodes(node.children, f, depth + 1, false);
    }
  }

  float size_;
  bool revealed_;
  TextFormat base_;
  LayoutJob job_;
};

} // namespace

LayoutJob document_job(std::span<const Node> nodes, float size, Color32 colour, float width,
                       bool revealed) {
  Flattener flat(size, colour, revealed);
  flat.blocks(nodes, 0);
  return flat.take(width);
}

LayoutJob markdown_job(std::string_view text, float size, Color32 colour, float width) {
  if (auto parsed = fmt::Document::parse(text, fmt::Mode::article))
    return document_job(parsed->nodes, size, colour, width, false);
  return ui::link_text::linkified_text_job(text, FontId{size, FontFamily::proportional()}, colour,
                                           width);
}

std::optional<std::string> first_document_link(std::span<const Node> nodes, bool include_hidden) {
  // Iterative, so a hostile depth costs no stack.
  std::vector<std::span<const Node>> stack{nodes};
  std::vector<std::size_t> at{0};
  while (!stack.empty()) {
    if (at.back() >= stack.back().size()) {
      stack.pop_back();
      at.pop_back();
      continue;
    }
    const Node &node = stack.back()[at.back()++];
    if (node.kind == Kind::code || node.kind == Kind::code_block) continue;
    if (!include_hidden && (node.kind == Kind::spoiler || node.kind == Kind::secret)) continue;
    if (node.kind == Kind::link && node.url && fmt::safe_url(*node.url)) return *node.url;
    if (!node.children.empty()) {
      stack.emplace_back(node.children);
      at.push_back(0);
    }
  }
  return std::nullopt;
}

bool has_spoilers(const Node &node) {
  std::vector<const Node *> stack{&node};
  while (!stack.empty()) {
    const Node *n = stack.back();
    stack.pop_back();
    if (n->kind == Kind::spoiler) return true;
    for (const Node &child : n->children)
      stack.push_back(&child);
  }
  return false;
}

} // namespace article_ui
