/*
 * Turns Markdown source into a layout job whose text is the source itself and whose sections carry
 * the look of its characters. Each character starts from the given font and size; scan events,
 * then font-size spans, then fenced-code colours are painted over that in order, so a later write
 * wins. build_job then merges equal neighbours into sections. Events and spans are in bytes while
 * formats are per character, so ranges pass through the CharIndex. The scan, the formats and the
 * finished job are each memoised per thread, and a reference handed out holds only until a later
 * call rebuilds its slot.
 */
#include "article_editor/syntax_layout.hpp"

#include "article_editor/syntax_formats.hpp"
#include "article_editor/utf8_index.hpp"
#include "client_core/formatting.hpp"
#include "client_core/markdown.hpp"
#include "code_highlight/code_highlight.hpp"
#include "ui/emoji_fonts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>

namespace article_editor {

namespace md = client_core::markdown;
namespace fmt = client_core::formatting;
namespace ef = ui::emoji_fonts;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::LayoutJob;
using ui::toolkit::LayoutSection;
using ui::toolkit::Stroke;
using ui::toolkit::TextFormat;

namespace detail {

// Needs i below text.size(). Bad input gives U+FFFD with length 1, so a caller stepping by length
// moves on one byte and can pick up again at the next good character. For the bytes C3 A9 the lead
// gives 3 and the next byte 0x29, so the result is (3 << 6) | 0x29 = 0xE9 with length 2.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t &length) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0)
    need = 1, c = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0)
    need = 2, c = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0)
    need = 3, c = b0 & 0x07;
  else
    return 0xFFFD;
  // i + need is the index of the last byte wanted, so reaching size() means the sequence is cut
  // off.
  if (i + need >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  length = need + 1;
  return c;
}

// The family is settled first, since the italic step picks its face from the family already
// chosen. Italic over a family without such a face leaves the family as it is.
TextFormat CharFormat::to_text_format(const FontId &font) const {
  TextFormat f;
  f.font.size = size;
  switch (family) {
  case Family::given:
    f.font.family = font.family;
    break;
  case Family::monospace:
    f.font.family = FontFamily::monospace();
    break;
  case Family::serif_bold:
    f.font.family = FontFamily::named(ef::kSerifBold);
    break;
  case Family::sans_bold:
    f.font.family = FontFamily::named(ef::kSansBold);
    break;
  }
  if (italic) {
    // Italics are a face of their own; serif and monospace have none.
    if (f.font.family == FontFamily::proportional())
      f.font.family = FontFamily::named(ef::kSansItalic);
    else if (f.font.family == FontFamily::named(ef::kSansBold))
      f.font.family = FontFamily::named(ef::kSansBoldItalic);
  }
  f.color = color;
  f.background = background;
  if (underline) f.underline = Stroke{1.0f, underline_colour};
  if (strikethrough) f.strikethrough = Stroke{1.0f, kTextColour};
  return f;
}

namespace {

// None means an ordinary link; 0 means a size link whose number is unusable. The two must stay
// apart, because compute_formats gives link colours only for none. "qiv-size:+24" gives 24, while
// "qiv-size:" and "qiv-size:300" give 0.
std::optional<unsigned> size_target(std::string_view dest) {
  constexpr std::string_view prefix = "qiv-size:";
  if (!dest.starts_with(prefix)) return std::nullopt;
  std::string_view digits = dest.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return 0; // a size target that changes nothing
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports overflow through ec, so a very long run of digits also ends as 0.
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 255) return 0;
  return value;
}

} // namespace

namespace {

// A task marker is "[ ]", "[x]" or "[X]" at an item's start; without any "[" two bytes before a
// "]" the task-list option cannot change a scan.
bool may_hold_task_marker(std::string_view text) {
  // The search resumes one byte on, not past the bracket pair, so overlapping brackets are seen:
  // in "[[x]" the first "[" fails and the second matches.
  for (std::size_t i = text.find('['); i != std::string_view::npos && i + 2 < text.size();
       i = text.find('[', i + 1))
    if (text[i + 2] == ']') return true;
  return false;
}

struct ScanMemo {
  std::string source;
  SpoilerScan scan;
  bool valid = false;
};

} // namespace

