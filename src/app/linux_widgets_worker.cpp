// The desktop widget child ("--desktop-widget-worker"): one small window above all others.
#include "app/linux_widgets_worker.hpp"

#include <iostream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/window_frame_host.hpp"
#include "client_core/localization.hpp"
#include "game_activity/artwork.hpp"
#include "ui/emoji_fonts.hpp"
#include "ui/icons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/event_loop.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/style.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/toolkit/window_pass.hpp"

namespace linux_widgets {
namespace {

namespace tk = ui::toolkit;
using common::channel::Channel;
using common::channel::Sender;

constexpr std::string_view application_name = "VelmoraWidget";

bool english(const ProposalWidget &p) {
  return client_core::localization::app_language::from_code(p.language) ==
         client_core::localization::AppLanguage::English;
}

void run_input(LineReader lines, Sender<std::optional<Content>> contents, Waker waker) {
  while (auto line = lines.next()) {
    auto parsed = parse_optional_content(*line);
    if (!parsed) {
      // The last good content stays; the reader's text says why this line was not taken.
      std::cerr << "desktop widget: line refused: " << parsed.error() << '\n';
      continue;
    }
    if (!contents.send(std::move(*parsed))) break;
    waker.request();
  }
  { auto gone = std::move(contents); }
  waker.request(); // the next frame sees the end of the input
}

} // namespace

Placement placement(const Content &content, const Placement &m,
                    const std::function<float(std::string_view)> &text_width) {
  if (const auto *voice = std::get_if<VoiceWidget>(&content)) {
    float widest = 0;
    const float cap = std::max(m.width - 32.0f - calls_ui::overlay_padding, 80.0f);
    for (const auto &row : voice->rows)
      widest = std::max(widest, std::min(text_width(row.name) + calls_ui::overlay_row_extra, cap));
    const float w = calls_ui::overlay_padding + widest;
    const float n = static_cast<float>(voice->rows.size());
    const float h = std::min(n * calls_ui::overlay_row_height + calls_ui::overlay_padding,
                             std::max(m.height - 32.0f, 32.0f));
    return {m.x + 12.0f, m.y + std::max((m.height - h) * 0.5f, 0.0f), w, h};
  }
  if (std::holds_alternative<RecordingWidget>(content))
    return {m.x + std::max((m.width - 250.0f) * 0.5f, 0.0f), m.y + 12.0f, 250.0f, 56.0f};
  return {m.x + std::max(m.width - 420.0f - 20.0f, 0.0f),
          m.y + std::max(m.height - 160.0f - 20.0f, 0.0f), 420.0f, 160.0f};
}

bool click_through(const Content &first) { return std::holds_alternative<VoiceWidget>(first); }

tk::WindowOptions window_options(const Content &first) {
  tk::WindowOptions o;
  o.width = 320;
  o.height = 160;
  if (std::holds_alternative<VoiceWidget>(first)) {
    o.title = "Velmora · Call overlay";
    o.hidden = true;
  } else if (std::holds_alternative<RecordingWidget>(first)) {
    o.title = "Velmora · Screen recording";
    o.hidden = true;
  } else {
    o.title = std::string(game_activity::proposal_title(english(std::get<ProposalWidget>(first))));
    o.width = 420;
  }
  o.resizable = false;
  o.decorated = false;
  o.always_on_top = true;
  // The window manager leaves the window alone: it places itself and stays above the others.
  o.override_redirect = true;
  o.mouse_passthrough = click_through(first);
  o.skip_taskbar = true;
  o.activate_when_shown = false;
  o.app_id = std::string(application_name);
  o.clear_color = {0, 0, 0, 0};
  return o;
}

WidgetApp::WidgetApp(Content first, ContentReceiver contents, ActionSink send)
    : contents_(std::move(contents)), send_(std::move(send)), current_(std::move(first)) {}

void WidgetApp::logic(app::FrameHost &host) {
  while (true) {
    auto value = contents_.try_recv();
    if (value) {
      current_ = std::move(*value);
      continue;
    }
    if (value.error() == common::channel::TryRecvError::disconnected) {
      host.send(app::command::Close{});
      return;
    }
    break;
  }
  if (!current_) {
    if (shown_) host.send(app::command::Visible{false});
    shown_ = false;
    return;
  }
  if (host.viewport().close_requested) {
    if (std::holds_alternative<RecordingWidget>(*current_)) {
      host.send(app::command::CancelClose{});
      send_(action::Close{});
    } else if (const auto *p = std::get_if<ProposalWidget>(&*current_)) {
      host.send(app::command::CancelClose{});
      send_(action::GameProposal{p->path, false});
    }
  }
  Placement monitor = fallback_monitor;
  if (const auto bounds = host.viewport().monitor; bounds && (*bounds)[2] > 0 && (*bounds)[3] > 0)
    monitor = {static_cast<float>((*bounds)[0]), static_cast<float>((*bounds)[1]),
               static_cast<float>((*bounds)[2]), static_cast<float>((*bounds)[3])};
  tk::Context &ctx = host.ctx();
  const Placement place = placement(*current_, monitor, [&](std::string_view name) {
    return calls_ui::window::overlay_text_width(ctx, name);
  });
  // Frames drawn before the window system has mapped and resized the window may be lost.
  if (host.now() < settle_until_) host.request_repaint_after(std::chrono::milliseconds(50));
  if (shown_ && placed_ == place) return;
  host.send(app::command::InnerSize{static_cast<int>(std::lround(place.width)),
                                    static_cast<int>(std::lround(place.height))});
  host.send(app::command::OuterPosition{static_cast<int>(std::lround(place.x)),
                                        static_cast<int>(std::lround(place.y))});
  if (!shown_) host.send(app::command::Visible{true});
  shown_ = true;
  placed_ = place;
  settle_until_ = host.now() + settle_seconds;
  host.request_repaint();
}

void WidgetApp::ui(app::FrameHost &host) {
  if (!current_) return;
  tk::Context &ctx = host.ctx();
  const tk::Rect area = ctx.screen_rect();
  tk::Ui ui(ctx, tk::LayerId::background(), tk::Id::from_text("desktop-widget"), area, area);
  if (const auto *voice = std::get_if<VoiceWidget>(&*current_)) {
    const auto monitor = host.viewport().monitor;
    VoiceWidget::paint(*voice, ui, area, avatars_,
                       monitor && (*monitor)[2] > 0
                           ? std::optional<float>(static_cast<float>((*monitor)[2]))
                           : std::nullopt);
    return;
  }
  if (const auto *recording = std::get_if<RecordingWidget>(&*current_)) {
    const auto clicked = recording_ui::paint_recording_controls(
        ui, !recording->russian, recording->state, recording->elapsed, recording_scale);
    if (clicked) {
      send_(action::Button{*clicked});
      return;
    }
    if (const auto pressed = recording_ui::pressed_recording_key(ctx))
      if (auto shortcut = pressed->shortcut()) send_(std::move(*shortcut));
    return;
  }
  const auto &proposal = std::get<ProposalWidget>(*current_);
  tk::Style style = ctx.style();
  style.visuals = proposal.dark ? tk::Visuals::dark() : tk::Visuals::light();
  if (!(style == ctx.style())) ctx.set_style(std::move(style));
  ui.painter().rect_filled(area, tk::CornerRadius::same(std::uint8_t{12}),
                           ctx.style().visuals.window_fill);
  const tk::Rect inner = area.shrunk(12.0f);
  tk::Ui content = ui.child_ui(inner, tk::Layout::top_down());
  content.allocate_space({std::max(inner.width() - 1.0f, 0.0f), 0.0f});
  {
    const auto title =
        ctx.fonts().layout_text(game_activity::proposal_title(english(proposal)),
                                tk::FontId{ctx.style().font(tk::TextStyle::body).size,
                                           tk::FontFamily::named(ui::emoji_fonts::kSansBold)},
                                ctx.style().visuals.text_color(), inner.width());
    const tk::Rect place = content.allocate_space(title->size());
    content.painter().galley(place.min, title, ctx.style().visuals.text_color());
  }
  const tk::Rect rest{{inner.min.x, content.min_rect().max.y + content.spacing().item_spacing.y},
                      inner.max};
  if (const auto decision = ProposalWidget::paint(proposal, content, rest))
    send_(action::GameProposal{proposal.path, *decision});
}

void send_action(const Action &action) {
  static std::mutex lock;
  const std::string line = action_json(action) + "\n";
  const std::lock_guard guard(lock);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<int> run_from_args(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "--desktop-widget-worker") return std::nullopt;
  LineReader lines(STDIN_FILENO, max_content_line_bytes);
  const auto first_line = lines.next();
  if (!first_line) return 0;
  auto first = parse_optional_content(*first_line);
  if (!first || !*first) return 0;

  if (const char *display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto loop = tk::EventLoop::create({.clock = {}, .app_id = std::string(application_name)});
  if (!loop) return 1;
  auto window = tk::Window::create(**loop, window_options(**first));
  if (!window) return 1;

  tk::Context ctx;
  ui::emoji_fonts::install(ctx);
  ui::icons::use_renderer(ctx, (*window)->renderer());
  Waker waker;
  app::WindowFrameHost host(**window, ctx, waker);
  // The proposal's picture is decoded by this process's own loader.
  game_activity::artwork::Loader::shared().set_wake([waker] { waker.request(); });
  auto [sender, receiver] = Channel<std::optional<Content>>::unbounded();
  std::thread(run_input, std::move(lines), std::move(sender), waker).detach();
  WidgetApp widget(std::move(**first), std::move(receiver), send_action);

  bool open = true;
  (*window)->request_repaint();
  while (open && !(*loop)->quit_requested()) {
    for (tk::Window *due : (*loop)->wait()) {
      host.begin_frame();
      tk::run_pass(*due, ctx, [&](tk::Context &) {
        widget.logic(host);
        widget.ui(host);
      });
      if (host.end_frame()) open = false;
    }
  }
  ui::icons::release_renderer(ctx);
  return 0;
}

} // namespace linux_widgets
