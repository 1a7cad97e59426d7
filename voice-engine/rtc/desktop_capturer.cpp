/*
 * Wraps the native capturer in a movable owner and turns its result codes into a frame or an error
 * for the caller's callback. start_capture hands that callback over, and capture_frame then
 * requests captures. Under Wayland, start_capture also spawns a detached thread that iterates the
 * default GLib context. Capturer and thread share the main loop by reference count and the quit
 * flag by shared pointer, so either may finish first.
 */
#include "rtc/desktop_capturer.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

namespace rtc {

namespace {
std::atomic<size_t> running_loops{0};
} // namespace

// The threads are detached, not joined, so the count can stay above zero for a moment after a
// capturer is destroyed.
size_t running_capture_loops() { return running_loops.load(); }

DesktopFrame::DesktopFrame(std::unique_ptr<livekit_ffi::DesktopFrame> native)
    : native_(std::move(native)) {}

std::span<const uint8_t> DesktopFrame::data() const {
  const size_t length =
      static_cast<size_t>(native_->stride()) * static_cast<size_t>(native_->height());
  // A shorter native buffer limits the span: stride 400 and height 100 ask for 40000 bytes, but a
  // size of 39000 yields 39000. The span points into the native frame and must not outlive it.
  return {native_->data(), std::min(length, native_->size())};
}

void DesktopCapturerCallbackWrapper::on_capture_result(
    livekit_ffi::CaptureResult result, std::unique_ptr<livekit_ffi::DesktopFrame> frame) {
  try {
    // Success without a frame falls through to the last branch and is reported as Permanent.
    if (result == livekit_ffi::CaptureResult::Success && frame) {
      callback_(DesktopFrame(std::move(frame)));
    } else if (result == livekit_ffi::CaptureResult::ErrorTemporary) {
      // Dropped first, so no native frame is held while the callback runs.
      frame.reset();
      callback_(DesktopCaptureError::Temporary);
    } else {
      frame.reset();
      callback_(DesktopCaptureError::Permanent);
    }
  } catch (...) {
    // The native capturer cannot take an exception; the result is lost, capture goes on.
  }
}

uint32_t clamp_frame_rate(uint32_t fps) { return std::clamp<uint32_t>(fps, 1, 60); }

std::optional<DesktopCapturer> DesktopCapturer::create(DesktopCapturerOptions options) {
  auto native = livekit_ffi::new_desktop_capturer(
      {static_cast<uint8_t>(options.source_type), options.include_cursor});
  if (!native) {
    return std::nullopt;
  }
  return DesktopCapturer(std::move(native));
}

DesktopCapturer::DesktopCapturer(std::unique_ptr<livekit_ffi::DesktopCapturer> native)
    : native_(std::move(native)) {}

// Nulling the source's loop_ keeps its destructor from quitting the loop that now belongs to this
// object.
DesktopCapturer::DesktopCapturer(DesktopCapturer &&other) noexcept
    : native_(std::move(other.native_)), loop_(std::exchange(other.loop_, nullptr)),
      quit_(std::move(other.quit_)) {}

DesktopCapturer &DesktopCapturer::operator=(DesktopCapturer &&other) noexcept {
  if (this != &other) {
    release();
    native_ = std::move(other.native_);
    loop_ = std::exchange(other.loop_, nullptr);
    quit_ = std::move(other.quit_);
  }
  return *this;
}

DesktopCapturer::~DesktopCapturer() { release(); }

// Needs a non-null loop_ and does not unref it; that is left to the caller.
void DesktopCapturer::stop_loop() {
  if (quit_) {
    // Set before the wakeup, so the thread reads true once its blocking iteration returns.
    quit_->store(true);
    quit_.reset();
  }
  g_main_loop_quit(loop_);
  // A thread caught between its flag check and the blocking call is covered too: the wakeup makes
  // that next iteration return without blocking.
  g_main_context_wakeup(nullptr);
}

void DesktopCapturer::release() {
  if (loop_ != nullptr) {
    stop_loop();
  }
  native_.reset();
  if (loop_ != nullptr) {
    g_main_loop_unref(std::exchange(loop_, nullptr));
  }
}

std::vector<CaptureSource> DesktopCapturer::get_source_list() {
  std::vector<CaptureSource> out;
  for (livekit_ffi::Source &source : native_->get_source_list()) {
    out.push_back(CaptureSource{source.id, std::move(source.title), source.display_id});
  }
  return out;
}

bool DesktopCapturer::select_source(uint64_t id) { return native_->select_source(id); }

void DesktopCapturer::set_max_frame_rate(uint32_t fps) {
  native_->set_max_frame_rate(clamp_frame_rate(fps));
}

void DesktopCapturer::start_capture(DesktopCallback callback) {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty passes this test as well.
  if (wayland != nullptr && g_utf8_validate(wayland, -1, nullptr)) {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    // Two references: the one from g_main_loop_new stays with loop_, this one is given back by the
    // thread.
    g_main_loop_ref(loop);
    if (loop_ != nullptr) {
      // A restart quits the earlier loop too, so its thread does not outlive the capturer.
      stop_loop();
      g_main_loop_unref(loop_);
    }
    loop_ = loop;
    auto quit = std::make_shared<std::atomic<bool>>(false);
    quit_ = quit;
    // Iterated by hand rather than with g_main_loop_run: a quit that comes before the thread got
    // to run the loop would be lost, and the thread would never end.
    running_loops.fetch_add(1);
    std::thread([loop, quit] {
      while (!quit->load()) {
        g_main_context_iteration(nullptr, TRUE);
      }
      g_main_loop_unref(loop);
      running_loops.fetch_sub(1);
    }).detach();
  }
  native_->start(std::make_unique<DesktopCapturerCallbackWrapper>(std::move(callback)));
}

void DesktopCapturer::capture_frame() { native_->capture_frame(); }

} // namespace rtc
