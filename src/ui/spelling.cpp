/*
 * Spell-checks the text of editors on a background thread and shows the results in the text and in
 * a context menu. check is called again and again with an editor's text: it waits for the text to
 * settle, queues one request, polls for the reply and filters out personal words. decorate
 * underlines the errors it is given and stores them with the text and layout under the editor's
 * id; menu finds the word under the pointer or cursor in that record. Settings are shared by the
 * context's editors and saved as JSON.
 */
#include "ui/spelling.hpp"

#include "common/atomic_file.hpp"
#include "common/json_writer.hpp"
#include "common/services.hpp"
#include "common/strict_json.hpp"
#include "common/text_case.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/window_pass.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern "C" {
// Each pair marks the first byte of a linked-in text and the position after its last. The length
// comes from their distance, so no terminating zero is needed.
extern const char velmora_embed_hunspell_ru_copyright_begin[],
    velmora_embed_hunspell_ru_copyright_end[];
extern const char velmora_embed_hunspell_en_copyright_begin[],
    velmora_embed_hunspell_en_copyright_end[];
}

namespace ui::spelling {

using namespace toolkit;
using common::channel::Channel;
using common::channel::Receiver;
using common::channel::Sender;

namespace {

// ================================================================================================
// Worker

class BuiltInChecker final : public Checker {
public:
  explicit BuiltInChecker(client_core::spelling::SpellChecker checker)
      : checker_(std::move(checker)) {}
  std::vector<SpellError> check(std::string_view text) override { return checker_.check(text); }

private:
  client_core::spelling::SpellChecker checker_;
};

// The factory runs here, on the worker thread, so creating the checker does not hold up the
// interface. An empty factory, a failed one or a null checker does not end the loop: requests are
// then answered with the error message, so editors learn of it instead of waiting.
void run_worker(Receiver<Request> queue, const CheckerFactory &factory) {
  std::expected<std::unique_ptr<Checker>, std::string> checker =
      std::unexpected(std::string("no spell checker"));
  if (factory) checker = factory();
  if (checker && !*checker) checker = std::unexpected(std::string("no spell checker"));
  while (std::optional<Request> request = queue.recv()) {
    // The text travels back with the reply, which lets check tell whether the answer still belongs
    // to what the editor holds.
    Reply reply{std::move(request->text), {}};
    if (checker)
      reply.outcome = (*checker)->check(reply.text);
    else
      reply.outcome = std::unexpected(checker.error());
    (void)request->reply.send(std::move(reply)); // a receiver that has gone drops it
    // Asked for after the send, so the pass it triggers finds the reply already in the channel.
    request->repaint.request();
  }
}

// The process-wide worker's factory, read once when the worker starts. Never destroyed: the
// worker may start while the process is ending.
struct FactorySlot {
  // Guards the factory, which may be replaced on one thread while another starts the worker.
  std::mutex lock;
  CheckerFactory factory = default_checker_factory();
};

FactorySlot &factory_slot() {
  static auto *slot = new FactorySlot;
  return *slot;
}

// ================================================================================================
// Settings file

constexpr std::string_view kFileName = "spelling.json";
// Sits in the same folder as the final file, so the rename stays within one directory.
constexpr std::string_view kTemporaryName = "spelling.json.tmp";
// A personal dictionary is far smaller; anything larger is not ours.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// These keys contain no editor id: a context has one settings object, one clock and one queue for
// all its editors.
const Id kSettingsId = Id::from_text("ui-spelling-settings");
const Id kClockId = Id::from_text("ui-spelling-clock");
const Id kQueueId = Id::from_text("ui-spelling-queue");

std::string system_error_text(std::string_view action, const std::filesystem::path &path,
                              int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error);
}

// The program goes on with default settings, and the menu shows the message.
Settings defaults_with_error(std::string message) {
  Settings settings;
  settings.error = std::move(message);
  return settings;
}

// A missing key keeps its default, but a wrong type rejects the whole file. {"enabled": false}
// gives a disabled checker with no words, while a string under "words" gives an error and no
// settings.
std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto parsed = common::strict_json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto reader = common::strict_json::ObjectReader::of(*parsed);
  if (!reader) return std::unexpected(std::move(reader.error()));
  Settings settings;
  if (const nlohmann::json *enabled = reader->raw("enabled")) {
    auto value = common::strict_json::as<bool>(*enabled, "enabled");
    if (!value) return std::unexpected(std::move(value.error()));
    settings.enabled = *value;
  }
  if (const nlohmann::json *words = reader->raw("words")) {
    if (!words->is_array())
      return std::unexpected(
          "invalid type: " + std::string(common::strict_json::kind_name(*words)) +
          ", expected a sequence for `words`");
    for (const nlohmann::json &word : *words) {
      auto value = common::strict_json::as<std::string>(word, "words");
      if (!value) return std::unexpected(std::move(value.error()));
      settings.words.insert(std::move(*value));
    }
  }
  return settings;
}

