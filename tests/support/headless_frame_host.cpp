/*
 * Runs frame content on a toolkit context without a window and stores what the content asks of its
 * host. A test scripts the inputs, calls run_frame, then reads the records. run_frame numbers the
 * pass and fixes its viewport report before it calls the content, so what the content sends or
 * shows is stored under that number. The window calls record first and draw second, so a window
 * shown from inside another's content follows its parent in the list. Commands and windows pile up
 * over the passes, so a reader picks them out by frame.
 */
#include "support/headless_frame_host.hpp"

#include <cmath>

#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/context.hpp"

namespace velmora::testing {

HeadlessFrameHost::HeadlessFrameHost() {
  // The waker's target holds its own share of the counter, not the host, so a wake that comes
  // after the host has gone still adds to a live counter.
  auto count = wake_count_;
  waker_.set_target([count] { count->fetch_add(1); });
}

std::uint64_t HeadlessFrameHost::run_frame(const std::function<void(app::FrameHost &)> &content) {
  ++frame_;
  current_ = viewport_script;
  current_.close_requested = current_.close_requested || close_next_;
  // Cleared before the content runs, so a close asked for by the content itself is reported in the
  // next pass.
  close_next_ = false;
  const ui::toolkit::PassOutput &out =
      headless_.run([&](ui::toolkit::Context &) { content(*this); });
  // The repaint delay belongs to this pass alone, while the copied text stays until a later pass
  // copies something else.
  last_repaint_.reset();
  if (out.copied_text) last_copied_ = out.copied_text;
  // Seconds become whole milliseconds, rounded to the nearest: 0.0166 s gives 17 ms.
  if (out.repaint_after)
    last_repaint_ = std::chrono::milliseconds(
        static_cast<long long>(std::llround(*out.repaint_after * 1000.0)));
  return frame_;
}

double HeadlessFrameHost::now() const { return headless_.ctx().input().time; }

void HeadlessFrameHost::send(app::ViewportCommand command) {
  commands_.push_back({frame_, std::move(command)});
}

void HeadlessFrameHost::request_repaint_after(std::chrono::milliseconds delay) {
  headless_.ctx().request_repaint_after(static_cast<double>(delay.count()) / 1000.0);
}

std::vector<HeadlessFrameHost::ShownWindow>
HeadlessFrameHost::windows_in(std::optional<std::uint64_t> frame, std::string_view prefix) const {
  std::vector<ShownWindow> out;
  const std::uint64_t wanted = frame.value_or(frame_);
  for (const auto &w : windows_)
    if (w.frame == wanted && w.id.starts_with(prefix)) out.push_back(w);
  return out;
}

app::WindowReport HeadlessFrameHost::show_native_window(const app::NativeWindowSpec &spec,
                                                        app::WindowContent content) {
  ShownWindow shown;
  shown.frame = frame_;
  shown.kind = ShownWindow::Kind::native;
  shown.id = spec.id;
  shown.title = spec.title;
  shown.spec = spec;
  windows_.push_back(std::move(shown));
  namespace tk = ui::toolkit;
  tk::Context &context = ctx();
  tk::Area(tk::Id::from_text(spec.id))
      .fixed_pos({0, 0})
      .default_width(spec.inner_size[0])
      .show(context, [&](tk::Ui &ui) {
        if (content) content(ui);
      });
  // Without a scripted report for this id, the window answers with a default one.
  const auto report = window_reports.find(spec.id);
  return report == window_reports.end() ? app::WindowReport{} : report->second;
}

bool HeadlessFrameHost::show_system_window(std::string_view id, std::string_view title, float width,
                                           const app::WindowContent &content) {
  ShownWindow shown;
  shown.frame = frame_;
  shown.kind = ShownWindow::Kind::system;
  shown.id = std::string(id);
  shown.title = std::string(title);
  shown.width = width;
  windows_.push_back(std::move(shown));
  const bool open = FrameHost::show_system_window(id, title, width, content);
  if (const auto closing = close_system_windows.find(id); closing != close_system_windows.end()) {
    // The scripted close is used up here, after the content has been drawn once more; the next
    // frame reports the window as usual.
    close_system_windows.erase(closing);
    return false;
  }
  return open;
}

void HeadlessFrameHost::show_area(std::string_view id, float offset_y, float width,
                                  const app::WindowContent &content) {
  ShownWindow shown;
  shown.frame = frame_;
  shown.kind = ShownWindow::Kind::area;
  shown.id = std::string(id);
  shown.offset_y = offset_y;
  windows_.push_back(std::move(shown));
  FrameHost::show_area(id, offset_y, width, content);
}

bool HeadlessFrameHost::any_window_focused_except(std::string_view except_id) const {
  // When the focused window is the excepted one, the answer still depends on the main viewport,
  // whose unknown focus counts as none.
  if (focused_window && *focused_window != except_id) return true;
  return current_.focused.value_or(false);
}

std::optional<std::uint64_t>
HeadlessFrameHost::Textures::upload(std::string_view name, int width, int height,
                                    std::span<const std::uint8_t> rgba) {
  ++uploads;
  // The counter only goes up, so a freed id is not handed out again and a late update to it fails
  // instead of reaching another texture.
  const std::uint64_t id = next_id++;
  live[id] = {std::string(name), width, height, {rgba.begin(), rgba.end()}};
  return id;
}

bool HeadlessFrameHost::Textures::update(std::uint64_t id, int width, int height,
                                         std::span<const std::uint8_t> rgba) {
  const auto found = live.find(id);
  if (found == live.end()) return false;
  ++updates;
  found->second.width = width;
  found->second.height = height;
  found->second.rgba.assign(rgba.begin(), rgba.end());
  return true;
}

std::size_t HeadlessFrameHost::Textures::named(std::string_view name) const {
  std::size_t n = 0;
  for (const auto &[id, texture] : live)
    n += texture.name == name ? 1 : 0;
  return n;
}

} // namespace velmora::testing
