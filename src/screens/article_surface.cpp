// The article editor's editing area and its preview: the draft's text on a white page in source
// or visual mode, with list continuation on Enter, table outlines and their add buttons, media
// previews and dividers inside the visual text; and the draft's document as readers will see it.
#include <algorithm>
#include <optional>
#include <ranges>

#include "article_editor/syntax_layout.hpp"
#include "article_editor/tables_lists.hpp"
#include "article_editor/utf8_index.hpp"
#include "client_core/text.hpp"
#include "common/utf8.hpp"
#include "screens/article_text.hpp"
#include "screens/article_ui.hpp"
#include "screens/composer_menu.hpp"
#include "screens/document_view.hpp"
#include "ui/buttons.hpp"
#include "ui/effects.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/spelling.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/fonts.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace article_ui {

namespace ae = article_editor;
namespace graphemes = client_core::text::graphemes;
using ui::toolkit::Color32;
using ui::toolkit::Context;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;
using buttons::AppIcon;

namespace {

// The page is filled with white whatever the theme, so its text, border and lines use fixed
// colours too; taking them from the current visuals could leave light text on white.
const Color32 page_ink = Color32::from_rgb(0x10, 0x16, 0x1F);
const Color32 page_border = Color32::from_rgb(0xD2, 0xD2, 0xD2);
const Color32 table_line = Color32::from_rgb(0x9E, 0xB3, 0xCD);
const Color32 divider_line = Color32::from_rgb(0x6E, 0x82, 0x9A);

// The wrap width is held at 1 or more, as a row with no room left would otherwise hand the layout
// a width of zero. The space taken is the size of the finished galley, so wrapped text gets its
// full height.
void small_text(Ui &ui, std::string_view text, std::optional<Color32> colour = std::nullopt) {
  const Color32 c = colour.value_or(ui.visuals().weak_text());
  auto galley = ui.ctx().fonts().layout(std::string(text),
                                        ui.style().font(ui::toolkit::TextStyle::small), c,
                                        std::max(ui.available_size().x, 1.0f));
  const auto response = ui.allocate_response(galley->size(), ui::toolkit::Sense::hover());
  ui.painter().galley(response.rect.min, std::move(galley), c);
}

// True for a pressed Enter with any modifiers, despite the name. Callers that want Enter alone
// compare the modifiers themselves, and the later loop relies on the looser test to find
// Ctrl+Enter and Alt+Enter.
bool plain_enter(const ui::toolkit::Event &e) {
  return e.kind == ui::toolkit::EventKind::key && e.key.key == ui::toolkit::Key::enter &&
         e.key.pressed;
}

// The file's preview, made on first sight.
DraftMedia &preview_of(Draft &draft, const std::string &path, const MediaJobs &jobs) {
  // The path is the key, so the editing area and the preview share one entry for a file, and two
  // places showing the same file do not open it twice.
  auto found = draft.previews.find(path);
  if (found == draft.previews.end())
    found = draft.previews.emplace(path, DraftMedia::open(path, jobs.start, jobs.wake)).first;
  return found->second;
}

// Built from the editor's id and the path, not from the attachment's index, so an opened spoiler
// stays with its file when attachments change places. The preview passes an editor id too, which
// lets both views read one state.
Id spoiler_id(Id editor, const std::string &path) {
  return editor.with("media-spoiler").with(std::string_view(path));
}

// Gives only open or closed, so it is for media already known to be a spoiler; callers pass
// `SpoilerState::none` for the rest.
SpoilerState own_spoiler_state(Context &ctx, Id editor, const std::string &path) {
  return effects::spoiler_open(ctx, spoiler_id(editor, path)) ? SpoilerState::open
                                                               : SpoilerState::closed;
}

// Typing into a source at least this long waits a frame for its highlight.
constexpr std::size_t kDeferredHighlightBytes = 8 * 1024;
// At most this many bytes typed in one frame move the last formats over them.
constexpr std::size_t kTypedBytes = 64;

// The visual text with its media and tables laid out, and the field's layout of it, kept while
// the draft, its files and the width stay the same: a long draft is not laid out again in
// every frame.
struct LaidOut {
  // The source, font, members, sizes, width and glyph are the key under which `visual` was built.
  // `laid_out` compares them all, so anything new that affects the visual text has to be added
  // both here and there.
  std::string source;
  FontId font;
  std::vector<client_core::models::ChatMember> members;
  // Attachment index, then the width and height of its media.
  std::vector<std::pair<std::size_t, std::pair<float, float>>> sizes;
  float width = -1.0f;
  float glyph = 0.0f;
  std::shared_ptr<const ae::VisualText> visual;
  // The wrap width `job` was made for. It is checked apart from the key above, since a new wrap
  // needs a new job but not a new visual text.
  float wrap = -1.0f;
  std::shared_ptr<const ui::toolkit::LayoutJob> job;
  // Source mode: the highlighted job of the text last laid out (its text is that text), which
  // the field asks for in every frame, and the draft's tables.
  FontId source_font;
  float source_wrap = -1.0f;
  std::shared_ptr<const ui::toolkit::LayoutJob> source_job;
  // Set while `source_job` is a shifted copy and not a real highlight; `provisional_pass` is the
  // one pass in which such a copy may be handed out again.
  bool source_provisional = false; // the last formats moved over typed bytes
  std::uint64_t provisional_pass = 0;
  // Optional so that "nothing looked up yet" differs from an empty source.
  std::optional<std::string> tables_source;
  std::vector<ae::ByteSpan> tables;
};

// The last job over `text`, which holds a few more bytes typed into the job's text: they take
// the format of the character before them. None where that cannot stand in for a fresh
// highlight (not a plain insertion, at the very start, or too much at once).
std::optional<ui::toolkit::LayoutJob> with_insertion(const ui::toolkit::LayoutJob &job,
                                                     std::string_view text) {
  // Finds the insertion by comparing both texts from the two ends. From "abcd" to "abXcd", n is 1,
  // the common head 2 and the common tail 2, so the new byte went in at 2 and the head and tail
  // together cover the old text.
  const std::string_view old = job.text;
  if (text.size() <= old.size() || text.size() - old.size() > kTypedBytes) return std::nullopt;
  const std::size_t n = text.size() - old.size();
  const std::size_t prefix =
      static_cast<std::size_t>(std::ranges::mismatch(old, text).in1 - old.begin());
  const std::size_t suffix = static_cast<std::size_t>(
      std::ranges::mismatch(old | std::views::reverse, text | std::views::reverse).in1 -
      old.rbegin());
  // Any split between the common head and tail works; it must start a character in both.
  std::size_t at = std::min(prefix, old.size());
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, which is what the
  // mask tests. An index at the end of the text counts as a boundary.
  const auto inside = [](std::string_view t, std::size_t i) {
    return i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80;
  };
  // Two different characters can share their first byte, so the common head may end inside one.
  // With "é" (C3 A9) typed between "a" and "è" (C3 A8), the head is 2 bytes long, "a" and C3;
  // stepping back to 1 puts the split before the whole character.
  while (at > 0 && (inside(old, at) || inside(text, at)))
    --at;
  // At 0 there is no earlier character whose format could be taken. If head and tail leave some
  // old bytes uncovered, text was replaced and not just added: "abcd" to "aXYZd" has a head and
  // tail of 1 each, and 2 is less than 4.
  if (at == 0 || at + suffix < old.size()) return std::nullopt;
  ui::toolkit::LayoutJob shifted;
  shifted.text.assign(text);
  shifted.wrap_width = job.wrap_width;
  shifted.sections = job.sections;
  const auto count = static_cast<std::uint32_t>(n);
  for (ui::toolkit::LayoutSection &section : shifted.sections) {
    // The start is tested first, so at a border between two sections the earlier one grows and the
    // later one moves. With sections 0..2 and 2..4 and one byte added at 2, the result is 0..3 and
    // 3..5, with no gap or overlap.
    if (section.byte_begin >= at) {
      section.byte_begin += count;
      section.byte_end += count;
    } else if (section.byte_end >= at) {
      section.byte_end += count;
    }
  }
  return shifted;
}

// Gives the job for the text in one of three ways: the kept one, a shifted copy of it for a small
// insertion into a long source, or a fresh highlight. The field may ask several times in one pass,
// so the first case has to stay cheap.
ui::toolkit::LayoutJob source_job(LaidOut &memo, std::string_view text, const FontId &font,
                                  float wrap, std::uint64_t pass) {
  const bool same_look = memo.source_job && memo.source_font == font && memo.source_wrap == wrap;
  // A provisional job counts as current only within the pass that made it. In a later pass the
  // same text fails this test, also skips the shift below because the text is unchanged, and so
  // reaches the full highlight.
  if (same_look && memo.source_job->text == text &&
      (!memo.source_provisional || memo.provisional_pass == pass))
    return *memo.source_job;
  // A key typed into a long draft is shown in this frame with the formats around it; the
  // highlight of the whole source follows in the next frame, which the edit asks for.
  if (same_look && memo.source_job->text != text && !memo.source_provisional &&
      text.size() >= kDeferredHighlightBytes) {
    // Shifting starts only from a real highlight, so a second key typed before the fresh one is
    // made leads to the full path and guessed formats do not pile up. Font and wrap need no update
    // here, as `same_look` has just shown them equal.
    if (auto shifted = with_insertion(*memo.source_job, text)) {
      memo.source_job = std::make_shared<const ui::toolkit::LayoutJob>(std::move(*shifted));
      memo.source_provisional = true;
      memo.provisional_pass = pass;
      return *memo.source_job;
    }
  }
  memo.source_job =
      std::make_shared<const ui::toolkit::LayoutJob>(ae::editor_job(text, font, wrap));
  memo.source_font = font;
  memo.source_wrap = wrap;
  memo.source_provisional = false;
  return *memo.source_job;
}

// The returned reference points into the memo and its spans are byte offsets into this very
// source. A caller that changes the source must stop using them, as the next call may replace the
// list.
const std::vector<ae::ByteSpan> &draft_tables(LaidOut &memo, const std::string &source) {
  if (memo.tables_source != source) {
    memo.tables = ae::tables(source);
    memo.tables_source = source;
  }
  return memo.tables;
}

// Compares just the id, name and colour fields, in order. A change in another field of a member
// does not cause a new layout, while the same members in another order do.
bool same_members(std::span<const client_core::models::ChatMember> a,
                  std::span<const client_core::models::ChatMember> b) {
  return std::ranges::equal(a, b, [](const auto &x, const auto &y) {
    return x.public_user_id == y.public_user_id && x.username == y.username &&
           x.username_color == y.username_color && x.show_username_color == y.show_username_color;
  });
}

// Returns shared ownership, so a caller's visual text stays valid when the memo takes a new one.
// The media sizes are read on each call, so a preview whose size becomes known later changes the
// key and leads to a new layout.
std::shared_ptr<const ae::VisualText> laid_out(const Draft &draft, const FontId &font, float width,
                                               float glyph, ui::toolkit::Fonts &fonts,
                                               LaidOut &memo) {
  auto sizes = draft.media_sizes();
  if (memo.visual && memo.source == draft.source && memo.font == font && memo.width == width &&
      memo.glyph == glyph && memo.sizes == sizes && same_members(memo.members, draft.members))
    return memo.visual;
  memo.visual = std::make_shared<const ae::VisualText>(
      ae::VisualText::named(draft.source, font, draft.members)
          .layout_media(sizes, width, glyph)
          .layout_tables(draft.source, fonts));
  memo.source = draft.source;
  memo.font = font;
  memo.members = draft.members;
  memo.sizes = std::move(sizes);
  memo.width = width;
  memo.glyph = glyph;
  // The kept job belongs to the visual text just replaced, and `field_job` checks only the wrap
  // width; without this reset it would return the old text's job at an unchanged width.
  memo.job.reset();
  return memo.visual;
}

// Needs `memo.visual` to be set, so `laid_out` must have run first. The editor's layouter calls it
// only in visual mode, and only for text equal to the visual text.
ui::toolkit::LayoutJob field_job(LaidOut &memo, float wrap) {
  if (!memo.job || memo.wrap != wrap) {
    memo.job = std::make_shared<const ui::toolkit::LayoutJob>(memo.visual->job(wrap));
    memo.wrap = wrap;
  }
  return *memo.job;
}

} // namespace

