/*
 * Turns a formatted node tree into a display list of text pieces, boxes, media slots, toggles and
 * nested sections, then paints that list and handles its input. with_media drives a Builder that
 * walks the blocks from top to bottom with a running y, in coordinates relative to the document's
 * corner; show adds the screen origin later. Whether a spoiler, secret or section is open lives in
 * the context under ids derived from salt, position and content. Layout reads that state and show
 * writes it, so a click takes effect once the document is laid out again, which show signals
 * through changed.
 */
#include "screens/document_view.hpp"

#include "client_core/models.hpp"
#include "screens/article_text.hpp"
#include "screens/root_view.hpp"
#include "ui/effects.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/ui.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace document_view {

using fmt::Kind;
using fmt::Node;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Sense;
using ui::toolkit::Stroke;

namespace {

// Vertical space that blocks() puts before a block once its view already holds a piece or a box.
constexpr float kBlockGap = 5.0f;
constexpr ui::toolkit::CornerRadius kRound = ui::toolkit::CornerRadius::same(std::uint8_t{3});
// Width cut from the right end of a secret's last row for its copy button.
constexpr float kCopyButton = 20.0f;
constexpr std::string_view kBullet = "\xE2\x80\xA2"; // •
// Highest attachment number, counted from 1, that placeholder_index accepts; the indices it
// returns therefore run from 0 to 31.
constexpr std::size_t kMaxAttachment = 32;
// Deeper trees (never in a checked document) stop nesting boxes here and become text.
constexpr int kMaxBlockDepth = 48;

Rect between(Vec2 min, Vec2 max) { return Rect{min, max}; }

Color32 with_alpha(Color32 c, std::uint8_t alpha) {
  return Color32::from_rgba_unmultiplied(c.r, c.g, c.b, alpha);
}

// Kinds that blocks() hands to block() one at a time. Neighbouring nodes of other kinds are
// gathered into a single text piece, so a kind missing here flows inline.
bool is_block(Kind kind) {
  switch (kind) {
  case Kind::paragraph:
  case Kind::heading:
  case Kind::code_block:
  case Kind::quote:
  case Kind::collapsible:
  case Kind::pull_quote:
  case Kind::list:
  case Kind::item:
  case Kind::table:
  case Kind::rule:
  case Kind::callout:
  case Kind::gallery:
    return true;
  default:
    return false;
  }
}

// Inline kinds that lift() may split into several copies around a spoiler image. Other nodes keep
// their children together.
bool is_wrapper(Kind kind) {
  switch (kind) {
  case Kind::bold:
  case Kind::italic:
  case Kind::font_size:
  case Kind::underline:
  case Kind::strike:
  case Kind::spoiler:
  case Kind::link:
    return true;
  default:
    return false;
  }
}

// An empty text counts as blank too, since all_of holds for an empty range. blocks() uses this so
// that whitespace between two media placeholders does not break their grid apart.
bool is_blank_text(const Node &node) {
  return node.kind == Kind::text && std::ranges::all_of(node.text, [](char c) {
           return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
         });
}

// A structural fingerprint of a subtree, so equal spoilers differ only by their place.
std::uint64_t fingerprint(const Node &node) {
  Id id = Id::from_value(static_cast<std::uint64_t>(node.kind)).with(node.text);
  if (node.url) id = id.with(*node.url);
  if (node.id) id = id.with(static_cast<std::uint64_t>(*node.id));
  // An explicit stack instead of recursion, so a deep tree costs heap and not call stack. Children
  // are pushed in reverse so that they pop in document order, which the hash depends on.
  std::vector<const Node *> stack;
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
    stack.push_back(&*it);
  while (!stack.empty()) {
    const Node *n = stack.back();
    stack.pop_back();
    id = id.with(static_cast<std::uint64_t>(n->kind)).with(n->text);
    if (n->url) id = id.with(*n->url);
    if (n->id) id = id.with(static_cast<std::uint64_t>(*n->id));
    // The child count separates trees with the same node sequence but other nesting: for a(b(c)) b
    // adds 1, for a(b, c) it adds 0.
    id = id.with(static_cast<std::uint64_t>(n->children.size()));
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.push_back(&*it);
  }
  return id.value();
}

// Leaves the children empty, so each part of a split wrapper keeps its style and target while the
// children are moved in separately.
Node copy_shell(const Node &wrapper) {
  Node out;
  out.kind = wrapper.kind;
  out.level = wrapper.level;
  out.text = wrapper.text;
  out.url = wrapper.url;
  out.id = wrapper.id;
  out.start = wrapper.start;
  return out;
}

// Rebuilds a subtree and moves the placeholders of spoiler images out of the inline wrappers
// around them, so that blocks() can meet them as media. With index 0 in spoiler_indices, bold("a",
// image 1, "b") becomes bold("a"), image 1, bold("b"). Order is kept, and one node may add several
// to out or, for a wrapper without children, none.
void lift(const Node &node, std::span<const std::size_t> spoiler_indices, int depth,
          std::vector<Node> &out) {
  // Past the limit the subtree is copied as it is, which bounds the recursion.
  if (depth > kMaxBlockDepth) {
    out.push_back(node);
    return;
  }
  Node processed = copy_shell(node);
  // Children go first, so a placeholder climbs one wrapper per level until its parent is not a
  // wrapper. The results land in processed.children, where one child may have become several
  // siblings.
  for (const Node &child : node.children)
    lift(child, spoiler_indices, depth + 1, processed.children);
  if (!is_wrapper(processed.kind)) {
    out.push_back(std::move(processed));
    return;
  }
  Node part = copy_shell(processed);
  for (Node &child : processed.children) {
    const auto index = placeholder_index(child);
    if (index && std::ranges::find(spoiler_indices, *index) != spoiler_indices.end()) {
      if (!part.children.empty()) out.push_back(std::move(part));
      // part may just have been moved from, so it is built afresh from the shell before it
      // collects the children that follow the placeholder.
      part = copy_shell(processed);
      out.push_back(std::move(child));
    } else {
      part.children.push_back(std::move(child));
    }
  }
  if (!part.children.empty()) out.push_back(std::move(part));
}

struct SecretWalk {
  struct Found {
    const Node *node;
    bool visible;
  };
  std::vector<Found> secrets;
  std::vector<const Node *> spoilers; // outside closed spoilers, in order
};

// Lists what the renderer meets: every secret in document order (those under a closed spoiler
// or inside a secret are counted but not shown), and the spoilers outside closed ones.
class Controls {
public:
  Controls(ui::toolkit::Context &ctx, Id piece, bool reveal_all)
      : ctx_(ctx), piece_(piece), reveal_all_(reveal_all) {}

