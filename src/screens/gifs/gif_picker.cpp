/*
 * Keeps the GIF picker's state and does its slow work in background jobs. The search, library,
 * save and thumbnail jobs copy what they need, open their own core, send one message through a
 * channel and then call `wake` if it is set. The picker holds the receivers, and poll moves
 * finished answers into the state without waiting. Replacing or resetting a receiver drops the
 * answer of the job behind it. animate_hover follows the same pattern for playback, opening a
 * muted player after a delay and uploading its frames to a texture.
 */
#include "screens/gifs/gif_picker.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <gst/gst.h>

#include "client_core/service/client_core.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/gifs/media.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"

namespace gifs {
namespace {

// Input times are sums of frame steps: a wait that ends on the dot may come out a hair short.
constexpr double clock_slack = 1e-9;

using common::channel::Channel;
using common::channel::Receiver;
using common::channel::TryRecvError;

// One message off a job's receiver: none while it runs; the message, or the stop text when the
// job ended without one (the receiver then goes).
template <class T>
std::optional<std::expected<T, std::string>> take(std::optional<Receiver<T>> &r) {
  if (!r) return std::nullopt;
  auto got = r->try_recv();
  if (!got && got.error() == TryRecvError::empty) return std::nullopt;
  // Reached once the job has ended, with or without a message, so a filled slot means that its
  // outcome is still to be collected.
  r.reset();
  if (got) return std::expected<T, std::string>(std::move(*got));
  return std::expected<T, std::string>(std::unexpected(std::string(worker_stopped_text)));
}

std::optional<GifTexture> make_texture(ui::toolkit::Context &ctx, std::string_view name,
                                       const ui::toolkit::RgbaImage &image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const auto id = ui::icons::upload_texture(ctx, name, image.width, image.height, image.pixels);
  // Id 0 is refused because GifTexture uses it for "holds nothing".
  if (!id || *id == 0) return std::nullopt;
  return GifTexture(*id, image.width, image.height, ui::icons::texture_release(ctx));
}

std::string lowered(std::string_view text) { return common::text_case::to_lower(text); }

} // namespace

// ---- textures and players --------------------------------------------------------------------

GifTexture::GifTexture(GifTexture &&other) noexcept
    : id_(std::exchange(other.id_, 0)), width_(other.width_), height_(other.height_),
      release_(std::move(other.release_)) {}

// The old texture is released first, while `release_` is still the function that belongs to it.
// The source's id becomes 0, so only one object will release the taken texture.
GifTexture &GifTexture::operator=(GifTexture &&other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
    width_ = other.width_;
    height_ = other.height_;
    release_ = std::move(other.release_);
  }
  return *this;
}

void GifTexture::reset() {
  if (id_ == 0) return;
  // The release function is held weakly: once its owner is gone nothing is called, and the id is
  // just forgotten.
  if (auto release = release_.lock(); release && *release) (*release)(id_);
  id_ = 0;
}

// False means that the thread could not be created and `body` never ran. The jobs below ignore
// this result, because the sender captured in `body` is destroyed with it and take() then reports
// a stopped worker.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

// Deletes a hover player on another thread where possible, and on the calling thread when there is
// no starter or it fails.
void OffThreadRelease::operator()(HoverPlayer *player) const {
  if (player == nullptr) return;
  // The pipeline's stop may wait half a second: never on a frame.
  auto owned = std::make_shared<std::unique_ptr<HoverPlayer>>(player);
  // The lambda holds only a share of `owned`, so after a failed start the player is still here for
  // the line below.
  if (start && start([owned]() mutable { owned->reset(); })) return;
  owned->reset();
}

