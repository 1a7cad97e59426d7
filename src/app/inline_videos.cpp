// The timeline's videos that play by themselves: at most two, muted but for the one the user
// chose to hear, each in a player of the inline pool fed frame by frame into a texture; and the
// two next videos downloaded ahead. Per attachment: not tracked → seen (0.2 s) → open on its way →
// playing → removed (out of view, previews reset, message deleted, window minimised).
#include "app/messenger_app.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/media_cache.hpp"
#include "client_core/service/media_playback.hpp"
#include "common/utf8.hpp"
#include "screens/account_guard.hpp"
#include "screens/attachment_files.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"

namespace app {

namespace {

using client_core::models::Attachment;
using screens::message_payloads::AttachmentKind;
using namespace std::chrono_literals;

bool is_video(const Attachment &a) {
  return screens::attachment_files::attachment_kind(a) == AttachmentKind::video;
}

// The check looks at the trimmed key, so " file-7 " counts and "file" does not. A video accepted
// here needs no local file: it is opened from its attachment through the prepared player.
bool served_as_stream(const Attachment &a) {
  if (!a.storage_key) return false;
  const std::string_view key = common::utf8::trim(*a.storage_key);
  return key.size() > 4 && key.starts_with("file-");
}

// Stands in as the error when an open's sender is gone without an answer, so that case takes the
// same path as a failed open.
constexpr std::string_view preview_worker_stopped = "inline video preview worker stopped";

} // namespace

// The cheap answers come first: anything but a video is refused, a streamed one is accepted
// without touching the disk, and only then is the local file looked at.
bool inline_video_eligible(const Attachment &attachment) {
  if (!is_video(attachment)) return false;
  if (served_as_stream(attachment)) return true;
  const std::string path = common::utf8::trimmed(attachment.local_path);
  std::error_code error;
  // The error code overload makes a missing or unreadable path answer false where the plain
  // overload could throw in the middle of a frame.
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) return false;
  if (!client_core::service::media_cache::in_stream_folder(path)) return true;
  // A streaming download plays inline only once it is whole.
  const auto progress =
      client_core::service::media_playback::media_download_progress_for_attachment(attachment);
  // Without a progress record the file counts as not whole. With 900 of 1000 bytes the video
  // waits; with 1000 of 1000 it may play.
  return progress && progress->downloaded_bytes >= progress->total_bytes;
}

// Returns pointers to the caller's attachments, so the result must not outlive them. The stable
// partition keeps the order of the others: ids 4, 7, 9 with 7 preferred become 7, 4, 9.
std::vector<const Attachment *> preferred_first(std::span<const Attachment *const> attachments,
                                                std::optional<int64_t> preferred) {
  std::vector<const Attachment *> ordered(attachments.begin(), attachments.end());
  if (preferred)
    std::ranges::stable_partition(ordered,
                                  [&](const Attachment *a) { return a->id == *preferred; });
  return ordered;
}

// Collects the ids first so that the caller can erase from the map without disturbing this loop.
// Previews 3, 5 and 8 with only 5 wanted give 3 and 8.
std::vector<int64_t> stale_preview_ids(const std::map<int64_t, InlineVideoPreview> &previews,
                                       std::span<const int64_t> wanted) {
  std::vector<int64_t> stale;
  for (const auto &[id, preview] : previews)
    if (std::ranges::find(wanted, id) == wanted.end()) stale.push_back(id);
  return stale;
}

// The video being heard is put first, so it keeps its place when more videos are visible than
// there are players. With two places, visible 10, 11, 12 and sound on 12, the result is 12, 10.
std::vector<int64_t> inline_video_candidates(std::span<const Attachment> visible,
                                             std::optional<int64_t> audio_id) {
  std::vector<const Attachment *> all;
  all.reserve(visible.size());
  for (const Attachment &a : visible)
    all.push_back(&a);
  const std::vector<const Attachment *> ordered = preferred_first(all, audio_id);
  std::vector<int64_t> eligible;
  for (const Attachment *a : ordered) {
    // Stops before the next eligibility check, which may go to the disk, once every place is
    // taken.
    if (eligible.size() == inline_video_players) break;
    // An attachment visible twice takes one place, because all later state is kept per id.
    if (std::ranges::find(eligible, a->id) != eligible.end()) continue;
    if (inline_video_eligible(*a)) eligible.push_back(a->id);
  }
  return eligible;
}

