#include "app/window_frame_host.hpp"

#include <cstdlib>
#include <string_view>
#include <variant>

namespace app {
namespace {

class RendererTextures final : public TextureStore {
public:
  explicit RendererTextures(ui::toolkit::Renderer &renderer) : renderer_(renderer) {}
  std::optional<std::uint64_t> upload(std::string_view, int width, int height,
                                      std::span<const std::uint8_t> rgba) override {
    auto id = renderer_.upload_texture(width, height, rgba, {.linear = true, .premultiply = true});
    if (!id) return std::nullopt;
    return *id;
  }
  bool update(std::uint64_t id, int width, int height,
              std::span<const std::uint8_t> rgba) override {
    return renderer_.update_texture(id, width, height, rgba);
  }
  void free(std::uint64_t id) override { renderer_.free_texture(id); }

private:
  ui::toolkit::Renderer &renderer_;
};

} // namespace

WindowFrameHost::WindowFrameHost(ui::toolkit::Window &window, ui::toolkit::Context &ctx,
                                 Waker waker)
    : window_(window), ctx_(ctx), display_kind_(window.display_kind()),
      textures_(std::make_shared<RendererTextures>(window.renderer())) {
  waker_ = std::move(waker);
  const auto signal = window.repaint_signal();
  waker_.set_target([signal] { signal.request(); });
}

void WindowFrameHost::begin_frame() {
  viewport_ = {};
  for (const ui::toolkit::RawEvent &event : window_.raw_events()) {
    if (std::holds_alternative<ui::toolkit::CloseRequestEvent>(event))
      viewport_.close_requested = true;
    if (const auto *focus = std::get_if<ui::toolkit::FocusEvent>(&event)) focused_ = focus->focused;
  }
  if (!focused_) focused_ = window_.has_focus();
  viewport_.focused = focused_;
  viewport_.minimized = window_.minimized();
  viewport_.visible = window_.visible();
  viewport_.monitor = window_.monitor_bounds();
  viewport_.outer_size = window_.outer_size();
  close_cancelled_ = false;
}

bool WindowFrameHost::end_frame() {
  return close_commanded_ || (viewport_.close_requested && !close_cancelled_);
}

double WindowFrameHost::now() const { return window_.input_time(); }

ui::toolkit::Renderer *WindowFrameHost::gpu_renderer() {
  ui::toolkit::Renderer &renderer = window_.renderer();
  if (renderer.software_rasterizer()) {
    const char *forced = std::getenv("VELMORA_LIVE_GLASS");
    if (forced == nullptr || std::string_view(forced) != "1") return nullptr;
  }
  return &renderer;
}

void WindowFrameHost::send(ViewportCommand command) {
  std::visit(
      [this](const auto &c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Close>) {
          close_commanded_ = true;
        } else if constexpr (std::is_same_v<C, command::CancelClose>) {
          close_cancelled_ = true;
        } else if constexpr (std::is_same_v<C, command::Visible>) {
          if (c.visible)
            window_.show();
          else
            window_.hide();
        } else if constexpr (std::is_same_v<C, command::Minimized>) {
          if (c.minimized)
            window_.minimize();
          else if (window_.minimized())
            window_.restore();
        } else if constexpr (std::is_same_v<C, command::Focus>) {
          window_.focus();
        } else if constexpr (std::is_same_v<C, command::SetTheme>) {
          window_.set_theme_variant(c.dark);
        } else if constexpr (std::is_same_v<C, command::OuterPosition>) {
          window_.set_position(c.x, c.y);
        } else if constexpr (std::is_same_v<C, command::InnerSize>) {
          window_.set_size_points(c.width, c.height);
        } else if constexpr (std::is_same_v<C, command::RequestAttention>) {
          window_.request_attention();
        }
      },
      command);
}

void WindowFrameHost::request_repaint_after(std::chrono::milliseconds delay) {
  ctx_.request_repaint_after(static_cast<double>(delay.count()) / 1000.0);
}

} // namespace app