namespace {

// Adapts MediaPlayer to the small interface that animate_hover drives.
class MediaHoverPlayer final : public HoverPlayer {
public:
  explicit MediaHoverPlayer(media_player::MediaPlayer player) : player_(std::move(player)) {}
  HoverPoll poll() override {
    const media_player::MediaSnapshot snapshot = player_.poll();
    // An error is looked at first, so a player that has both failed and finished counts as failed.
    if (snapshot.error) return HoverPoll::failed;
    return snapshot.finished ? HoverPoll::finished : HoverPoll::playing;
  }
  // Starts the loop again from the beginning. It reports nothing itself; a refused seek shows up
  // as `failed` in a later poll().
  void restart() override {
    player_.pending_seek = 0.0;
    player_.try_pending_seek(true);
    player_.play();
  }
  std::optional<media_player::VideoFrame> take_latest_frame() override {
    return player_.take_latest_frame();
  }
  bool muted() override {
    GstElement *pipeline = player_.pipeline();
    // The stored flag answers only while there is no pipeline; otherwise the pipeline's own
    // property is asked.
    if (pipeline == nullptr) return player_.muted;
    gboolean mute = FALSE;
    g_object_get(pipeline, "mute", &mute, nullptr);
    return mute == TRUE;
  }

private:
  media_player::MediaPlayer player_;
};

} // namespace

HoverOpenResult open_media_hover_player(const std::string &media_url) {
  // Only what passes the GIF rule: https, whose source follows no redirect and checks TLS.
  if (!media_url.starts_with(gif_types::url_prefix)) return std::unexpected("Invalid GIF URL");
  auto opened = media_player::MediaPlayer::open_location_with_quality_sources(media_url, {}, false);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Muted before play is called, so no sound gets out at the start.
  opened->muted = true;
  opened->apply_volume();
  // A refused play stays inside the player as its error; the player is sent all the same.
  opened->play();
  return std::make_unique<MediaHoverPlayer>(std::move(*opened));
}

// Opens a new store on each call, so a job works on its own core and shares none with the
// interface. An account without a database path is refused before anything is opened.
std::expected<client_core::service::ClientCore, std::string>
open_account_core(const GifAccount &account) {
  if (account.database.empty()) return std::unexpected("Account changed");
  auto store = client_core::storage::SqliteStore::open(account.database);
  if (!store)
    return std::unexpected(
        client_core::service::CoreError::database(std::move(store.error())).to_string());
  return client_core::service::ClientCore(std::move(*store), account.endpoint);
}

// The real implementations are plain members, so each can be replaced on its own.
GifServices::GifServices()
    : open_core(open_account_core), start(start_detached), open_player(open_media_hover_player) {}

// ---- the state -------------------------------------------------------------------------------

std::string trimmed_query(std::string_view query) { return common::utf8::trimmed(query); }

// Returns everything to its defaults except the account and the services, which are moved out
// first and put back. The receivers of running jobs go too, so late answers cannot reach the new
// state.
void GifPicker::reset() {
  GifAccount kept_account = std::move(account);
  GifServices kept_services = std::move(services);
  *this = GifPicker{};
  account = std::move(kept_account);
  services = std::move(kept_services);
}

// The owner is set after the reset, which would otherwise clear it. poll needs it to reload the
// library after a save.
void GifPicker::reset_for(int64_t user) {
  reset();
  owner = user;
  load_library(user);
}

// Forgets the search results and starts the debounce at `now`. Clearing `searched_query` lets the
// same text be searched again, for example with another provider. A search already running is left
// alone, and poll decides whether its answer still fits.
void GifPicker::invalidate(double now) {
  search_due = now;
  searched_query.reset();
  results.clear();
  next_cursor.reset();
  error.clear();
}

// Asks for one page, the first when `cursor` is empty. The text counts as searched from this
// moment, which keeps start_due_search from asking twice. A search still running loses its
// receiver here.
void GifPicker::search(int64_t user, std::optional<std::string> cursor) {
  std::string text = trimmed_query(query);
  searched_query = text;
  auto [sender, receiver] = Channel<SearchMessage>::unbounded();
  search_job.emplace(std::move(receiver));
  (void)services.start([sender = std::move(sender), text = std::move(text), locale = locale,
                        provider = provider, cursor = std::move(cursor), user, account = account,
                        open_core = services.open_core, wake = services.wake]() mutable {
    // The message carries the text, locale and provider it was asked with, so poll can recognise
    // an answer that has gone stale.
    SearchMessage message{text, locale, provider, std::unexpected(std::string())};
    if (auto core = open_core(account); !core) {
      message.outcome = std::unexpected(std::move(core.error()));
    } else if (auto page = core->search_gifs(user, text, locale, provider, cursor.value_or(""));
               !page) {
      message.outcome = std::unexpected(page.error().to_string());
    } else {
      message.outcome = std::move(*page);
    }
    (void)sender.send(std::move(message));
    // Woken only after the send, so the frame that follows finds the message in the channel.
    if (wake) wake();
  });
}