Settings load_settings() {
  const std::filesystem::path path = services::app_data_directory() / kFileName;
  const auto bytes = common::atomic_file::read(path, kMaxFileBytes);
  // No file yet is the normal first run and not an error. Other failures, such as missing
  // permission, give defaults with a message.
  if (!bytes && bytes.error() == ENOENT) return Settings{};
  if (!bytes) return defaults_with_error(system_error_text("cannot read", path, bytes.error()));
  return settings_from_file_text(*bytes);
}

// ================================================================================================
// Editors

Id session_id(Id editor) { return editor.with("spelling-session"); }
// An editor has two records: the session holds the progress of checking, this one what decorate
// last drew.
Id editor_id(Id editor) { return editor.with("spelling-editor"); }

// Uses the clock given to set_clock; without one, or with an empty function stored, the steady
// clock serves.
std::chrono::steady_clock::time_point now(Context &ctx) {
  if (const MonotonicClock *clock = ctx.get_temp<MonotonicClock>(kClockId); clock && *clock)
    return (*clock)();
  return std::chrono::steady_clock::now();
}

// A queue set for this context takes precedence, and then the process-wide worker is not started
// from here.
const Sender<Request> &queue(Context &ctx) {
  if (const Sender<Request> *own = ctx.get_temp<Sender<Request>>(kQueueId)) return *own;
  return worker();
}

// In UTF-8 a continuation byte has the form 10xxxxxx. In "é", stored as C3 A9, offset 1 fails
// because A9 & C0 is 80. The offset must not exceed the text's size.
bool on_char_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Guards against errors found in another text. The bounds are tested first because the later tests
// index into the text. With "teh" at 4..7 and a text now 5 bytes long, 7 > 5 rejects it; at equal
// length the word itself must still match.
bool still_fits(std::string_view text, const SpellError &e) {
  const std::size_t start = e.range.start;
  const std::size_t end = e.range.end;
  return start <= end && end <= text.size() && on_char_boundary(text, start) &&
         on_char_boundary(text, end) && text.substr(start, end - start) == e.word;
}

constexpr Color32 kUnderline = Color32::from_rgb(0xDC, 0x41, 0x41);

// Places a point at each whole step of x, two high and two low in turn. A width of 7.2 gives n = 8
// and so 9 points, the last up to a point beyond the box. The minimum of 1 leaves a short line
// under a glyph without width.
void zigzag(Painter &painter, Rect box) {
  const auto n = static_cast<int>(std::ceil(std::max(box.width(), 1.0f)));
  PathShape path;
  path.points.reserve(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const float y = k % 4 < 2 ? box.max.y - 1.0f : box.max.y + 0.5f;
    path.points.push_back({box.min.x + static_cast<float>(k), y});
  }
  path.stroke = Stroke{1.0f, kUnderline};
  painter.add(std::move(path));
}

// ================================================================================================
// Menu

constexpr float kSeparatorHeight = 12.0f;
constexpr float kSeparatorIndent = 64.0f;
constexpr Color32 kSeparator = Color32::from_rgba_premultiplied(110, 122, 134, 42);
constexpr Color32 kLicenceText = Color32::from_rgb(0x10, 0x16, 0x1F);
constexpr float kSuggestionsHeight = 84.0f;
constexpr float kSubMenuWidth = 300.0f;
constexpr float kSubMenuMargin = 4.0f; // the system popup frame's, on each side

// The tables below fill this by position, so a new field needs its string at the same place in
// both languages.
struct Texts {
  std::string_view no_suggestions, add, spelling, check_text, licences;
};
constexpr Texts kRussian{"Нет вариантов", "Добавить в словарь", "Орфография", "Проверять текст",
                         "Лицензии словарей"};
constexpr Texts kEnglish{"No suggestions", "Add to dictionary", "Spelling", "Check text",
                         "Dictionary licenses"};

const Texts &texts(Language language) {
  return language == Language::russian ? kRussian : kEnglish;
}

Color32 error_text_color(const Ui &ui) {
  return ui.visuals().dark_mode ? Color32::from_rgb(255, 143, 143) : Color32::from_rgb(255, 0, 0);
}

