// The article editor's state: one draft per chat with its attached media and their previews, the
// draft open in the editor and the publications on their way; the editor's window and content;
// and the publication worker. Interface thread only, but for the workers on their own threads
// (one per previewed file, one per publication).
//
// The draft's own edits (actions, block forms, attachments) read the editor's selection, rewrite
// `source` through the text model of `article_editor`, record the history and write the new
// selection back. Every selection is clamped to the source before use: one kept from before an
// undo or a shortened source never reaches past its end.
//
// A draft goes into its publication when it is published and comes back to its chat only if the
// publication fails; while a chat's publication is pending no other draft opens for that chat, so
// the one that comes back never replaces newer work.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/media_jobs.hpp"
#include "article_editor/selection_formatting.hpp"
#include "article_editor/visual_text.hpp"
#include "client_core/formatting.hpp"
#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "common/channel.hpp"
#include "screens/account_guard.hpp"
#include "screens/layer_window.hpp"
#include "screens/media_player_jobs.hpp"
#include "ui/toolkit/image.hpp"

namespace article_ui {

using article_editor::EditorAction;

// What a draft preview plays its video on: the muted GStreamer player, or a test's.
struct PlayerState {
  bool playing = false;
  double position = 0.0; // seconds
  std::optional<double> duration;
  std::optional<std::string> error;
};
class Player {
public:
  virtual ~Player() = default;
  virtual std::expected<void, std::string> pause() = 0;
  // Paused → playing (from the start after the end), playing → paused; a refusal becomes the
  // state's error.
  virtual void toggle_playback() = 0;
  virtual PlayerState poll() = 0;
  // The newest decoded frame since the last call, straight-alpha RGBA.
  virtual std::optional<ui::toolkit::RgbaImage> take_latest_frame() = 0;
};

// The preview worker's one answer: the picture at most 960 x 640, or the opened muted player,
// or why neither could be made.
using DraftMediaReady = std::variant<ui::toolkit::RgbaImage, std::shared_ptr<Player>>;
using DraftMediaResult = std::expected<DraftMediaReady, std::string>;

inline constexpr int kPreviewMaxWidth = 960;
inline constexpr int kPreviewMaxHeight = 640;
inline constexpr std::string_view kPreviewWorkerStopped = "Media preview worker stopped";

enum class SpoilerState : std::uint8_t { none, closed, open };

// The preview of one attached file: its picture or its video's latest frame as a texture, the
// muted player of a video, and the worker until it answered. Interface thread; the worker owns
// only the path and its sender.
struct DraftMedia {
  std::optional<app::OwnedTexture> texture;
  int texture_width = 0;
  int texture_height = 0;
  std::shared_ptr<Player> player;
  std::optional<common::channel::Receiver<DraftMediaResult>> worker;
  std::optional<std::string> error;
  bool playing = false;   // as the player last told
  bool has_frame = false; // a video frame came
  PlayerState player_state;

