/*
 * Turns Markdown source into the text shown in the visual editor, with a source range, a format
 * and a literal flag for each visual character. Builder's passes over parser events, lines,
 * secrets and mentions share per-character flags and a list of replacements, and their order
 * matters because later passes read or override what earlier ones set. A final walk over the
 * source then emits visible characters and replacements. The last result is kept per thread, other
 * methods map source positions and spelling errors onto it, and a bounded history records source
 * states with their selections.
 */
#include "article_editor/visual_text.hpp"

#include "article_editor/syntax_formats.hpp"
#include "article_editor/utf8_index.hpp"
#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"
#include "ui/name_effect_ui.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace article_editor {

namespace md = client_core::markdown;
namespace fmt = client_core::formatting;
using client_core::models::ChatMember;
using client_core::spelling::SpellError;
using detail::CharFormat;
using detail::CharIndex;
using name_effect_ui::UsernamePaint;
using ui::toolkit::Color32;
using ui::toolkit::FontId;

namespace detail {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  // An all-blank string has to leave early: substr would throw on a start of npos.
  const auto a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

std::string pipes_as_tildes(std::string_view source) {
  std::string copy(source);
  bool escaped = false;
  for (std::size_t i = 0; i + 1 < copy.size(); ++i) {
    // An escaped pipe is text: a typed "|" before a spoiler must not open it one pipe early.
    if (copy[i] == '|' && copy[i + 1] == '|' && !escaped) {
      copy[i] = copy[i + 1] = '~';
      // Skips the second pipe of the pair, so "|||" becomes "~~|" and the third pipe is looked at
      // afresh.
      ++i;
    }
    // A backslash that is itself escaped escapes nothing: after two backslashes a "||" still turns
    // into "~~".
    escaped = copy[i] == '\\' && !escaped;
  }
  return copy;
}

} // namespace detail