// A frame runs in a fixed order: Enter in a list, the text field, its context menu, carrying an
// edit back to the source, and then the outlines, buttons, media and dividers drawn over the text.
// The source is what counts; visual text is derived from it, and carets are converted between the
// two.
void show_draft_editor(Ui &ui, Draft &draft, Id id, bool english, const MediaJobs &jobs) {
  Context &ctx = ui.ctx();
  small_text(ui, english ? "Text · Ctrl/⌘+B / I / U" : "Текст · Ctrl/⌘+B / I / U");
  const FontId font = draft.editor_font();
  // Cleared here and set again only when the field or its menu changes the text in this frame.
  draft.typed = false;
  // Runs before Enter or the field can change anything, so the history is handed the state that
  // this frame's input starts from.
  draft.history.observe(draft.source, draft.editor_range(ctx, id));

  // Enter continues a list; with a modifier it is a plain line break.
  auto &events = ctx.input_mut().events_mut();
  // Done before the field is shown, since the field reads the same events and would put in its own
  // line break first.
  if (ctx.has_focus(id)) {
    const bool bare = std::ranges::any_of(events, [](const ui::toolkit::Event &e) {
      return plain_enter(e) && e.key.modifiers == ui::toolkit::Modifiers{};
    });
    if (bare) {
      // Worked out on a copy, so the draft and the event list stay untouched when `continue_list`
      // gives nothing and Enter goes on to the field as usual.
      std::string copy = draft.source;
      Selection s = draft.editor_range(ctx, id);
      if (draft.visual && s.is_empty()) {
        const auto state = ui::toolkit::TextEditState::load(ctx, id);
        const ae::VisualText v = ae::VisualText::named(copy, font, draft.members);
        const ae::detail::CharIndex chars(v.text);
        const std::size_t vi = state && state->cursor_range
                                   ? state->cursor_range->primary.index
                                   : chars.count();
        // Only a caret at the end of a visible line is moved. For the source "- **bold**", a caret
        // shown after "bold" may stand for byte 8, before the closing markers; it goes to 10, so
        // the new item starts after them and does not split the bold text.
        if (vi >= chars.count() || v.text[chars.to_byte(vi)] == '\n') {
          // Hidden syntax at the line's end (closing markers, a link's target) stays on it.
          const std::size_t byte = graphemes::byte_index(copy, s.primary.index);
          // The search works in bytes while a selection counts characters, so the place is
          // converted back afterwards. The last line has no line break, and then the end of the
          // source is used.
          const std::size_t line_end = copy.find('\n', byte);
          const std::size_t end = line_end == std::string::npos ? copy.size() : line_end;
          const std::size_t at =
              graphemes::char_count(std::string_view(copy).substr(0, end));
          s = char_range(at, at);
        }
      }
      if (const auto after = ae::continue_list(copy, s)) {
        // The press is removed so that the field does not add a second line break to the one
        // `continue_list` has already written.
        std::erase_if(events, [](const ui::toolkit::Event &e) {
          return plain_enter(e) && e.key.modifiers == ui::toolkit::Modifiers{};
        });
        (void)ctx.input_mut().consume_key(ui::toolkit::Key::enter);
        draft.source = std::move(copy);
        // Stored after the new source is in place, as the range is given in characters of that
        // source.
        draft.store_range(ctx, id, *after);
        draft.history.observe(draft.source, *after);
      }
    }
    // Ctrl+Enter and Alt+Enter break the line like Shift+Enter, never continuing the list.
    for (ui::toolkit::Event &e : events)
      if (plain_enter(e) && (e.key.modifiers.ctrl || e.key.modifiers.alt)) e.key.modifiers = {};
  }

  ui::toolkit::Frame page;
  page.fill = ui::toolkit::kWhite;
  page.stroke = {1.0f, page_border};
  page.corner_radius = ui::toolkit::CornerRadius::same(8.0f);
  page.inner_margin = ui::toolkit::Margin::same(30.0f);
  page.show(ui, [&](Ui &in) {
    in.style_mut().visuals.override_text_color = page_ink;
    const float width = std::max(in.available_size().x, 1.0f);
    std::shared_ptr<const ae::VisualText> visual;
    // Kept under the field's id, so editors of different drafts do not overwrite one another's
    // layout.
    LaidOut &memo = ctx.get_temp_or_default<LaidOut>(id.with("laid-out"));
    if (draft.visual) {
      // Measured at font size 1, which makes it the placeholder's width per unit of font size.
      const float glyph =
          ctx.fonts()
              .layout(std::string(ae::kPlaceholder), FontId{1.0f, FontFamily::monospace()},
                      page_ink)
              ->rect.width();
      visual = laid_out(draft, font, width, glyph, ctx.fonts(), memo);
    }
    // The field edits this copy. `before` keeps what was shown at the start, and the comparison of
    // the two is how an edit by the field or its menu is noticed.
    std::string text = visual ? visual->text : draft.source;
    const std::string before = text;

    // Spelling is checked on the source, so the errors are places in the source and have to be
    // mapped before they can be drawn on visual text.
    std::vector<ui::spelling::SpellError> errors = ui::spelling::check(ctx, id, draft.source);
    if (visual) errors = visual->spelling_errors(draft.source, errors);

    ui::grapheme_edit::GraphemeBuffer buffer(text);
    const ae::VisualText *shown = visual.get();
    const auto out =
        ui::toolkit::TextEdit::multi_line(buffer)
            .id(id)
            .text_color(page_ink)
            .font(font)
            .desired_rows(12)
            .desired_width(width)
            .frame(false)
            .lock_focus(true)
            .margin(ui::toolkit::Margin::same(0.0f))
            .layouter([&, shown](std::string_view now, float wrap) -> ui::toolkit::LayoutJob {
              // In visual mode the field may ask for text that already holds this frame's typing,
              // for which no visual layout exists yet. It gets one plain format for now; the
              // repaint asked for after an edit brings the rebuilt layout.
              if (!shown) return source_job(memo, now, font, wrap, ctx.cumulative_pass_nr());
              if (now == shown->text) return field_job(memo, wrap);
              return ui::toolkit::LayoutJob::simple(std::string(now), font, page_ink, wrap);
            })
            .show(in);
    // Taken before the context menu, which is also given the text. `changed` is computed after it
    // and so covers both; this one only tells whether the spelling marks still fit.
    const bool typed = text != before;
    ui::spelling::decorate(in, out, typed ? std::vector<ui::spelling::SpellError>{}
                                          : std::move(errors));
    ui::grapheme_edit::normalize_cursor(ctx, id, text);
    if (ui::probe::recording(ctx)) ui::probe::record(ctx, "article-body", out.response);

    // The index is the current entry of the history. With three entries, index 1 offers both undo
    // and redo, and index 2 offers undo alone.
    const std::size_t index = draft.history.index;
    const auto menu =
        composer_menu::edit_menu(in, out.response, text, english,
                                 composer_menu::ExternalHistory{
                                     index > 0, index + 1 < draft.history.entries.size()});
    const bool changed = text != before;
    if (changed) {
      // Typing in the final view: the caret's place in the source comes from the edit, as
      // looking it up would build the visual text of the new source in this frame.
      std::optional<Selection> typed_caret;
      if (!visual) {
        draft.source = text;
      } else {
        // Writes the visual edit into the source and tells where it ended in both texts. That
        // source place serves as the caret only if the field's caret is a single point at the same
        // visual place; otherwise it is looked up below.
        const auto end = visual->apply_edit(draft.source, text);
        const auto field = ui::toolkit::TextEditState::load(ctx, id);
        if (end && field && field->cursor_range && field->cursor_range->is_empty() &&
            field->cursor_range->primary.index == end->visual)
          typed_caret = char_range(end->source, end->source);
        // Marks chosen with nothing selected wait here until characters are typed, and are then
        // put around just those characters.
        if (!draft.pending_marks.empty()) {
          // The characters typed this frame: between the common prefix and suffix.
          const ae::detail::CharIndex old_chars(before), new_chars(text);
          std::size_t prefix = 0;
          const std::size_t old_n = old_chars.count(), new_n = new_chars.count();
          // Compares whole characters through their byte ranges, so the counts can be used as
          // indices into the visual text's `source_ranges`.
          while (prefix < old_n && prefix < new_n &&
                 before.compare(old_chars.to_byte(prefix),
                                old_chars.to_byte(prefix + 1) - old_chars.to_byte(prefix), text,
                                new_chars.to_byte(prefix),
                                new_chars.to_byte(prefix + 1) - new_chars.to_byte(prefix)) == 0)
            ++prefix;
          std::size_t suffix = 0;
          // The suffix may not reach into the prefix, or repeated characters would be counted
          // twice. From "aa" to "aaa" the prefix is 2 and the suffix is held at 0, which leaves
          // exactly one typed character, at index 2.
          while (suffix < old_n - prefix && suffix < new_n - prefix &&
                 before.compare(old_chars.to_byte(old_n - suffix - 1),
                                old_chars.to_byte(old_n - suffix) -
                                    old_chars.to_byte(old_n - suffix - 1),
                                text, new_chars.to_byte(new_n - suffix - 1),
                                new_chars.to_byte(new_n - suffix) -
                                    new_chars.to_byte(new_n - suffix - 1)) == 0)
            ++suffix;
          // False for a plain deletion: "abc" to "ac" has prefix 1, suffix 1 and 2 characters in
          // all. The marks then keep waiting for the next typed text.
          if (new_n > prefix + suffix) {
            // The earlier visual text maps to the source before the edit, so the new source needs
            // its own mapping to find where the typed characters stand.
            const ae::VisualText rebuilt =
                ae::VisualText::named(draft.source, font, draft.members);
            const std::size_t first = prefix, last = new_n - suffix - 1;
            if (last < rebuilt.source_ranges.size()) {
              Selection s = char_range(rebuilt.source_ranges[first].start,
                                  rebuilt.source_ranges[last].end);
              // Each mark adds syntax that moves the text, so the selection it returns is the one
              // the next mark has to work on.
              for (const EditorAction mark : draft.pending_marks)
                s = ae::format_selection(draft.source, s, mark);
            }
            draft.pending_marks.clear();
            // The caret found earlier was for the source without the marks' syntax and no longer
            // fits, so the history gets a range looked up anew.
            typed_caret.reset();
          }
        }
      }
      draft.history.observe(draft.source, typed_caret ? *typed_caret : draft.editor_range(ctx, id));
      draft.typed = true;
      ctx.request_repaint();
    }
    if (menu) {
      const std::optional<EditorAction> action =
          *menu == composer_menu::edit_menu_undo   ? EditorAction::Undo
          : *menu == composer_menu::edit_menu_redo ? EditorAction::Redo
                                                   : ae::editor_action_from_number(*menu);
      if (action) draft.apply_action(ctx, id, true, *action, std::nullopt);
    }
    // After an edit the visual text in hand still maps the old source, and placing outlines or
    // media by it would mix indices of two texts. They are left out until the repaint.
    if (changed || !out.galley) return;

    const ui::toolkit::Galley &galley = *out.galley;
    const Vec2 origin = out.galley_pos;
    // Outlines may stand just outside the text; nothing is drawn where the field hides text.
    ui::toolkit::Painter table_ink =
        in.painter().with_clip_rect(out.text_clip_rect.expanded(4.0f).intersected(in.clip_rect()));
    // Places go through three units: byte offsets from the parser, characters of the source, and
    // characters of the shown text. Source mode skips the last step, as there the shown text is
    // the source.
    const ae::detail::CharIndex source_chars(draft.source);
    const auto shown_index = [&](std::size_t source_char) {
      return visual ? visual->visual_index(source_char) : source_char;
    };
    // The characters of the rows the field shows: a long draft's tables and dividers outside
    // them are not looked up in the galley at all.
    const Rect view = out.text_clip_rect.translated(Vec2{} - origin);
    // Rows run from top to bottom, so both ends are found by binary search. If rows start at
    // characters 0, 40, 80 and 120 and only the middle two are in view, the visible range becomes
    // 40 to 120.
    const auto first_row = std::ranges::partition_point(
        galley.rows, [&](const ui::toolkit::Row &row) { return row.rect.max.y < view.min.y; });
    const auto last_row = std::ranges::partition_point(
        galley.rows, [&](const ui::toolkit::Row &row) { return row.rect.min.y <= view.max.y; });
    const std::size_t seen_from = first_row == galley.rows.end() ? galley.char_count()
                                                                 : first_row->char_start;
    const std::size_t seen_to = last_row == galley.rows.end()
                                    ? galley.char_count()
                                    : static_cast<std::size_t>(last_row->char_start);
    const std::vector<ae::ByteSpan> &tables = draft_tables(memo, draft.source);
    for (std::size_t n = 0; n < tables.size(); ++n) {
      const ae::ByteSpan table = tables[n];
      // Line breaks at the end of the span are dropped, or the outline's lower edge would be taken
      // from the line after the table.
      std::size_t end_byte = table.end;
      while (end_byte > table.start && draft.source[end_byte - 1] == '\n')
        --end_byte;
      const std::size_t a = shown_index(source_chars.to_char(table.start));
      const std::size_t b = shown_index(source_chars.to_char(end_byte));
      if (b < seen_from || a > seen_to) continue;
      const Rect top = galley.point_from_cursor(a), bottom = galley.point_from_cursor(b);
      // The outline is as wide as the longest row it covers, and at least 20, so that a nearly
      // empty table still has a visible frame.
      float right = 20.0f;
      for (const ui::toolkit::Row &row : galley.rows)
        if (row.rect.max.y > top.min.y && row.rect.min.y < bottom.max.y)
          right = std::max(right, row.end_x());
      const Rect r = Rect{{0.0f, top.min.y}, {right, bottom.max.y}}.translated(origin);
      if (!r.intersects(out.text_clip_rect)) continue; // scrolled out of the field
      const Rect grown = r.expanded(3.0f);
      table_ink.rect_stroke(grown, ui::toolkit::CornerRadius{}, {1.0f, table_line},
                            ui::toolkit::StrokeKind::outside);
      if (visual) {
        const auto rows = ae::cell_ranges(draft.source, table.start, table.end);
        for (std::size_t k = 0; k < rows.size(); ++k) {
          if (rows[k].empty()) continue;
          // A row after the first gets a line at its top. The first row instead gives the column
          // lines, which run the table's full height, so cells of later rows do not affect them.
          if (k > 0) {
            const float y = galley
                                .point_from_cursor(
                                    shown_index(source_chars.to_char(rows[k][0].start)))
                                .min.y +
                            origin.y;
            table_ink.hline(grown.min.x, grown.max.x, y, {1.0f, table_line});
          } else {
            for (std::size_t c = 1; c < rows[0].size(); ++c) {
              // The line stands 7 to the left of the cell's text: a cell starting at 100 in the
              // galley gets its line at 93 plus the field's origin.
              const float x = galley
                                  .point_from_cursor(
                                      shown_index(source_chars.to_char(rows[0][c].start)))
                                  .min.x +
                              origin.x - 7.0f;
              table_ink.vline(x, grown.min.y, grown.max.y, {1.0f, table_line});
            }
          }
        }
      }
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> tips{{
          {"Row above", "Строка сверху"},
          {"Row below", "Строка снизу"},
          {"Column left", "Столбец слева"},
          {"Column right", "Столбец справа"},
      }};
      // `i` selects the tooltip and the centre and is also cast to `TableGrowth`, so the three
      // orders must stay the same. With a top edge at 100, the first button is centred at 90 and
      // spans 80 to 100, just touching the table.
      const Vec2 centres[4] = {{r.center().x, r.min.y - 10.0f},
                               {r.center().x, r.max.y + 10.0f},
                               {r.min.x - 12.0f, r.center().y},
                               {r.max.x + 12.0f, r.center().y}};
      for (int i = 0; i < 4; ++i) {
        const Rect button = Rect::from_center_size(centres[i], {20.0f, 20.0f});
        if (!in.clip_rect().intersects(button)) continue;
        const Id button_id = id.with("table-add").with(std::uint64_t(n)).with(std::uint64_t(i));
        const auto tip = english ? tips[std::size_t(i)].first : tips[std::size_t(i)].second;
        const auto response = buttons::paint_icon_button_response(
            in, button, in.interact(button, button_id, ui::toolkit::Sense::click_only()),
            AppIcon::add, tip, false);
        if (ui::probe::recording(ctx))
          ui::probe::record(ctx, "article-table-add-" + std::to_string(n) + "-" +
                                     std::to_string(i),
                            response);
        if (response.clicked) {
          // Growing the table changes the source, which makes the table spans, the character index
          // and the galley out of date. The function therefore stores the caret and returns at
          // once, and the repaint draws from the new source.
          const Selection after = ae::grow_table(draft.source, table.start, table.end,
                                                 static_cast<ae::TableGrowth>(i));
          draft.store_range(ctx, id, after);
          draft.history.observe(draft.source, after);
          ctx.request_focus(id);
          ctx.request_repaint();
          return;
        }
      }
    }

    if (!visual) return;
    const Rect text_clip = out.text_clip_rect.intersected(in.clip_rect());
    const std::vector<std::size_t> hidden = draft.document && !visual->media.empty()
                                                ? draft.document->spoiler_attachment_indices()
                                                : std::vector<std::size_t>{};
    for (const ae::MediaPlaceholder &m : visual->media) {
      // The number comes from the text and may point past the attached files, so it is checked
      // before it is used as an index.
      if (m.attachment >= draft.media.size()) continue;
      // A box taller than its row's start may still show from a row above the view.
      if (m.visual_index > seen_to) continue;
      const std::string &path = draft.media[m.attachment];
      // A file is a spoiler if the document says so or if the draft lists its path; either is
      // enough.
      const bool spoiler =
          std::ranges::find(hidden, m.attachment) != hidden.end() ||
          draft.spoiler_media.contains(path);
      const Rect caret = galley.point_from_cursor(m.visual_index).translated(origin);
      const auto box = visual->media_boxes.find(m.visual_index);
      // Used when the layout recorded no box for this placeholder.
      const float box_w = box == visual->media_boxes.end() ? 200.0f : box->second.first;
      const float box_h = box == visual->media_boxes.end() ? 290.0f : box->second.second;
      // Media starting partway along a line gets only the room to its right: with a width of 600,
      // a start at 450 and a box of 200, it is 150 wide. The floor of 1 keeps the area from
      // becoming empty or negative.
      const float w = std::max(std::min(box_w, width - (caret.min.x - origin.x)), 1.0f);
      const Rect area = Rect::from_min_size(caret.min, {w, box_h});
      // Inside the field's own view of its text: the field scrolls its text under its frame.
      const Rect shown_part = area.intersected(text_clip);
      if (shown_part.width() <= 0.0f || shown_part.height() <= 0.0f) continue;
      Ui child = in.child_ui(area, ui::toolkit::Layout{},
                             in.id().with("editor-media").with(std::uint64_t(m.attachment)));
      // Only the clip is cut to the visible part; the area keeps its full size, so media scrolled
      // halfway out is cut off and not squeezed.
      child.set_clip_rect(shown_part);
      preview_of(draft, path, jobs)
          .show(child, path, english, spoiler_id(id, path),
                spoiler ? own_spoiler_state(ctx, id, path) : SpoilerState::none, box_h);
    }
    ui::toolkit::Painter lines = in.painter().with_clip_rect(text_clip);
    for (const std::size_t d : visual->dividers) {
      if (d < seen_from || d > seen_to) continue;
      const Rect caret = galley.point_from_cursor(d).translated(origin);
      lines.hline(origin.x, origin.x + width, caret.center().y, {1.0f, divider_line});
    }
  });
}