  // Starts the worker for an image or a video through `start` (a counted job thread); any other
  // file gets no worker. A thread the system refuses is the preview's error.
  static DraftMedia open(const std::string &path,
                         const screens::media_player_jobs::StartThread &start,
                         std::function<void()> wake);
  // Takes the worker's answer when it came, then the player's state and newest frame.
  void poll(ui::toolkit::Context &ctx, const std::string &path);
  // Polls, then draws the preview at the cursor within the width and `height` given.
  void show(ui::toolkit::Ui &ui, const std::string &path, bool english, ui::toolkit::Id spoiler_id,
            SpoilerState spoiler, float height);
  // The picture into the texture "article-media:{path}", made or refilled.
  void upload(ui::toolkit::Context &ctx, const std::string &path,
              const ui::toolkit::RgbaImage &image);
};

// The worker's whole job, blocking: a video's muted player, an SVG rendered to fit 960 x 640, any
// other picture decoded (refused from its header above the size limits) and shrunk to fit.
DraftMediaResult prepare_draft_media(const std::string &path);

// Asks the preview's player to pause: no longer playing when it accepts, the refusal as the
// preview's error ("Could not pause playback: ...") when not.
void pause(DraftMedia &item);

inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_media_files = 32;

using Selection = ui::toolkit::CCursorRange;

// A selection from `secondary` to `primary`, in characters.
inline Selection char_range(std::size_t secondary, std::size_t primary) {
  return Selection::two(ui::toolkit::CCursor{secondary, false},
                        ui::toolkit::CCursor{primary, false});
}

struct Draft {
  std::string title;
  std::string source;             // the body's Markdown
  std::vector<std::string> media; // in attachment order: "attachment-index:N" is the N-th
  std::string font = "sans";
  article_editor::History history;
  // Inline formats chosen in visual mode with nothing selected, for the next typed text.
  std::vector<EditorAction> pending_marks;
  std::string link_url = "https://";
  std::vector<client_core::models::ChatMember> members; // the chat's, for mentions
  std::string collapse_title;
  std::string collapse_text;
  std::string pullquote_author;
  std::string pullquote_text;
  std::string code_language; // for new code blocks; empty is plain text
  // The last text that parsed; none while the body does not, and then nothing is published.
  std::optional<client_core::formatting::Document> document;
  std::optional<Selection> link_range; // saved by Link in visual mode for the link editor
  std::set<std::string> spoiler_media;
  std::map<std::string, DraftMedia> previews;
  bool preview = false;
  bool reveal_spoilers = false;
  bool live_preview = true;
  bool visual = false; // the editor shows the visual text instead of the Markdown
  bool typed = false;  // the editor changed the text in this frame
  client_core::formatting::Mode mode = client_core::formatting::Mode::article;
  std::uint8_t text_size = 14;

  // The editor's selection in characters of `source` (mapped from the visual text in visual
  // mode); a caret at the end when the editor has no state yet.
  Selection editor_range(ui::toolkit::Context &ctx, ui::toolkit::Id editor) const;
  // Sets the editor's selection from characters of `source`.
  void store_range(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                   const Selection &selection) const;
  // A toolbar, menu or shortcut action, or a form's text put in at the selection; the editor
  // then shows the new selection and has the focus.
  void apply_action(ui::toolkit::Context &ctx, ui::toolkit::Id editor, bool has_action,
                    EditorAction action, std::optional<std::string_view> insert);
  // The same on a given selection: the selection to store, none when the action only changed
  // the draft's own state (a pending mark, the link editor's range).
  std::optional<Selection> apply_action(Selection selection, bool has_action, EditorAction action,
                                        std::optional<std::string_view> insert);
  // The block a collapsible-block or pull-quote form inserts.
  std::string block_form_insertion(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
                                   EditorAction kind) const;
  std::string block_form_insertion(const Selection &selection, EditorAction kind) const;
  // Adds the files (at most 32 in all; one already attached keeps its number) and writes their
  // references at the end of the caret's line.
  void attach(ui::toolkit::Context &ctx, ui::toolkit::Id editor,
              const std::vector<std::string> &paths);
  Selection attach(const Selection &selection, const std::vector<std::string> &paths);

  // The editor's font: the document's font and size over the proportional family at 14. The
  // visual text is always built in it, so its memo holds across the frame.
  ui::toolkit::FontId editor_font() const;

  // The selection with both ends limited to the source's character count (for a kept range such
  // as `link_range`, before it is used).
  Selection clamped(const Selection &selection) const;