// One job runs at a time: while video_preload holds a receiver, further calls return at once. Ids
// already in preloading_videos are passed over, so a refresh that repeats the call does not fetch
// the same video again.
void MessengerApp::start_video_preload_for_attachments(std::span<const Attachment> list) {
  if (hidden_in_tray || minimized || !signed_in() || !core || media_jobs.video_preload) return;
  std::vector<Attachment> picked;
  for (const Attachment &a : list) {
    if (picked.size() == video_preload_limit) break;
    if (!is_video(a) || media_jobs.preloading_videos.contains(a.id) ||
        std::ranges::any_of(picked, [&](const Attachment &p) { return p.id == a.id; }))
      continue;
    picked.push_back(a);
  }
  // Nothing of the job state has changed up to here, so a list with no new video leaves the ids of
  // the last job as they were.
  if (picked.empty()) return;
  // preload_video_ids names this batch alone and is refilled for each job; preloading_videos is
  // added to and not cleared here.
  media_jobs.preload_video_ids.clear();
  for (const Attachment &a : picked) {
    media_jobs.preload_video_ids.push_back(a.id);
    media_jobs.preloading_videos.insert(a.id);
  }
  auto [sender, receiver] = common::channel::Channel<VideoPreloadResult>::unbounded();
  media_jobs.video_preload.emplace(std::move(receiver));
  try {
    // The thread is detached, so it works on what its closure holds and opens its own store and
    // client core from the path and endpoint. The live value is not read; it lasts as long as the
    // closure does.
    std::thread([sender = std::move(sender), database = core->store().path(),
                 endpoint = core->endpoint(), picked = std::move(picked), wake = waker,
                 live = live_threads.enter()]() mutable {
      auto store = client_core::storage::SqliteStore::open(database);
      if (!store) {
        (void)sender.send(std::unexpected(
            client_core::service::CoreError::database(std::move(store.error())).to_string()));
      } else {
        client_core::service::ClientCore own(std::move(*store), endpoint);
        auto count = own.preload_video_attachments(picked);
        (void)sender.send(count ? VideoPreloadResult(*count)
                                : VideoPreloadResult(std::unexpected(count.error().to_string())));
      }
      // Requested after the result is sent, so the frame it wakes finds the answer in the channel.
      wake.request();
    }).detach();
  } catch (const std::system_error &) {
    // The sender went with the thread that never started: the frame reports the job stopped.
  }
}

// Walks the messages from the newest back, but keeps the order of attachments inside one message.
// If the newest message holds videos 8 and 9 and the one before it 7, a limit of two picks 8 and
// 9.
void MessengerApp::start_current_chat_video_preload() {
  std::vector<Attachment> newest;
  for (auto m = messages.rbegin(); m != messages.rend() && newest.size() < video_preload_limit; ++m)
    for (const Attachment &a : m->attachments) {
      // The outer condition is tested only between messages, so one message with many videos needs
      // its own stop.
      if (newest.size() == video_preload_limit) break;
      if (is_video(a) &&
          std::ranges::none_of(newest, [&](const Attachment &n) { return n.id == a.id; }))
        newest.push_back(a);
    }
  start_video_preload_for_attachments(newest);
}

// Players go back to the pool before the map is cleared, so they can be reused when the videos
// show again. Dropping the receivers abandons opens still on their way, and the choice of sound is
// forgotten.
void MessengerApp::reset_inline_video_previews() {
  for (auto &[id, preview] : media_jobs.inline_video_previews)
    inline_player_pool.release(std::move(preview.player));
  media_jobs.inline_video_previews.clear();
  media_jobs.inline_video_audio_id.reset();
  media_jobs.inline_video_receivers.clear();
  media_jobs.inline_video_textures.clear();
  media_jobs.inline_video_first_seen.clear();
}