void separator(Ui &ui) {
  const Rect strip = ui.allocate_space({ui.available_size().x, kSeparatorHeight});
  const float y = strip.center().y;
  ui.painter().hline(strip.min.x + kSeparatorIndent, strip.max.x, y, Stroke{1.0f, kSeparator});
}

// Lays the text out before reserving space, since its height depends on where it wraps. A region
// without a finite width gives one that does not wrap.
Response plain_label(Ui &ui, std::string_view text, const FontId &font, Color32 color) {
  const float width = ui.available_size().x;
  auto galley =
      ui.ctx().fonts().layout_text(text, font, color, std::isfinite(width) ? width : INFINITY);
  const Rect rect = ui.allocate_space(galley->size());
  Response response = ui.interact(rect, ui.next_auto_id(), Sense::hover());
  ui.painter().galley(rect.min, std::move(galley), color);
  return response;
}

// Content exactly `width` points wide, however wide the region around it is.
void fixed_width(Ui &ui, float width, FunctionRef<void(Ui &)> add_contents) {
  Ui inner = ui.child_ui(Rect::from_min_size(ui.cursor().min, {width, INFINITY}), ui.layout());
  add_contents(inner);
  // When nothing was drawn the used rectangle is not a real one, so an empty strip at the cursor
  // stands in for it.
  const Rect used = inner.min_rect().is_nothing() ? Rect::from_min_size(ui.cursor().min, {width, 0})
                                                  : inner.min_rect();
  // Advances by exactly `width`, so narrower or wider content does not change the size the
  // surrounding popup sees.
  ui.advance_cursor_after_rect(Rect{used.min, {used.min.x + width, used.max.y}});
}

void close_current_menu(Context &ctx) {
  if (const auto popup = ctx.current_popup()) ctx.close_popup(*popup);
}

// A selectable text that cannot be changed.
class ReadOnlyBuffer final : public TextBuffer {
public:
  // Holds a view, not a copy: the text must outlive the buffer. licence_text qualifies because its
  // string is not destroyed.
  explicit ReadOnlyBuffer(std::string_view text) : text_(text) {}
  bool is_mutable() const override { return false; }
  std::string_view as_str() const override { return text_; }
  std::size_t insert_text(std::string_view, std::size_t) override { return 0; }
  void delete_char_range(std::size_t, std::size_t) override {}

private:
  std::string_view text_;
};

// A menu row that opens a sub-menu beside itself, on a click or while the pointer rests on it.
// `probe_id` names the opening row for tests, whatever the interface language.
std::optional<InnerResponse<void>> sub_menu(Ui &ui, std::string_view probe_id, Id id,
                                            icons::AppIcon icon, std::string_view label,
                                            float width, FunctionRef<void(Ui &)> add_contents) {
  Context &ctx = ui.ctx();
  const Response button = menu_rows::menu_action_ex(ui, icon, label, false, false, true);
  if (probe::recording(ctx)) probe::record(ctx, probe_id, button);
  // The row may stay hovered for many passes, so the popup is opened only while it is still
  // closed.
  if ((button.clicked || button.hovered) && !ctx.is_popup_open(id)) ctx.open_popup(id, false);
  // Right of the menu, or left of it where the screen ends first.
  const float outer = width + 2 * kSubMenuMargin;
  // On a screen from 0 to 1000, with a row from 500 to 760 and a width of 300, outer is 308. The
  // right side would end at 764 + 308 = 1072, so the menu goes to 500 - 4 - 308 = 188. If neither
  // side has room it stays on the right.
  Vec2 at{button.rect.max.x + kSubMenuMargin, button.rect.min.y};
  if (at.x + outer > ctx.screen_rect().max.x &&
      button.rect.min.x - kSubMenuMargin - outer >= ctx.screen_rect().min.x)
    at.x = button.rect.min.x - kSubMenuMargin - outer;
  Popup popup(id);
  popup.open_memory().at(at).close_behavior(PopupCloseBehavior::close_on_click_outside);
  return system_windows::show_system(
      popup, ctx, [&](Ui &content) { fixed_width(content, width, add_contents); });
}

