/*
 * Turns a parsed document into one laid-out text by a depth-first walk in which formats are handed
 * down by value and text is only appended. Renderer carries the job, the spoiler ranges and two
 * running counters that pair secrets and spoilers with the caller's open flags, so secrets that
 * are skipped still have to be counted. document_job_interactive sets the base format, runs the
 * walk, then trims trailing line feeds and cuts sections and ranges to fit; markdown_job parses
 * first and takes the same path. The questions about links, spoilers and plain text use explicit
 * stacks instead of recursion.
 */
#include "screens/article_text.hpp"

#include "client_core/emoji.hpp"
#include "client_core/models.hpp"
#include "code_highlight/code_highlight.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/link_text.hpp"
#include "ui/name_effect_ui.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

namespace ef = ui::emoji_fonts;

// Deeper subtrees (never in a checked document) are laid out as their plain text.
constexpr int kMaxDepth = 64;
constexpr float kBoldSpacing = 0.5f;
// Levels, not spaces: at two spaces each, the indent stops growing at sixteen.
constexpr int kMaxListIndent = 8;
constexpr std::string_view kBullet = "\xE2\x80\xA2";       // •
constexpr std::string_view kHiddenSecret = "••••••••";     // eight bullets
constexpr std::string_view kRule = "────────────";         // twelve lines
constexpr std::string_view kBar = "\xE2\x94\x82 ";         // "│ "
constexpr std::string_view kGalleryMark = "\xE2\x96\xA7 "; // "▧ "

// The text format with the italics flag kept apart: the toolkit shows italics as a face of its
// own, chosen when the text is appended, so the bold rule below sees the upright family.
struct Format {
  TextFormat text;
  bool italic = false;
};

// The NaN test has to come first: comparisons with NaN are false, so std::max would hand the NaN
// back. A size of 2 becomes 6, 14 stays 14.
float at_least_min(float size) {
  return std::isnan(size) ? kMinDocumentPointSize : std::max(size, kMinDocumentPointSize);
}

FontFamily bold_family(const FontFamily &family) {
  if (family == FontFamily::monospace()) return family;
  if (family == FontFamily::named(ef::kSerif)) return FontFamily::named(ef::kSerifBold);
  return FontFamily::named(ef::kSansBold);
}

FontFamily italic_face(const FontFamily &family) {
  if (family == FontFamily::proportional()) return FontFamily::named(ef::kSansItalic);
  if (family == FontFamily::named(ef::kSansBold)) return FontFamily::named(ef::kSansBoldItalic);
  return family; // serif and monospace have no italic face here
}

// Changes only family and spacing, so bold and italic combine in either order once append picks
// the face. Monospace keeps its family, and there the spacing alone marks bold.
void make_bold(Format &f) {
  f.text.font.family = bold_family(f.text.font.family);
  f.text.extra_letter_spacing = kBoldSpacing;
}

void make_mono(Format &f) { f.text.font.family = FontFamily::monospace(); }

Color32 from_rgba(code_highlight::Rgba c) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, c.a);
}

// Counts the secrets of a subtree that is not laid out, nested ones included, so that
// secret_index_ can step over their flags. The order of the visit does not matter, as only the
// total is used.
std::size_t secrets_below(std::span<const Node> nodes) {
  std::size_t count = 0;
  std::vector<std::span<const Node>> stack{nodes};
  while (!stack.empty()) {
    const auto list = stack.back();
    stack.pop_back();
    for (const Node &node : list) {
      if (node.kind == Kind::secret) ++count;
      if (!node.children.empty()) stack.emplace_back(node.children);
    }
  }
  return count;
}