void GifPicker::load_library(int64_t user) {
  auto [sender, receiver] = Channel<LibraryMessage>::unbounded();
  library_job.emplace(std::move(receiver));
  (void)services.start([sender = std::move(sender), user, account = account,
                        open_core = services.open_core, wake = services.wake]() mutable {
    LibraryMessage message = std::unexpected(std::string());
    if (auto core = open_core(account); !core) {
      message = std::unexpected(std::move(core.error()));
    } else if (auto listed = core->gif_library(user); !listed) {
      message = std::unexpected(listed.error().to_string());
    } else {
      message = std::move(*listed);
    }
    (void)sender.send(std::move(message));
    if (wake) wake();
  });
}

// `saved` is the state before the click: true removes the GIF, false fetches and stores it.
void GifPicker::start_save(int64_t user, const gif_types::Gif &gif, bool saved) {
  auto [sender, receiver] = Channel<SaveMessage>::unbounded();
  save_job.emplace(std::move(receiver));
  (void)services.start([sender = std::move(sender), user, gif, saved, account = account,
                        open_core = services.open_core, wake = services.wake]() mutable {
    // The inner lambda allows early returns while every outcome still passes through the one send
    // and wake below.
    const auto outcome = [&]() -> SaveMessage {
      auto core = open_core(account);
      if (!core) return std::unexpected(std::move(core.error()));
      if (saved) {
        if (auto removed = core->unsave_gif(user, gif.key()); !removed)
          return std::unexpected(removed.error().to_string());
        return {};
      }
      // The bytes are fetched before the row is written, so a failed download leaves no saved
      // entry behind.
      auto bytes = media(*core, user, gif);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (auto stored = core->remember_gif(user, gif, *bytes, true); !stored)
        return std::unexpected(stored.error().to_string());
      // The new row gets its preview now; the picture itself is not needed here.
      (void)thumbnail(*core, user, gif);
      return {};
    }();
    (void)sender.send(outcome);
    if (wake) wake();
  });
}

// Jobs are keyed by preview URL, and a second one for the same URL replaces the first receiver.
void GifPicker::start_thumbnail(int64_t user, const gif_types::Gif &gif) {
  auto [sender, receiver] = Channel<ThumbnailMessage>::unbounded();
  thumbnail_jobs.insert_or_assign(gif.preview_url, std::move(receiver));
  (void)services.start([sender = std::move(sender), user, gif, account = account,
                        open_core = services.open_core, wake = services.wake]() mutable {
    ThumbnailMessage message = std::unexpected(std::string());
    if (auto core = open_core(account); !core)
      message = std::unexpected(std::move(core.error()));
    else
      message = thumbnail(*core, user, gif);
    (void)sender.send(std::move(message));
    if (wake) wake();
  });
}