void licences_sub_menu(Ui &ui, Id editor, Language language) {
  Context &ctx = ui.ctx();
  const Rect screen = ctx.screen_rect();
  // Follows the screen within limits: 1000 points give 400, 300 give 260 and 220 give 200.
  const float width = std::clamp(screen.width() - 40.0f, 200.0f, 400.0f);
  const float height = std::clamp(screen.height() - 100.0f, 120.0f, 320.0f);
  sub_menu(ui, "spelling-licenses-menu", editor.with("spelling-licenses-menu"),
           icons::AppIcon::info, texts(language).licences, width, [&](Ui &content) {
             Frame frame = Frame::none();
             frame.inner_margin = Margin::same(12);
             frame.show(content, [&](Ui &inner) {
               plain_label(inner, texts(language).licences,
                           FontId{15.5f, FontFamily::proportional()}, kLicenceText);
               inner.add_space(10);
               ScrollArea::vertical()
                   .id_salt("spelling-licenses-" + std::to_string(editor.value()))
                   .max_height(height)
                   .show(inner, [&](Ui &area) {
                     ReadOnlyBuffer buffer(licence_text());
                     // The whole text: the edit itself is only as high as it is told.
                     const FontId font{12.0f, FontFamily::proportional()};
                     // Measured with the same font and width as the edit below. If one is changed
                     // alone, the edit's height no longer matches its text.
                     const float text_height = area.ctx()
                                                   .fonts()
                                                   .layout_text(licence_text(), font, kLicenceText,
                                                                area.available_size().x)
                                                   ->size()
                                                   .y;
                     TextEdit::multi_line(buffer)
                         .min_height(text_height)
                         .id(editor.with("spelling-licenses-text"))
                         .frame(false)
                         .margin({})
                         .desired_rows(1)
                         .desired_width(area.available_size().x)
                         .font(font)
                         .text_color(kLicenceText)
                         .show(area);
                   });
             });
           });
}

// Runs while menu holds the settings lock, so it may change and save the settings directly.
void spelling_sub_menu(Ui &ui, Id editor, Language language, Settings &settings,
                       const std::optional<std::string> &session_error) {
  sub_menu(ui, "spelling-menu", editor.with("spelling-menu"), icons::AppIcon::language,
           texts(language).spelling, kSubMenuWidth, [&](Ui &content) {
             content.style_mut().spacing.item_spacing.y = 0;
             if (menu_rows::menu_toggle_action_with_icon(
                     content, icons::AppIcon::check, texts(language).check_text, settings.enabled)
                     .clicked) {
               settings.enabled = !settings.enabled;
               // Saves at once. If that fails, the error is set before the message below is
               // chosen, so it appears in the same pass.
               settings.save();
               content.ctx().request_repaint();
             }
             separator(content);
             licences_sub_menu(content, editor, language);
             // A settings error hides a session error; the latter shows again once a save
             // succeeds.
             const std::optional<std::string> &message =
                 settings.error ? settings.error : session_error;
             if (message) {
               Frame frame = Frame::none();
               frame.inner_margin = Margin::same(12);
               frame.show(content, [&](Ui &inner) {
                 plain_label(inner, *message, inner.style().font(TextStyle::body),
                             error_text_color(inner));
               });
             }
           });
}

std::optional<SpellError> word_at(Context &ctx, Id editor, std::string_view text, Vec2 opened_at,
                                  std::uint64_t cursor, bool opened_by_pointer) {
  const Editor *record = find_editor(ctx, editor);
  // The recorded ranges are byte offsets into the recorded text. If the editor's text has changed
  // since, no word is offered rather than a wrong one.
  if (record == nullptr || record->text != text) return std::nullopt;
  std::size_t index = static_cast<std::size_t>(cursor);
  // A menu opened by pointer uses the place of the click within the recorded layout; one opened by
  // keyboard uses the text cursor. Both give a cursor index, which is then turned into a byte
  // offset.
  if (opened_by_pointer)
    index = record->layout ? record->layout->cursor_from_point(opened_at - record->origin) : 0;
  const std::size_t offset = text_cursor::byte_index(text, index);
  // The end of a word counts only for the keyboard, where the cursor often stands right after what
  // was typed. With "teh" at 0..3 and an offset of 3, the keyboard finds the word and a click does
  // not.
  for (const SpellError &e : record->errors)
    if (e.range.start <= offset &&
        (offset < e.range.end || (!opened_by_pointer && offset == e.range.end)))
      return e;
  return std::nullopt;
}

// ================================================================================================
// Licences

std::string_view embedded(const char *begin, const char *end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// Splits at blank lines and skips extra ones: "a", three newlines and "b" give two paragraphs. The
// results are views, so the source text must stay alive.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
    while (start < text.size() && text[start] == '\n')
      ++start;
  }
  return out;
}

// A field of a machine-readable copyright paragraph with its continuation lines, joined by
// spaces.
std::string field(std::string_view paragraph, std::string_view name) {
  std::string value;
  bool inside = false;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t end = paragraph.find('\n', at);
    if (end == std::string_view::npos) end = paragraph.size();
    const std::string_view line = paragraph.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A continuation line belongs to the last field seen, so it is added only while that field
      // is the wanted one.
      if (inside) value += " " + std::string(line.substr(line.find_first_not_of(" \t")));
      continue;
    }
    // The colon must follow the name directly, so a longer field name that merely begins with
    // "Files" does not match. The size test comes first and keeps the index within the line.
    inside = line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':';
    if (inside) {
      const std::size_t begin = line.find_first_not_of(' ', name.size() + 1);
      value = begin == std::string_view::npos ? "" : std::string(line.substr(begin));
    }
  }
  return value;
}