const SpoilerScan &spoiler_scan(std::string_view source, bool task_lists) {
  // One slot per effective option, so that both scans of a source with task markers stay valid
  // through a frame.
  thread_local ScanMemo memos[2];
  // The slot follows the effective option, not the one asked for, which is how a source without
  // markers shares one scan between both callers.
  const bool tasks = task_lists && may_hold_task_marker(source);
  ScanMemo &memo = memos[tasks ? 1 : 0];
  if (!memo.valid || memo.source != source) {
    // Cleared before the rebuild so that, if parsing throws, the half-filled slot is not taken for
    // a finished one on the next call.
    memo.valid = false;
    memo.source = std::string(source);
    memo.scan.copy = pipes_as_tildes(source); // parsed in place: the events view this string
    md::Options options;
    options.tables = options.strikethrough = true;
    options.task_lists = tasks;
    memo.scan.events = md::parse(memo.scan.copy, options);
    memo.valid = true;
  }
  return memo.scan;
}

namespace {

std::vector<CharFormat> compute_formats(std::string_view source, const FontId &font,
                                        const CharIndex &index,
                                        std::span<const fmt::FontSizeSpan> size_spans);

struct FormatsMemo {
  std::string source;
  FontId font;
  std::optional<SyntaxFormats> formats;
};

} // namespace

// The source editor and the visual text both want these for the same source in one frame.
const SyntaxFormats &syntax_formats(std::string_view source, const FontId &font) {
  // The font is part of the key because the formats hold its size and depend on whether it is the
  // serif family.
  thread_local FormatsMemo memo;
  if (!memo.formats || memo.source != source || !(memo.font == font)) {
    memo.formats.reset();
    CharIndex index(source);
    std::vector<fmt::FontSizeSpan> spans = fmt::font_size_spans(source);
    std::vector<CharFormat> formats = compute_formats(source, font, index, spans);
    // index and spans are moved only now, after compute_formats has finished reading them.
    memo.formats.emplace(std::move(index), std::move(formats), std::move(spans));
    memo.source = std::string(source);
    memo.font = font;
  }
  return *memo.formats;
}

namespace {

std::vector<CharFormat> compute_formats(std::string_view source, const FontId &font,
                                        const CharIndex &index,
                                        std::span<const fmt::FontSizeSpan> size_spans) {
  const bool serif = font.family == FontFamily::named(ef::kSerif);
  CharFormat base;
  base.size = font.size;
  std::vector<CharFormat> formats(index.count(), base);
  // Takes a byte range, clamps it to the source and applies the change to each character in it. An
  // empty range changes nothing.
  auto each = [&](std::size_t start_byte, std::size_t end_byte, auto &&change) {
    const std::size_t from = index.to_char(std::min(start_byte, source.size()));
    const std::size_t to = index.to_char(std::min(end_byte, source.size()));
    for (std::size_t c = from; c < to; ++c)
      change(formats[c]);
  };
  auto make_bold = [serif](CharFormat &f) {
    // Bold over serif bold (a strong word in a heading) stays serif.
    const bool serif_here = (f.family == CharFormat::Family::given && serif) ||
                            f.family == CharFormat::Family::serif_bold;
    f.family = serif_here ? CharFormat::Family::serif_bold : CharFormat::Family::sans_bold;
  };

  // Spoilers parse as strikethrough on a copy with "||" turned into "~~" (same length).
  for (const md::Event &e : spoiler_scan(source, false).events) {
    // A start event already carries the whole range. Handling the end as well would apply changes
    // twice, and the heading growth adds up.
    if (e.kind == md::EventKind::end) continue;
    const std::size_t s = e.range.start, t = e.range.end;
    switch (e.tag) {
    case md::Tag::heading: {
      // Level 1 grows by 10.5, level 6 by 3, and max keeps a deeper level from shrinking the text.
      const float grow = std::max(0.0f, 12.0f - 1.5f * static_cast<float>(e.level));
      each(s, t, [&](CharFormat &f) {
        f.size += grow;
        make_bold(f);
      });
      break;
    }
    case md::Tag::code_block:
    case md::Tag::code:
      each(s, t, [](CharFormat &f) {
        f.family = CharFormat::Family::monospace;
        f.background = kCodeBackground;
      });
      break;
    case md::Tag::emphasis:
      each(s, t, [](CharFormat &f) { f.italic = true; });
      break;
    case md::Tag::strong:
      // The parser reports "**" and "__" alike as strong, so the source bytes at the start of the
      // range decide between bold and underline.
      if (t - s >= 2 && source.substr(s, 2) == "__")
        each(s, t, [](CharFormat &f) {
          f.underline = true;
          f.underline_colour = kTextColour;
        });
      else
        each(s, t, make_bold);
      break;
    case md::Tag::strikethrough:
      // Read from the original source, not the scanned copy, where both marks are already "~~".
      // The equal length keeps the event's offsets valid here.
      if (source.substr(s, 2) == "~~")
        each(s, t, [](CharFormat &f) { f.strikethrough = true; });
      else if (source.substr(s, 2) == "||")
        each(s, t, [](CharFormat &f) { f.background = kSpoilerBackground; });
      break;
    case md::Tag::link: {
      // A size link sets only the size, and only from 10 to 36. Outside that, as with 48 or the 0
      // for a bad number, the text keeps its format and still gets no link colours.
      const auto size = size_target(e.text);
      if (!size)
        each(s, t, [](CharFormat &f) {
          f.color = kLinkColour;
          f.underline = true;
          f.underline_colour = kLinkColour;
        });
      else if (*size >= 10 && *size <= 36)
        each(s, t, [&](CharFormat &f) { f.size = static_cast<float>(*size); });
      break;
    }
    default:
      break;
    }
  }

  // Applied after the events, so a span's size replaces whatever a heading or size link left
  // there.
  for (const fmt::FontSizeSpan &span : size_spans)
    each(span.text.start, span.text.end,
         [&](CharFormat &f) { f.size = static_cast<float>(span.size); });

  // Only a fenced block names a language: without a fence there is nothing to colour.
  if (source.find("```") == std::string_view::npos && source.find("~~~") == std::string_view::npos)
    return formats;
  std::string language;
  // This parses the source itself, not the spoiler copy, so that code such as "a || b" reaches the
  // highlighter with its pipes intact.
  for (const md::Event &e : md::parse(source, md::Options{})) {
    if (e.tag == md::Tag::code_block) {
      if (e.kind == md::EventKind::start)
        language = e.fenced ? std::string(e.text) : "";
      else
        language.clear();
      continue;
    }
    // language is non-empty only between the start and end of a fenced block that names one, so
    // prose and unnamed blocks are passed over.
    if (e.tag != md::Tag::text || e.kind != md::EventKind::leaf || language.empty()) continue;
    for (const code_highlight::Span &span : code_highlight::spans(e.text, language)) {
      const Color32 colour{span.colour.r, span.colour.g, span.colour.b, span.colour.a};
      // Span offsets count from the start of the event's text. The end is clipped to the event's
      // range so that colour cannot spill past it.
      each(e.range.start + span.start, std::min(e.range.start + span.end, e.range.end),
           [&](CharFormat &f) { f.color = colour; });
    }
  }
  return formats;
}

} // namespace
} // namespace detail