void GifPicker::poll(ui::toolkit::Context &ctx) {
  // The layers read from outside in: `got` says the job has ended, `*got` that it sent a message,
  // `**got` that the message is a success, and `***got` is the library itself.
  if (auto got = take(library_job)) {
    if (*got && **got)
      library = std::move(***got);
    else
      error = *got ? (*got)->error() : got->error();
  }
  if (auto got = take(save_job)) {
    if (*got && **got) {
      // The list is read again from the database instead of being patched here; the result comes
      // in through `library_job` on a later poll.
      if (owner) load_library(*owner);
    } else {
      error = *got ? (*got)->error() : got->error();
    }
  }
  if (auto got = take(search_job)) {
    if (!*got) {
      // A search that never answered: shown like its failure, so the field can be retried.
      error = got->error();
      searched_query.reset();
      search_due.reset();
    } else {
      SearchMessage &message = **got;
      // An answer to a text, locale or provider that has changed since is dropped without touching
      // the results or the error. The new text differs from `searched_query`, so start_due_search
      // will ask for it.
      if (message.query == trimmed_query(query) && message.locale == locale &&
          message.provider == provider) {
        if (message.outcome) {
          // Seeded with what is already shown, so that a further page adds only new GIFs: with a
          // and b shown, a page of b, c, c adds one c.
          std::unordered_set<std::string> keys;
          for (const auto &gif : results)
            keys.insert(gif.key());
          for (auto &gif : message.outcome->results) {
            if (!gif.valid()) continue;
            if (!keys.insert(gif.key()).second) continue;
            results.push_back(std::move(gif));
          }
          next_cursor = std::move(message.outcome->next_cursor);
        } else {
          error = std::move(message.outcome.error());
          // Clearing `searched_query` allows a retry of the same text, and clearing `search_due`
          // keeps start_due_search from repeating the failed request on every frame until a new
          // due time is set.
          searched_query.reset();
          search_due.reset();
        }
      }
    }
  }
  for (auto it = thumbnail_jobs.begin(); it != thumbnail_jobs.end();) {
    auto got = it->second.try_recv();
    if (!got && got.error() == TryRecvError::empty) {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the key; erase then returns the next entry, so the
    // loop does not advance by itself.
    const std::string url = it->first;
    it = thumbnail_jobs.erase(it);
    std::optional<GifTexture> texture;
    if (got && *got) texture = make_texture(ctx, std::string(preview_texture_prefix) + url, **got);
    // A failed preview, a job gone without a word ("Preview unavailable") or a texture the
    // renderer refused: not asked again until the failures are forgotten.
    if (texture)
      thumbnails.insert_or_assign(url, std::move(*texture));
    else
      failed_previews.insert(url);
  }
}

// Starts at most one search at a time, and only once the typing has paused for `search_debounce`.
// An empty text skips the pause.
bool GifPicker::start_due_search(int64_t user, double now) {
  if (search_job || !search_due) return false;
  const std::string text = trimmed_query(query);
  // An unset `searched_query` equals no text, not even the empty one, so an empty field is
  // searched once too.
  if (searched_query == text) return false;
  if (!text.empty() && now - *search_due < search_debounce - clock_slack) return false;
  search(user, std::nullopt);
  return true;
}

// True from a change of the text until its search starts. An empty text never waits, as it has no
// debounce.
bool GifPicker::search_waiting() const {
  const std::string text = trimmed_query(query);
  return !text.empty() && searched_query != text && search_due.has_value();
}

// A cache over its limit is emptied whole, with no order of age kept. Forgetting the failures also
// allows those previews to be asked for again.
void GifPicker::trim_caches() {
  if (thumbnails.size() > max_thumbnails) thumbnails.clear();
  if (failed_previews.size() > max_failed_previews) failed_previews.clear();
}

// The library can hold entries that are not saved; the flag in `second` tells them apart.
bool GifPicker::is_saved(std::string_view key) const {
  return std::any_of(library.begin(), library.end(),
                     [&](const auto &entry) { return entry.second && entry.first.key() == key; });
}

// ---- hover playback --------------------------------------------------------------------------

void GifPicker::animate_hover(const std::optional<gif_types::Gif> &item,
                              ui::toolkit::Context &ctx) {
  // With nothing hovered all playback goes. If a player is still being opened, its message finds
  // no receiver, and the player's deleter shuts it down.
  if (!item) {
    hover_key.reset();
    hover_job.reset();
    hover_player.reset();
    hover_texture.reset();
    return;
  }
  const double now = ctx.input().time;
  std::string key = item->key();
  // Another GIF restarts the delay and drops what belonged to the last one.
  if (hover_key != key) {
    hover_key = key;
    hover_since = now;
    hover_job.reset();
    hover_player.reset();
    hover_texture.reset();
  }
  // `hover_job` stays set after its message is read, so one hover opens one player and a failed
  // opening is not repeated on every frame.
  if (now - hover_since >= hover_delay - clock_slack && !hover_job && !hover_player) {
    auto [sender, receiver] = Channel<HoverOpened>::unbounded();
    // Set for an invalid GIF as well, which keeps this branch from being entered again while the
    // hover lasts.
    hover_job.emplace(key, std::move(receiver));
    // Only a GIF that passes the rule is opened; any other stays on its thumbnail.
    if (item->valid())
      (void)services.start([sender = std::move(sender), url = item->media_url,
                            open = services.open_player, start = services.start,
                            wake = services.wake]() mutable {
        HoverOpenResult opened = open ? open(url) : std::unexpected(std::string("no player"));
        // Wherever it goes from here (a hover that ended drops the receiver), the player is
        // shut down off the interface thread.
        HoverOpened message = std::unexpected(std::string());
        if (opened)
          message = HoverPlayerPtr(opened->release(), OffThreadRelease{start});
        else
          message = std::unexpected(std::move(opened.error()));
        (void)sender.send(std::move(message));
        if (wake) wake();
      });
  }
  if (hover_job && !hover_player) {
    if (auto got = hover_job->second.try_recv(); got && *got) {
      hover_player.emplace(hover_job->first, std::move(**got));
      hover_restarted = false;
    }
  }
  if (hover_player) {
    HoverPlayer &player = *hover_player->second;
    const HoverPoll state = player.poll();
    if (state == HoverPoll::finished) {
      player.restart();
      hover_restarted = true;
    }
    if (state == HoverPoll::failed && hover_restarted) {
      // The loop's seek was refused: the cell shows its still preview, the loop's first frame,
      // while a new player opens off this thread. One that failed before its end is not tried
      // again.
      hover_player.reset();
      // This is what allows another opening. `hover_since` is kept, so the delay has already
      // passed and the next frame can start it.
      hover_job.reset();
      ctx.request_repaint();
      return;
    }
    // No new frame leaves the texture with its last picture.
    if (auto frame = player.take_latest_frame(); frame && frame->width > 0 && frame->height > 0) {
      const int w = static_cast<int>(frame->width), h = static_cast<int>(frame->height);
      // The existing texture is reused when the renderer accepts the update; otherwise a new one
      // replaces it.
      if (hover_texture && ui::icons::update_texture(ctx, hover_texture->id(), w, h, frame->rgba))
        hover_texture->resize(w, h);
      else
        hover_texture = make_texture(ctx, hover_texture_name,
                                     ui::toolkit::RgbaImage{w, h, std::move(frame->rgba)});
    }
  }
  // Asks for further frames while the hover lasts, during the delay too, since a pointer at rest
  // brings no input to draw for.
  ctx.request_repaint_after(hover_frame_interval);
}

// ---- pure helpers of the body ----------------------------------------------------------------

int grid_columns(float available_width, bool manage) {
  // A column is 172 wide with a gap of 8, so a width of 892 gives 900 / 180 = 5 columns, and a
  // very narrow one still gets 1.
  if (manage) return std::max(1, static_cast<int>(std::floor((available_width + 8.0f) / 180.0f)));
  return available_width < 260.0f ? 2 : 3;
}

// Every word of the query has to occur somewhere in the title or tags, in any order and also as
// part of a word: "cat fun" matches the title "Funny" with the tag "cats". A query without words
// matches everything.
bool saved_match(const gif_types::Gif &gif, std::string_view query) {
  std::string text = gif.title;
  for (const auto &tag : gif.tags) {
    // The space keeps a word from matching across the seam between the title and a tag, or between
    // two tags.
    text += ' ';
    text += tag;
  }
  const std::string haystack = lowered(text);
  const std::string needle = lowered(query);
  std::size_t at = 0;
  while (at < needle.size()) {
    const std::size_t start = needle.find_first_not_of(" \t\n\r\f\v", at);
    if (start == std::string::npos) break;
    std::size_t end = needle.find_first_of(" \t\n\r\f\v", start);
    // The last word has no space after it, so it runs to the end of the text.
    if (end == std::string::npos) end = needle.size();
    if (haystack.find(needle.substr(start, end - start)) == std::string::npos) return false;
    at = end;
  }
  return true;
}

} // namespace gifs
