#pragma once
// Paint callbacks: code that draws with its own GL programs in the middle of a frame, between the
// toolkit's meshes. A callback is prepared before the frame is drawn, may ask the renderer to stop
// and hand it the frame drawn so far (before_paint), and then paints into its viewport. After a
// callback the renderer sets its own state again, so callbacks may leave any GL state behind.

#include "ui/toolkit/basic_types.hpp"

#include <any>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace ui::toolkit {

// A pixel rectangle in the y-down frame: (x, y) is the top-left corner.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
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
};

} // namespace ui::toolkit
