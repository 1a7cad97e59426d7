// The popup's window: one card drawn every 16 ms for 7 seconds, and its avatar pixels.
#include "app/notification_popup.hpp"

#include <cstdlib>

#include "app/window_frame_host.hpp"
#include "client_core/child_process.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/avatars.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/shapes.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/window.hpp"
#include "ui/toolkit/window_pass.hpp"

// Runs the popup's window from creation to closing. run_notification_popup sets up the event loop,
// the window and the drawing context, then calls NotificationPopupApp::frame for each due pass
// until that returns false or the loop is asked to quit. Each frame works out its looks afresh
// from the time since the first one; only the start time, the avatar texture and the placement
// carry over. Avatar values pass through load_popup_avatar, which picks a decoder by the value's
// form, and whatever yields no picture leaves the title's initial on the card.
extern const char velmora_embed_velmora_logo_png_begin[];
// The embedded picture has no stored length; load_popup_avatar takes it as the distance between
// these two symbols.
extern const char velmora_embed_velmora_logo_png_end[];

namespace notifications {
namespace {

namespace fs = std::filesystem;
namespace tk = ui::toolkit;

constexpr std::uint32_t svg_avatar_size = 256;

// Pictures are decoded under the avatars' limits, checked on the header first.
std::optional<AvatarPixels> pixels_of(std::optional<tk::RgbaImage> image) {
  if (!image) return std::nullopt;
  return AvatarPixels{image->width, image->height, std::move(image->pixels)};
}

std::optional<AvatarPixels> rasterise_svg(std::span<const std::uint8_t> bytes) {
  auto rgba = ui::icons::render_svg_avatar_rgba(bytes, svg_avatar_size);
  // Four bytes per pixel make 256 * 256 * 4 = 262144 bytes. A shorter buffer is refused because it
  // would not fill the size stated in the result.
  if (!rgba || rgba->size() < std::size_t{svg_avatar_size} * svg_avatar_size * 4)
    return std::nullopt;
  return AvatarPixels{static_cast<int>(svg_avatar_size), static_cast<int>(svg_avatar_size),
                      std::move(*rgba)};
}

// Only a view: the string must outlive its use.
std::span<const std::uint8_t> bytes_of(const std::string &text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Alpha runs from 0 to 255, not 0 to 1, so callers multiply their full value by the visibility:
// 210 * v is 105 at half fade. The clamp keeps the conversion to a byte in range.
tk::Color32 rgba(int r, int g, int b, float alpha) {
  const auto a = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
  return tk::Color32::from_rgba_premultiplied(
      static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), a);
}

// Holds what must last between frames. The first frame starts the clock, so an object serves one
// showing only.
class NotificationPopupApp {
public:
  explicit NotificationPopupApp(MessageNotification notification)
      : notification_(std::move(notification)), text_width_(0) {}

  // One frame; false once the window is to close.
  bool frame(app::FrameHost &host, tk::Window &window) {
    // Called on every frame because the window's size and monitor may not be known on the first.
    ensure_position(host);
    const double now = host.now();
    // Time spent on opening the window does not count towards the seven seconds.
    if (!started_at_) started_at_ = now;
    const double elapsed = now - *started_at_;
    // Tested before the next frame is requested and before anything is drawn, so a closing popup
    // leaves no further work behind.
    if (elapsed >= popup_lifetime_seconds || host.viewport().close_requested) return false;
    // The fades go on without any input, so each frame has to ask for the next one.
    host.request_repaint_after(std::chrono::milliseconds(16));

    tk::Context &ctx = host.ctx();
    const float v = popup_visibility(elapsed);
    // The resting place of the card: a 356 x 112 window leaves 340 x 96 inside the inset of 8.
    const tk::Rect card_place = ctx.screen_rect().shrunk(popup_card_inset);
    tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("notification-popup-root"),
              ctx.screen_rect(), ctx.screen_rect());
    // The clickable area is the resting place, not the shifted card, so it does not move under the
    // pointer during the slide.
    const tk::Response response =
        ui.interact(card_place, tk::Id::from_text("notification-popup"), tk::Sense::click_only());
    // Hovering strengthens the card: at full visibility the fill's alpha goes from 228 to 246 and
    // the border's from 82 to 116 as h goes from 0 to 1.
    const float h =
        ctx.animate_bool(tk::Id::from_text("notification-popup-hover"), response.hovered);
    // A texture, once uploaded, serves all later frames.
    if (!avatar_) load_avatar(window);

