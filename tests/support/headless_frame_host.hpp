// A frame host without a window for the frame logic's tests: passes run on a toolkit Headless
// context with its test clock, the window system's reports are scripted per frame, and every
// command and repaint request is recorded with the frame it came in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/frame_host.hpp"
#include "ui/toolkit/headless.hpp"

namespace velmora::testing {

class HeadlessFrameHost final : public app::FrameHost {
public:
  HeadlessFrameHost();

  ui::toolkit::Headless &headless() { return headless_; }

  // Scripted reports: `viewport` holds for every frame; `close_next_frame` asks for one close.
  app::ViewportInfo viewport_script;
  app::DisplayKind display = app::DisplayKind::x11;
  bool native_windows = true;
  void close_next_frame() { close_next_ = true; }
  // The minimised state of the program's other windows, by id.
  std::map<std::string, bool, std::less<>> windows_minimized;

  // Runs one pass with `content` (the logic and the drawing); the frame number it had.
  std::uint64_t run_frame(const std::function<void(app::FrameHost &)> &content);

  struct Command {
    std::uint64_t frame = 0;
    app::ViewportCommand command;
  };
  const std::vector<Command> &commands() const { return commands_; }
  // The commands for the program's other windows, with their window's id.
  struct WindowCommand {
    std::uint64_t frame = 0;
    std::string window_id;
    app::ViewportCommand command;
  };
  std::vector<WindowCommand> window_commands;
  void send_to_window(std::string_view window_id, app::ViewportCommand command) override {
    window_commands.push_back({frame_, std::string(window_id), std::move(command)});
  }
  template <class C> std::size_t count() const {
    std::size_t n = 0;
    for (const auto &c : commands_)
      n += std::holds_alternative<C>(c.command) ? 1 : 0;
    return n;
  }
  // The repaint delay the last pass asked for, none when it asked for no frame.
  std::optional<std::chrono::milliseconds> last_repaint() const { return last_repaint_; }
  // The last text a pass handed to the system clipboard.
  const std::optional<std::string> &last_copied() const { return last_copied_; }
  // Requests through the waker (any thread).
  int wakes() const { return wake_count_->load(); }
  std::uint64_t frames() const { return frame_; }

  // Textures made through the host, counted: the live ones by id (with their names and latest
  // sizes), and every upload and update so far.
  struct Textures final : app::TextureStore {
    struct Live {
      std::string name;
      int width = 0;
      int height = 0;
      std::vector<std::uint8_t> rgba;
    };
    std::map<std::uint64_t, Live> live;
    int uploads = 0;
    int updates = 0;
    std::uint64_t next_id = 1;
    std::optional<std::uint64_t> upload(std::string_view name, int width, int height,
                                        std::span<const std::uint8_t> rgba) override;
    bool update(std::uint64_t id, int width, int height,
                std::span<const std::uint8_t> rgba) override;
    void free(std::uint64_t id) override { live.erase(id); }
    // The live textures of this name.
    std::size_t named(std::string_view name) const;
  };
  Textures &textures() { return *textures_; }

  ui::toolkit::Context &ctx() override { return headless_.ctx(); }
  double now() const override;
  app::ViewportInfo viewport() const override { return current_; }
  std::optional<bool> window_minimized(std::string_view window_id) const override {
    const auto found = windows_minimized.find(window_id);
    if (found == windows_minimized.end()) return std::nullopt;
    return found->second;
  }
  app::DisplayKind display_kind() const override { return display; }

  // ---- the window facet: every window asked for, with the frame it was asked in ---------------
  struct ShownWindow {
    enum class Kind { native, system, area };
    std::uint64_t frame = 0;
    Kind kind = Kind::native;
    std::string id;
    std::string title;
    float width = 0;    // system windows
    float offset_y = 0; // areas
    app::NativeWindowSpec spec;
  };
  const std::vector<ShownWindow> &windows() const { return windows_; }
  // The windows of one frame (the last one when none is given) whose id starts with `prefix`.
  std::vector<ShownWindow> windows_in(std::optional<std::uint64_t> frame = std::nullopt,
                                      std::string_view prefix = {}) const;
  // Scripted reports of the native windows by id (they answer every frame until changed), the
  // system windows whose close button is pressed in the next frame, and the program window
  // other than the main one that has the keyboard focus.
  std::map<std::string, app::WindowReport, std::less<>> window_reports;
  std::set<std::string, std::less<>> close_system_windows;
  std::optional<std::string> focused_window;

  // Contents are drawn (into the headless context) so that the call screens' answers come back.
  app::WindowReport show_native_window(const app::NativeWindowSpec &spec,
                                       app::WindowContent content) override;
  bool show_system_window(std::string_view id, std::string_view title, float width,
                          const app::WindowContent &content) override;
  void show_area(std::string_view id, float offset_y, float width,
                 const app::WindowContent &content) override;
  bool any_window_focused_except(std::string_view except_id) const override;
  bool can_open_native_windows() const override { return native_windows; }
  void send(app::ViewportCommand command) override;
  void request_repaint_after(std::chrono::milliseconds delay) override;

protected:
  std::shared_ptr<app::TextureStore> texture_store() override { return textures_; }

private:
  std::shared_ptr<Textures> textures_ = std::make_shared<Textures>();
  // The toolkit gives its context only mutable; reading the clock changes nothing.
  mutable ui::toolkit::Headless headless_;
  app::ViewportInfo current_;
  bool close_next_ = false;
  std::uint64_t frame_ = 0;
  std::optional<std::string> last_copied_;
  std::vector<Command> commands_;
  std::vector<ShownWindow> windows_;
  std::optional<std::chrono::milliseconds> last_repaint_;
  std::shared_ptr<std::atomic<int>> wake_count_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace velmora::testing