// The licences a paragraph's "License:" line names ("A or B and C"), without their texts.
std::vector<std::string> licence_names(std::string_view paragraph) {
  // "License: A or B and C" gives A, B and C. Only the rest of that one line is read, so licence
  // text on the following lines adds no names.
  std::vector<std::string> names;
  std::size_t begin = paragraph.starts_with("License:") ? 0 : paragraph.find("\nLicense:");
  if (begin == std::string_view::npos) return names;
  begin = paragraph.find(':', begin) + 1;
  // The find gives npos when the field is on the last line; the minimum then stops at the
  // paragraph's end.
  const std::size_t end = std::min(paragraph.find('\n', begin), paragraph.size());
  const std::string_view line = paragraph.substr(begin, end - begin);
  for (std::size_t at = 0; at < line.size();) {
    std::size_t stop = line.find(' ', at);
    if (stop == std::string_view::npos) stop = line.size();
    const std::string_view word = line.substr(at, stop - at);
    if (!word.empty() && word != "or" && word != "and") names.emplace_back(word);
    at = stop + 1;
  }
  return names;
}

// Compares whole space-separated entries literally, so a "*" in the pattern matches only a "*" in
// the list and part of an entry does not count.
bool lists(const std::string &files, std::string_view pattern) {
  for (std::size_t at = 0; at < files.size();) {
    std::size_t end = files.find(' ', at);
    if (end == std::string::npos) end = files.size();
    if (std::string_view(files).substr(at, end - at) == pattern) return true;
    at = end + 1;
  }
  return false;
}

// Of a copyright file covering many dictionaries, the paragraphs of the one the program embeds:
// the one whose files are `pattern`, then any stand-alone licence text it names. The whole file
// when no paragraph names the pattern.
std::string paragraphs_for(std::string_view copyright, std::string_view pattern) {
  const std::vector<std::string_view> all = paragraphs(copyright);
  std::string out;
  std::vector<std::string> names;
  // Names are gathered in a first round and licence texts in a second, because a licence paragraph
  // may stand before or after the one that names it.
  for (const std::string_view p : all) {
    if (!lists(field(p, "Files"), pattern)) continue;
    out.append(p).append("\n\n");
    for (std::string &name : licence_names(p))
      names.push_back(std::move(name));
  }
  if (out.empty()) return std::string(copyright);
  for (const std::string_view p : all) {
    // A paragraph that also has a "Files" field describes other files and is not a stand-alone
    // licence text.
    if (!p.starts_with("License:") || !field(p, "Files").empty()) continue;
    const std::vector<std::string> own = licence_names(p);
    if (own.size() == 1 && std::find(names.begin(), names.end(), own[0]) != names.end())
      out.append(p).append("\n\n");
  }
  // Removes the blank line left by the last paragraph but keeps one newline: text ending in two
  // newlines ends in one.
  while (out.ends_with("\n\n"))
    out.pop_back();
  return out;
}

// A machine-readable copyright paragraph as plain text: continuation lines lose the space that
// marks them, and a lone "." stands for an empty line.
std::string unfolded(std::string_view paragraphs) {
  std::string out;
  out.reserve(paragraphs.size());
  std::size_t at = 0;
  while (at < paragraphs.size()) {
    std::size_t end = paragraphs.find('\n', at);
    if (end == std::string_view::npos) end = paragraphs.size();
    std::string_view line = paragraphs.substr(at, end - at);
    at = end + 1;
    // Takes off a single space only, so deeper indentation in the licence text survives: two
    // leading spaces become one.
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line == ".") line = {};
    out.append(line).append("\n");
  }
  return out;
}

void append_section(std::string &out, std::string_view heading, std::string_view body) {
  out.append(heading).append("\n\n").append(body);
  // Makes sure that whatever follows begins on a line of its own.
  if (!out.ends_with('\n')) out += '\n';
}

} // namespace

// ================================================================================================
// Worker

CheckerFactory default_checker_factory() {
  // Only hands out the recipe; the checker is created when the worker calls it, and a failure
  // comes back as text.
  return []() -> std::expected<std::unique_ptr<Checker>, std::string> {
    auto checker = client_core::spelling::SpellChecker::create();
    if (!checker) return std::unexpected(std::move(checker.error()));
    return std::make_unique<BuiltInChecker>(std::move(*checker));
  };
}