    // The card slides in from 18 points to the right: half visible it is 9 points off, fully
    // visible it is in place. While fading out it moves back the same way.
    const tk::Rect card = card_place.translated({(1.0f - v) * 18.0f, 0.0f});
    tk::Painter &painter = ui.painter();
    // Drawing goes from back to front: shadow, card, border, then the content. The shadow is the
    // same shape 4 points lower.
    painter.rect_filled(card.translated({0, 4}), tk::CornerRadius::same(std::uint8_t{20}),
                        rgba(0, 0, 0, 44 * v));
    painter.rect_filled(card, tk::CornerRadius::same(std::uint8_t{18}),
                        rgba(18, 27, 39, (228 + 18 * h) * v));
    // A stroke is centred on its outline, so shrinking by half its width keeps the line inside the
    // card's edge.
    painter.rect(tk::RectShape::stroked(card.shrunk(0.5f), tk::CornerRadius::same(std::uint8_t{18}),
                                        tk::Stroke{1.0f, rgba(255, 255, 255, (82 + 34 * h) * v)}));
    // With radius 24 the disc covers 19 to 67 points from the card's left edge, clear of the text
    // that starts at 82.
    const tk::Vec2 disc{card.min.x + 43.0f, card.center().y};
    painter.circle_filled(disc, 24.0f, rgba(42, 139, 224, 210 * v));
    if (avatar_) {
      // A square of 44 with corners of radius 22 is a circle; it leaves a ring 2 points wide of
      // the disc around the picture.
      tk::RectShape image = tk::RectShape::filled(
          tk::Rect::from_min_size(disc - tk::Vec2{22, 22}, {44, 44}),
          tk::CornerRadius::same(std::uint8_t{22}), rgba(255, 255, 255, 255 * v));
      image.fill_texture = *avatar_;
      painter.rect(std::move(image));
    } else {
      painter.text(disc, {0.5f, 0.5f}, popup_initial(notification_.title),
                   tk::FontId{19.0f, tk::FontFamily::proportional()}, rgba(255, 255, 255, 245 * v));
    }
    // Drawn after the picture or initial so that the outline stays on top.
    painter.circle_stroke(disc, 24.0f, tk::Stroke{1.0f, rgba(255, 255, 255, 86 * v)});

    // The text starts 82 points in, so taking off 100 leaves 18 free on the right: 340 - 100 =
    // 240. Taken from the resting place, though sliding would not change the width.
    text_width_ = card_place.width() - 100.0f;
    const PopupText text = popup_text_layout(notification_, text_width_);
    const float left = card.min.x + 82.0f;
    painter.text({left, card.min.y + 20.0f}, {0, 0}, text.title,
                 tk::FontId{14.2f, tk::FontFamily::proportional()}, rgba(236, 246, 255, 250 * v));
    painter.text({left, card.min.y + 46.0f}, {0, 0}, text.line1,
                 tk::FontId{12.6f, tk::FontFamily::proportional()}, rgba(220, 232, 244, 224 * v));
    if (text.line2)
      painter.text({left, card.min.y + 66.0f}, {0, 0}, *text.line2,
                   tk::FontId{12.6f, tk::FontFamily::proportional()}, rgba(220, 232, 244, 206 * v));

    // The click is acted on after drawing, and returning false closes the popup just as its
    // timeout does.
    if (response.clicked) {
      open_main_program();
      return false;
    }
    return true;
  }

private:
  void ensure_position(app::FrameHost &host) {
    if (positioned_) return;
    const app::ViewportInfo info = host.viewport();
    // Without both sizes no corner can be worked out; the flag stays unset and the next frame
    // tries again. Once placed, the window is not moved any more.
    if (!info.monitor || !info.outer_size) return;
    const auto [x, y] = popup_position((*info.monitor)[2], (*info.monitor)[3],
                                       (*info.outer_size)[0], (*info.outer_size)[1]);
    // The computed place is relative to the monitor, so the monitor's origin is added: one that
    // begins at x = 1920 puts the window at 1920 + 1540 = 3460.
    host.send(app::command::OuterPosition{(*info.monitor)[0] + x, (*info.monitor)[1] + y});
    positioned_ = true;
  }

  // A failure at any step leaves avatar_ empty, and the frame then draws the initial.
  void load_avatar(tk::Window &window) {
    if (!notification_.avatar_path) return;
    auto pixels = load_popup_avatar(*notification_.avatar_path);
    if (!pixels) return;
    // The pixels carry straight alpha, so premultiplying is requested as part of the upload.
    auto texture = window.renderer().upload_texture(pixels->width, pixels->height, pixels->rgba,
                                                    {.linear = true, .premultiply = true});
    if (texture) avatar_ = *texture;
  }

  // Starts this same executable again without the popup flag. If its path cannot be read, the
  // click merely closes the card.
  void open_main_program() const {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return;
    client_core::child_process::Options options;
    if (exe.has_parent_path()) options.working_folder = exe.parent_path();
    using client_core::child_process::Stream;
    auto child = client_core::child_process::spawn_at(
        exe.string(), popup_click_arguments(notification_.chat_link_slug),
        {.input = Stream::null, .output = Stream::inherit, .error = Stream::inherit}, options);
    // The popup ends right after; the started program lives on its own.
    if (child) child->close_input();
    if (child) client_core::child_process::reap_child(std::move(*child));
  }

