// Screen and window capture for screen sharing. On X11 the screen capturer lists the XRandR
// monitors and the window capturer the window manager's client windows (`_NET_CLIENT_LIST`);
// both grab through XShm where the server offers it. The generic capturer lets the desktop
// portal pick the source and is only made on a Wayland session. No X11 or GLib type crosses this
// header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace livekit_ffi {

struct DesktopCapturerOptions {
  // 0 screen, 1 window, 2 generic (the desktop portal).
  uint8_t source_type = 0;
  bool include_cursor = false;
};

struct Source {
  uint64_t id = 0;
  std::string title;
  int64_t display_id = 0;
};

enum class CaptureResult : uint8_t { Success = 0, ErrorTemporary = 1, ErrorPermanent = 2 };

// One grabbed picture: 4 bytes per pixel in memory order blue, green, red, alpha.
class DesktopFrame {
public:
  DesktopFrame(int32_t width, int32_t height, int32_t stride, std::vector<uint8_t> pixels);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  const uint8_t *data() const { return pixels_.data(); }
  size_t size() const { return pixels_.size(); }

private:
  int32_t width_;
  int32_t height_;
  int32_t stride_;
  std::vector<uint8_t> pixels_;
};

// The typed layer's entry for results; called on the thread that asked for the frame.
class DesktopCapturerCallbackWrapper {
public:
  virtual ~DesktopCapturerCallbackWrapper() = default;
  virtual void on_capture_result(CaptureResult result, std::unique_ptr<DesktopFrame> frame) = 0;
};

// A back end: one per capturer, used from one thread at a time.
class DesktopCaptureBackend {
public:
  virtual ~DesktopCaptureBackend() = default;
  // False when the source list could not be read.
  virtual bool sources(std::vector<Source> &out) = 0;
  virtual bool select(uint64_t id) = 0;
  virtual void start() {}
  // Success with a frame, or an error without one.
  virtual CaptureResult grab(std::unique_ptr<DesktopFrame> &frame) = 0;
  virtual void set_max_frame_rate(uint32_t) {}
};

class DesktopCapturer {
public:
  explicit DesktopCapturer(std::unique_ptr<DesktopCaptureBackend> backend);
  ~DesktopCapturer();
  DesktopCapturer(const DesktopCapturer &) = delete;
  DesktopCapturer &operator=(const DesktopCapturer &) = delete;

  // Holds the callback (dropping an earlier one) and starts the back end.
  void start(std::unique_ptr<DesktopCapturerCallbackWrapper> callback);
  void capture_frame();
  void set_max_frame_rate(uint32_t fps);
  bool select_source(uint64_t id);
  // Empty when the back end could not list its sources.
  std::vector<Source> get_source_list();
  // The back end's result, handed on to the held callback (dropped without one).
  void OnCaptureResult(CaptureResult result, std::unique_ptr<DesktopFrame> frame);

private:
  std::unique_ptr<DesktopCapturerCallbackWrapper> callback_;
  std::unique_ptr<DesktopCaptureBackend> backend_;
};

// The desktop portal's capturer: null when no portal session can be asked for here.
std::unique_ptr<DesktopCaptureBackend> make_portal_backend(bool include_cursor);

// Null when no capturer of that type can run here or the type is not 0, 1 or 2.
std::unique_ptr<DesktopCapturer> new_desktop_capturer(DesktopCapturerOptions options);

} // namespace livekit_ffi