  // Has to visit spoilers and secrets in the order in which the text layout meets them, because
  // the flags are passed on by position alone. `hidden` is true once an enclosing spoiler is
  // closed.
  void walk(std::span<const Node> nodes, bool hidden, int depth) {
    for (const Node &node : nodes) {
      if (node.kind == Kind::secret) {
        // A hidden secret is passed on as well, so that its flag keeps the later ones in step.
        secret(node, !hidden);
        count_inner(node.children);
        continue;
      }
      // A spoiler under a closed one gets no entry or flag; it falls through to the plain walk
      // below, which still counts its secrets.
      if (node.kind == Kind::spoiler && !hidden) {
        // The ordinal tells equal spoilers of one piece apart, and the fingerprint ties the open
        // state to the content: changed text gives a new id and so a fresh state.
        const Id id = piece_.with("spoiler")
                          .with(static_cast<std::uint64_t>(spoilers.size()))
                          .with(fingerprint(node));
        const bool open = reveal_all_ || effects::spoiler_open(ctx_, id);
        // The byte range stays empty here; Builder::text fills it in after the layout.
        spoilers.push_back({id, open, {}});
        spoiler_flags.push_back(open);
        if (depth < kMaxBlockDepth * 2) walk(node.children, !open, depth + 1);
        continue;
      }
      if (depth < kMaxBlockDepth * 2) walk(node.children, hidden, depth + 1);
    }
  }

  std::vector<SpoilerRange> spoilers;
  std::vector<SecretEntry> secrets;
  // One flag per secret met, hidden and nested ones included, so this can be longer than
  // `secrets`. spoiler_flags, in contrast, matches `spoilers` one for one.
  std::vector<bool> secret_flags;
  std::vector<bool> spoiler_flags;

private:
  void secret(const Node &node, bool visible) {
    // The ordinal counts hidden secrets too, so a secret keeps its id when a spoiler before it
    // opens or closes. With one secret inside a spoiler and one after it, the second has ordinal 1
    // in both states.
    const Id id = piece_.with("secret").with(static_cast<std::uint64_t>(secret_flags.size()));
    const bool *flag = ctx_.get_temp<bool>(id);
    // A secret with no stored flag starts out covered. reveal_all_ is not consulted here.
    const bool revealed = flag && *flag;
    secret_flags.push_back(revealed);
    if (visible) secrets.push_back({id, node.text, revealed});
  }
  void count_inner(std::span<const Node> nodes) {
    // The stack does not visit nodes in document order, which is harmless because each flag added
    // is the same false.
    std::vector<std::span<const Node>> stack{nodes};
    while (!stack.empty()) {
      const auto list = stack.back();
      stack.pop_back();
      for (const Node &n : list) {
        if (n.kind == Kind::secret) secret_flags.push_back(false);
        if (!n.children.empty()) stack.emplace_back(n.children);
      }
    }
  }

  ui::toolkit::Context &ctx_;
  Id piece_;
  bool reveal_all_;
};

// Gathers the ids of mentioned users at any depth. Order and duplicates don't matter to the
// caller, which just tests whether an id is present.
void collect_mentions(std::span<const Node> nodes, std::vector<std::int64_t> &out) {
  std::vector<std::span<const Node>> stack{nodes};
  while (!stack.empty()) {
    const auto list = stack.back();
    stack.pop_back();
    for (const Node &n : list) {
      if (n.kind == Kind::mention && n.id) out.push_back(*n.id);
      if (!n.children.empty()) stack.emplace_back(n.children);
    }
  }
}

// Cursor index (scalar count) of a byte offset in UTF-8 text.
std::size_t chars_before(std::string_view text, std::size_t byte) {
  // Counts the bytes that start a character, skipping UTF-8 continuation bytes of the form
  // 10xxxxxx. For "é@a" and byte 2 the result is 1, as é takes two bytes.
  std::size_t count = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  return count;
}

// Fills a DocumentView from nodes. It keeps no position of its own: the block methods take y by
// reference and leave it below what they placed, while text() takes y by value and returns a
// height, so its caller decides how far to advance. The context, document and members are borrowed
// and must outlive the builder.
class Builder {
public:
  Builder(ui::toolkit::Context &ctx, const fmt::Document &document, bool reveal_all,
          std::span<const client_core::models::ChatMember> members)
      : ctx_(ctx), document_(document), reveal_all_(reveal_all), members_(members) {}

  // Lays out `nodes` as blocks from (x, y) at width w into `view`.
  void blocks(DocumentView &view, std::span<const Node> nodes, float x, float &y, float w,
              Color32 colour, Id salt, int depth) {
    std::size_t i = 0;
    while (i < nodes.size()) {
      // The test looks at the whole view, not at this call. The first child of a quote is
      // therefore set 5 lower too, as the quote's box already exists, while a section body starts
      // without a gap in its own empty view.
      if (!view.pieces.empty() || !view.boxes.empty()) y += kBlockGap;
      const Node &node = nodes[i];
      // Consecutive sized placeholders are collected into one grid, and blank text between or
      // after them is swallowed.
      if (sized(view, node)) {
        std::vector<std::size_t> group;
        while (i < nodes.size()) {
          if (sized(view, nodes[i])) {
            group.push_back(*placeholder_index(nodes[i]));
          } else if (!is_blank_text(nodes[i])) {
            break;
          }
          ++i;
        }
        media_group(view, group, x, y, w);
        continue;
      }
      // At the depth limit a block is not opened but falls through to the text run below.
      if (is_block(node.kind) && depth < kMaxBlockDepth) {
        block(view, node, i, x, y, w, colour, salt, depth);
        ++i;
        continue;
      }
      // The run starts with node i whatever its kind, so a block that is too deep is still
      // consumed and the loop moves forward. Placeholders without a known size stay in the run as
      // text.
      std::size_t end = i + 1;
      while (end < nodes.size() && !is_block(nodes[end].kind) && !sized(view, nodes[end]))
        ++end;
      y += text(view, nodes.subspan(i, end - i), x, y, w, colour, salt);
      i = end;
    }
  }