  // Empty until the first frame, which is how that frame is recognised.
  std::optional<double> started_at_;
  std::optional<tk::TextureId> avatar_;
  MessageNotification notification_;
  bool positioned_ = false;
  float text_width_;
};

} // namespace

std::optional<AvatarPixels> load_popup_avatar(std::string_view value) {
  const std::string_view text = common::utf8::trim(value);
  if (text.empty()) return std::nullopt;
  // Compared before any path lookup, so this name always means the embedded picture and never a
  // file.
  if (text == builtin_logo_name) {
    const std::span<const std::uint8_t> logo(
        reinterpret_cast<const std::uint8_t *>(velmora_embed_velmora_logo_png_begin),
        static_cast<std::size_t>(velmora_embed_velmora_logo_png_end -
                                 velmora_embed_velmora_logo_png_begin));
    return pixels_of(screens::avatars::decode_image_bytes(logo));
  }
  if (text.starts_with("data:image/")) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // Only the part before the comma is searched, since the encoded data could contain "svg" by
    // chance. Raster decoding gets the whole value, header included.
    if (common::text_case::to_lower_ascii(text.substr(0, comma)).find("svg") == std::string::npos)
      return pixels_of(screens::avatars::decode_shared_raster(text));
    const std::string_view encoded = text.substr(comma + 1);
    // Base64 holds three bytes in four characters.
    if (encoded.size() / 4 * 3 > max_inline_avatar_bytes + 3) return std::nullopt;
    const auto bytes = screens::avatars::base64_decode(encoded);
    // The estimate before decoding counts padding as data: four characters ending in "==" count as
    // three bytes but hold one. It therefore allows three bytes of slack, and the exact limit is
    // applied here.
    if (!bytes || bytes->size() > max_inline_avatar_bytes) return std::nullopt;
    return rasterise_svg(*bytes);
  }
  // Web addresses end here, so showing a card never waits for a download.
  if (text.starts_with("http://") || text.starts_with("https://")) return std::nullopt;
  const auto file = resolve_notification_avatar_path(text);
  if (!file) return std::nullopt;
  // Lower-cased so that ".SVG" and ".svg" are treated alike; it decides both the size limit and
  // the decoder.
  const std::string extension = common::text_case::to_lower_ascii(file->extension().string());
  // Opened without blocking and checked to be a regular file again: a FIFO swapped in under the
  // name never holds the popup.
  const auto bytes = ui::icons::read_bounded_file(
      *file,
      extension == ".svg" ? ui::icons::kMaxAvatarFileBytes : screens::avatars::kMaxImageFileBytes);
  if (!bytes) return std::nullopt;
  if (extension == ".svg") return rasterise_svg(bytes_of(*bytes));
  return pixels_of(screens::avatars::decode_image_file_bytes(bytes_of(*bytes), extension));
}

// Blocks until the popup closes. The video driver has to be chosen before the event loop is
// created, because SDL reads the variable when it starts its video part.
std::expected<void, std::string> run_notification_popup(MessageNotification notification) {
  // X11 whenever there is a display: the corner placement needs a window system that lets a
  // program place its windows.
  if (const char *display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto loop = tk::EventLoop::create({.clock = {}, .app_id = std::string(application_name)});
  if (!loop) return std::unexpected(loop.error());
  tk::WindowOptions options;
  options.title = std::string(application_name);
  options.width = popup_width;
  options.height = popup_height;
  // The minimum equals the size and resizing is off, as the card's layout is made for these
  // measures.
  options.min_width = popup_width;
  options.min_height = popup_height;
  options.resizable = false;
  options.decorated = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  // The card must not take the keyboard from the program the user is typing in.
  options.activate_when_shown = false;
  options.app_id = std::string(application_name);
  // A fully transparent background lets the desktop show through around the card and while it
  // fades.
  options.clear_color = {0, 0, 0, 0};
  auto window = tk::Window::create(**loop, std::move(options));
  if (!window) return std::unexpected(window.error());

  tk::Context ctx;
  // The message's emoji in colour, as the main window draws them.
  ui::emoji_fonts::install(ctx);
  // The host and the popup are declared after the window and the context they work on, so they are
  // destroyed before them.
  app::WindowFrameHost host(**window, ctx);
  NotificationPopupApp popup(std::move(notification));
  bool open = true;
  (*window)->request_repaint();
  while (open && !(*loop)->quit_requested()) {
    for (tk::Window *due : (*loop)->wait()) {
      host.begin_frame();
      // The frame call stands on the left of && so that it runs whatever `open` holds, while a
      // false result stays false if another pass follows in the same round.
      tk::run_pass(*due, ctx, [&](tk::Context &) { open = popup.frame(host, **window) && open; });
      host.end_frame();
    }
  }
  return {};
}

} // namespace notifications