namespace {

// Shows `text` in place of the source characters [start, end), whether or not they are marked
// visible. `attachment` is the zero-based index when the text stands for media.
struct Replacement {
  std::size_t start = 0; // source characters
  std::size_t end = 0;
  std::string text;
  std::optional<std::size_t> attachment;
};

// Accepts the whole string or nothing: "7" passes, and "+7" too with allow_plus, but "", "0",
// "-7", "++7", "7x" and a number too large for 64 bits give no value.
std::optional<std::int64_t> positive_i64(std::string_view s, bool allow_plus) {
  if (allow_plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v < 1) return std::nullopt;
  return v;
}

std::optional<std::size_t> attachment_target(std::string_view dest) {
  constexpr std::string_view prefix = "attachment-index:";
  if (!dest.starts_with(prefix)) return std::nullopt;
  const auto n = positive_i64(dest.substr(prefix.size()), true);
  // The source counts attachments from 1 and the result from 0, so "attachment-index:3" gives 2.
  // Numbers above 32 are refused, and the image then stays visible as source text.
  if (!n || *n > 32) return std::nullopt;
  return static_cast<std::size_t>(*n - 1);
}

// Mixes each channel, alpha included, rounding down: 10 and 21 at t = 0.5 give 15.
Color32 blend(Color32 a, Color32 b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    const float v = std::floor(static_cast<float>(x) + (static_cast<float>(y) - x) * t);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Color32{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

// Good for one build() call. It keeps views and references to the source, font and members, so
// these must outlive it.
class Builder {
public:
  // The members are initialised in declaration order: syntax_ must stay declared before index_,
  // which refers into it, and index_ before the flag arrays sized from it.
  Builder(std::string_view source, const FontId &font, std::span<const ChatMember> members)
      : source_(source), font_(font), members_(members),
        syntax_(detail::syntax_formats(source, font)), index_(syntax_.index),
        visible_(index_.count(), 0), literal_(index_.count(), 0), in_code_(source.size(), 0) {}

  // The event pass comes first because the line pass needs its tables and code marks. Secrets
  // precede mentions, which skip literal text. Overlaps are dropped before the sort, since that
  // step also appends the mentions.
  VisualText build() {
    const std::size_t n = index_.count();
    // At first only white space is visible. That keeps blank lines and line breaks for which the
    // parser reports no text, while markup stays hidden unless a pass shows it.
    for (std::size_t c = 0; c < n; ++c) {
      const std::size_t b = index_.to_byte(c);
      const auto b0 = static_cast<unsigned char>(source_[b]);
      if (b0 < 0x80) { // most of a draft: no decoding
        visible_[c] = (b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20;
        continue;
      }
      std::size_t len = 0;
      visible_[c] = detail::is_white_space(detail::decode_at(source_, b, len));
    }
    // A copy, because secrets and mentions recolour it while syntax_ is shared with other users of
    // the formats memo.
    formats_ = syntax_.formats;
    event_pass();
    line_pass();
    secret_pass();
    for (std::string_view prefix : {"<@", "<#"})
      mention_pass(prefix);
    drop_overlapped();
    std::ranges::stable_sort(replacements_, {}, &Replacement::start);
    // Hides what surrounds the sized text on both sides. It runs after the other passes so that
    // none of them shows these bytes again.
    for (const fmt::FontSizeSpan &span : syntax_.size_spans) {
      hide_bytes(span.range.start, span.text.start);
      hide_bytes(span.text.end, span.range.end);
    }
    VisualText out;
    for (const fmt::AttachmentWidth &w : fmt::attachment_widths(source_))
      out.media_widths[w.index] = w.width;
    assemble(out);
    return out;
  }

private:
  std::size_t ch(std::size_t byte) const { return index_.to_char(std::min(byte, source_.size())); }
  // Takes a half-open byte range; an empty or reversed one changes nothing. An end inside a
  // multi-byte character leaves that character out.
  void set_bytes(std::size_t a, std::size_t b, std::vector<std::uint8_t> &flags, bool v) {
    for (std::size_t c = ch(a), e = ch(b); c < e; ++c)
      flags[c] = v;
  }
  void show_bytes(std::size_t a, std::size_t b) { set_bytes(a, b, visible_, true); }
  void hide_bytes(std::size_t a, std::size_t b) { set_bytes(a, b, visible_, false); }
  void replace_bytes(std::size_t a, std::size_t b, std::string text,
                     std::optional<std::size_t> attachment = std::nullopt) {
    replacements_.push_back({ch(a), ch(b), std::move(text), attachment});
  }
  // Needs a <= b, which event_pass ensures by clamping its ranges. Code is tracked per byte for
  // the scans of the source and per character as literal text for the output.
  void mark_code(std::size_t a, std::size_t b) {
    std::fill(in_code_.begin() + static_cast<std::ptrdiff_t>(std::min(a, source_.size())),
              in_code_.begin() + static_cast<std::ptrdiff_t>(std::min(b, source_.size())), 1);
    set_bytes(a, b, literal_, true);
  }

  // Decides from the parser's events what is shown. Text equal to its source is made visible in
  // place, which keeps a one-to-one map; anything else becomes a replacement whose characters all
  // map to the whole source range.
  void event_pass() {
    // The scan the formats already made, when task markers cannot tell the two apart.
    const detail::SpoilerScan &scan = detail::spoiler_scan(source_, true);
    const std::string_view copy = scan.copy;
    int code_depth = 0;
    int skip_images = 0;
    for (const md::Event &e : scan.events) {
      const std::size_t s = std::min(e.range.start, source_.size());
      const std::size_t t = std::min(std::max(e.range.end, s), source_.size());
      // Everything inside an image is skipped, since the image has already been replaced or shown
      // whole. Nested images are counted so that only the outer one's end resumes normal handling.
      if (skip_images > 0) {
        if (e.tag == md::Tag::image)
          skip_images += e.kind == md::EventKind::start ? 1 : e.kind == md::EventKind::end ? -1 : 0;
        continue;
      }
      if (e.kind == md::EventKind::end) {
        if (e.tag == md::Tag::code_block) --code_depth;
        continue;
      }
      switch (e.tag) {
      case md::Tag::code_block:
        if (e.kind == md::EventKind::start) ++code_depth;
        break;
      case md::Tag::item: {
        constexpr std::string_view marker_set = "0123456789 )*+-.";
        std::size_t m = s;
        while (m < t && marker_set.find(source_[m]) != std::string_view::npos)
          ++m;
        if (m == s) break;
        const std::string_view rest = source_.substr(s, t - s);
        const auto first = rest.find_first_not_of(" \t\n\r\v\f");
        const bool numbered =
            first != std::string_view::npos && rest[first] >= '0' && rest[first] <= '9';
        // A numbered item shows its marker as typed, so "2. tea" stays, while "- tea" gets a
        // bullet and a space in place of "- ".
        replace_bytes(s, m, numbered ? std::string(source_.substr(s, m - s)) : "\xE2\x80\xA2 ");
        break;
      }
      case md::Tag::table:
        tables_.push_back({s, t});
        break;
      case md::Tag::image:
        if (const auto n = attachment_target(e.text))
          replace_bytes(s, t, std::string(kPlaceholder), *n);
        else
          show_bytes(s, t);
        skip_images = 1;
        break;
      case md::Tag::text:
      case md::Tag::html:
      case md::Tag::inline_html: {
        if (code_depth >= 1) mark_code(s, t);
        const std::string_view slice = source_.substr(s, t - s);
        // The second comparison catches pipes that the parser saw as tildes: they are shown from
        // the source, as pipes. An entity such as "&amp;" matches neither and is replaced by the
        // "&" it stands for.
        if (e.text == slice || e.text == copy.substr(s, t - s))
          show_bytes(s, t);
        else
          replace_bytes(s, t, std::string(e.text));
        break;
      }
      case md::Tag::code: {
        mark_code(s, t);
        std::string_view inner = source_.substr(s, t - s);
        const auto lead = inner.find_first_not_of('`');
        if (lead == std::string_view::npos) {
          replace_bytes(s, t, std::string(e.text));
          break;
        }
        inner.remove_prefix(lead);
        // `inner` holds at least one character other than a backtick here, so the search finds it
        // and the subtraction cannot wrap.
        const std::size_t trail = inner.size() - 1 - inner.find_last_not_of('`');
        inner.remove_suffix(trail);
        // The parser may change a span's content: "`` `a` ``" leaves " `a` " between the outer
        // backticks but its text is "`a`", so the whole span is replaced.
        if (inner == e.text)
          show_bytes(s + lead, s + lead + inner.size());
        else
          replace_bytes(s, t, std::string(e.text));
        break;
      }
      case md::Tag::thematic_break: {
        std::string text(kPlaceholder);
        // The replacement covers the break's line feed when the range includes it, so it is put
        // back to keep the next line from joining the divider.
        if (t > s && source_[t - 1] == '\n') text += '\n';
        replace_bytes(s, t, std::move(text));
        break;
      }
      default:
        break;
      }
    }
  }

  bool in_table(std::size_t byte) const {
    return std::ranges::any_of(
        tables_, [byte](const auto &r) { return byte >= r.first && byte < r.second; });
  }

  // Hides line-level markup and turns inner table pipes into tabs. `table` only moves forward over
  // all lines, so finding a line's table needs no search from the start.
  void line_pass() {
    std::size_t ls = 0;
    std::size_t table = 0; // tables come in source order
    while (ls < source_.size()) {
      const std::size_t lf = source_.find('\n', ls);
      const std::size_t le = lf == std::string_view::npos ? source_.size() : lf + 1;
      // A line that begins in code is left as it is, so a "# " or "> " in a code block stays
      // visible.
      if (!in_code_[ls]) one_line(ls, le, table);
      ls = le;
    }
  }

  void one_line(std::size_t ls, std::size_t le, std::size_t &table) {
    const std::string_view line = source_.substr(ls, le - ls);
    std::size_t k = 0;
    while (k < line.size() && line[k] == ' ')
      ++k;
    // Up to three spaces may precede a quote or heading marker; four or more leave the line to the
    // parser's reading.
    if (k < 4) {
      std::size_t p = k;
      if (p < line.size() && line[p] == '>') {
        while (p < line.size() && line[p] == '>') {
          ++p;
          if (p < line.size() && line[p] == ' ') ++p;
        }
        // The blanks among the markers were made visible at the start of build(), so they have to
        // be hidden too: "> > a" shows "a".
        hide_bytes(ls, ls + p);
      } else {
        std::size_t h = p;
        while (h < line.size() && line[h] == '#')
          ++h;
        // One to six "#" and a space make a heading marker, so "## Tea" hides three bytes and
        // "#tea" hides none.
        if (h > p && h - p <= 6 && h < line.size() && line[h] == ' ') hide_bytes(ls, ls + h + 1);
      }
    }
    const std::string_view trimmed = detail::trim_ascii(line);
    constexpr std::string_view delimiter_set = "|-: \r\n";
    const bool delimiter_only = trimmed.find_first_not_of(delimiter_set) == std::string_view::npos;
    if (trimmed == ":::" || trimmed == ":::tip" || trimmed == ":::note" || trimmed == ":::danger" ||
        trimmed == ":::warning" || trimmed == ":::gallery" || trimmed.starts_with("```") ||
        trimmed.starts_with("~~~") ||
        (trimmed.find('|') != std::string_view::npos && delimiter_only)) {
      // `le` lies after the line feed, so the whole line disappears instead of leaving an empty
      // one.
      hide_bytes(ls, le);
      return;
    }
    while (table < tables_.size() && tables_[table].second <= ls)
      ++table;
    const bool inside = table < tables_.size() && ls >= tables_[table].first;
    if (!inside || delimiter_only) return;
    const auto first = line.find_first_not_of(" \t\n\r\v\f");
    const auto last = line.find_last_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) return;
    // Searches strictly between the first and last non-blank characters: in "| a | b |" only the
    // middle pipe becomes a tab, the one layout_tables later widens.
    for (std::size_t p = line.find('|', first + 1); p != std::string_view::npos && p < last;
         p = line.find('|', p + 1))
      // An escaped pipe is cell text, as the table scan reads it.
      if (!in_code_[ls + p] && !fmt::is_escaped(source_, ls + p))
        replace_bytes(ls + p, ls + p + 1, "\t");
  }

  // Pairs up "****" markers and shows what lies between them exactly as typed, without the
  // markers. An opening marker with no partner ends the pass.
  void secret_pass() {
    constexpr std::string_view marker = "****";
    std::size_t from = 0;
    while (true) {
      const std::size_t open = source_.find(marker, from);
      if (open == std::string_view::npos) return;
      const std::size_t close = source_.find(marker, open + marker.size());
      if (close == std::string_view::npos) return;
      // Moves on before the checks below, so a skipped pair is passed as a whole and its closing
      // marker never opens another.
      from = close + marker.size();
      const bool escaped = open > 0 && source_[open - 1] == '\\';
      if (escaped || in_code_[open] || close == open + marker.size()) continue;
      const std::size_t a = open + marker.size();
      // Replacements made earlier inside the secret would hide its typed form, so the range is
      // recorded for drop_overlapped to remove them.
      drops_.push_back({ch(a), ch(close)});
      hide_bytes(open, a);
      hide_bytes(close, from);
      show_bytes(a, close);
      // Literal text tells apply_edit to insert typed characters without escaping them.
      set_bytes(a, close, literal_, true);
      for (std::size_t c = ch(a), e = ch(close); c < e; ++c)
        formats_[c].background = kSecretBackground;
    }
  }

  // Replaces "<@id>" and "<#id>" with a readable name, except in code, in secrets and after a
  // backslash. A bracket whose content is no positive number stays as it is and the search goes on
  // behind its start.
  void mention_pass(std::string_view prefix) {
    if (next_gt_.empty()) {
      // One backward pass finds each position's next ">", so a run of "<@" without one stays
      // linear.
      next_gt_.assign(source_.size() + 1, source_.size());
      for (std::size_t i = source_.size(); i-- > 0;)
        next_gt_[i] = source_[i] == '>' ? i : next_gt_[i + 1];
    }
    for (std::size_t p = source_.find(prefix); p != std::string_view::npos;
         p = source_.find(prefix, p + 1)) {
      const std::size_t gt = next_gt_[p + prefix.size()];
      if (gt >= source_.size()) return; // no ">" later: nothing after this counts either
      if (in_code_[p] || (p > 0 && source_[p - 1] == '\\') || literal_[ch(p)]) continue;
      const std::string_view id = source_.substr(p + prefix.size(), gt - p - prefix.size());
      if (!positive_i64(id, true)) continue;
      const std::size_t a = ch(p), b = ch(gt + 1);
      drops_.push_back({a, b});
      std::string shown;
      if (prefix == "<@") {
        const ChatMember *member = find_member(id);
        if (member) {
          shown = "@" + member->username;
          const std::optional<UsernamePaint> paint = name_effect_ui::member_username_paint(*member);
          // assemble gives a replacement the format of its first source character, so the colour
          // set on this range reaches the shown name.
          const Color32 colour = paint ? paint->start : kLinkColour;
          for (std::size_t c = a; c < b; ++c)
            formats_[c].color = colour;
          // Keyed by the mention's first character, where assemble looks the paint up.
          if (paint) paints_[a] = *paint;
        } else {
          shown = "@user:" + std::string(id);
        }
      } else {
        shown = "#" + std::string(id);
      }
      // Kept apart from replacements_, because the mention's own range is in drops_ and would
      // remove it again.
      mentions_.push_back({a, b, std::move(shown), std::nullopt});
      // Continues behind the closing ">", so nothing inside this mention is matched.
      p = gt;
    }
  }

  // Builds the id table on first use, so a source without user mentions does not pay for it. If an
  // id occurs twice, the first member wins. The pointers refer into members_.
  const ChatMember *find_member(std::string_view id) {
    if (!member_ids_) {
      member_ids_.emplace();
      for (const ChatMember &m : members_)
        member_ids_->try_emplace(std::to_string(m.public_user_id), &m);
    }
    const auto it = member_ids_->find(std::string(id));
    return it == member_ids_->end() ? nullptr : it->second;
  }

  // Secrets and mentions drop the replacements of the earlier passes that overlap them.
  void drop_overlapped() {
    std::ranges::sort(drops_, {}, &SourceRange::start);
    // Touching and overlapping ranges are joined so that the ends ascend, as the binary search
    // below requires.
    std::vector<SourceRange> merged;
    for (const SourceRange &d : drops_) {
      if (!merged.empty() && d.start <= merged.back().end)
        merged.back().end = std::max(merged.back().end, d.end);
      else
        merged.push_back(d);
    }
    std::erase_if(replacements_, [&](const Replacement &r) {
      // Finds the first dropped range that ends after the replacement starts. With [5, 9) dropped,
      // a replacement [4, 6) goes, while [3, 5) only touches it and stays.
      auto it = std::ranges::upper_bound(merged, r.start, {}, &SourceRange::end);
      return it != merged.end() && it->start < r.end && r.start < it->end;
    });
    for (Replacement &m : mentions_)
      replacements_.push_back(std::move(m));
  }

  // Walks the source once and writes the result. The ranges, formats and literal flags must each
  // gain one entry per character added to the text, and `visual` must count the same characters,
  // since media and dividers are stored by that index.
  void assemble(VisualText &out) {
    const std::size_t n = index_.count();
    out.source_chars = n;
    out.text.reserve(source_.size());
    out.source_ranges.reserve(n);
    out.formats.reserve(n);
    out.literal.reserve(n);
    // Neighbouring characters mostly share a format: convert each run's once.
    std::optional<CharFormat> last_format;
    ui::toolkit::TextFormat converted;
    auto push_format = [&](const CharFormat &f) {
      if (!last_format || !(*last_format == f)) {
        converted = f.to_text_format(font_);
        last_format = f;
      }
      out.formats.push_back(converted);
    };
    auto push = [&](std::string_view piece, SourceRange range, const CharFormat &f, bool lit,
                    std::optional<Color32> colour) {
      out.text += piece;
      out.source_ranges.push_back(range);
      push_format(f);
      // Changes only the entry just added; `converted` stays untouched for the next characters
      // that share the format.
      if (colour) out.formats.back().color = *colour;
      out.literal.push_back(lit);
    };
    std::size_t r = 0;
    std::size_t visual = 0;
    std::size_t i = 0;
    while (i < n) {
      // Passes over replacements that start inside source already consumed, so of two overlapping
      // ones the earlier start wins.
      while (r < replacements_.size() && replacements_[r].start < i)
        ++r;
      if (r < replacements_.size() && replacements_[r].start == i) {
        const Replacement &rep = replacements_[r++];
        if (rep.attachment)
          out.media.push_back({visual, *rep.attachment});
        else if (rep.text.starts_with(kPlaceholder))
          out.dividers.push_back(visual);
        const auto paint = paints_.find(i);
        const CharIndex pieces(rep.text);
        const std::size_t count = pieces.count();
        for (std::size_t k = 0; k < count; ++k) {
          std::optional<Color32> colour;
          if (paint != paints_.end()) {
            const UsernamePaint &p = paint->second;
            // Spreads the gradient from first to last character: "@bob" gets t = 0, 1/3, 2/3 and
            // 1. Counting at least two avoids dividing by zero for a single character.
            const float t = std::min(static_cast<float>(k) /
                                         static_cast<float>(std::max<std::size_t>(count, 2) - 1),
                                     1.0f);
            colour = p.end ? blend(p.start, *p.end, t) : p.start;
          }
          const std::size_t b0 = pieces.to_byte(k);
          // Each character of the replacement carries its full source range, so deleting one of
          // them in the visual text removes all the source behind it.
          push(std::string_view(rep.text).substr(b0, pieces.to_byte(k + 1) - b0),
               {rep.start, rep.end}, formats_[i], literal_[i] != 0, colour);
          ++visual;
        }
        // Advances by at least one character, so an empty range cannot stall the loop.
        i = std::max(rep.end, i + 1);
        continue;
      }
      if (!visible_[i]) {
        ++i;
        continue;
      }
      // A run of characters shown as typed, up to the next replacement, goes over in one piece.
      const std::size_t stop = r < replacements_.size() ? replacements_[r].start : n;
      std::size_t k = i + 1;
      while (k < stop && visible_[k])
        ++k;
      const std::size_t b0 = index_.to_byte(i);
      out.text.append(source_.substr(b0, index_.to_byte(k) - b0));
      for (std::size_t c = i; c < k; ++c) {
        out.source_ranges.push_back({c, c + 1});
        push_format(formats_[c]);
        out.literal.push_back(literal_[c] != 0);
      }
      visual += k - i;
      i = k;
    }
  }

  std::string_view source_;
  const FontId &font_;
  std::span<const ChatMember> members_;
  const detail::SyntaxFormats &syntax_; // the formats memo's: the source's index and formats
  const CharIndex &index_;
  // Per source character, as is literal_.
  std::vector<std::uint8_t> visible_;
  std::vector<std::uint8_t> literal_;
  std::vector<std::uint8_t> in_code_; // per byte
  std::vector<CharFormat> formats_;
  std::vector<Replacement> replacements_;
  std::vector<Replacement> mentions_;
  std::vector<SourceRange> drops_;
  std::vector<std::pair<std::size_t, std::size_t>> tables_; // bytes
  // For each byte offset, the first ">" at or after it, or the source's size when there is none.
  std::vector<std::size_t> next_gt_;
  std::unordered_map<std::size_t, UsernamePaint> paints_;
  std::optional<std::unordered_map<std::string, const ChatMember *>> member_ids_;
};

// Only changes in these fields rebuild the visual text. A further member field that affects how a
// mention looks has to be compared here too.
bool same_members(std::span<const ChatMember> a, std::span<const ChatMember> b) {
  return std::ranges::equal(a, b, [](const ChatMember &x, const ChatMember &y) {
    return x.public_user_id == y.public_user_id && x.username == y.username &&
           x.username_color == y.username_color && x.show_username_color == y.show_username_color;
  });
}

// Owns copies of the inputs, since the caller's views may be gone by the next call. `valid` keeps
// an empty first source from matching the unbuilt state.
struct VisualMemo {
  std::string source;
  FontId font;
  std::vector<ChatMember> members;
  VisualText visual;
  bool valid = false;
};

} // namespace

// The returned reference belongs to the calling thread's memo: the next call there with other
// inputs overwrites what it refers to.
const VisualText &VisualText::named_here(std::string_view source, const FontId &font,
                                         std::span<const ChatMember> members) {
  thread_local VisualMemo memo;
  if (memo.valid && memo.source == source && memo.font == font &&
      same_members(memo.members, members))
    return memo.visual;
  memo.visual = Builder(source, font, members).build();
  memo.source = std::string(source);
  memo.font = font;
  memo.members.assign(members.begin(), members.end());
  memo.valid = true;
  return memo.visual;
}

// Returns a copy that the caller may keep or pass through the layout steps, which use up their
// object.
VisualText VisualText::named(std::string_view source, const FontId &font,
                             std::span<const ChatMember> members) {
  return named_here(source, font, members);
}

// Counts the visual characters whose source range ends at or before s, relying on ends that never
// descend. For "**ab**" the ranges are [2, 3) and [3, 4), so 0 gives 0, 3 gives 1 and 6 gives 2. A
// position inside a replacement gives its first character.
std::size_t VisualText::visual_index(std::size_t s) const {
  const auto it = std::ranges::upper_bound(source_ranges, s, {}, &SourceRange::end);
  return static_cast<std::size_t>(it - source_ranges.begin());
}

std::vector<SpellError> VisualText::spelling_errors(std::string_view source,
                                                    std::span<const SpellError> errors) const {
  std::vector<SpellError> out;
  if (errors.empty()) return out;
  const CharIndex src(source);
  const CharIndex vis(text);
  for (const SpellError &e : errors) {
    const std::size_t a = e.range.start, b = e.range.end;
    if (a > b || b > source.size()) continue;
    const std::size_t ca = src.to_char(a), cb = src.to_char(b);
    // An offset inside a multi-byte character does not survive the round trip, and the error is
    // dropped.
    if (src.to_byte(ca) != a || src.to_byte(cb) != b) continue;
    const std::size_t va = vis.to_byte(visual_index(ca)), vb = vis.to_byte(visual_index(cb));
    // Keeps an error only where the visual text still reads as the misspelt word, so none is
    // marked on replaced or partly hidden text.
    if (vb < va || std::string_view(text).substr(va, vb - va) != e.word) continue;
    SpellError moved = e;
    moved.range = {va, vb};
    out.push_back(std::move(moved));
  }
  return out;
}

void History::observe(std::string_view source, std::optional<ui::toolkit::CCursorRange> selection) {
  // Unchanged text only refreshes the current entry's selection, so moving the caret adds no
  // state.
  if (index < entries.size() && entries[index].source == source) {
    entries[index].selection = selection;
    return;
  }
  // New text after stepping back discards the states ahead of the current one.
  if (index + 1 < entries.size())
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index) + 1, entries.end());
  entries.push_back({std::string(source), selection});
  // The oldest state makes room at the limit; `index` is set afterwards, so it points at the
  // newest entry either way.
  if (entries.size() > kHistoryLimit) entries.erase(entries.begin());
  index = entries.size() - 1;
}

} // namespace article_editor