  // One text piece of `nodes` at (x, y), width w; returns its height.
  float text(DocumentView &view, std::span<const Node> nodes, float x, float y, float w,
             Color32 colour, Id salt) {
    // Numbered by the pieces already in this view. Section bodies fill views of their own, so
    // opening an earlier section does not shift the ids, and with them the stored states, of the
    // pieces after it.
    const Id piece_id = salt.with("piece").with(static_cast<std::uint64_t>(view.pieces.size()));
    Controls controls(ctx_, piece_id, reveal_all_);
    // The walk must come before the layout, which takes the flags it gathers.
    controls.walk(nodes, false, 0);

    // The run is laid out as a small document that carries over the mode, font and size of the
    // whole one, so its text looks the same as if set in one go.
    fmt::Document doc;
    doc.mode = document_.mode;
    doc.font = document_.font;
    doc.font_size = document_.font_size;
    doc.nodes.assign(nodes.begin(), nodes.end());
    auto laid = article_ui::document_job_interactive(
        doc, FontId{14.0f, FontFamily::proportional()}, colour, reveal_all_, members_,
        std::max(w, 1.0f), controls.secret_flags, controls.spoiler_flags, &ctx_);

    Piece piece;
    piece.id = piece_id;
    piece.spoilers = std::move(controls.spoilers);
    // Ranges are matched to spoilers by order. The double bound keeps the loop inside both lists
    // should their lengths differ.
    for (std::size_t s = 0; s < piece.spoilers.size() && s < laid.spoilers.size(); ++s)
      piece.spoilers[s].range = laid.spoilers[s];
    piece.secrets = std::move(controls.secrets);

    std::vector<std::int64_t> mentioned;
    collect_mentions(nodes, mentioned);
    const std::string &t = laid.job.text;
    for (const auto &member : members_) {
      // Members who are not mentioned in this run are skipped, even if their name stands in the
      // text.
      if (std::ranges::find(mentioned, member.public_user_id) == mentioned.end()) continue;
      const auto paint = name_effect_ui::member_username_paint(member);
      if (!paint || member.username.empty()) continue;
      const std::string needle = "@" + member.username;
      for (std::size_t at = t.find(needle); at != std::string::npos;
           at = t.find(needle, at + needle.size())) {
        // find returns bytes, while decorations hold character indices that show compares with
        // glyph positions. In "é @bob" the match is at byte 3, which becomes the range from 2 up
        // to 6.
        const std::size_t begin = chars_before(t, at);
        piece.decorations.push_back({begin, begin + chars_before(needle, needle.size()), *paint});
      }
    }
    // t refers into laid.job, so the name search has to be finished before the job is moved away
    // here.
    piece.galley = ctx_.fonts().layout_job(std::move(laid.job));
    const Vec2 size = piece.galley->size();
    piece.rect = Rect::from_min_size({x, y}, size);
    view.width = std::max(view.width, piece.rect.max.x);
    // show subtracts this height from the top of the clip to find pieces that start above it but
    // reach into it.
    view.tallest_piece = std::max(view.tallest_piece, size.y);
    view.pieces.push_back(std::move(piece));
    return size.y;
  }

private:
  // True for a placeholder whose size the caller supplied. Such a node becomes a media slot
  // instead of text.
  bool sized(const DocumentView &view, const Node &node) const {
    const auto index = placeholder_index(node);
    return index && view.media_sizes.contains(*index);
  }

  void media_group(DocumentView &view, std::span<const std::size_t> group, float x, float &y,
                   float w) {
    std::vector<Vec2> sizes;
    std::vector<std::optional<float>> widths;
    for (const std::size_t index : group) {
      sizes.push_back(view.media_sizes.at(index));
      const auto found = view.media_widths.find(index);
      // An image without an explicit width passes nullopt, which keeps this list in step with
      // `sizes`.
      widths.push_back(found == view.media_widths.end() ? std::nullopt
                                                        : std::optional(found->second));
    }
    // The grid is computed from its own corner. The rects are moved to (x, y) for the view, while
    // `bottom` uses the unmoved ones and so is the height to add to y. Entry k belongs to
    // group[k].
    const auto rects = media_grid_sized(sizes, widths, w);
    float bottom = 0.0f;
    for (std::size_t k = 0; k < rects.size(); ++k) {
      const Rect r = rects[k].translated({x, y});
      view.media.push_back({group[k], r});
      bottom = std::max(bottom, rects[k].max.y);
      view.width = std::max(view.width, r.max.x);
    }
    y += bottom;
  }

  Node text_node(std::string text) {
    Node n;
    n.kind = Kind::text;
    n.text = std::move(text);
    return n;
  }

  // Also keeps the view's width and tallest box current; show needs the latter for its search by
  // tops.
  void add_box(DocumentView &view, Rect rect, Color32 fill, Color32 border, bool square = false) {
    view.boxes.push_back({rect, fill, border, square});
    view.width = std::max(view.width, rect.max.x);
    view.tallest_box = std::max(view.tallest_box, rect.height());
  }
  // A box's height is known once its block ends.
  static void close_box(DocumentView &view, std::size_t box, Rect rect) {
    view.boxes[box].rect = rect;
    view.tallest_box = std::max(view.tallest_box, rect.height());
  }