  // Parses the title and body again when they changed since the last parse.
  void update_document();
  // The files sent with the text, each hidden when marked so or referenced inside a spoiler.
  std::vector<client_core::service::LocalFile> publication_files() const;
  // The display size of each file for the visual editor's media layout.
  std::vector<std::pair<std::size_t, std::pair<float, float>>> media_sizes() const;
  // The post/article rules the Publish button needs: a title for an article, a body, a parsed
  // document and at most 32 files.
  bool publishable() const;
};

using PublishResult = std::expected<void, std::string>;

struct Publication {
  Draft draft;
  std::int64_t chat_id = 0;
  common::channel::Receiver<PublishResult> receiver;
};

// The file dialog of the editor's file button, open on its own thread: the chat whose draft gets
// the files, and the chosen paths (empty when cancelled) or why no dialog could be shown.
struct FilePick {
  std::int64_t chat_id = 0;
  common::channel::Receiver<std::expected<std::vector<std::string>, std::string>> answer;
};

struct ArticleUi {
  std::optional<std::int64_t> owner;
  std::map<std::int64_t, Draft> drafts;
  std::optional<std::int64_t> open_chat; // the draft shown in the editor
  std::vector<Publication> publications;
  std::optional<std::string> error;
  std::optional<FilePick> file_pick;

  bool publication_pending(std::int64_t chat_id) const;
  // Shows the chat's draft in the editor (an empty one when it has none); false, changing
  // nothing, while a publication of that chat is pending.
  bool open_draft(std::int64_t chat_id);
  // The open draft leaves the drafts, its players paused, for a publication answered through
  // `receiver`, and the editor closes; false when no draft is open.
  bool publish_open_draft(common::channel::Receiver<PublishResult> receiver);
};

// The editor's window of the layer: one key for every chat and language, so it keeps its place
// and size; sized by the screen (content area) and resizable within it.
screens::window_layer::LayerWindow editor_window(ui::toolkit::Context &ctx, std::string_view title);

// How the editor and the preview start a file's preview worker (a counted job thread).
struct MediaJobs {
  screens::media_player_jobs::StartThread start = screens::media_player_jobs::start_detached;
  std::function<void()> wake;
};

// The editing area for the draft: a white page with the Markdown source, or the visual text
// (`visual`), in the field `id`; Enter continues lists, tables get their buttons, and in visual
// mode media previews and dividers are drawn inside the text.
void show_draft_editor(ui::toolkit::Ui &ui, Draft &draft, ui::toolkit::Id id, bool english,
                       const MediaJobs &jobs = {});
// The draft's last parsed document as readers will see it, its files drawn from their previews.
void show_draft_preview(ui::toolkit::Ui &ui, Draft &draft,
                        std::span<const client_core::models::ChatMember> members,
                        std::int64_t chat_id, bool english, const MediaJobs &jobs = {});

// The editor window's widget look: spacing, padding, corner radius, fills and the selection.
void style_editor_controls(ui::toolkit::Ui &ui);

// The footer's counts: runs of non-white-space characters and Unicode scalar values.
struct TextCounts {
  std::size_t words = 0;
  std::size_t characters = 0;
  friend bool operator==(const TextCounts &, const TextCounts &) = default;
};
TextCounts count_text(std::string_view text);
// Counted over what the draft shows (its visual text), so a space kept as "&#32;" in the source
// still separates two words and counts as one character.
TextCounts draft_counts(const Draft &draft);

// What the editor shows for one chat; the draft is edited in place.
struct EditorView {
  std::string_view chat_title;
  bool publishing = false;
  Draft &draft;
  std::int64_t chat_id = 0;
  const std::vector<client_core::models::ChatMember> &members;
  bool english = true;
  const std::optional<std::string> &error;
  MediaJobs jobs;
  // The "Photo / video / file" button was pressed: the host opens the file dialog and attaches
  // what it gives to the draft (`Draft::attach`).
  std::function<void()> pick_files;
  // The emoji button's picker from the button's response: the chosen emoji.
  std::function<std::optional<std::string>(ui::toolkit::Ui &, const ui::toolkit::Response &)>
      emoji;
};
// The window's content; true in the frame Publish was pressed on a publishable draft.
bool show_editor(ui::toolkit::Ui &ui, const EditorView &view, double now);

// The publication worker's whole job: on a client core of the `target` account ("Account changed"
// when another account is signed in meanwhile), the files uploaded and then the text sent as
// their message, or the text alone. Blocking.
PublishResult send_publication(const screens::account_guard::AccountTarget &target,
                               std::int64_t chat_id, std::string text,
                               std::vector<client_core::service::LocalFile> files);

} // namespace article_ui