// The root locale keeps the result independent of the user's, where a Turkish one would give "i" a
// dotted capital. The length may change: "ß" becomes "SS".
std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Three fixed names are answered before the catalogue is searched. Catalogue names are compared
// with their spaces read as underscores, so "red_heart" finds an entry named "red heart"; a name
// that itself holds a space matches nothing.
std::optional<std::string_view> emoji_for(std::string_view name) {
  if (name == "smile") return "\xF0\x9F\x98\x84";         // 😄
  if (name == "heart") return "\xE2\x9D\xA4\xEF\xB8\x8F"; // ❤️
  if (name == "thumbsup") return "\xF0\x9F\x91\x8D";      // 👍
  for (const auto &entry : client_core::emoji::CATALOGUE) {
    const std::string_view short_name = entry.short_name;
    if (short_name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = (short_name[i] == ' ' ? '_' : short_name[i]) == name[i];
    if (same) return entry.glyph;
  }
  return std::nullopt;
}

// Worked in float so that a falling channel cannot wrap: 200 to 100 at t 0.25 gives 175. Rounding
// and clamping come before the cast, which is undefined for values out of range.
std::uint8_t channel_between(std::uint8_t from, std::uint8_t to, float t) {
  const float v =
      static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * t;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// The name's colour at t without animation; with no end colour the start colour holds throughout.
// Alpha is blended like the other channels, in premultiplied form.
Color32 static_paint_colour(const name_effect_ui::UsernamePaint &paint, float t) {
  if (!paint.end) return paint.start;
  const float u = std::min(t, 1.0f);
  const Color32 a = paint.start;
  const Color32 b = *paint.end;
  return Color32::from_rgba_premultiplied(
      channel_between(a.r, b.r, u), channel_between(a.g, b.g, u), channel_between(a.b, b.b, u),
      channel_between(a.a, b.a, u));
}

// Every character of the job but line feeds becomes a bullet, its format kept.
LayoutJob masked(const LayoutJob &job) {
  LayoutJob out;
  out.wrap_width = job.wrap_width;
  out.text.reserve(job.text.size());
  // Maps each byte offset of the old text to the new one, with one more entry for the end. "aé"
  // and a line feed (4 bytes) become two bullets and the feed (7 bytes), so offsets 0 to 4 map to
  // 0, 3, 3, 6, 7.
  std::vector<std::uint32_t> moved(job.text.size() + 1, 0);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(job.text.data());
  const auto length = static_cast<std::int32_t>(job.text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Steps over one whole character; a malformed sequence yields a negative value and still
    // advances, so it becomes a bullet and the loop cannot stall.
    U8_NEXT(bytes, at, length, c);
    for (std::int32_t i = start; i < at; ++i)
      moved[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(out.text.size());
    if (c == '\n')
      out.text.push_back('\n');
    else
      out.text.append(kBullet);
  }
  moved[job.text.size()] = static_cast<std::uint32_t>(out.text.size());
  for (const auto &section : job.sections) {
    auto s = section;
    s.byte_begin = moved[std::min<std::size_t>(s.byte_begin, job.text.size())];
    s.byte_end = moved[std::min<std::size_t>(s.byte_end, job.text.size())];
    out.sections.push_back(s);
  }
  return out;
}

// Serves a single walk: the counters start at zero and are never reset, and the caller moves the
// results out afterwards. The flag vectors are held by reference and must outlive it.
class Renderer {
public:
  Renderer(bool reveal_all, std::span<const client_core::models::ChatMember> members,
           const std::vector<bool> &secret_flags, const std::vector<bool> &spoiler_flags,
           ui::toolkit::Context *ctx)
      : reveal_all_(reveal_all), members_(members), secret_flags_(secret_flags),
        spoiler_flags_(spoiler_flags), ctx_(ctx) {}

  void nodes(std::span<const Node> list, const Format &parent, int list_depth, int depth) {
    for (const Node &node : list)
      one(node, parent, list_depth, depth);
  }

  LayoutJob &job() { return job_; }
  std::vector<fmt::ByteRange> &spoilers() { return spoilers_; }

private:
  // Empty text adds no section. The italic face is put on a copy, which leaves the upright family
  // in f for bold_family to test later.
  void append(std::string_view text, const Format &f) {
    if (text.empty()) return;
    TextFormat format = f.text;
    if (f.italic) format.font.family = italic_face(format.font.family);
    job_.append(text, format);
  }

  // An empty text starts no line to break: a document never opens with a blank line.
  bool at_line_start() const {
    return job_.text.empty() ? outer_at_line_start_ : job_.text.back() == '\n';
  }
  // Ends a line only if one is open, so blocks that close together, such as a paragraph inside a
  // list item, give a single feed.
  void line_break(const Format &f) {
    if (!at_line_start()) append("\n", f);
  }

  std::size_t here() const { return job_.text.size(); }

  // Lays out one node: the switch adjusts a copy of the parent's format and writes the node's own
  // text, then the children follow with that copy, and block kinds close their line. Kinds that
  // return early have dealt with their children themselves.
  void one(const Node &node, const Format &parent, int list_depth, int depth) {
    if (depth > kMaxDepth) {
      append(render::code_text(std::span(&node, 1)), parent);
      return;
    }
    Format f = parent;
    bool children = true;
    bool ends_line = false;
    switch (node.kind) {
    case Kind::paragraph:
    case Kind::item:
    case Kind::row:
      ends_line = true;
      break;
    case Kind::heading: {
      // Relative to the surrounding size: from 14 points a level 1 heading gets 24.5, level 3
      // (also the default) 21.5 and level 6 or deeper 17.
      const float level = std::min<float>(node.level.value_or(3), 6.0f);
      f.text.font.size = at_least_min(f.text.font.size + 12.0f - level * 1.5f);
      make_bold(f);
      ends_line = true;
      break;
    }
    case Kind::bold:
      make_bold(f);
      break;
    case Kind::italic:
      f.italic = true;
      break;
    case Kind::font_size:
      f.text.font.size = at_least_min(static_cast<float>(node.level.value_or(14)));
      break;
    case Kind::underline:
      // The line's colour is fixed here: a mention inside changes its text colour but keeps this
      // underline.
      f.text.underline = {1.0f, f.text.color};
      break;
    case Kind::strike:
      f.text.strikethrough = {1.0f, f.text.color};
      break;
    case Kind::spoiler:
      f.text.background = kSpoilerBackground;
      spoiler(node, f, list_depth, depth);
      return;
    case Kind::secret: {
      make_mono(f);
      f.text.background = kSecretBackground;
      // Secrets take flags in the order they are met, and the index moves on whether or not this
      // one is shown; otherwise a later secret would be opened by the wrong flag.
      const bool flag = secret_index_ < secret_flags_.size() && secret_flags_[secret_index_];
      ++secret_index_;
      const bool shown = flag && !in_closed_spoiler_;
      // The placeholder has eight bullets whatever the secret's length, so the length does not
      // show either. In a closed spoiler the three trailing spaces are masked too, giving eleven
      // bullets.
      append(std::string(shown ? std::string_view(node.text) : kHiddenSecret) + "   ", f);
      // A secret's children are its text: laid out never, counted as secrets still.
      secret_index_ += secrets_below(node.children);
      return;
    }
    case Kind::code:
      make_mono(f);
      f.text.background = kCodeBackground;
      append(node.text, f);
      break;
    case Kind::code_block:
      make_mono(f);
      f.text.background = kCodeBackground;
      code_block(node, f);
      return;
    case Kind::quote:
      f.italic = true;
      append(kBar, f);
      ends_line = true;
      break;
    case Kind::link:
      f.text.color = kDocumentLinkColour;
      f.text.underline = {1.0f, kDocumentLinkColour};
      break;
    case Kind::list:
      list(node, f, list_depth, depth);
      return;
    case Kind::cell:
      append(kBar, f);
      break;
    case Kind::image:
    case Kind::attachment:
      append("[attachment:" + std::to_string(node.id.value_or(0)) + "] ", f);
      break;
    case Kind::rule:
      line_break(f);
      append(kRule, f);
      append("\n", f);
      break;
    case Kind::break_:
      // Unlike line_break this feed is unconditional, so two breaks in a row leave a blank line.
      append("\n", f);
      break;
    case Kind::text:
    case Kind::literal:
      append(node.text, f);
      break;
    case Kind::mention:
      mention(node, f);
      break;
    case Kind::channel:
      f.text.color = kDocumentLinkColour;
      append("#channel:" + std::to_string(node.id.value_or(0)), f);
      break;
    case Kind::emoji: {
      // A node with an id is not looked up; like an unknown name, it is shown as its text between
      // colons.
      const auto glyph = node.id ? std::nullopt : emoji_for(node.text);
      if (glyph)
        append(*glyph, f);
      else
        append(":" + node.text + ":", f);
      break;
    }
    case Kind::callout:
      f.text.background = kCalloutBackground;
      line_break(f);
      append(upper_case(node.text) + ": ", f);
      ends_line = true;
      break;
    case Kind::gallery:
      line_break(f);
      append(kGalleryMark, f);
      ends_line = true;
      break;
    case Kind::collapsible:
    case Kind::pull_quote:
    case Kind::table:
      break;
    }
    if (children) nodes(node.children, f, list_depth, depth + 1);
    if (ends_line) line_break(f);
  }

  // Open lays the children out normally, closed without a context writes a placeholder, and closed
  // with a context writes bullets. Spoilers inside an open one take flags of their own.
  void spoiler(const Node &node, const Format &f, int list_depth, int depth) {
    // Inside a closed spoiler every spoiler is open and counts for nothing.
    if (in_closed_spoiler_) {
      nodes(node.children, f, list_depth, depth + 1);
      return;
    }
    const std::size_t start = here();
    const bool open =
        spoiler_index_ < spoiler_flags_.size() ? spoiler_flags_[spoiler_index_] : reveal_all_;
    ++spoiler_index_;
    if (open) {
      nodes(node.children, f, list_depth, depth + 1);
    } else if (ctx_ == nullptr) {
      append("[spoiler]", f);
      // The children are not walked here, so their secrets are counted in one go; the branch below
      // walks them and the index moves on by itself.
      secret_index_ += secrets_below(node.children);
    } else {
      // Laid out apart with its own formats, then every character but line feeds is a bullet.
      const bool line_start = at_line_start();
      // The walk writes to job_, so the text so far is set aside and an empty job put in its
      // place. Whether that text ended a line has to be read before the move, as the empty job
      // cannot tell.
      LayoutJob main = std::move(job_);
      job_ = LayoutJob{};
      job_.wrap_width = main.wrap_width;
      in_closed_spoiler_ = true;
      outer_at_line_start_ = line_start;
      nodes(node.children, f, list_depth, depth + 1);
      in_closed_spoiler_ = false;
      outer_at_line_start_ = true;
      const LayoutJob hidden = masked(job_);
      job_ = std::move(main);
      // Section offsets in the masked job count from its own start: behind 10 bytes of text, a
      // section at 0 to 6 moves to 10 to 16. The shift must be read before the text is joined on.
      const auto shift = static_cast<std::uint32_t>(job_.text.size());
      job_.text += hidden.text;
      for (auto section : hidden.sections) {
        section.byte_begin += shift;
        section.byte_end += shift;
        job_.sections.push_back(section);
      }
    }
    spoilers_.push_back({start, here()});
  }

  // The node's text is the language and its children hold the code. For "int x;" with a span over
  // 0 to 3, "int" is coloured and " x;" follows in the plain format. Spans must come sorted and
  // without overlap, or span.start - at would wrap.
  void code_block(const Node &node, const Format &f) {
    const std::string code = render::code_text(node.children);
    std::size_t at = 0;
    for (const auto &span : code_highlight::spans(code, node.text)) {
      append(std::string_view(code).substr(at, span.start - at), f);
      Format coloured = f;
      coloured.text.color = from_rgba(span.colour);
      append(std::string_view(code).substr(span.start, span.end - span.start), coloured);
      at = span.end;
    }
    append(std::string_view(code).substr(at), f);
    line_break(f);
  }

  void list(const Node &node, const Format &f, int list_depth, int depth) {
    const std::string indent(2 * static_cast<std::size_t>(std::min(list_depth, kMaxListIndent)),
                             ' ');
    std::uint64_t i = 0;
    for (const Node &item : node.children) {
      line_break(f);
      std::string marker;
      if (node.start) {
        const std::uint64_t first = *node.start;
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        // Numbers stop at the largest 64-bit value instead of wrapping to 0: a list starting one
        // below it shows that number, the maximum, then the maximum again.
        marker = std::to_string(i > max - first ? max : first + i) + ". ";
      } else {
        marker = std::string(kBullet) + " ";
      }
      append(indent + marker, f);
      one(item, f, list_depth + 1, depth + 1);
      ++i;
    }
  }

  // A member found by id is shown by username in the member's name colours; otherwise, and with no
  // members at all, the id is shown in the link colour.
  void mention(const Node &node, const Format &f) {
    const client_core::models::ChatMember *member = nullptr;
    if (!members_.empty() && node.id) {
      const auto found =
          std::ranges::find(members_, *node.id, &client_core::models::ChatMember::public_user_id);
      if (found != members_.end()) member = &*found;
    }
    std::optional<name_effect_ui::UsernamePaint> paint;
    std::string text;
    if (member) {
      text = "@" + member->username;
      paint = name_effect_ui::member_username_paint(*member);
    } else {
      text = "@user:" + std::to_string(node.id.value_or(0));
    }
    // One section per character, each in its own colour along the name.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t characters = 0;
    for (std::int32_t at = 0; at < length; ++characters)
      U8_FWD_1(bytes, at, length);
    // Divides by the steps between characters: the four of "@abc" sit at 0, 1/3, 2/3 and 1.
    // Counting at least two keeps the divisor from being zero for a one-character text.
    const float last = static_cast<float>(std::max<std::size_t>(characters, 2) - 1);
    Format each = f;
    std::size_t index = 0;
    for (std::int32_t at = 0; at < length; ++index) {
      const std::int32_t start = at;
      U8_FWD_1(bytes, at, length);
      const float t = static_cast<float>(index) / last;
      if (!paint)
        each.text.color = kDocumentLinkColour;
      else if (ctx_ != nullptr && !in_closed_spoiler_)
        each.text.color = name_effect_ui::inline_color(*ctx_, *paint, t);
      else
        each.text.color = static_paint_colour(*paint, t);
      append(std::string_view(text).substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(at - start)),
             each);
    }
  }

  bool reveal_all_;
  std::span<const client_core::models::ChatMember> members_;
  const std::vector<bool> &secret_flags_;
  const std::vector<bool> &spoiler_flags_;
  ui::toolkit::Context *ctx_;
  std::size_t secret_index_ = 0;
  std::size_t spoiler_index_ = 0;
  bool in_closed_spoiler_ = false;
  bool outer_at_line_start_ = true; // whether the text before a closed spoiler's own ends a line
  LayoutJob job_;
  std::vector<fmt::ByteRange> spoilers_;
};

} // namespace

// The minimum is applied last, so it holds for the base size as well as for the document's own.
FontId document_font(const fmt::Document &document, const FontId &base_font) {
  FontId font = base_font;
  if (document.font_size) font.size = static_cast<float>(*document.font_size);
  font.size = at_least_min(font.size);
  if (document.font == "mono")
    font.family = FontFamily::monospace();
  else if (document.font == "serif")
    font.family = FontFamily::named(ef::kSerif);
  return font;
}

DocumentLayout document_job_interactive(const fmt::Document &document, const FontId &base_font,
                                        Color32 text_colour, bool reveal_all,
                                        std::span<const client_core::models::ChatMember> members,
                                        float wrap_width, const std::vector<bool> &secret_flags,
                                        const std::vector<bool> &spoiler_flags,
                                        ui::toolkit::Context *ctx) {
  Format base;
  base.text.font = document_font(document, base_font);
  base.text.color = text_colour;
  Renderer renderer(reveal_all, members, secret_flags, spoiler_flags, ctx);
  renderer.job().wrap_width = wrap_width;
  renderer.nodes(document.nodes, base, 0, 0);

  DocumentLayout out{std::move(renderer.job()), std::move(renderer.spoilers())};
  std::string &text = out.job.text;
  // Trailing feeds go, including those from explicit breaks. This has to precede the repair of
  // sections and ranges below, which still point into the longer text.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  const auto end = static_cast<std::uint32_t>(text.size());
  // Sections starting at or after the new end are dropped before the rest are cut: for "Hi" and a
  // feed the end is 2, so a section at 2 to 3 goes and one at 0 to 3 becomes 0 to 2.
  std::erase_if(out.job.sections, [end](const auto &s) { return s.byte_begin >= end; });
  for (auto &section : out.job.sections)
    section.byte_end = std::min(section.byte_end, end);
  for (auto &range : out.spoilers) {
    // Ranges are shortened but never removed, even when empty, so there is still one per spoiler.
    range.start = std::min<std::size_t>(range.start, end);
    range.end = std::min<std::size_t>(range.end, end);
  }
  return out;
}

LayoutJob markdown_job(std::string_view text, const FontId &base_font, Color32 colour,
                       float width) {
  auto parsed = fmt::Document::parse(text, fmt::Mode::article);
  if (!parsed) return ui::link_text::linkified_text_job(text, base_font, colour, width);
  // The braced flag vectors are temporaries that live until the end of this statement, long enough
  // for the renderer's references to them.
  return document_job_interactive(*parsed, base_font, colour, false, {}, width, {}, {}, nullptr)
      .job;
}

std::optional<std::string> first_document_link(std::span<const Node> nodes, bool include_hidden) {
  // Iterative, so a hostile depth costs no stack.
  std::vector<std::span<const Node>> stack{nodes};
  // Index of the next sibling for the span at the same place in stack; the two are pushed and
  // popped together.
  std::vector<std::size_t> at{0};
  while (!stack.empty()) {
    if (at.back() >= stack.back().size()) {
      stack.pop_back();
      at.pop_back();
      continue;
    }
    // The index moves on before any push, which may reallocate both vectors; node stays valid
    // because it lies in the document, not in the stack.
    const Node &node = stack.back()[at.back()++];
    if (node.kind == Kind::secret) continue;
    if (node.kind == Kind::spoiler && !include_hidden) continue;
    if (node.kind == Kind::link) {
      // A url that could not be opened safely counts as none.
      if (node.url && fmt::safe_url(*node.url)) return *node.url;
      return std::nullopt;
    }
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

namespace render {

std::string code_text(std::span<const Node> nodes) {
  std::string out;
  // Pre-order with an explicit stack of remaining siblings.
  std::vector<std::span<const Node>> stack{nodes};
  while (!stack.empty()) {
    auto &rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    const Node &node = rest.front();
    // rest refers into the stack, so it must be shortened before emplace_back, which may move the
    // stack's storage. The shortened span is where the walk resumes once the children are done.
    rest = rest.subspan(1);
    out += node.text;
    if (!node.children.empty()) stack.emplace_back(node.children);
  }
  return out;
}

} // namespace render

} // namespace article_ui