  // Lays out one block and leaves y at its lower edge. `position` is the node's index among its
  // siblings and goes into the ids of sections and pull quotes.
  void block(DocumentView &view, const Node &node, std::size_t position, float x, float &y, float w,
             Color32 colour, Id salt, int depth) {
    const float top = y;
    switch (node.kind) {
    case Kind::paragraph:
      // With a sized image among its direct children the paragraph is split into text runs and
      // media. Otherwise the paragraph node itself goes to the text layout.
      if (std::ranges::any_of(node.children, [&](const Node &c) { return sized(view, c); }))
        blocks(view, node.children, x, y, w, colour, salt, depth + 1);
      else
        y += text(view, std::span(&node, 1), x, y, w, colour, salt);
      return;
    case Kind::code_block: {
      // The padding is 10 on the left and right and 8 above and below. At w = 300 the text gets
      // 280, and a text 40 high gives a box 56 high.
      const float h = text(view, std::span(&node, 1), x + 10.0f, y + 8.0f,
                           std::max(w - 20.0f, 40.0f), colour, salt) +
                      16.0f;
      add_box(view, between({x, y}, {x + w, y + h}), kCodeFill, kCodeBorder);
      y += h;
      return;
    }
    case Kind::quote:
    case Kind::callout: {
      const Color32 a = accent(node.text);
      // The box goes in with zero height before its contents, so boxes stay ordered by their tops
      // and an outer box is painted beneath the inner ones. Its index is kept rather than a
      // reference, because boxes added meanwhile may reallocate the vector.
      const std::size_t box = view.boxes.size();
      add_box(view, between({x, y}, {x + w, y}), with_alpha(a, 20), a);
      y += 8.0f;
      if (node.kind == Kind::callout) {
        // For a callout the same word picks the accent colour and serves as its title.
        const Node title = text_node(upper_case(node.text));
        y += text(view, std::span(&title, 1), x + 12.0f, y, w - 24.0f, a, salt) + 4.0f;
      }
      blocks(view, node.children, x + 12.0f, y, std::max(w - 24.0f, 40.0f), colour, salt,
             depth + 1);
      y += 8.0f;
      close_box(view, box, between({x, top}, {x + w, y}));
      return;
    }
    case Kind::collapsible:
      collapsible(view, node, position, x, y, w, colour, salt, depth);
      return;
    case Kind::pull_quote:
      pull_quote(view, node, position, x, y, w, colour, salt, depth);
      return;
    case Kind::list: {
      std::uint64_t i = 0;
      for (const Node &item : node.children) {
        std::string label(kBullet);
        if (node.start) {
          const std::uint64_t first = *node.start;
          const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
          // The number stops at the largest 64-bit value instead of wrapping. With a start of 5,
          // the third item has i = 2 and gets "7.".
          label = std::to_string(i > max - first ? max : first + i) + ".";
        }
        const Node mark = text_node(std::move(label));
        // The offset of 5 equals kBlockGap, which blocks() puts before the item's first child now
        // that the marker is a piece. The marker does not advance y, so both share a row.
        const float marker = text(view, std::span(&mark, 1), x, y + 5.0f, 28.0f, colour, salt);
        const float before = y;
        // A child that is not an item is laid out whole as the content of its own entry.
        if (item.kind == Kind::item)
          blocks(view, item.children, x + 28.0f, y, std::max(w - 28.0f, 40.0f), colour, salt,
                 depth + 1);
        else
          blocks(view, std::span(&item, 1), x + 28.0f, y, std::max(w - 28.0f, 40.0f), colour, salt,
                 depth + 1);
        // An empty item still keeps its marker's row.
        y = std::max(y, before + 5.0f + marker);
        ++i;
      }
      return;
    }
    case Kind::table:
      table(view, node, x, y, w, colour, salt);
      return;
    case Kind::rule:
      add_box(view, between({x, y + 5.0f}, {x + w, y + 6.0f}), kMutedInk, kMutedInk);
      y += 11.0f;
      return;
    default: // heading, item, gallery
      y += text(view, std::span(&node, 1), x, y, w, colour, salt);
      return;
    }
  }

  void collapsible(DocumentView &view, const Node &node, std::size_t position, float x, float &y,
                   float w, Color32 colour, Id salt, int depth) {
    // The title is part of the id, so a renamed section starts closed. The position separates
    // equal titles among siblings.
    const Id id = salt.with("section").with(static_cast<std::uint64_t>(position)).with(node.text);
    const bool *flag = ctx_.get_temp<bool>(id);
    const bool open = flag && *flag;
    const Node title = text_node(node.text.empty() ? "\xE2\x80\xA6" : node.text); // …
    // The text starts 32 in to leave room for the triangle that show centres 17 from the left
    // edge; the 42 taken off the width adds 10 on the right.
    const float h = text(view, std::span(&title, 1), x + 32.0f, y + 8.0f, std::max(w - 42.0f, 1.0f),
                         colour, salt) +
                    16.0f;
    const Rect header = between({x, y}, {x + w, y + h});
    view.toggles.push_back({id, header, open});
    add_box(view, header, with_alpha(kInfoAccent, 18), with_alpha(kInfoAccent, 80));
    y += h;
    // show asks for the same animation with the same id suffix and duration, which keeps the
    // triangle in step with the body. The two calls have to be changed together.
    const float openness = ctx_.animate_bool_with_time(id.with("openness"), open, 0.24f);
    // The body of a fully closed section is not laid out, so its images do not appear in
    // view.media either.
    if (openness <= 0.0f) return;
    const float y0 = y;
    auto nested = std::make_shared<DocumentView>();
    // The nested view needs the sizes itself, because sized() looks them up in the view being
    // filled.
    nested->media_sizes = view.media_sizes;
    nested->media_widths = view.media_widths;
    float bottom = y0;
    // The section's id serves as the salt, since piece numbering starts again at 0 in the nested
    // view. Positions continue in the outer coordinates, so show can use one origin for both
    // views.
    blocks(*nested, node.children, x + 12.0f, bottom, std::max(w - 24.0f, 1.0f), colour, id,
           depth + 1);
    nested->height = bottom;
    // The images are listed in the outer view as well, so a caller finds them at the top level;
    // media_reveal tells how much of each is uncovered.
    for (const auto &m : nested->media)
      view.media.push_back(m);
    // What follows slides along with the animation: a body 200 high at openness 0.25 moves y by
    // 50. The nested view keeps its full height and is clipped to this part.
    y = y0 + (bottom - y0) * std::min(openness, 1.0f);
    view.width = std::max(view.width, std::max(nested->width, x + w));
    view.sections.push_back(
        {std::move(nested), between({x, y0}, {x + w, y}), std::min(openness, 1.0f)});
  }

  void pull_quote(DocumentView &view, const Node &node, std::size_t position, float x, float &y,
                  float w, Color32 colour, Id salt, int depth) {
    const float top = y;
    // A tenth of the width on each side, within limits: w = 200 gives 20, w = 50 gives 8 and w =
    // 600 gives 32.
    const float inset = std::clamp(0.1f * w, 8.0f, 32.0f);
    const float inner = std::max(w - 2.0f * inset, 1.0f);
    const std::size_t first_piece = view.pieces.size();
    const std::size_t box = view.boxes.size();
    add_box(view, between({x, top}, {x + w, top}), with_alpha(kPullQuoteAccent, 20),
            with_alpha(kPullQuoteAccent, 110));
    y = top + 12.0f;
    blocks(view, node.children, x + inset, y, inner, colour,
           salt.with("pullquote").with(static_cast<std::uint64_t>(position)), depth + 1);
    if (!node.text.empty()) {
      y += 8.0f;
      const Node by = text_node("\xE2\x80\x94 " + node.text); // —
      y += text(view, std::span(&by, 1), x + inset, y, inner, kMutedInk, salt);
    }
    // Each piece added since first_piece, the attribution included, is widened to the inner column
    // so that show can centre its text there. The vertical extent stays as it was, which keeps the
    // pieces ordered by top.
    for (std::size_t p = first_piece; p < view.pieces.size(); ++p) {
      Piece &piece = view.pieces[p];
      piece.centred = true;
      piece.rect = between({x + inset, piece.rect.min.y}, {x + w - inset, piece.rect.max.y});
    }
    y += 12.0f;
    close_box(view, box, between({x, top}, {x + w, y}));
  }

