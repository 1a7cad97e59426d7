#include "support/headless_frame_host.hpp"

#include <cmath>

namespace velmora::testing {

HeadlessFrameHost::HeadlessFrameHost() {
  auto count = wake_count_;
  waker_.set_target([count] { count->fetch_add(1); });
}

std::uint64_t HeadlessFrameHost::run_frame(const std::function<void(app::FrameHost &)> &content) {
  ++frame_;
  current_ = viewport_script;
  current_.close_requested = current_.close_requested || close_next_;
  close_next_ = false;
  const ui::toolkit::PassOutput &out =
      headless_.run([&](ui::toolkit::Context &) { content(*this); });
  last_repaint_.reset();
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

std::optional<std::uint64_t>
HeadlessFrameHost::Textures::upload(std::string_view name, int width, int height,
                                    std::span<const std::uint8_t> rgba) {
  ++uploads;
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
