// The article editor's text model over pasted Markdown: the source layout's text is the source
// and its sections cover it; the visual text keeps its map to the source; deleting the visual
// text's last character and typing one carry back into well-formed text; Enter and the table
// buttons leave well-formed text; every toolbar action, a size over a selection and the
// attachment references' removal and resizing leave well-formed text too; the field's layout of
// the visual text, media and tables laid out, covers that text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "article_editor/attachment_references.hpp"
#include "article_editor/selection_formatting.hpp"
#include "article_editor/syntax_layout.hpp"
#include "article_editor/tables_lists.hpp"
#include "article_editor/visual_text.hpp"
#include "client_core/text.hpp"
#include "fuzz_support.hpp"
#include "ui/toolkit/fonts.hpp"

using velmora::fuzz::check;

namespace {

bool editor_text_well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  namespace ae = article_editor;
  namespace graphemes = client_core::text::graphemes;
  const std::string input(velmora::fuzz::text_of(data, size));
  if (input.size() > 128 * 1024 || !editor_text_well_formed(input))
    return 0; // the field holds UTF-8
  const ui::toolkit::FontId font{15.0f, ui::toolkit::FontFamily::proportional()};

  const auto job = ae::editor_job(input, font, 400.0f);
  check(job.text == input, "the source layout's text is the source");
  std::uint32_t at = 0;
  for (const auto &section : job.sections) {
    check(section.byte_begin == at && section.byte_end > at, "sections follow each other");
    at = section.byte_end;
  }
  check(at == input.size(), "sections cover the source");

  const ae::VisualText v = ae::VisualText::named(input, font, {});
  const std::size_t n = graphemes::char_count(v.text);
  check(v.source_ranges.size() == n && v.formats.size() == n && v.literal.size() == n,
        "one range, format and flag per visual character");
  for (std::size_t i = 0; i < n; ++i) {
    check(v.source_ranges[i].start < v.source_ranges[i].end &&
              v.source_ranges[i].end <= v.source_chars,
          "ranges lie in the source");
    check(i == 0 || (v.source_ranges[i - 1].start <= v.source_ranges[i].start &&
                     v.source_ranges[i - 1].end <= v.source_ranges[i].end),
          "ranges never decrease");
  }
  if (n > 0) {
    std::string field = v.text;
    graphemes::replace(field, graphemes::floor(field, n - 1), n, "");
    std::string source = input;
    v.apply_edit(source, field);
    check(editor_text_well_formed(source), "a deletion leaves well-formed text");
  }
  // The field's layout of the visual text with its media and tables laid out: the same text
  // (media rows may break at a blank), sections covering it, the map unchanged.
  {
    static ui::toolkit::Fonts fonts;
    const std::vector<std::pair<std::size_t, std::pair<float, float>>> sizes{
        {0, {640.0f, 360.0f}}, {1, {0.0f, 0.0f}}};
    const ae::VisualText laid =
        ae::VisualText(v)
            .layout_media(sizes, 300.0f, 0.6f)
            .layout_tables(input, fonts);
    check(laid.source_ranges == v.source_ranges, "the layout keeps the map");
    check(laid.text.size() == v.text.size(), "the layout keeps the text's length");
    const auto field = laid.job(300.0f);
    check(field.text == laid.text, "the field's layout is the visual text");
    std::uint32_t covered = 0;
    for (const auto &section : field.sections) {
      check(section.byte_begin == covered && section.byte_end > covered,
            "the field's sections follow each other");
      covered = section.byte_end;
    }
    check(covered == field.text.size(), "the field's sections cover the text");
  }
  std::string typed = input;
  v.apply_edit(typed, v.text + "*x ");
  check(editor_text_well_formed(typed), "typing leaves well-formed text");

  std::string entered = input;
  const std::size_t end = graphemes::char_count(input);
  ae::continue_list(entered, ui::toolkit::CCursorRange::one({end, false}));
  check(editor_text_well_formed(entered), "Enter leaves well-formed text");
  const auto found = ae::tables(input);
  if (!found.empty()) {
    std::string grown = input;
    ae::grow_table(grown, found[0].start, found[0].end, ae::TableGrowth::column_right);
    check(editor_text_well_formed(grown), "a grown table leaves well-formed text");
    check(ae::tables(grown).size() >= 1, "a grown table is still a table");
  }

  // A selection from the input's first bytes, past the end as often as not.
  const std::size_t a = size > 0 ? data[0] % (end + 2) : 0;
  const std::size_t b = size > 1 ? data[1] % (end + 2) : end;
  const ui::toolkit::CCursorRange selection =
      ui::toolkit::CCursorRange::two({a, false}, {b, false});
  for (std::uint8_t number = 0; number < ae::kEditorActionCount; ++number) {
    std::string formatted = input;
    ui::toolkit::CCursorRange s = selection;
    const auto after = ae::format_selection(formatted, s, *ae::editor_action_from_number(number));
    check(editor_text_well_formed(formatted), "an action leaves well-formed text");
    const std::size_t chars = graphemes::char_count(formatted);
    check(after.primary.index <= chars && after.secondary.index <= chars,
          "an action's selection lies in the text");
  }
  std::string sized = input;
  const auto after = ae::size_selection(sized, selection, 20);
  check(editor_text_well_formed(sized), "a size leaves well-formed text");
  check(std::max(after.primary.index, after.secondary.index) <= graphemes::char_count(sized),
        "a size's selection lies in the text");
  std::string removed = input;
  ae::remove_attachment(removed, 0);
  check(editor_text_well_formed(removed), "a removed file leaves well-formed text");
  std::string resized = input;
  ae::resize_attachment(resized, 0, 300);
  check(editor_text_well_formed(resized), "a resized file leaves well-formed text");
  return 0;
}
