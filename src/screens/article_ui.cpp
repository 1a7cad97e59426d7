/*
 * Edits article drafts and hands them over for publication. A draft's title and source are parsed
 * into a document, which is checked against them before publishing; apply_action and attach edit
 * the source and report it to the history before and after a change. Selections count characters
 * of the source, so they are turned into byte offsets before the string is cut or searched. The
 * overloads that take a context wrap the plain ones: editor_range reads the selection from the
 * toolkit's state, the edit runs, and store_range writes the new selection back.
 */
#include "screens/article_ui.hpp"

#include <algorithm>
#include <filesystem>

#include "client_core/text.hpp"
#include "common/utf8.hpp"
#include "screens/article_text.hpp"
#include "screens/attachment_files.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace article_ui {

namespace fmt = client_core::formatting;
namespace graphemes = client_core::text::graphemes;

namespace {

// Used both for parsing and for the check in publishable, so the two must see the same text. Title
// " Hi " with source "x" gives the line "# Hi", an empty line and "x"; a blank title adds nothing.
std::string document_text(const Draft &d) {
  const std::string_view heading = common::utf8::trim(d.title);
  return heading.empty() ? d.source : "# " + std::string(heading) + "\n\n" + d.source;
}

} // namespace

void Draft::update_document() {
  std::string text = document_text(*this);
  if (!document || document->source != text || document->mode != mode) {
    // Nothing shows the document while the editor types with the preview hidden: it is parsed
    // in the next frame, which the edit asks for, so a key press is not held up by it.
    if (typed && !preview && !live_preview) return;
    auto parsed = fmt::Document::parse(text, mode);
    document = parsed ? std::optional<fmt::Document>(std::move(*parsed)) : std::nullopt;
  }
  if (document) {
    // Outside the parse check, so a new font needs no new parse. With the size cleared,
    // document_font falls back to its base size.
    document->font = font;
    document->font_size.reset();
  }
}

std::vector<client_core::service::LocalFile> Draft::publication_files() const {
  const std::vector<std::size_t> hidden =
      document ? document->spoiler_attachment_indices() : std::vector<std::size_t>{};
  std::vector<client_core::service::LocalFile> files;
  files.reserve(media.size());
  // A file is marked by the draft's own set or by the document, whose indices are compared with
  // positions in media counted from 0.
  for (std::size_t i = 0; i < media.size(); ++i)
    files.push_back({media[i], spoiler_media.contains(media[i]) ||
                                   std::ranges::find(hidden, i) != hidden.end()});
  return files;
}

// One entry per file, in the order of media. A loaded preview gives its texture's size, at least 1
// by 1; without one, a fixed size is chosen by kind.
std::vector<std::pair<std::size_t, std::pair<float, float>>> Draft::media_sizes() const {
  namespace af = screens::attachment_files;
  std::vector<std::pair<std::size_t, std::pair<float, float>>> sizes;
  sizes.reserve(media.size());
  for (std::size_t i = 0; i < media.size(); ++i) {
    const auto found = previews.find(media[i]);
    if (found != previews.end() && found->second.texture) {
      sizes.push_back({i,
                       {static_cast<float>(std::max(found->second.texture_width, 1)),
                        static_cast<float>(std::max(found->second.texture_height, 1))}});
      continue;
    }
    const auto kind = af::attachment_kind_from_path(media[i]);
    const bool shown = kind == af::AttachmentKind::image || kind == af::AttachmentKind::video;
    sizes.push_back({i, shown ? std::pair{320.0f, 180.0f} : std::pair{240.0f, 72.0f}});
  }
  return sizes;
}

// A post needs no title. The comparison with document_text catches a document left stale by
// update_document, which puts off parsing while typing.
bool Draft::publishable() const {
  return (mode == fmt::Mode::post || !common::utf8::is_blank(title)) &&
         !common::utf8::is_blank(source) && document.has_value() &&
         document->source == document_text(*this) && document->mode == mode &&
         media.size() <= max_media_files;
}

// ---- selections between the editor and the source ------------------------------------------

namespace {

const ui::toolkit::FontId visual_font{14.0f, ui::toolkit::FontFamily::proportional()};

// Each end is cut on its own, so the direction is kept; both ends past the text make a caret at
// its end.
Selection clamp_to(Selection s, std::size_t chars) {
  s.primary.index = std::min(s.primary.index, chars);
  s.secondary.index = std::min(s.secondary.index, chars);
  return s;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '\r', ' ');
  std::ranges::replace(out, '\n', ' ');
  return out;
}

