// The desktop widget child's application object, apart from its window so that tests can run its
// frames on any host: it takes the contents the input thread reads, places and shows or hides
// the window, turns close requests into actions and draws the content.
//
// Life cycle: created with the first content (window hidden for the voice and recording
// overlays, visible for the proposal); each frame the newest content wins; "null" hides the
// window and clears the shown flag, so a later content is placed anew; the end of the input
// closes the window, and so does a close request of the voice overlay.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "app/linux_widgets.hpp"
#include "common/channel.hpp"
#include "ui/frame_host.hpp"
#include "ui/toolkit/window.hpp"

namespace linux_widgets {

// A monitor or window rectangle in points: x, y, width, height.
struct Placement {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Placement &) const = default;
};

inline constexpr Placement fallback_monitor{0, 0, 1280, 720};
inline constexpr float recording_scale = 1.55f;
// How long a placed window keeps being redrawn while the window system settles it.
inline constexpr double settle_seconds = 0.5;

// Where the window of `content` goes on `monitor`; `text_width` measures a voice row's name.
Placement placement(const Content &content, const Placement &monitor,
                    const std::function<float(std::string_view)> &text_width);

// The window's fixed attributes for the first content (an override-redirect window on X11 in
// every case), and whether clicks pass through it.
ui::toolkit::WindowOptions window_options(const Content &first);
bool click_through(const Content &first);

using ContentReceiver = common::channel::Receiver<std::optional<Content>>;
using ActionSink = std::function<void(const Action &)>;

class WidgetApp {
public:
  WidgetApp(Content first, ContentReceiver contents, ActionSink send);

  void logic(app::FrameHost &host);
  void ui(app::FrameHost &host);

  const std::optional<Content> &current() const { return current_; }

private:
  ContentReceiver contents_;
  ActionSink send_;
  std::optional<Content> current_;
  calls_ui::AvatarTextures avatars_;
  bool shown_ = false;
  std::optional<Placement> placed_;
  double settle_until_ = 0; // frame time until which a moved window is drawn again
};

// Writes one action line to standard output and flushes; errors are ignored.
void send_action(const Action &action);

} // namespace linux_widgets