// Has an effect on the shared worker only before the first call of worker(), which copies the
// factory once. Later calls change the slot but not the running thread.
void set_checker_factory(CheckerFactory factory) {
  FactorySlot &slot = factory_slot();
  std::lock_guard guard(slot.lock);
  slot.factory = std::move(factory);
}

Sender<Request> start_worker(CheckerFactory factory) {
  // The queue is bounded, so a slow checker cannot pile up requests; check tries again later when
  // it is full.
  auto [sender, receiver] = Channel<Request>::bounded(kQueueCapacity);
  try {
    // The receiver is moved into the thread, and the lambda is mutable so that it can be moved on
    // into run_worker.
    std::thread thread([queue = std::move(receiver), factory = std::move(factory)]() mutable {
      ::pthread_setname_np(::pthread_self(), "spelling");
      run_worker(std::move(queue), factory);
    });
    thread.detach();
  } catch (const std::system_error &error) {
    std::fprintf(stderr, "start spelling worker: %s\n", error.what());
    // A thread that cannot be started ends the process, so callers get a working sender or do not
    // return at all.
    std::abort();
  }
  // The move is needed: `sender` is a structured binding, which a plain return would not move from
  // implicitly.
  return std::move(sender);
}

const Sender<Request> &worker() {
  // Never destroyed: the detached worker reads the queue until the process ends.
  static const auto *queue = [] {
    CheckerFactory factory;
    {
      // The lock covers only the copy and is released before the thread starts. The static
      // initialiser runs once, even if two threads make the first call together.
      FactorySlot &slot = factory_slot();
      std::lock_guard guard(slot.lock);
      factory = slot.factory;
    }
    return new Sender<Request>(start_worker(std::move(factory)));
  }();
  return *queue;
}

// ================================================================================================
// Settings

std::string settings_file_text(const Settings &settings) {
  // Writes the keys that parse_settings reads. The words come from an ordered set, so equal
  // settings give the same bytes whatever order the words were added in.
  std::string out = "{\n  \"enabled\": ";
  common::json_writer::append_bool(out, settings.enabled);
  out += ",\n  \"words\": ";
  if (settings.words.empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const std::string &word : settings.words) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      common::json_writer::append_string(out, word);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

Settings settings_from_file_text(std::string_view text) {
  auto parsed = parse_settings(text);
  if (!parsed) return defaults_with_error(std::move(parsed.error()));
  return std::move(*parsed);
}

// Failures are not thrown or returned but left in `error`, and the settings in memory keep their
// new values. A caller that shares the settings must hold their lock, since this reads the words
// and writes `error`.
void Settings::save() {
  const std::filesystem::path folder = services::app_data_directory();
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) {
    error = "cannot create " + folder.string() + ": " + failure.message();
    return;
  }
  const std::filesystem::path temporary = folder / kTemporaryName;
  // A temporary left by a run that died before its rename is ours to replace.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    error = system_error_text("cannot remove", temporary, errno);
    return;
  }
  auto written =
      common::atomic_file::write_via(temporary, folder / kFileName, settings_file_text(*this));
  if (!written) {
    error = std::move(written.error());
    return;
  }
  // A successful save also clears an error left by loading or by an earlier save.
  error.reset();
}

// The file is read on the first call for a context; later calls return the same object, so a
// change made in one editor's menu reaches the others. Take its lock before touching the value.
std::shared_ptr<SharedSettings> settings(Context &ctx) {
  auto *found = ctx.get_temp<std::shared_ptr<SharedSettings>>(kSettingsId);
  if (found != nullptr && *found) return *found;
  auto created = std::make_shared<SharedSettings>();
  created->value = load_settings();
  ctx.insert_temp(kSettingsId, created);
  return created;
}

// ================================================================================================
// Editors

std::shared_ptr<SharedSession> find_session(Context &ctx, Id editor) {
  auto *found = ctx.get_temp<std::shared_ptr<SharedSession>>(session_id(editor));
  return found != nullptr ? *found : nullptr;
}

// Gives what decorate last stored, or null for an editor it has not drawn yet.
const Editor *find_editor(Context &ctx, Id editor) {
  return ctx.get_temp<Editor>(editor_id(editor));
}

void set_clock(Context &ctx, MonotonicClock clock) { ctx.insert_temp(kClockId, std::move(clock)); }

void set_queue(Context &ctx, Sender<Request> queue) { ctx.insert_temp(kQueueId, std::move(queue)); }

