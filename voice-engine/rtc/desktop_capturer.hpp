// The typed screen and window capturer: lists sources, selects one, captures frame by frame on
// request with the result delivered to a callback on the calling thread. On a Wayland session it
// keeps a GLib main loop running on the default context for as long as it lives, as the portal
// and PipeWire path only progresses while that context is iterated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/desktop_capturer.hpp"

struct _GMainLoop;

namespace rtc {

enum class DesktopCaptureSourceType : uint8_t { Screen = 0, Window = 1, Generic = 2 };

struct DesktopCapturerOptions {
  DesktopCaptureSourceType source_type = DesktopCaptureSourceType::Screen;
  bool include_cursor = false;
};

struct CaptureSource {
  uint64_t id = 0;
  std::string title;
  int64_t display_id = 0;
};

enum class DesktopCaptureError { Temporary, Permanent };

class DesktopFrame {
public:
  explicit DesktopFrame(std::unique_ptr<livekit_ffi::DesktopFrame> native);
  int32_t width() const { return native_->width(); }
  int32_t height() const { return native_->height(); }
  int32_t stride() const { return native_->stride(); }
  // stride × height bytes from the first row, row padding included.
  std::span<const uint8_t> data() const;

private:
  std::unique_ptr<livekit_ffi::DesktopFrame> native_;
};

using DesktopCaptureResult = std::variant<DesktopFrame, DesktopCaptureError>;
using DesktopCallback = std::function<void(DesktopCaptureResult)>;

// The native side's entry: maps the result code (any unknown one counts as permanent) and hands
// the frame on only on success; nothing the callback throws travels into native code.
class DesktopCapturerCallbackWrapper final : public livekit_ffi::DesktopCapturerCallbackWrapper {
public:
  explicit DesktopCapturerCallbackWrapper(DesktopCallback callback)
      : callback_(std::move(callback)) {}
  void on_capture_result(livekit_ffi::CaptureResult result,
                         std::unique_ptr<livekit_ffi::DesktopFrame> frame) override;

private:
  DesktopCallback callback_;
};

class DesktopCapturer {
public:
  // Empty when no capturer of that type can run here.
  static std::optional<DesktopCapturer> create(DesktopCapturerOptions options);
  DesktopCapturer(DesktopCapturer &&other) noexcept;
  DesktopCapturer &operator=(DesktopCapturer &&other) noexcept;
  DesktopCapturer(const DesktopCapturer &) = delete;
  DesktopCapturer &operator=(const DesktopCapturer &) = delete;
  ~DesktopCapturer();

  std::vector<CaptureSource> get_source_list();
  bool select_source(uint64_t id);
  // 0 counts as 1 and anything above 60 as 60.
  void set_max_frame_rate(uint32_t fps);
  void start_capture(DesktopCallback callback);
  // The callback runs inside this call.
  void capture_frame();

private:
  explicit DesktopCapturer(std::unique_ptr<livekit_ffi::DesktopCapturer> native);
  void release();
  void stop_loop();

  std::unique_ptr<livekit_ffi::DesktopCapturer> native_;
  _GMainLoop *loop_ = nullptr;
  std::shared_ptr<std::atomic<bool>> quit_;
};

// Main-loop threads of started Wayland capturers still running, in this process.
size_t running_capture_loops();

// What the frame-rate cap becomes.
uint32_t clamp_frame_rate(uint32_t fps);

} // namespace rtc