// Unlike a full reset, the video being heard keeps its player, texture and choice of sound, so it
// goes on playing. The others are erased without being released to the pool, which is emptied
// below anyway.
void MessengerApp::drop_inline_videos_while_minimised() {
  const std::optional<int64_t> heard = media_jobs.inline_video_audio_id;
  for (auto it = media_jobs.inline_video_previews.begin();
       it != media_jobs.inline_video_previews.end();) {
    if (heard && it->first == *heard) {
      ++it;
      continue;
    }
    it = media_jobs.inline_video_previews.erase(it);
  }
  std::erase_if(media_jobs.inline_video_textures,
                [&](const auto &entry) { return !heard || entry.first != *heard; });
  // This covers the heard video too: if it was still opening, a later refresh has to see it anew
  // and open it again.
  media_jobs.inline_video_receivers.clear();
  media_jobs.inline_video_first_seen.clear();
  viewer_player_pool.clear();
  inline_player_pool.clear();
}

// The order matters: videos no longer eligible give up their players first, then answered opens
// become previews, then new opens start, and last each preview is polled, so a player gained in
// this refresh is already handled by the final loop.
void MessengerApp::refresh_inline_video_previews(ui::toolkit::Context &ctx,
                                                 std::span<const Attachment> visible, double now) {
  auto &jobs = media_jobs;
  start_video_preload_for_attachments(visible);

  const std::vector<int64_t> eligible =
      inline_video_candidates(visible, jobs.inline_video_audio_id);
  const auto is_eligible = [&](int64_t id) {
    return std::ranges::find(eligible, id) != eligible.end();
  };
  // A heard video that lost its place also loses the sound choice, so it comes back muted.
  if (jobs.inline_video_audio_id && !is_eligible(*jobs.inline_video_audio_id))
    jobs.inline_video_audio_id.reset();
  // Released in this frame, so the pool can give the player to the next video at once.
  for (const int64_t id : stale_preview_ids(jobs.inline_video_previews, eligible)) {
    const auto found = jobs.inline_video_previews.find(id);
    inline_player_pool.release(std::move(found->second.player));
    jobs.inline_video_previews.erase(found);
  }
  // Losing the first-seen time means a video that leaves and returns waits its full time again, so
  // quick scrolling does not open players.
  const auto keep_eligible = [&](auto &map) {
    std::erase_if(map, [&](const auto &entry) { return !is_eligible(entry.first); });
  };
  keep_eligible(jobs.inline_video_receivers);
  keep_eligible(jobs.inline_video_textures);
  keep_eligible(jobs.inline_video_first_seen);

  // Opens that answered.
  for (auto it = jobs.inline_video_receivers.begin(); it != jobs.inline_video_receivers.end();) {
    auto received = it->second.try_recv();
    // Only an empty channel means wait. A disconnected one falls through and becomes a failed
    // open, otherwise its id would stay blocked by a dead receiver.
    if (!received && received.error() == common::channel::TryRecvError::empty) {
      ++it;
      continue;
    }
    // The id is copied out because the erase invalidates the entry it is read from.
    const int64_t id = it->first;
    it = jobs.inline_video_receivers.erase(it);
    screens::media_player_jobs::PlayerOpenResult result =
        received ? std::move(*received)
                 : screens::media_player_jobs::PlayerOpenResult(
                       std::unexpected(std::string(preview_worker_stopped)));
    // A failed open is tried again on a later refresh; its card or last frame stays.
    if (!result) continue;
    // Muted before it starts, so no sound slips out; the last loop unmutes it in the same refresh
    // if it is the one being heard.
    media_player::MediaPlayer player = std::move(result->player);
    player.muted = true;
    player.apply_volume();
    player.set_playing(true);
    jobs.inline_video_previews.insert_or_assign(id, InlineVideoPreview{std::move(player), {}, {}});
  }

  // try_emplace keeps the first time and ignores later ones. A video first seen at 10.0 still
  // waits at 10.1 and may open at 10.25.
  bool waiting_to_open = false;
  for (const int64_t id : eligible)
    if (auto [at, fresh] = jobs.inline_video_first_seen.try_emplace(id, now);
        now - at->second < inline_video_visible_seconds)
      waiting_to_open = true;
  // Slightly longer than the 0.2 s wait, so the requested frame finds the wait over.
  if (waiting_to_open) ctx.request_repaint_after(0.22);

  static const std::optional<common::channel::Sender<screens::media_player_jobs::MediaPrepareJob>>
      no_worker;
  for (const int64_t id : eligible) {
    if (jobs.inline_video_previews.contains(id)) continue;
    // One open per id: while it is on its way, the refresh only asks to look again soon.
    if (jobs.inline_video_receivers.contains(id)) {
      ctx.request_repaint_after(0.05);
      continue;
    }
    if (now - jobs.inline_video_first_seen[id] < inline_video_visible_seconds) continue;
    // The eligible ids were taken from visible, so the search always finds an attachment.
    const auto found = std::ranges::find(visible, id, &Attachment::id);
    const Attachment &a = *found;
    std::optional<common::channel::Receiver<screens::media_player_jobs::PlayerOpenResult>> opening;
    if (served_as_stream(a)) {
      opening = screens::media_player_jobs::open_prepared_media_player_async(
          a, false, screens::account_guard::target_of(*this),
          media_prepare_worker ? media_prepare_worker->sender() : no_worker,
          counted_starter(*this));
    } else {
      const std::string path = common::utf8::trimmed(a.local_path);
      // The answer has two layers. No outer value means the pool has nothing for this path and a
      // new open starts; an outer value holding an error skips this refresh, and the next one
      // tries again.
      if (auto reused = inline_player_pool.reuse_location(path, false)) {
        if (*reused) {
          media_player::MediaPlayer player = std::move(**reused);
          player.muted = true;
          player.apply_volume();
          player.set_playing(true);
          jobs.inline_video_previews.insert_or_assign(
              id, InlineVideoPreview{std::move(player), {}, {}});
        }
        continue;
      }
      opening = screens::media_player_jobs::open_media_player_async(path, {}, false,
                                                                    counted_starter(*this));
    }
    jobs.inline_video_receivers.insert_or_assign(id, std::move(*opening));
    ctx.request_repaint_after(0.05);
  }

  for (auto &[id, preview] : jobs.inline_video_previews) {
    media_player::MediaPlayer &player = preview.player;
    const bool heard = jobs.inline_video_audio_id == id;
    // Equal values mean the player is in the wrong state, either muted while heard or sounding
    // while not, so the volume is applied only on a change.
    if (player.muted == heard) {
      player.muted = !heard;
      player.apply_volume();
    }
    const media_player::MediaSnapshot snapshot = player.poll();
    // Loops the video: it seeks to the start, clears the finished mark and plays on.
    if (snapshot.finished) {
      player.pending_seek = 0.0;
      player.try_pending_seek(true);
      player.finished = false;
      player.set_playing(true);
    }
    if (snapshot.playing) ctx.request_repaint_after(0.033);
    auto frame = player.take_latest_frame();
    // The buffer must hold exactly four bytes per pixel, 230400 for 320 by 180, since the texture
    // calls get only the sizes and the bytes. With no new frame the last texture stays in place.
    if (!frame || frame->width == 0 || frame->height == 0 ||
        frame->rgba.size() != static_cast<std::size_t>(frame->width) * frame->height * 4)
      continue;
    // The location is part of the key, so the same attachment opened from another place gets a new
    // texture.
    std::string key = "inline-video-" + std::to_string(id) + "-";
    common::utf8::append_valid(key, player.location());
    const int w = static_cast<int>(frame->width);
    const int h = static_cast<int>(frame->height);
    // An existing texture is updated in place; a new one is uploaded only when there is none, the
    // key changed or the update failed.
    const bool same = preview.texture && preview.texture_key == key &&
                      ui::icons::update_texture(ctx, preview.texture->id(), w, h, frame->rgba);
    if (!same) {
      const auto made = ui::icons::upload_texture(ctx, key, w, h, frame->rgba);
      if (!made) continue;
      preview.texture.emplace(ui::icons::texture_release(ctx), *made);
      preview.texture_key = std::move(key);
    }
    // This map carries only the texture's id and size, while the preview owns the texture, so the
    // two entries have to be dropped together.
    jobs.inline_video_textures.insert_or_assign(
        id, screens::avatars::SizedTexture{preview.texture->id(), w, h});
  }
}

} // namespace app