TextFormat base_format(const FontId &font) {
  TextFormat f;
  f.font = font;
  f.color = kTextColour;
  return f;
}

namespace {

// Walks the formats in runs of equal neighbours. Each section begins where the one before ended,
// so they cover the text without gaps; an empty source gives no sections. In "a **b** c" with a
// plain font the bold run includes its asterisks, giving sections for bytes 0-2, 2-7 and 7-9.
LayoutJob build_job(std::string_view source, const FontId &font, float wrap_width) {
  const detail::SyntaxFormats &syntax = detail::syntax_formats(source, font);
  const detail::CharIndex &index = syntax.index;
  const std::vector<detail::CharFormat> &formats = syntax.formats;
  LayoutJob job;
  job.text = std::string(source);
  job.wrap_width = wrap_width;
  std::size_t c = 0;
  while (c < formats.size()) {
    std::size_t run = c + 1;
    while (run < formats.size() && formats[run] == formats[c])
      ++run;
    job.sections.push_back(LayoutSection{static_cast<std::uint32_t>(index.to_byte(c)),
                                         static_cast<std::uint32_t>(index.to_byte(run)),
                                         formats[c].to_text_format(font)});
    c = run;
  }
  return job;
}

struct JobMemo {
  std::string source;
  FontId font;
  float wrap_width = 0.0f;
  LayoutJob job;
  bool valid = false;
};

} // namespace

LayoutJob editor_job(std::string_view source, const FontId &font, float wrap_width) {
  thread_local JobMemo memo;
  // Infinite widths count as equal to one another, so an unwrapped layout also hits the memo.
  const bool same_wrap =
      memo.wrap_width == wrap_width || (std::isinf(memo.wrap_width) && std::isinf(wrap_width));
  // The job is returned by value, so a caller may change its copy without touching the memo.
  if (memo.valid && memo.source == source && memo.font == font && same_wrap) return memo.job;
  // As the visual text's memo: the copy kept goes into the old buffers.
  LayoutJob fresh = build_job(source, font, wrap_width);
  memo.job = fresh;
  memo.source = std::string(source);
  memo.font = font;
  memo.wrap_width = wrap_width;
  memo.valid = true;
  return fresh;
}

} // namespace article_editor