// Whether two paths name the same components: repeated separators and "." inside a path count
// for nothing, as a path's components are read.
bool same_components(const std::string &a, const std::string &b) {
  const auto parts = [](const std::string &text) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto &part : std::filesystem::path(text)) {
      const std::string piece = part.string();
      // "a//b/./c" matches "a/b/c" and "dir/" matches "dir", but a leading "." is kept, so "./a"
      // differs from "a". Only the text is compared; the file system is not asked.
      if ((piece == "." && !first) || piece.empty()) continue;
      out.push_back(piece);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

} // namespace

ui::toolkit::FontId Draft::editor_font() const {
  return document ? article_ui::document_font(*document, visual_font) : visual_font;
}

Selection Draft::clamped(const Selection &selection) const {
  return clamp_to(selection, graphemes::char_count(source));
}

// The editor's selection in characters of the source. Without a stored cursor, or with no shown
// characters in the visual editor, it is a caret at the end of the source.
Selection Draft::editor_range(ui::toolkit::Context &ctx, ui::toolkit::Id editor) const {
  const std::size_t chars = graphemes::char_count(source);
  const auto state = ui::toolkit::TextEditState::load(ctx, editor);
  if (!state || !state->cursor_range) return char_range(chars, chars);
  const Selection s = *state->cursor_range;
  if (!visual) return clamp_to(s, chars);
  const article_editor::VisualText &v =
      article_editor::VisualText::named_here(source, editor_font(), members);
  const auto &ranges = v.source_ranges;
  if (ranges.empty()) return char_range(chars, chars);
  const std::size_t count = ranges.size();
  const auto [first, last] = std::minmax(s.primary.index, s.secondary.index);
  std::size_t from = 0, to = 0;
  if (first == last) {
    // A caret belongs after the character to its left. If shown characters 0, 1 and 2 come from
    // source 0-1, 1-2 and 4-5, a caret at 3 maps to 5, and a selection from 2 to 3 maps to 4-5.
    // Index 0 has no left neighbour and takes the first start.
    from = to = first == 0 ? ranges[0].start : first > count ? chars : ranges[first - 1].end;
  } else {
    from = first < count ? ranges[first].start : chars;
    to = last > count ? chars : ranges[last - 1].end;
  }
  from = std::min(from, chars);
  to = std::min(to, chars);
  return s.primary.index >= s.secondary.index ? char_range(from, to) : char_range(to, from);
}

// The reverse of editor_range: cuts the selection to the source and, in the visual editor, maps
// each end to a shown position. The stored state is loaded first so that its other fields survive.
void Draft::store_range(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                        const Selection &selection) const {
  const Selection s = clamp_to(selection, graphemes::char_count(source));
  Selection shown = char_range(s.secondary.index, s.primary.index);
  if (visual) {
    const article_editor::VisualText &v =
        article_editor::VisualText::named_here(source, editor_font(), members);
    shown = char_range(v.visual_index(s.secondary.index), v.visual_index(s.primary.index));
  }
  ui::toolkit::TextEditState state =
      ui::toolkit::TextEditState::load(ctx, editor).value_or(ui::toolkit::TextEditState{});
  state.cursor_range = shown;
  state.h_pos.reset();
  state.store(ctx, editor);
}

// ---- actions ---------------------------------------------------------------------------------