// Draws the parsed document, not the source, so it shows nothing until the draft has one. The
// document view lays out the text and reserves places for media, which are then drawn over it with
// the same previews the editor uses.
void show_draft_preview(Ui &ui, Draft &draft,
                        std::span<const client_core::models::ChatMember> members,
                        std::int64_t chat_id, bool english, const MediaJobs &jobs) {
  Context &ctx = ui.ctx();
  small_text(ui, english ? "Document" : "Документ");
  ui::toolkit::Frame frame;
  frame.fill = ui::toolkit::kWhite;
  frame.stroke = {1.0f, page_border};
  frame.corner_radius = ui::toolkit::CornerRadius::same(18.0f);
  frame.inner_margin = ui::toolkit::Margin::same(8.0f);
  frame.show(ui, [&](Ui &in) {
    const float width = std::max(in.available_size().x, 1.0f);
    if (!draft.document) {
      // Takes the width without any height, so the frame keeps its full width while there is no
      // document.
      in.allocate_space({width, 0.0f});
      return;
    }
    std::vector<document_view::MediaSize> sizes;
    for (const auto &[index, size] : draft.media_sizes())
      sizes.push_back({index, Vec2{size.first, size.second}});
    const std::vector<std::size_t> hidden = draft.document->spoiler_attachment_indices();
    // Must be the same id the editor is shown under for this chat, or a spoiler opened in one view
    // would stay closed in the other.
    const Id editor = Id::from_text("article-body").with(static_cast<std::uint64_t>(chat_id));
    const Id salt = Id::from_text("article-preview").with(static_cast<std::uint64_t>(chat_id));
    const document_view::DocumentView view = document_view::DocumentView::with_media(
        ctx, *draft.document, page_ink, draft.reveal_spoilers, members, width, salt, sizes);
    const auto area = in.allocate_space({width, std::max(view.height, 24.0f)});
    (void)view.show(in, true, english, area.min);
    for (const document_view::Medium &m : view.media) {
      if (m.index >= draft.media.size()) continue;
      const std::string &path = draft.media[m.index];
      const bool spoiler = std::ranges::find(hidden, m.index) != hidden.end() ||
                           draft.spoiler_media.contains(path);
      SpoilerState state = SpoilerState::none;
      // Revealing them together needs both flags; otherwise a spoiler follows its own state,
      // shared with the editor.
      if (spoiler)
        state = draft.preview && draft.reveal_spoilers ? SpoilerState::open
                                                       : own_spoiler_state(ctx, editor, path);
      Rect rect = m.rect.translated(area.min);
      const document_view::MediaReveal reveal = document_view::DocumentView::media_reveal(view, m.index);
      // The clip is relative to the document, like the medium's rectangle, so both are moved by
      // the area's corner before they are intersected.
      if (reveal.clip) rect = rect.intersected(reveal.clip->translated(area.min));
      if (rect.width() <= 0.0f || rect.height() <= 0.0f || !in.clip_rect().intersects(rect))
        continue;
      Ui child = in.child_ui(rect, ui::toolkit::Layout{},
                             in.id().with("preview-media").with(std::uint64_t(m.index)));
      child.set_clip_rect(rect.intersected(in.clip_rect()));
      // Set before the preview is shown, as it has to affect what the child paints from then on.
      if (reveal.factor < 1.0f) child.painter().multiply_opacity(reveal.factor);
      preview_of(draft, path, jobs)
          .show(child, path, english, spoiler_id(editor, path), state, rect.height());
    }
  });
}

} // namespace article_ui