// Does not block on the worker. Call it again while the editor is shown, since each call moves the
// session on by at most one step of waiting, sending or receiving. Between a change of text and
// its reply it returns no errors.
std::vector<SpellError> check(Context &ctx, Id editor, std::string_view text) {
  const std::shared_ptr<SharedSettings> shared_settings = settings(ctx);
  {
    std::lock_guard guard(shared_settings->lock);
    // Leaves the session as it is, so switching the checker on again continues from there.
    if (!shared_settings->value.enabled) return {};
  }
  std::shared_ptr<SharedSession> shared = find_session(ctx, editor);
  if (!shared) {
    shared = std::make_shared<SharedSession>();
    // The new session starts with an empty text, so the first text that is not empty counts as a
    // change just below and waits its full settle time.
    shared->value.changed_at = now(ctx);
    ctx.insert_temp(session_id(editor), shared);
  }
  std::lock_guard session_guard(shared->lock);
  Session &session = shared->value;
  const auto current = now(ctx);

  // Each change restarts the settle time and drops results for the old text. A pending request is
  // kept, because an editor has at most one under way; its reply is sorted out below.
  if (text != session.text) {
    session.text = std::string(text);
    session.changed_at = current;
    session.requested = false;
    session.errors.clear();
    session.error.reset();
  }

  if (session.pending) {
    auto received = session.pending->try_recv();
    if (received) {
      session.pending.reset();
      // If "helo" was sent and the text is now "hello", the late reply is dropped. `requested` is
      // already false by then, so the new text is sent once it has settled.
      if (received->text == session.text) {
        if (received->outcome)
          session.errors = std::move(*received->outcome);
        else
          session.error = std::move(received->outcome.error());
      }
    } else if (received.error() == common::channel::TryRecvError::disconnected) {
      // `requested` is left alone, so an unchanged text is not sent again after the worker has
      // gone; the next edit tries once more.
      session.pending.reset();
      session.error = std::string(kWorkerDisconnected);
    }
  }

  if (!session.text.empty() && !session.requested) {
    if (current - session.changed_at >= kSettleTime && !session.pending) {
      auto [reply, answer] = Channel<Reply>::unbounded();
      Request request{session.text, std::move(reply), repaint_signal(ctx)};
      // On a full queue neither field changes, and the repaint asked for below leads to another
      // try.
      if (queue(ctx).try_send(std::move(request))) {
        session.pending = std::move(answer);
        session.requested = true;
      }
    }
    // Keeps passes coming while the text settles or waits to be sent. After sending, the worker's
    // own repaint request wakes the interface.
    ctx.request_repaint_after(std::chrono::duration<double>(kPollInterval).count());
  }

  std::vector<SpellError> out;
  // Personal words are filtered on the way out and not in the session, so a word just added loses
  // its underline without a new check.
  std::lock_guard guard(shared_settings->lock);
  const std::set<std::string> &words = shared_settings->value.words;
  out.reserve(session.errors.size());
  for (const SpellError &e : session.errors)
    if (words.empty() || !words.contains(common::text_case::to_lower(e.word))) out.push_back(e);
  return out;
}

void decorate(Ui &ui, const TextEditOutput &output, std::vector<SpellError> errors) {
  // Without a layout there is nothing to draw on, and the editor's earlier record stays in place.
  if (!output.galley) return;
  const Galley &galley = *output.galley;
  std::string text = galley.job ? galley.job->text : std::string();

  // The errors may come from a text other than the one laid out. Those that no longer match are
  // dropped, which also keeps them out of the menu's record.
  std::erase_if(errors, [&](const SpellError &e) { return !still_fits(text, e); });
  // Glyphs are visited in text order, so sorted errors can be matched in one forward walk with a
  // single index.
  std::stable_sort(errors.begin(), errors.end(), [](const SpellError &a, const SpellError &b) {
    return a.range.start < b.range.start;
  });

  // The edit's own clip too: a word scrolled out of the field is not underlined over what lies
  // around it.
  Painter painter = ui.painter().with_clip_rect(output.text_clip_rect);
  const Rect clip = painter.clip_rect();
  const Vec2 origin = output.galley_pos;
  std::size_t current = 0;
  for (const Row &row : galley.rows) {
    if (current == errors.size()) break;
    for (const Glyph &glyph : row.glyphs) {
      // The glyph's own byte offset: a "\r\n" or a dropped character cannot shift what follows.
      const std::size_t t = glyph.byte_offset;
      // Passes over errors that end at or before this glyph. With errors at 0..3 and 8..11, the
      // glyph at offset 3 moves on to the second, and as 8 > 3 it gets no underline.
      while (current < errors.size() && errors[current].range.end <= t)
        ++current;
      if (current == errors.size()) break;
      if (errors[current].range.start > t) continue;
      // Glyph positions are the galley's: x from its left edge, y its row's baseline.
      const float left = origin.x + row.rect.min.x + glyph.pos.x;
      const float top = origin.y + glyph.pos.y - glyph.ascent;
      const Rect box{{left, top}, {left + glyph.advance, top + glyph.line_height}};
      // Glyphs wholly outside the clip add no shapes, which matters in a long scrolled text.
      if (box.min.x <= clip.max.x && box.min.y <= clip.max.y && box.max.y >= clip.min.y &&
          box.max.x >= clip.min.x)
        zigzag(painter, box);
    }
  }

  // Stored even when no errors are left, so the menu does not find old ones. The key is the edit's
  // response id, so check and menu must be given that same id.
  ui.ctx().insert_temp(editor_id(output.response.id),
                       Editor{std::move(text), std::move(errors), output.galley, origin});
}