  void table(DocumentView &view, const Node &node, float x, float &y, float w, Color32 colour,
             Id salt) {
    // The longest row sets the number of columns. Starting at 1 keeps the division below valid for
    // a table without cells.
    std::size_t columns = 1;
    for (const Node &row : node.children)
      columns = std::max(columns, row.children.size());
    // At w = 300 with three columns each is 100 wide; a cell's text starts 7 in and gets 86.
    const float cw = w / static_cast<float>(columns);
    std::size_t r = 0;
    for (const Node &row : node.children) {
      float tallest = 0.0f;
      for (std::size_t c = 0; c < row.children.size(); ++c) {
        const Node &cell = row.children[c];
        const float cx = x + static_cast<float>(c) * cw + 7.0f;
        float h = 0.0f;
        if (r == 0) {
          // Header cells borrow the inline bold style by wrapping a copy of their children.
          Node bold;
          bold.kind = Kind::bold;
          bold.children = cell.children;
          h = text(view, std::span(&bold, 1), cx, y + 6.0f, std::max(cw - 14.0f, 10.0f), colour,
                   salt);
        } else {
          h = text(view, cell.children, cx, y + 6.0f, std::max(cw - 14.0f, 10.0f), colour, salt);
        }
        tallest = std::max(tallest, h);
      }
      // The boxes follow the texts because the tallest cell sets the row's height, with a minimum
      // of 26. They still end up behind the text, as show paints all the boxes of a view first.
      // Cells missing from a short row get no box.
      const float row_height = std::max(tallest + 12.0f, 26.0f);
      const Color32 fill = r == 0 ? kHeaderRowFill : r % 2 == 1 ? kOddRowFill : kEvenRowFill;
      for (std::size_t c = 0; c < row.children.size(); ++c)
        add_box(view,
                between({x + static_cast<float>(c) * cw, y},
                        {x + static_cast<float>(c + 1) * cw, y + row_height}),
                fill, kCellBorder, true);
      y += row_height;
      ++r;
    }
  }

  // Unicode case mapping through ICU, so letters outside ASCII are raised too. The root locale
  // keeps the result independent of the user's language.
  static std::string upper_case(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  }

  ui::toolkit::Context &ctx_;
  const fmt::Document &document_;
  bool reveal_all_;
  std::span<const client_core::models::ChatMember> members_;
};

} // namespace

// Recognises an image that stands for an attachment and returns its index counted from 0. The
// number in the url must not exceed the limit and must equal the node's id: "attachment-index:3"
// with id 3 gives 2, while number 33 or a different id gives nullopt.
std::optional<std::size_t> placeholder_index(const Node &node) {
  if (node.kind != Kind::image || !node.url || !node.id) return std::nullopt;
  constexpr std::string_view prefix = "attachment-index:";
  const std::string_view url = *node.url;
  if (!url.starts_with(prefix)) return std::nullopt;
  const auto n = fmt::positive_id(url.substr(prefix.size()));
  if (!n || *n > static_cast<std::int64_t>(kMaxAttachment) || *n != *node.id) return std::nullopt;
  // Relies on positive_id returning at least 1; zero would wrap around to a huge index.
  return static_cast<std::size_t>(*n - 1);
}

// Works on copies and leaves the given nodes untouched. The result may have more top-level nodes
// than the input, as wrappers are split.
std::vector<Node> layout_spoiler_media(std::span<const Node> nodes,
                                       std::span<const std::size_t> spoiler_indices) {
  std::vector<Node> out;
  for (const Node &node : nodes)
    lift(node, spoiler_indices, 0, out);
  return out;
}

// The comparison is exact and case-sensitive. Other words, the empty one included, get the info
// accent.
Color32 accent(std::string_view word) {
  if (word == "tip") return kTipAccent;
  if (word == "danger") return kDangerAccent;
  if (word == "warning") return kWarningAccent;
  return kInfoAccent;
}

// Builds the complete layout for one width. The salt has to stay the same from one layout to the
// next, or spoilers, secrets and sections lose their stored state.
DocumentView DocumentView::with_media(ui::toolkit::Context &ctx, const fmt::Document &document,
                                      Color32 text_colour, bool reveal_all,
                                      std::span<const client_core::models::ChatMember> members,
                                      float available_width, Id salt,
                                      std::span<const MediaSize> media_sizes) {
  DocumentView view;
  // If an index is given twice, the later size wins.
  for (const auto &m : media_sizes)
    view.media_sizes[m.index] = m.size;
  for (const auto &w : fmt::attachment_widths(document.source))
    view.media_widths[w.index] = static_cast<float>(w.width);
  Builder builder(ctx, document, reveal_all, members);
  float y = 0.0f;
  const float w = std::max(available_width, 40.0f);
  const auto spoiler_media = document.spoiler_attachment_indices();
  // Lifting is worthwhile just when there are sizes: without them no placeholder counts as media,
  // and the tree can be laid out as it stands.
  if (!media_sizes.empty() && !spoiler_media.empty()) {
    const auto lifted = layout_spoiler_media(document.nodes, spoiler_media);
    builder.blocks(view, lifted, 0.0f, y, w, text_colour, salt, 0);
  } else {
    builder.blocks(view, document.nodes, 0.0f, y, w, text_colour, salt, 0);
  }
  view.height = y;
  return view;
}

// Tells how far the sections around an image have uncovered it. Clips are intersected and openness
// is multiplied on the way in, so 0.5 outside and 0.4 inside give 0.2. An image outside any
// section gets a default MediaReveal.
MediaReveal DocumentView::media_reveal(const DocumentView &view, std::size_t index) {
  for (const Section &section : view.sections) {
    const bool inside = std::ranges::any_of(section.view->media,
                                            [index](const Medium &m) { return m.index == index; });
    if (!inside) continue;
    MediaReveal reveal{section.rect, section.openness};
    const MediaReveal inner = media_reveal(*section.view, index);
    if (inner.clip) reveal.clip = reveal.clip->intersected(*inner.clip);
    reveal.factor *= inner.factor;
    return reveal;
  }
  return {};
}