std::optional<Selection> Draft::apply_action(Selection selection, bool has_action,
                                             EditorAction action,
                                             std::optional<std::string_view> insert) {
  selection = clamp_to(selection, graphemes::char_count(source));
  // Neither an action nor a text: nothing to do but keep the selection.
  if (!has_action && !insert) return selection;
  if (!insert && visual && has_action) {
    // The link is not written here: its range is kept in link_range, and the empty result tells
    // the caller to leave the editor's selection alone.
    if (action == EditorAction::Link) {
      link_range = selection;
      return std::nullopt;
    }
    // With nothing selected, a mark is only toggled in the pending list, so choosing it twice
    // cancels it.
    if (selection.is_empty() && article_editor::is_pending_mark_action(action)) {
      if (const auto found = std::ranges::find(pending_marks, action); found != pending_marks.end())
        pending_marks.erase(found);
      else
        pending_marks.push_back(action);
      return std::nullopt;
    }
  }
  history.observe(source, selection);
  if (has_action && (action == EditorAction::Undo || action == EditorAction::Redo)) {
    // A reference, so stepping it moves the history itself. With three entries and index 2, undo
    // goes to 1 and redo back to 2; at either end nothing moves and the selection is returned as
    // it was.
    std::size_t &at = history.index;
    bool moved = false;
    if (action == EditorAction::Undo && at > 0) {
      --at;
      moved = true;
    } else if (action == EditorAction::Redo && at + 1 < history.entries.size()) {
      ++at;
      moved = true;
    }
    if (moved) {
      const article_editor::HistoryEntry &entry = history.entries[at];
      source = entry.source;
      // Cut after the source is replaced, since the restored text may be shorter.
      selection = clamp_to(entry.selection.value_or(selection), graphemes::char_count(source));
    }
    return selection;
  }
  if (!insert) {
    selection = article_editor::format_selection(source, selection, action);
    const std::string *form = action == EditorAction::CodeBlock   ? &code_language
                              : action == EditorAction::PullQuote ? &pullquote_author
                              : action == EditorAction::Collapse  ? &collapse_title
                                                                  : nullptr;
    if (form != nullptr && !common::utf8::is_blank(*form)) {
      const std::string_view marker = action == EditorAction::CodeBlock   ? "```"
                                      : action == EditorAction::PullQuote ? ":::pullquote"
                                                                          : ":::collapse";
      const auto [from, to] = selection.sorted();
      const std::size_t found = source.find(marker, graphemes::byte_index(source, from.index));
      if (found != std::string::npos) {
        std::size_t line_end = source.find('\n', found);
        if (line_end == std::string::npos) line_end = source.size();
        // The field goes at the end of the marker's line: "cpp" directly follows the code fence,
        // "More" gives ":::collapse More". Its line breaks are flattened because they would end
        // that line early, and the selection's end grows by the characters added, 3 and 5 here.
        std::string added = one_line(*form);
        if (action != EditorAction::CodeBlock) added.insert(added.begin(), ' ');
        source.insert(line_end, added);
        selection = char_range(from.index, to.index + graphemes::char_count(added));
      }
    }
  } else {
    const auto [from, to] = selection.sorted();
    const std::size_t caret = graphemes::replace(source, from.index, to.index, *insert);
    selection = char_range(caret, caret);
  }
  history.observe(source, selection);
  return selection;
}

void Draft::apply_action(ui::toolkit::Context &ctx, ui::toolkit::Id editor, bool has_action,
                         EditorAction action, std::optional<std::string_view> insert) {
  const auto stored = apply_action(editor_range(ctx, editor), has_action, action, insert);
  if (!stored) return;
  store_range(ctx, editor, *stored);
  ctx.request_focus(editor);
}

// Only builds the text and leaves the source alone. A blank body field falls back to the selected
// source, so a title by itself wraps the selection: "More" over "x" gives the lines ":::collapse
// More", "x" and ":::", with empty lines around them.
std::string Draft::block_form_insertion(const Selection &selection, EditorAction kind) const {
  const bool collapse = kind == EditorAction::Collapse;
  const std::string_view marker = collapse ? ":::collapse" : ":::pullquote";
  const std::string &title_field = collapse ? collapse_title : pullquote_author;
  const std::string &body_field = collapse ? collapse_text : pullquote_text;
  std::string body;
  if (!common::utf8::is_blank(body_field)) {
    body = body_field;
  } else {
    const Selection s = clamp_to(selection, graphemes::char_count(source));
    const auto [from, to] = s.sorted();
    const std::size_t a = graphemes::byte_index(source, from.index);
    body = source.substr(a, graphemes::byte_index(source, to.index) - a);
  }
  // The trimmed view points into the temporary from one_line, so it is copied within the same
  // statement.
  const std::string heading(common::utf8::trim(one_line(title_field)));
  return "\n\n" + std::string(marker) + " " + heading + "\n" + body + "\n:::\n\n";
}

std::string Draft::block_form_insertion(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                                        EditorAction kind) const {
  return block_form_insertion(editor_range(ctx, editor), kind);
}