// ================================================================================================
// Menu

void menu(Ui &ui, Id editor, std::string_view text, Vec2 opened_at, std::uint64_t cursor,
          bool opened_by_pointer, Language language, std::optional<Replacement> &replacement) {
  Context &ctx = ui.ctx();
  const std::optional<SpellError> word =
      word_at(ctx, editor, text, opened_at, cursor, opened_by_pointer);
  const std::shared_ptr<SharedSettings> shared = settings(ctx);
  // Held until the menu is drawn, because the rows below and the sub-menu read, change and save
  // the settings through this reference.
  std::lock_guard guard(shared->lock);
  Settings &settings = shared->value;
  std::optional<Replacement> chosen;

  if (settings.enabled && word) {
    if (!word->suggestions.empty()) {
      ScrollArea::vertical()
          .id_salt("spelling-suggestions-" + std::to_string(editor.value()))
          .max_height(kSuggestionsHeight)
          .show(ui, [&](Ui &area) {
            for (const std::string &suggestion : word->suggestions) {
              const toolkit::Response row = menu_rows::menu_action_ex(
                  area, icons::AppIcon::edit, suggestion, false, false, false);
              if (probe::recording(ctx))
                probe::record(ctx, "spelling-suggestion#" + suggestion, row);
              if (row.clicked) {
                // Only describes the change, as byte offsets into `text`; the caller has to apply
                // it.
                chosen = Replacement{word->range.start, word->range.end, suggestion};
                close_current_menu(ctx);
              }
            }
          });
    } else {
      ui.scope([&](Ui &disabled) {
        disabled.set_enabled(false);
        menu_rows::menu_action_ex(disabled, icons::AppIcon::edit, texts(language).no_suggestions,
                                  false, false, false);
      });
    }
    const toolkit::Response add = menu_rows::menu_action_ex(
        ui, icons::AppIcon::add, texts(language).add, false, false, false);
    if (probe::recording(ctx)) probe::record(ctx, "spelling-add", add);
    if (add.clicked) {
      // Stored in lower case because check lowers a word before looking it up; "Velo" is added as
      // "velo" and then matches any capitalisation.
      settings.words.insert(common::text_case::to_lower(word->word));
      settings.save();
      ctx.request_repaint();
      close_current_menu(ctx);
    }
    separator(ui);
  }

  std::optional<std::string> session_error;
  if (const std::shared_ptr<SharedSession> session = find_session(ctx, editor)) {
    // The message is copied out so that the session's lock is released before the sub-menu is
    // drawn.
    std::lock_guard session_guard(session->lock);
    session_error = session->value.error;
  }
  spelling_sub_menu(ui, editor, language, settings, session_error);
  separator(ui);
  // Assigned on each call, so a value left from an earlier pass is cleared when nothing was
  // chosen.
  replacement = std::move(chosen);
}

// Built on the first call and kept until the process ends, so references and views into it stay
// valid. The Russian text is cut down to its dictionary's paragraphs and unfolded, while the
// English one is added as it stands.
const std::string &licence_text() {
  static const std::string *text = [] {
    auto *out = new std::string;
    append_section(*out, "Russian dictionary",
                   unfolded(paragraphs_for(embedded(velmora_embed_hunspell_ru_copyright_begin,
                                                    velmora_embed_hunspell_ru_copyright_end),
                                           "dictionaries/ru_RU/*")));
    out->append("\n");
    append_section(*out, "English dictionary",
                   embedded(velmora_embed_hunspell_en_copyright_begin,
                            velmora_embed_hunspell_en_copyright_end));
    return out;
  }();
  return *text;
}

} // namespace ui::spelling
