#pragma once
// Files dragged over a window by another X client. SDL reports a drop only once it happened, so
// the drag's own messages (XdndEnter, then XdndLeave or XdndDrop) are read from the window-system
// events SDL passes on, and the list of files is asked of the drag's source on an X connection
// of our own, off the interface thread: a source may answer late or never. Internal to the event
// loop and its windows.

#include "ui/toolkit/event_loop.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

union SDL_Event;

namespace ui::toolkit::detail {

// A drag's message to one of our windows, as an SDL window-system event carried it.
struct XdndMessage {
  enum class Kind { enter, leave, drop } kind = Kind::enter;
  std::uint64_t window = 0; // ours
};
std::optional<XdndMessage> xdnd_message(const SDL_Event &event);

class XdndHover {
public:
  // `display` names the X display the window is on; `repaint` wakes the window's frames.
  XdndHover(std::string display, RepaintSignal repaint);
  ~XdndHover();
  XdndHover(const XdndHover &) = delete;
  XdndHover &operator=(const XdndHover &) = delete;

  // A drag entered: its files are asked for. True when the hover changed.
  bool entered();
  // The drag left, dropped, or plainly is no more (the pointer moves over the window on its
  // own). True when the hover changed.
  bool ended();

  // The number of files hovering over the window: 0 while none do or before the source told.
  std::size_t files() const;

  // The longest file list read from a source, and how long it may take to answer.
  static constexpr std::size_t max_list_bytes = 1 << 20;
  static constexpr std::chrono::milliseconds answer_timeout{2000};

private:
  void stop_reader();
  void read_files(std::uint64_t generation, std::shared_ptr<std::atomic<bool>> stop);

  std::string display_;
  RepaintSignal repaint_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0; // one per drag; an answer for an older one is dropped
  bool hovering_ = false;
  std::size_t files_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread reader_;
};

// The entries of a "text/uri-list" body: its lines that are neither blank nor comments.
std::size_t uri_list_entries(std::string_view body);

} // namespace ui::toolkit::detail