// Adds the files to media and writes references to them at the end of the line that holds the
// selection's far end; selected text is not replaced.
Selection Draft::attach(const Selection &selection, const std::vector<std::string> &paths) {
  const std::size_t chars = graphemes::char_count(source);
  const Selection s = clamp_to(selection, chars);
  history.observe(source, s);
  const std::size_t caret = std::max(s.primary.index, s.secondary.index);
  const std::size_t caret_byte = graphemes::byte_index(source, caret);
  // Searching from the byte before the caret keeps a feed right at the caret from counting as this
  // line's start. In "ab", feed, "cd" with the caret at 4, the feed at 2 gives a start of 3.
  // Offset 0 is handled apart because 0 - 1 would wrap.
  const std::size_t line_start =
      caret_byte == 0 ? 0 : source.rfind('\n', caret_byte - 1) + 1; // npos + 1 is 0
  std::size_t line_end = source.find('\n', caret_byte);
  if (line_end == std::string::npos) line_end = source.size();
  const bool line_has_references = std::string_view(source)
                                       .substr(line_start, line_end - line_start)
                                       .find("](attachment-index:") != std::string_view::npos;

  std::string references;
  for (const std::string &path : paths) {
    // References count from 1. A file already held gives its old number again, even when media is
    // full; only new files are passed over then.
    std::size_t number = 0;
    const auto same = std::ranges::find_if(
        media, [&](const std::string &held) { return same_components(held, path); });
    if (same != media.end()) {
      number = static_cast<std::size_t>(same - media.begin()) + 1;
    } else if (media.size() >= max_media_files) {
      continue;
    } else {
      media.push_back(path);
      number = media.size();
    }
    std::string label;
    common::utf8::append_valid(label, std::filesystem::path(path).filename().string());
    // Characters that would end or escape the label, or open code, become spaces.
    for (char &c : label)
      if (c == '\n' || c == '\r' || c == '[' || c == ']' || c == '\\' || c == '`') c = ' ';
    if (!references.empty()) references.push_back(' ');
    references += "![" + label + "](attachment-index:" + std::to_string(number) + ")";
  }
  Selection after = s;
  if (!references.empty()) {
    const std::string inserted =
        line_has_references ? " " + references : "\n\n" + references + "\n\n";
    source.insert(line_end, inserted);
    // The text before line_end is unchanged by the insertion, so it can still be measured; the
    // caret goes right behind the inserted text.
    const std::size_t end = graphemes::char_count(std::string_view(source).substr(0, line_end)) +
                            graphemes::char_count(inserted);
    after = char_range(end, end);
  }
  history.observe(source, after);
  return after;
}

void Draft::attach(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                   const std::vector<std::string> &paths) {
  const Selection after = attach(editor_range(ctx, editor), paths);
  store_range(ctx, editor, after);
  ctx.request_focus(editor);
}

// On failure playing is left as it was and the reason goes into error.
void pause(DraftMedia &item) {
  if (!item.player) return;
  if (auto paused = item.player->pause())
    item.playing = false;
  else
    item.error = "Could not pause playback: " + paused.error();
}

bool ArticleUi::publication_pending(std::int64_t chat_id) const {
  return std::ranges::any_of(publications,
                             [&](const Publication &p) { return p.chat_id == chat_id; });
}

// Refuses while a publication for this chat is still listed. try_emplace leaves an existing draft
// untouched, so reopening continues it.
bool ArticleUi::open_draft(std::int64_t chat_id) {
  if (publication_pending(chat_id)) return false;
  drafts.try_emplace(chat_id);
  open_chat = chat_id;
  return true;
}

// Moves the open draft with its receiver into publications, which makes open_draft refuse that
// chat. Without an open chat or a draft for it, the result is false and no draft is touched.
bool ArticleUi::publish_open_draft(common::channel::Receiver<PublishResult> receiver) {
  if (!open_chat) return false;
  const auto found = drafts.find(*open_chat);
  if (found == drafts.end()) return false;
  // Nothing of a draft on its way plays on behind the closed editor.
  for (auto &[path, preview] : found->second.previews)
    pause(preview);
  publications.push_back({std::move(found->second), *open_chat, std::move(receiver)});
  drafts.erase(found);
  open_chat.reset();
  return true;
}

} // namespace article_ui
