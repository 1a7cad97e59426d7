/*
 * Keeps the local state of calls and turns incoming pictures into textures. A share's frames are
 * decoded on the calling thread or arrive as raw pixels; camera pictures pass through
 * VideoDecoder, whose own thread decodes them until upload_video_frames() collects the results.
 * With `window_renderer` set, both kinds are kept as pixels beside an empty texture handle instead
 * of being uploaded. User actions change the local state first and then go to the worker as
 * commands. One mutex guards the decoder's slots, and a per-user epoch discards pictures that were
 * forgotten while being decoded.
 */
#include "calls_ui/calls_ui.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include <turbojpeg.h>

#include "common/encoding.hpp"

namespace calls_ui {
namespace {

namespace ca = client_core::call_types::call_action;

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The interface thread's decoder, made once: pictures come many times a second.
tjhandle jpeg_decoder() {
  struct Decoder {
    tjhandle handle = tjInitDecompress();
    ~Decoder() {
      if (handle != nullptr) tjDestroy(handle);
    }
  };
  // Being thread-local, the handle is never shared between threads: the camera decoder's thread
  // gets its own, destroyed when that thread ends. It is null if TurboJPEG could not create it, so
  // callers must check.
  thread_local const Decoder decoder;
  return decoder.handle;
}

// A JPEG of at most `max_side` a side and `max_area` pixels; the header is read first, so a
// small file that claims a huge picture never allocates it. A picture with any fault in its
// data is dropped whole rather than shown in part.
std::optional<Rgba> decode_jpeg(std::string_view base64, std::size_t max_text, int max_side,
                                uint64_t max_area) {
  if (base64.size() > max_text) return std::nullopt;
  // The pictures are no secret: the table decoder, several times the constant-time one.
  std::vector<uint8_t> bytes(common::encoding::base64_capacity(base64.size()));
  const auto length = common::encoding::decode_public_base64_into(base64, bytes);
  // At least three bytes are needed for the marker test below, and TurboJPEG reports sizes as int,
  // hence the upper bound.
  if (!length || *length < 3 || *length > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  tjhandle decoder = jpeg_decoder();
  if (decoder == nullptr) return std::nullopt;
  const auto size = static_cast<unsigned long>(*length);
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder, bytes.data(), size, &width, &height, &subsampling,
                          &colorspace) != 0)
    return std::nullopt;
  // The product is taken in 64 bits, and the sides are known to be positive by then, so neither
  // the casts nor the area can wrap. This must stay ahead of the allocation: 1920 x 1080 already
  // takes 8,294,400 bytes.
  if (width <= 0 || height <= 0 || width > max_side || height > max_side ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_area)
    return std::nullopt;
  Rgba out{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  if (tjDecompress2(decoder, bytes.data(), size, out.pixels.data(), width, width * 4, height,
                    TJPF_RGBA, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0)
    return std::nullopt;
  return out;
}

} // namespace

// ---- shared cells and captures ------------------------------------------------------------------

void LevelCell::store(float level) { bits_->store(std::bit_cast<uint32_t>(level)); }

// Reverses the bit_cast of store(), so the float comes back bit for bit: 1.0f travels as
// 0x3F800000.
float LevelCell::load() const { return std::bit_cast<float>(bits_->load()); }

CameraCapture &CameraCapture::operator=(CameraCapture &&other) noexcept {
  // Without the self-assignment test, assigning a capture to itself would stop it. raise() has to
  // come before the moves, which replace this object's own members.
  if (this != &other) {
    raise();
    frames_ = std::move(other.frames_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

SystemAudioCapture &SystemAudioCapture::operator=(SystemAudioCapture &&other) noexcept {
  if (this != &other) {
    // Ends the old capture first: move-assigning to a std::thread that is still joinable
    // terminates the program.
    end();
    errors_ = std::move(other.errors_);
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

std::optional<std::string> SystemAudioCapture::try_error() {
  auto received = errors_.try_recv();
  if (!received) return std::nullopt;
  return std::move(*received);
}

// Sets the flag before joining, since the join blocks until the thread returns. A second call, or
// one on a moved-from object, does nothing, because the thread is then no longer joinable.
void SystemAudioCapture::end() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

// ---- the share's frames -------------------------------------------------------------------------

void StreamUi::set_frame(app::FrameHost &host, std::string track_id, std::string_view base64) {
  // The memory limit is in bytes and the decoder's limit in pixels; an RGBA pixel takes four
  // bytes.
  auto image = decode_jpeg(base64, max_share_frame_text, static_cast<int>(max_share_frame_side),
                           max_share_jpeg_memory / 4);
  if (!image) return;
  set_image(host, std::move(track_id), image->width, image->height, image->pixels);
}

std::expected<void, std::string> StreamUi::set_pixels(app::FrameHost &host, std::string track_id,
                                                      uint32_t width, uint32_t height,
                                                      std::vector<uint32_t> pixels) {
  const bool sides = width >= min_share_frame_side && width <= max_share_frame_side &&
                     height >= min_share_frame_side && height <= max_share_frame_side;
  const uint64_t area = static_cast<uint64_t>(width) * height;
  // The word count must match the area exactly, because set_image() is handed the buffer with only
  // the width and height to describe it.
  if (!sides || area > max_share_frame_area || pixels.size() != area)
    return std::unexpected(std::string(invalid_frame_dimensions_text));
  // Each word holds one pixel's four bytes in stream order: the buffer is the RGBA image as is.
  const std::span<const uint8_t> rgba(reinterpret_cast<const uint8_t *>(pixels.data()),
                                      pixels.size() * sizeof(uint32_t));
  set_image(host, std::move(track_id), static_cast<int>(width), static_cast<int>(height), rgba);
  return {};
}

void StreamUi::set_image(app::FrameHost &host, std::string track_id, int width, int height,
                         std::span<const uint8_t> rgba) {
  if (window_renderer) {
    // The serial rises with every picture, so two frames of the same size and track still differ.
    picture = Picture{width, height, {rgba.begin(), rgba.end()}, ++picture_serial};
    if (frame)
      frame->track_id = std::move(track_id);
    else
      frame.emplace(ShareFrame{std::move(track_id), app::TextureHandle({}, 0, width, height)});
    return;
  }
  // Pixels left from a time when `window_renderer` was set would be out of date beside the
  // uploaded texture.
  picture.reset();
  if (frame) {
    // The id is moved into the frame before the update is tried. If the update fails, `track_id`
    // is already empty, which is why the new ShareFrame below takes the id back from the old
    // frame.
    frame->track_id = std::move(track_id);
    if (frame->texture.update(width, height, rgba)) return;
  }
  auto texture = host.upload_texture("call-stream", width, height, rgba);
  if (!texture) return;
  frame.emplace(
      ShareFrame{frame ? std::move(frame->track_id) : std::move(track_id), std::move(*texture)});
}

// ---- the call state -----------------------------------------------------------------------------

const client_core::call_types::Call *CallsUi::current_call() const {
  // The pointer leads into `snapshot.calls` and is valid only until that list changes.
  return snapshot.calls.empty() ? nullptr : &snapshot.calls.front();
}

const client_core::call_types::CallMember *member_of(const client_core::call_types::Call &call,
                                                     int64_t user_id) {
  for (const auto &member : call.members)
    if (member.user_id == user_id) return &member;
  return nullptr;
}

// Unlike member_of(), passes over entries that have not joined. If a user has an unjoined entry
// followed by a joined one, member_of() returns the first and this the second.
const client_core::call_types::CallMember *joined_member(const client_core::call_types::Call &call,
                                                         int64_t user_id) {
  for (const auto &member : call.members)
    if (member.user_id == user_id && member.joined) return &member;
  return nullptr;
}

void CallsUi::send(client_core::calls::CallCommand command) {
  if (worker) (void)worker->send(std::move(command));
}

void CallsUi::send_media(media_protocol::MediaCommand command) {
  send({client_core::calls::call_command::Media{std::move(command)}});
}

void CallsUi::refresh() { send({client_core::calls::call_command::Refresh{}}); }

// Flips one of the two flags and sends the other unchanged, since a State action carries both.
// Only the first call the user has joined is affected, and nothing happens while an earlier action
// is still busy.
void CallsUi::toggle_audio_shortcut(bool headphones) {
  if (!media_connected || busy || !account_user_id) return;
  for (const auto &call : snapshot.calls) {
    const auto *own = member_of(call, *account_user_id);
    if (!own || !own->joined) continue;
    const bool muted = headphones ? own->muted : !own->muted;
    const bool deafened = headphones ? !own->deafened : own->deafened;
    action(CallAction{ca::State{call.id, own->session_id, muted, deafened}});
    return;
  }
}

void CallsUi::action(CallAction action) {
  if (!worker) {
    busy = false;
    error = std::string(no_call_server_text);
    return;
  }
  error.reset();
  busy = true;
  // Applies the expected result locally before the command is sent, so the screen need not wait
  // for an answer. It must run before `action` is moved into the command.
  std::visit(
      [this](const auto &a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ca::CreateGroup> || std::is_same_v<A, ca::Create> ||
                      std::is_same_v<A, ca::Join>) {
          media_connecting = true;
        } else if constexpr (std::is_same_v<A, ca::Leave>) {
          microphone_level.store(0.0f);
          stream = StreamUi{};
          media_connected = false;
          media_connecting = false;
          speaking.clear();
        } else if constexpr (std::is_same_v<A, ca::State>) {
          for (auto &call : snapshot.calls) {
            if (call.id != a.call_id) continue;
            for (auto &member : call.members)
              if (member.session_id == a.session_id) {
                member.muted = a.muted;
                member.deafened = a.deafened;
                break;
              }
            break;
          }
        }
      },
      action.value);
  send({client_core::calls::call_command::Action{std::move(action)}});
}

void CallsUi::set_video_frame(app::FrameHost &host, int64_t user_id, std::string_view base64) {
  // Oversized text is refused before it is copied, and before it could start the decoder's thread.
  if (base64.size() > max_video_frame_text) return;
  if (!video_decoder) video_decoder = std::make_shared<VideoDecoder>(host.waker());
  video_decoder->submit(user_id, std::string(base64));
}

void CallsUi::upload_video_frames(app::FrameHost &host,
                                  const std::function<bool(int64_t)> &wanted) {
  if (!video_decoder) return;
  for (auto &[user_id, image] : video_decoder->take_ready()) {
    // An unwanted picture is lost, not postponed, since take_ready() has already removed it from
    // its slot. An empty `wanted` accepts everyone.
    if (wanted && !wanted(user_id)) continue;
    if (window_renderer) {
      // Made into a texture by the call window's own renderer; here only who has a picture.
      video_textures.insert_or_assign(user_id,
                                      app::TextureHandle({}, 0, image.width, image.height));
      video_pictures.insert_or_assign(
          user_id, Picture{image.width, image.height, std::move(image.pixels), ++picture_serial});
      continue;
    }
    video_pictures.erase(user_id);
    // Reuses the user's texture when it accepts the new picture; otherwise a new upload replaces
    // it.
    if (const auto found = video_textures.find(user_id); found != video_textures.end())
      if (found->second.update(image.width, image.height, image.pixels)) continue;
    auto texture = host.upload_texture("call-video-" + std::to_string(user_id), image.width,
                                       image.height, image.pixels);
    if (texture) video_textures.insert_or_assign(user_id, std::move(*texture));
  }
}

void CallsUi::drop_video(int64_t user_id) {
  video_textures.erase(user_id);
  video_pictures.erase(user_id);
  // Forgetting in the decoder too keeps a picture still waiting or being decoded from bringing the
  // dropped user back at the next upload.
  if (video_decoder) video_decoder->forget(user_id);
}

void CallsUi::drop_all_video() {
  video_textures.clear();
  video_pictures.clear();
  if (video_decoder) video_decoder->forget_all();
}

// ---- the camera pictures' decoder ---------------------------------------------------------------

struct VideoDecoder::Shared {
  // Holds at most one undecoded text and one finished picture per user, so a slow decoder skips
  // frames instead of building up a queue.
  struct Slot {
    std::optional<std::string> waiting;
    std::optional<VideoPicture> ready;
    uint64_t epoch = 0; // moved on by a forget, so an older decode is thrown away
  };
  mutable std::mutex lock;
  std::condition_variable work;
  std::map<int64_t, Slot> slots;
  std::optional<int64_t> decoding; // the user whose picture is being decoded
  int64_t last_user = std::numeric_limits<int64_t>::min();
  bool held = false;
  bool stop = false;
  Stats stats;
  std::thread::id owner = std::this_thread::get_id();
  app::Waker wake;
  std::thread thread;

  // The next waiting text after the last user served, so that every participant gets a turn.
  std::map<int64_t, Slot>::iterator next_waiting() {
    // Starts after the last user served and wraps round, reaching that user last. With 3, 5 and 9
    // waiting and 5 served last, the order is 9, 3, 5. With no slots the loop never runs, so
    // begin() is not dereferenced.
    auto at = slots.upper_bound(last_user);
    for (std::size_t i = 0; i < slots.size(); ++i, ++at) {
      if (at == slots.end()) at = slots.begin();
      if (at->second.waiting) return at;
    }
    return slots.end();
  }

  void run() {
    std::unique_lock guard(lock);
    for (;;) {
      work.wait(guard, [&] { return stop || (!held && next_waiting() != slots.end()); });
      if (stop) return;
      const auto at = next_waiting();
      const int64_t user = at->first;
      const uint64_t epoch = at->second.epoch;
      std::string text = std::move(*at->second.waiting);
      at->second.waiting.reset();
      decoding = user;
      last_user = user;
      // Decoding runs without the lock, so submit() and take_ready() need not wait for it. The
      // slot is looked up again afterwards instead of through the old iterator.
      guard.unlock();
      auto image = decode_jpeg(text, max_video_frame_text, max_video_frame_side,
                               static_cast<uint64_t>(max_video_frame_side) * max_video_frame_side);
      const bool by_owner = std::this_thread::get_id() == owner;
      guard.lock();
      decoding.reset();
      ++stats.decoded;
      if (by_owner) ++stats.decoded_by_owner;
      const auto slot = slots.find(user);
      // A changed epoch means the user was forgotten during the decode. A newer submit() leaves
      // the epoch alone, so this picture is still delivered and the newer text is decoded in a
      // later turn. A failed decode keeps any earlier ready picture.
      if (slot != slots.end() && slot->second.epoch == epoch && image) {
        slot->second.ready = VideoPicture{image->width, image->height, std::move(image->pixels)};
        // The wake-up is requested without the lock, so a thread it rouses does not run straight
        // into it. The next wait needs the lock held again.
        guard.unlock();
        wake.request();
        guard.lock();
      }
    }
  }
};

VideoDecoder::VideoDecoder(app::Waker wake) : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  // The thread starts only after `wake` is set, since run() uses it. It gets a plain pointer,
  // which stays valid because the destructor joins the thread before releasing `shared_`.
  shared_->thread = std::thread([shared = shared_.get()] { shared->run(); });
}

VideoDecoder::~VideoDecoder() {
  {
    const std::lock_guard guard(shared_->lock);
    // Set under the lock so that the thread cannot test its condition, miss the notification and
    // sleep on, leaving the join stuck. Texts still waiting are dropped; a decode in progress is
    // finished first.
    shared_->stop = true;
  }
  shared_->work.notify_all();
  shared_->thread.join();
}

void VideoDecoder::submit(int64_t user_id, std::string base64) {
  {
    const std::lock_guard guard(shared_->lock);
    auto &slot = shared_->slots[user_id];
    if (slot.waiting) ++shared_->stats.replaced;
    slot.waiting = std::move(base64);
  }
  shared_->work.notify_one();
}

std::map<int64_t, VideoPicture> VideoDecoder::take_ready() {
  std::map<int64_t, VideoPicture> out;
  const std::lock_guard guard(shared_->lock);
  for (auto &[user, slot] : shared_->slots)
    if (slot.ready) {
      out.emplace(user, std::move(*slot.ready));
      // A moved-from optional still counts as filled, so without the reset the next call would
      // hand out an emptied picture.
      slot.ready.reset();
    }
  return out;
}

void VideoDecoder::forget(int64_t user_id) {
  const std::lock_guard guard(shared_->lock);
  const auto slot = shared_->slots.find(user_id);
  if (slot == shared_->slots.end()) return;
  // The slot of a user being decoded must survive to carry the new epoch. If it were erased and
  // submit() made a fresh one, both epochs would be 0 and the forgotten picture would be accepted.
  if (shared_->decoding == user_id) {
    ++slot->second.epoch;
    slot->second.waiting.reset();
    slot->second.ready.reset();
  } else {
    shared_->slots.erase(slot);
  }
}

void VideoDecoder::forget_all() {
  const std::lock_guard guard(shared_->lock);
  for (auto at = shared_->slots.begin(); at != shared_->slots.end();) {
    if (shared_->decoding != at->first) {
      at = shared_->slots.erase(at);
      continue;
    }
    ++at->second.epoch;
    at->second.waiting.reset();
    at->second.ready.reset();
    ++at;
  }
}

// While held, texts are still accepted and replaced but no new decode starts; one already running
// completes. Releasing needs the notification, as the thread may be asleep with texts waiting.
void VideoDecoder::hold(bool held) {
  {
    const std::lock_guard guard(shared_->lock);
    shared_->held = held;
  }
  shared_->work.notify_all();
}

// Finished pictures not yet collected do not count as work, but texts waiting during a hold do.
bool VideoDecoder::idle() const {
  const std::lock_guard guard(shared_->lock);
  return !shared_->decoding && std::ranges::none_of(shared_->slots, [](const auto &entry) {
    return entry.second.waiting.has_value();
  });
}

VideoDecoder::Stats VideoDecoder::stats() const {
  const std::lock_guard guard(shared_->lock);
  return shared_->stats;
}

} // namespace calls_ui