namespace {

// Row segments of a byte range of the galley, relative to the galley.
std::vector<Rect> range_rows(const ui::toolkit::Galley &galley, fmt::ByteRange range) {
  std::vector<Rect> out;
  for (const auto &row : galley.rows) {
    // Starting from inverted infinities means that a row without a matching glyph ends with left >
    // right and is dropped. A range that wraps over two rows gives two rects.
    float left = INFINITY;
    float right = -INFINITY;
    for (const auto &g : row.glyphs) {
      if (g.byte_offset < range.start || g.byte_offset >= range.end) continue;
      left = std::min(left, g.pos.x);
      right = std::max(right, g.pos.x + g.advance);
    }
    if (left < right) out.push_back(between({left, row.rect.min.y}, {right, row.rect.max.y}));
  }
  return out;
}

// The byte ranges of the laid-out secrets: runs of sections in the secret background.
std::vector<fmt::ByteRange> secret_runs(const ui::toolkit::Galley &galley) {
  std::vector<fmt::ByteRange> out;
  for (const auto &section : galley.job->sections) {
    if (section.format.background != article_ui::kSecretBackground) continue;
    // One secret can span several format sections, for instance when part of it is styled
    // differently. Sections that touch are joined so that it counts as one run.
    if (!out.empty() && out.back().end == section.byte_begin)
      out.back().end = section.byte_end;
    else
      out.push_back({section.byte_begin, section.byte_end});
  }
  return out;
}

// While an opened spoiler's openness is below 1, its text shows in a circle growing from where
// it was clicked, with a 12-point soft edge; otherwise the laid-out text as it is.
std::shared_ptr<const ui::toolkit::Galley> revealing(ui::toolkit::Context &ctx, const Piece &piece,
                                                     Vec2 at, bool animate) {
  if (!animate) return piece.galley;
  std::shared_ptr<ui::toolkit::Galley> copy;
  const Vec2 size = piece.galley->size();
  const Vec2 centre = size * 0.5f;
  const float diagonal = size.length();
  for (const SpoilerRange &spoiler : piece.spoilers) {
    if (!spoiler.open) continue;
    const float openness = effects::spoiler_progress(ctx, spoiler.id, true);
    if (openness >= 1.0f) continue;
    const Vec2 *stored = ctx.get_temp<Vec2>(Id::from_value(spoiler.id.value()).with("origin"));
    // The stored point is in screen coordinates, so the piece's position is subtracted. Without
    // one the circle grows from the middle.
    const Vec2 origin = stored ? *stored - at : centre;
    // At full openness the radius passes even the corner farthest from the origin. For a 30 by 40
    // text opened at a corner it reaches 50 + 25 = 75, while the farthest corner is 50 away.
    const float radius = openness * (diagonal + (origin - centre).length());
    // The galley is shared and const, so the fade recolours a copy, made at the first spoiler that
    // is still animating and reused for the others.
    if (!copy) copy = std::make_shared<ui::toolkit::Galley>(*piece.galley);
    const auto segments = range_rows(*piece.galley, spoiler.range);
    for (auto &row : copy->rows)
      for (auto &vertex : row.mesh.vertices) {
        const bool inside = std::ranges::any_of(
            segments, [&](const Rect &r) { return r.expanded(0.5f).contains(vertex.pos); });
        if (!inside) continue;
        // Opacity falls over the last 12 points of the radius: at radius 50 a vertex 38 away is
        // fully shown, one 44 away is half shown and one 50 away is invisible.
        const float k = std::clamp((radius - (vertex.pos - origin).length()) / 12.0f, 0.0f, 1.0f);
        vertex.color = vertex.color.gamma_multiply(k);
      }
    // Asks for another frame about 30 times a second while the circle still grows.
    ctx.request_repaint_after(0.033);
  }
  return copy ? std::shared_ptr<const ui::toolkit::Galley>(std::move(copy)) : piece.galley;
}

// The one text selection of all document views: a drag inside one piece, copied by the shell's
// copy shortcut. The laid-out text holds bullets for whatever is hidden, so a copy never
// reveals a closed spoiler or a hidden secret.
struct Selection {
  std::uint64_t piece = 0;
  std::size_t anchor = 0; // cursor indices
  std::size_t cursor = 0;
};
// A single key for all pieces, so a drag that starts in another piece replaces the earlier
// selection.
const Id kSelectionId = Id::from_text("document-view-selection");

// Runs before the piece's text is painted, so the highlight lies behind the letters.
template <class Unite>
void select_and_copy(ui::toolkit::Ui &ui, const Piece &piece, Vec2 at, Unite &&unite) {
  ui::toolkit::Context &ctx = ui.ctx();
  const ui::toolkit::Galley &galley = *piece.galley;
  const auto r = ui.interact(Rect::from_min_size(at, galley.size()), piece.id.with("text"),
                             Sense::click_and_drag());
  if (r.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::text);
  const auto &input = ctx.input();
  if (r.drag_started && input.press_origin) {
    // The anchor comes from where the button went down, since by the time a drag is recognised the
    // pointer has moved on.
    const std::size_t c = galley.cursor_from_point(*input.press_origin - at);
    ctx.insert_temp<Selection>(kSelectionId, {piece.id.value(), c, c});
  }
  // Fetched after the insert above, so a drag that starts in this frame is already seen here.
  Selection *selection = ctx.get_temp<Selection>(kSelectionId);
  if (r.clicked && selection && selection->piece == piece.id.value()) {
    ctx.remove_temp<Selection>(kSelectionId);
    // The stored object is gone after the removal, so the pointer must not be used any more.
    selection = nullptr;
  }
  if (selection && selection->piece == piece.id.value()) {
    if (r.dragged && input.pointer)
      selection->cursor = galley.cursor_from_point(*input.pointer - at);
    // Orders the ends so that a backward drag works as well: anchor 9 and cursor 4 select
    // characters 4 to 8.
    const std::size_t lo = std::min(selection->anchor, selection->cursor);
    const std::size_t hi = std::max(selection->anchor, selection->cursor);
    if (lo < hi) {
      for (const auto &row : galley.rows) {
        float left = INFINITY;
        float right = -INFINITY;
        for (std::size_t k = 0; k < row.glyphs.size(); ++k) {
          const std::size_t c = row.char_start + k;
          if (c < lo || c >= hi) continue;
          left = std::min(left, row.glyphs[k].pos.x);
          right = std::max(right, row.glyphs[k].pos.x + row.glyphs[k].advance);
        }
        if (left < right)
          ui.painter().rect_filled(
              between({left, row.rect.min.y}, {right, row.rect.max.y}).translated(at),
              ui::toolkit::CornerRadius{}, with_alpha(kInfoAccent, 70));
      }
      for (const auto &event : input.events())
        if (event.kind == ui::toolkit::EventKind::copy) {
          // The selection counts characters, whereas the job's text is cut by bytes.
          const std::size_t b = galley.byte_offset(lo);
          const std::size_t e = galley.byte_offset(hi);
          ctx.copy_text(galley.job->text.substr(b, e - b));
        }
    }
  }
  unite(r);
}

} // namespace

