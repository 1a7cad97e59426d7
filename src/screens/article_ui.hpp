// The article editor's state: one draft per chat with its attached media and their players, the
// draft open in the editor and the publications on their way; the editor's window and content;
// and the publication worker. Interface thread only, but for the worker on its own thread.
//
// A draft goes into its publication when it is published and comes back to its chat only if the
// publication fails; while a chat's publication is pending no other draft opens for that chat, so
// the one that comes back never replaces newer work.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client_core/formatting.hpp"
#include "client_core/models.hpp"
#include "client_core/service/client_core.hpp"
#include "common/channel.hpp"
#include "screens/account_guard.hpp"
#include "screens/layer_window.hpp"

namespace article_ui {

// What the editor asks of a media item's player.
class Player {
public:
  virtual ~Player() = default;
  virtual std::expected<void, std::string> pause() = 0;
};

struct Media {
  std::string path;
  std::shared_ptr<Player> player;
  bool playing = false;
  std::optional<std::string> error;
};

inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_media_files = 32;

struct Draft {
  std::string title;
  std::string source;       // the body's Markdown
  std::vector<Media> media; // in attachment order: "attachment-index:N" is the N-th
  std::set<std::string> spoiler_media;
  std::string font = "sans";
  client_core::formatting::Mode mode = client_core::formatting::Mode::article;
  std::vector<client_core::models::ChatMember> members; // the chat's, for mentions
  // The last text that parsed; none while the body does not, and then nothing is published.
  std::optional<client_core::formatting::Document> document;

  // Parses the title and body again when they changed since the last parse.
  void update_document();
  // The files sent with the text, each hidden when marked so or referenced inside a spoiler.
  std::vector<client_core::service::LocalFile> publication_files() const;
  // The post/article rules the Publish button needs: a title for an article, a body, a parsed
  // document and at most 32 files.
  bool publishable() const;
};

// Asks the item's player to pause: no longer playing when it accepts, the refusal as the item's
// error ("Could not pause playback: ...") when not.
void pause(Media &item);

using PublishResult = std::expected<void, std::string>;

struct Publication {
  Draft draft;
  std::int64_t chat_id = 0;
  common::channel::Receiver<PublishResult> receiver;
};

struct ArticleUi {
  std::optional<std::int64_t> owner;
  std::map<std::int64_t, Draft> drafts;
  std::optional<std::int64_t> open_chat; // the draft shown in the editor
  std::vector<Publication> publications;
  std::optional<std::string> error;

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

// What the editor shows for one chat; the draft is edited in place.
struct EditorView {
  std::string_view chat_title;
  bool publishing = false;
  Draft &draft;
  std::int64_t chat_id = 0;
  const std::vector<client_core::models::ChatMember> &members;
  bool english = true;
  const std::optional<std::string> &error;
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
