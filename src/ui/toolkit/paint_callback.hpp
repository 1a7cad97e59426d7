#pragma once
// Paint callbacks: code that draws with its own GL programs in the middle of a frame, between the
// toolkit's meshes. A callback is prepared before the frame is drawn, may ask the renderer to stop
// and hand it the frame drawn so far (before_paint), and then paints into its viewport. After a
// callback the renderer sets its own state again, so callbacks may leave any GL state behind.

#include "ui/toolkit/basic_types.hpp"

#include <any>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

namespace ui::toolkit {

// Content keys: a word-at-a-time mix, fast over vertex data and well spread; not for secrets.
inline constexpr std::uint64_t kContentKeySeed = 0x9E3779B97F4A7C15ull;

constexpr std::uint64_t mix_key(std::uint64_t h, std::uint64_t v) {
  h ^= v + kContentKeySeed + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

inline std::uint64_t mix_bytes(std::uint64_t h, const void *data, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  std::size_t n = 0;
  for (; n + 8 <= size; n += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + n, 8);
    h = mix_key(h, word);
  }
  std::uint64_t tail = size;
  for (; n < size; ++n)
    tail = (tail << 8) | bytes[n];
  return mix_key(h, tail);
}

// A pixel rectangle in the y-down frame: (x, y) is the top-left corner.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect &) const = default;
};

struct ScreenDescriptor {
  int width_px = 0;
  int height_px = 0;
  float pixels_per_point = 1;
};

struct PaintCallbackInfo {
  Rect viewport;         // the callback's rectangle, points
  Rect clip;             // its clip rectangle, points
  PixelRect viewport_px; // the viewport in whole pixels (what glViewport was given)
  PixelRect clip_px;     // the scissor rectangle in pixels
  ScreenDescriptor screen;
};

// One value per type, owned by the renderer and dropped while its GL context is still current, so
// GL objects kept here are released safely.
class CallbackResources {
public:
  template <class T> T *get() {
    const auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr
                                  : std::any_cast<std::shared_ptr<T> &>(found->second).get();
  }
  template <class T> const T *get() const {
    const auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr
                                  : std::any_cast<const std::shared_ptr<T> &>(found->second).get();
  }
  // Stores value unless one of the type is there already; returns the stored one.
  template <class T> T &insert(std::shared_ptr<T> value) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    return *std::any_cast<std::shared_ptr<T> &>(it->second);
  }
  void clear() { values_.clear(); }

private:
  std::unordered_map<std::type_index, std::any> values_;
};

// The frame drawn so far, as before_paint sees it.
class FrameTarget {
public:
  virtual ~FrameTarget() = default;
  virtual unsigned texture() const = 0;     // GL name of the frame's RGBA8 texture
  virtual unsigned framebuffer() const = 0; // GL name of the frame's framebuffer
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Copies a region of the frame (y-down pixels) into level 0 of a 2D texture at the same origin
  // shifted by (dst_x - x, dst_y - y); counted by the renderer. Leaves the frame bound as the
  // read framebuffer.
  virtual void copy_to_texture(unsigned texture, int x, int y, int dst_x, int dst_y, int width,
                               int height) = 0;
  // A key of everything drawn so far this frame that can reach area: an equal key means equal
  // pixels there, so work derived from them can be kept. None when something drawn there cannot
  // say what it drew.
  virtual std::optional<std::uint64_t> content_key(PixelRect area) = 0;
};

struct BeforePaintContext {
  FrameTarget &frame;
  const CallbackResources &resources;
};

class PaintCallback {
public:
  virtual ~PaintCallback() = default;
  virtual void prepare(const ScreenDescriptor &, CallbackResources &) {}
  virtual void finish_prepare(CallbackResources &) {}
  virtual void paint(const PaintCallbackInfo &info, const CallbackResources &resources) = 0;
  virtual bool needs_break() const { return false; }
  virtual void before_paint(const PaintCallbackInfo &, BeforePaintContext &) {}
  // What the last paint drew, as a key (equal keys, equal pixels); asked right after it. None,
  // the default, when the callback cannot tell: whatever later reads the frame then starts over.
  virtual std::optional<std::uint64_t> content_key(const CallbackResources &) const {
    return std::nullopt;
  }
};

} // namespace ui::toolkit