// Paints boxes, then text pieces with their spoilers and secrets, then section headers, and last
// the open section bodies through a recursive call. The view itself is const; clicks write to the
// context and set `changed`.
Shown DocumentView::show(ui::toolkit::Ui &ui, bool selectable, bool english, Vec2 origin) const {
  ui::toolkit::Context &ctx = ui.ctx();
  ui::toolkit::Painter &painter = ui.painter();
  Shown shown;
  const Rect area = Rect::from_min_size(origin, {width, height});
  const Id view_id = ui.id().with("document");
  shown.response = ui.interact(area, view_id, Sense::hover());
  const auto unite = [&](const ui::toolkit::Response &r) {
    shown.response = shown.response->united(r);
  };

  // Only what meets the clip is painted: a long article costs a frame what its visible part does.
  const Rect clip = painter.clip_rect();
  // Pieces and boxes are placed top to bottom, so the visible ones are found by their tops (a
  // list's marker stands 5 below its item's first piece, hence the margin).
  const auto visible = [&](const auto &list, float tallest, const auto &rect_of) {
    using Item = std::decay_t<decltype(list.front())>;
    // The binary search needs the list ordered by top. Starting one tallest element above the clip
    // catches those that begin earlier but reach in: a clip from 1000 to 1600 with origin 0 and
    // tallest 200 selects tops from 792 to 1602.
    const float top = clip.min.y - origin.y - tallest - 8.0f;
    const float bottom = clip.max.y - origin.y + 2.0f;
    const auto first = std::ranges::partition_point(
        list, [&](const Item &item) { return rect_of(item).min.y < top; });
    const auto last = std::ranges::partition_point(
        list, [&](const Item &item) { return rect_of(item).min.y <= bottom; });
    // The max keeps the span's length from going negative should the second search end before the
    // first.
    return std::span<const Item>(first, std::max(first, last));
  };
  for (const Box &box : visible(boxes, tallest_box, [](const Box &b) { return b.rect; })) {
    const Rect r = box.rect.translated(origin);
    // The search by tops is coarse; this test drops short boxes that end above the clip.
    if (!r.expanded(1.0f).intersects(clip)) continue;
    const auto corners = box.square ? ui::toolkit::CornerRadius{} : kRound;
    painter.rect_filled(r, corners, box.fill);
    painter.rect_stroke(r, corners, Stroke{0.8f, box.border});
  }

  const bool animate = effects::animations_enabled(ctx);
  for (const Piece &piece :
       visible(pieces, tallest_piece, [](const Piece &p) -> const Rect & { return p.rect; })) {
    if (!piece.rect.translated(origin).expanded(2.0f).intersects(clip)) continue;
    Vec2 at = piece.rect.min + origin;
    // Centred pieces have a rect as wide as their column, so the text is placed by its own width
    // around the middle.
    if (piece.centred) at.x = piece.rect.center().x + origin.x - piece.galley->size().x / 2.0f;
    if (selectable) select_and_copy(ui, piece, at, unite);
    painter.galley(at, revealing(ctx, piece, at, animate), kMutedInk);
    for (const Decoration &d : piece.decorations) {
      for (const auto &row : piece.galley->rows) {
        const std::size_t row_begin = row.char_start;
        const std::size_t row_end = row_begin + row.glyphs.size();
        // Cuts the decorated range to this row. The range from 8 up to 14 on a row that starts at
        // 10 with 20 glyphs leaves 10 up to 14, its glyphs 0 to 3.
        const std::size_t b = std::max(d.char_begin, row_begin);
        const std::size_t e = std::min(d.char_end, row_end);
        if (b >= e) continue;
        const auto &g0 = row.glyphs[b - row_begin];
        const auto &g1 = row.glyphs[e - 1 - row_begin];
        name_effect_ui::decorate(
            painter,
            between({g0.pos.x, row.rect.min.y}, {g1.pos.x + g1.advance, row.rect.max.y})
                .translated(at),
            d.paint);
      }
    }
    for (const SpoilerRange &spoiler : piece.spoilers) {
      const float progress = animate ? effects::spoiler_progress(ctx, spoiler.id, spoiler.open)
                                     : (spoiler.open ? 1.0f : 0.0f);
      std::size_t segment = 0;
      for (const Rect &row : range_rows(*piece.galley, spoiler.range)) {
        const Rect r = row.translated(at);
        // A wrapped spoiler has one click area per row, each with its own id, and all of them
        // toggle the same spoiler.
        auto response = ui.interact(r, spoiler.id.with(static_cast<std::uint64_t>(segment++)),
                                    Sense::click_only());
        response.on_hover_text(english ? "Reveal / hide spoiler" : "Раскрыть / скрыть спойлер");
        if (ui::probe::recording(ctx)) ui::probe::record(ctx, "document-spoiler", response);
        if (response.clicked) {
          effects::set_spoiler_open(ctx, spoiler.id, !spoiler.open, ctx.input().pointer);
          ctx.request_repaint();
          shown.changed = true;
        }
        unite(response);
        effects::spoiler(painter, r, spoiler.id.value(), spoiler.open, progress);
      }
    }
    // Secrets outside closed spoilers, matched in order with the laid-out runs.
    std::vector<fmt::ByteRange> runs = secret_runs(*piece.galley);
    // Secrets inside a closed spoiler have no entry in piece.secrets, so their runs must go before
    // the two lists are paired by index. With runs A, B, C and A in a closed spoiler, the entries
    // are B and C, and without this step B would be paired with A.
    std::erase_if(runs, [&](const fmt::ByteRange &run) {
      return std::ranges::any_of(piece.spoilers, [&](const SpoilerRange &s) {
        return !s.open && s.range.start <= run.start && run.end <= s.range.end;
      });
    });
    for (std::size_t s = 0; s < piece.secrets.size() && s < runs.size(); ++s) {
      const SecretEntry &secret = piece.secrets[s];
      const float progress =
          ctx.animate_bool_with_time(secret.id.with("reveal"), secret.revealed, 0.42f);
      const auto rows = range_rows(*piece.galley, runs[s]);
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const Rect row = rows[k].translated(at);
        const bool last = k + 1 == rows.size();
        // The copy button takes the right end of the last row. On a row narrower than the button
        // the body shrinks to zero width instead of turning inside out.
        const Rect body =
            last ? between(row.min, {std::max(row.min.x, row.max.x - kCopyButton), row.max.y})
                 : row;
        auto response = ui.interact(body, secret.id.with("row").with(static_cast<std::uint64_t>(k)),
                                    Sense::click_only());
        response.on_hover_text(english ? "Reveal / hide secret" : "Раскрыть / скрыть секрет");
        if (ui::probe::recording(ctx)) ui::probe::record(ctx, "document-secret", response);
        if (response.clicked) {
          // Controls::secret reads this flag under the same id at the next layout.
          ctx.insert_temp<bool>(secret.id, !secret.revealed);
          ctx.request_repaint();
          shown.changed = true;
        }
        unite(response);
        if (progress > 0.0f && progress < 1.0f) {
          // While the state changes, a line sweeps over the row and the part to its right stays
          // covered; it moves right when revealing and back when hiding.
          const float line = body.min.x + body.width() * progress;
          painter.rect_filled(between({line, body.min.y}, body.max), kRound, kSecretCover);
          painter.vline(line, body.min.y, body.max.y, Stroke{2.0f, kInfoAccent});
          const auto alpha =
              static_cast<std::uint8_t>(std::clamp((1.0f - progress) * 220.0f, 0.0f, 255.0f));
          for (int i = 0; i < 8; ++i) {
            const float f = static_cast<float>(i) * 0.125f;
            // Eight dots are spread down the row and sway up to 8 points to either side of the
            // line, fading as progress nears 1.
            painter.circle_filled({line + 8.0f * std::sin(f * 17.0f + progress * 20.0f),
                                   body.min.y + f * body.height()},
                                  1.2f, with_alpha(kInfoAccent, alpha));
          }
          ctx.request_repaint_after(0.033);
        }
        // A secret gets one copy button however many rows it spans.
        if (!last) continue;
        const Rect button =
            between({std::max(row.min.x, row.max.x - kCopyButton), row.min.y}, row.max)
                .shrunk(0.5f);
        auto copy = ui.interact(button, secret.id.with("copy"), Sense::click_only());
        copy.on_hover_text(english ? "Copy secret" : "Копировать секрет");
        if (ui::probe::recording(ctx)) ui::probe::record(ctx, "document-secret-copy", copy);
        painter.rect_filled(button, kRound, article_ui::kSecretBackground);
        painter.rect_stroke(button, kRound,
                            Stroke{1.0f, with_alpha(kInfoAccent, copy.hovered ? 180 : 80)});
        ui::icons::paint_app_icon(painter, Rect::from_center_size(button.center(), {14.0f, 14.0f}),
                                  ui::icons::AppIcon::copy, kInfoAccent);
        if (copy.clicked) {
          // Copies the text stored with the secret, not the laid-out one, so it works while the
          // secret is still covered.
          ctx.copy_text(secret.text);
          ctx.insert_temp<bool>(Id::from_text(screens::root_view::secret_copied_flag), true);
          ctx.request_repaint();
          shown.changed = true;
        }
        unite(copy);
      }
    }
  }

  for (const Toggle &toggle : toggles) {
    const Rect header = toggle.header.translated(origin);
    if (!header.intersects(clip)) continue;
    auto response = ui.interact(header, toggle.id.with("header"), Sense::click_only());
    if (response.hovered) ctx.set_cursor_icon(ui::toolkit::CursorIcon::pointing_hand);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "document-section", response);
    const float openness =
        ctx.animate_bool_with_time(toggle.id.with("openness"), toggle.open, 0.24f);
    const float hover = ctx.animate_bool(toggle.id.with("hover"), response.hovered);
    // Blends one colour channel by the hover progress: from 100 to 200 at 0.5 gives 150. The
    // difference is taken as int, so a target darker than the start works too.
    const auto mix = [&](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::lround(a + (b - a) * hover));
    };
    const Color32 chevron =
        Color32::from_rgb(mix(kMutedInk.r, kInfoAccent.r), mix(kMutedInk.g, kInfoAccent.g),
                          mix(kMutedInk.b, kInfoAccent.b));
    const Vec2 centre{header.min.x + 17.0f, header.center().y};
    // A quarter turn at full openness. As y grows downwards, the tip at (4, 0) moves to (0, 4) and
    // the triangle points down.
    const float angle = openness * 1.5707964f;
    const auto turn = [&](Vec2 p) {
      return Vec2{centre.x + p.x * std::cos(angle) - p.y * std::sin(angle),
                  centre.y + p.x * std::sin(angle) + p.y * std::cos(angle)};
    };
    const Vec2 a = turn({-3.5f, -5.0f});
    const Vec2 b = turn({4.0f, 0.0f});
    const Vec2 c = turn({-3.5f, 5.0f});
    ui::toolkit::PathShape triangle;
    triangle.points = {a, b, c};
    triangle.closed = true;
    triangle.fill = chevron;
    painter.add(std::move(triangle));
    if (response.clicked) {
      // Builder::collapsible reads this flag under the same id when it next lays out the section.
      ctx.insert_temp<bool>(toggle.id, !toggle.open);
      ctx.request_repaint();
      shown.changed = true;
    }
    unite(response);
  }

  for (const Section &section : sections) {
    // Limits the body to the part the animation has uncovered as well as to the outer clip, so
    // sections inside sections are cut by each one around them.
    const Rect inside = section.rect.translated(origin).intersected(clip);
    if (!inside.is_positive()) continue;
    ui::toolkit::Ui child = ui.child_ui(
        inside, ui::toolkit::Layout::top_down(),
        section.view->pieces.empty() ? ui.id().with("section") : section.view->pieces.front().id);
    child.set_clip_rect(inside);
    // The body fades in along with its growing height.
    child.painter().multiply_opacity(section.openness);
    // The same origin is passed on, because nested positions are already in the outer document's
    // coordinates.
    const Shown inner = section.view->show(child, selectable, english, origin);
    shown.changed = shown.changed || inner.changed;
    if (inner.response) unite(*inner.response);
  }
  return shown;
}

} // namespace document_view
