// Steps 11, 12 and 17 of the frame: a recording runs only while the user is signed in and the
// call's media engine is connected on this device. The recorder's updates are applied one per
// frame, the global shortcuts live while recording is possible and no shortcut is being
// captured, and the recording widget is shown through the widget worker or as a window of ours.
#include "app/messenger_app.hpp"

#include <cassert>
#include <iostream>

#include "calls_ui/calls_ui.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

using recording_ui::ShortcutSurface;
using screen_recording::Command;
using screen_recording::State;

constexpr std::string_view recording_widget_window_id = "velmora-recording-widget";

} // namespace

// Both parts can lapse while a recording is running, so the steps below ask again at each use
// instead of keeping the answer.
bool MessengerApp::ready_for_recording() const { return signed_in() && calls.ui.media_connected; }

// A recording that has a state keeps the widget wanted even after the call drops, so Saving stays
// on display until the recorder reports its end.
bool MessengerApp::recording_widget_wanted() const {
  return recording.preferences.show_system_widget &&
         (recording.state.has_value() || ready_for_recording());
}

std::optional<std::array<int, 4>> MessengerApp::recording_widget_clearance(const FrameHost &host) {
  return host.viewport().inner_rect;
}

// ---- step 11: recorder upkeep -------------------------------------------------------------------

void MessengerApp::recorder_upkeep(FrameHost &host, double now) {
  recording_ui::RecordingUi &r = recording;
  // A capture belongs to the settings page that began it, and while capture_surface is set the
  // shortcuts are held back. If the page goes away with the capture still set, they would stay
  // dead, so each frame checks that the page is still on display and ends the capture otherwise.
  if (r.capture_surface) {
    bool present = false;
    switch (*r.capture_surface) {
    case ShortcutSurface::sound_settings:
      present = surfaces.settings_window &&
                window_layer.settings_page == screens::SettingsPage::sound_and_camera;
      break;
    case ShortcutSurface::recording_settings:
      present = surfaces.settings_window &&
                window_layer.settings_page == screens::SettingsPage::screen_recording;
      break;
    case ShortcutSurface::call_settings:
      // This surface also needs the app unlocked: locking it ends the capture even while both
      // window flags are still set.
      present = calls.ui.window_open && window_layer.call_sound_settings_open && unlocked;
      break;
    }
    if (!present) {
      r.capture_surface.reset();
      r.capture_index = 0;
    }
  }

  // A state is ended only by its recorder's updates: without a recorder it ends here.
  if (!ready_for_recording() && r.state && *r.state != State::Saving) {
    // Saving is set before Stop goes out, so the test above skips this branch on later frames and
    // Stop is sent once. The recorder itself is kept, because its Finished update is still to
    // come.
    if (r.recorder) {
      r.state = State::Saving;
      (void)r.recorder->send(Command::Stop);
    } else {
      r.state.reset();
    }
  }
  // From here on a state implies a recorder. The early return below relies on it: leaving without
  // a recorder cannot leave a state behind.
  assert(!r.state || r.recorder);
  if (!r.recorder) return;

  auto update = r.recorder->try_update();
  // Two layers: the outer optional says whether the recording ended in this frame, the Outcome
  // inside whether it ended well.
  std::optional<screen_recording::Outcome> finished;
  if (update) {
    if (const auto *changed = std::get_if<screen_recording::Update::State>(&*update)) {
      // Saving holds until the end. An update queued before the recorder saw Stop, say Recording,
      // would otherwise bring the old state back, and the next stop condition would send Stop a
      // second time.
      if (r.state != State::Saving) r.state = changed->state;
      host.request_repaint();
    } else {
      finished = std::move(std::get<screen_recording::Update::Finished>(*update).outcome);
    }
  } else if (update.error() == common::channel::TryRecvError::disconnected) {
    // A closed channel with no Finished update means no answer will come. It is turned into a
    // failed outcome so that the cleanup below runs as for any other failure; a merely empty
    // channel leaves finished unset.
    finished = std::unexpected(tr("Не удалось записать экран", "Screen recording failed"));
  }
  if (finished) {
    // Recorder and state go together, which keeps the asserted rule and lets shortcut 0 start a
    // new recording, since it requires an empty state.
    r.recorder.reset();
    r.state.reset();
    host.request_repaint();
    // There are three endings: an error is kept in last_error and shown, a path is shown as saved,
    // and a success without a path ends with no toast.
    if (!*finished) {
      r.last_error = finished->error();
      show_toast(finished->error(), now);
    } else if (const auto &path = **finished) {
      show_toast(tr("Запись сохранена в", "Recording saved to") + " " + path->string(), now);
    }
  }
  assert(!r.state || r.recorder);
}

// ---- step 12: shortcuts -------------------------------------------------------------------------

void MessengerApp::recording_shortcuts(FrameHost &host, double now) {
  recording_ui::RecordingUi &r = recording;
  if (!ready_for_recording()) {
    r.listener.reset();
    return;
  }
  // Runs before the listener is started or polled, so keys pressed in our own window work even
  // when the desktop offers no global shortcuts.
  run_focused_call_shortcut(host.ctx(), now);
  if (r.capture_surface) {
    r.listener.reset(); // the desktop must not grab the keys being captured
  } else if (!r.listener && r.start_listener) {
    const recording_ui::ShortcutLabels labels = {
        tr("Начать или возобновить запись", "Start or resume recording"),
        tr("Приостановить запись", "Pause recording"), tr("Завершить запись", "Stop recording")};
    // This step hands the shortcuts over only here, while no listener exists. A combination
    // changed by a capture reaches the desktop because the capture dropped the listener and the
    // next free frame starts a new one.
    r.listener.emplace(r.start_listener(r.preferences.shortcuts, labels, host.waker()));
  }
  // Unlike the recorder's updates, the waiting events are all handled within this frame, until
  // poll has nothing more.
  while (r.listener) {
    auto event = r.listener->poll();
    if (!event) break;
    if (const auto *activated = std::get_if<recording_ui::linux_hotkeys::Triggered>(&*event)) {
      run_call_shortcut(host.ctx(), activated->index, now);
    } else if (const auto *bound = std::get_if<recording_ui::linux_hotkeys::Bindings>(&*event)) {
      // Only a missing start shortcut is reported: a desktop that bound 0 but left out 1 brings no
      // toast. An unbound shortcut still runs from a focused window, because
      // run_focused_call_shortcut leaves out only the bound ones.
      if (!bound->bindings.contains(0))
        show_toast(tr("Система не назначила сочетание для начала записи. Проверьте глобальные "
                      "сочетания в настройках рабочего стола.",
                      "The desktop did not bind the shortcut to start recording. Check the global "
                      "shortcut settings."),
                   now);
    } else {
      const auto &failed = std::get<recording_ui::linux_hotkeys::Unavailable>(*event);
      // The listener stays in place after this event, so the next frame does not start another one
      // that would fail in the same way.
      r.report("Global recording shortcuts: " + failed.text);
      show_toast(tr("Глобальные сочетания записи недоступны. Используйте сочетания в окне Velmora.",
                    "Global recording shortcuts are unavailable. Use shortcuts in a Velmora "
                    "window."),
                 now);
    }
  }
}

namespace {

// The first shortcut index the combination runs: the recording ones, then the assigned call ones.
std::optional<std::size_t> shortcut_index(const recording_ui::Preferences &p,
                                          const recording_ui::Shortcut &shortcut) {
  // The order decides duplicates: a combination in both lists runs the recording one. With three
  // recording shortcuts, the second call shortcut gives 3 + 1 = 4, the index run_call_shortcut
  // expects for it.
  for (std::size_t i = 0; i < p.shortcuts.size(); ++i)
    if (p.shortcuts[i] == shortcut) return i;
  for (std::size_t i = 0; i < p.audio_shortcuts.size(); ++i)
    if (p.audio_shortcuts[i] == shortcut) return recording_ui::recording_shortcut_count + i;
  return std::nullopt;
}

} // namespace

void MessengerApp::run_focused_call_shortcut(ui::toolkit::Context &ctx, double now) {
  // A capture on a settings page takes the keys itself.
  if (!calls.ui.media_connected || recording.capture_surface) return;
  // The key is read from the given context, so each window has to call this with its own; the main
  // frame and the widget window both do. A key that matches no shortcut is left unconsumed for the
  // window's other controls.
  const auto pressed = recording_ui::pressed_recording_key(ctx);
  if (!pressed) return;
  const auto shortcut = pressed->shortcut();
  if (!shortcut) return;
  const auto index = shortcut_index(recording.preferences, *shortcut);
  if (!index) return;
  (void)recording_ui::consume_recording_key(ctx, *pressed);
  // A shortcut the desktop binds arrives as its activation; running it here too would run it
  // twice.
  if (recording.listener && recording.listener->bindings().contains(*index)) return;
  run_call_shortcut(ctx, *index, now);
}

// Keys, desktop activations and widget buttons all end here. The state checks make a press out of
// turn harmless, for example a pause while nothing is being recorded.
void MessengerApp::run_call_shortcut(ui::toolkit::Context &ctx, std::size_t index, double now) {
  recording_ui::RecordingUi &r = recording;
  switch (index) {
  case 0:
    // Index 0 resumes when paused and starts when there is no state; during Starting, Recording or
    // Saving it does nothing. Resume does not touch the state here: Paused remains until the
    // recorder's own update changes it.
    if (r.state == State::Paused) {
      if (r.recorder) (void)r.recorder->send(Command::Resume);
    } else if (!r.state && calls.ui.media_connected && r.start_recorder) {
      r.last_error.reset();
      auto started = r.start_recorder(r.preferences.directory());
      if (started) {
        r.recorder.emplace(std::move(*started));
        // Set without waiting for the recorder's first update, so a second press in the same frame
        // finds a state and does not start a second recorder.
        r.state = State::Starting;
      } else {
        r.last_error = started.error();
        show_toast(started.error(), now);
      }
    }
    break;
  case 1:
    if (r.state == State::Recording && r.recorder) (void)r.recorder->send(Command::Pause);
    break;
  case 2:
    // Saving shows at once; a second stop finds it and sends nothing.
    if (r.state && *r.state != State::Saving) {
      r.state = State::Saving;
      if (r.recorder) (void)r.recorder->send(Command::Stop);
    }
    break;
  case 3:
  case 4:
    calls.ui.toggle_audio_shortcut(index == 4);
    break;
  default:
    break;
  }
  ctx.request_repaint();
  waker.request(); // the main window, and with it the call and recording windows
}

void MessengerApp::handle_recording_widget_action(FrameHost &host,
                                                  const linux_widgets::Action &action) {
  // An action can arrive after the widget was turned off or the call ended. The test that decides
  // whether the widget is shown also drops such a late action.
  if (!recording.preferences.show_system_widget ||
      !(recording.state.has_value() || ready_for_recording()))
    return;
  const double now = host.now();
  if (const auto *button = std::get_if<linux_widgets::action::Button>(&action)) {
    // Buttons reach only start, pause and stop; a higher index, which would toggle the call's
    // audio, is ignored.
    if (button->index <= 2) run_call_shortcut(host.ctx(), button->index, now);
  } else if (const auto *shortcut = std::get_if<recording_ui::Shortcut>(&action)) {
    // The same checks as in run_focused_call_shortcut, but with nothing to consume, because the
    // key was pressed in the widget and not in this context.
    if (!calls.ui.media_connected || recording.capture_surface) return;
    const auto index = shortcut_index(recording.preferences, *shortcut);
    if (!index) return;
    if (recording.listener && recording.listener->bindings().contains(*index)) return;
    run_call_shortcut(host.ctx(), *index, now);
  } else if (std::holds_alternative<linux_widgets::action::Close>(action)) {
    // Closing the widget is remembered as a preference, so it stays away in later frames too. A
    // recording under way is not stopped by it.
    recording.preferences.show_system_widget = false;
    recording.save_preferences();
    host.request_repaint();
  }
}

// ---- step 17: the recording widget --------------------------------------------------------------

void MessengerApp::recording_widget(FrameHost &host) {
  if (!recording_widget_wanted()) return;
  ui::toolkit::Context &ctx = host.ctx();
  if (linux_widgets::enabled(ctx)) {
    linux_widgets::show_recording(ctx, recording_ui::RecordingWidget{!english(), recording.state,
                                                                     recording.elapsed_seconds()});
    // Only a running recording has a clock that advances, so only then are frames booked four
    // times a second.
    if (recording.state == State::Recording)
      host.request_repaint_after(std::chrono::milliseconds(250));
    return;
  }
  show_system_recording_widget(host);
}

void MessengerApp::show_system_recording_widget(FrameHost &host) {
  // Where secondary windows would be embedded in the main window, the widget draws nothing.
  if (!host.can_open_native_windows()) return;
  const auto monitor = host.viewport().monitor;
  const auto position = recording_ui::recording_widget_position(
      monitor ? std::optional<float>(static_cast<float>((*monitor)[2])) : std::nullopt);
  NativeWindowSpec spec;
  spec.id = std::string(recording_widget_window_id);
  spec.title = tr("Запись экрана · Velmora", "Screen recording · Velmora");
  spec.inner_size = {recording_ui::widget_width, recording_ui::widget_height};
  spec.position = position;
  spec.resizable = false;
  spec.transparent = true;
  spec.decorations = false;
  // The widget must not pull the keyboard away from the window being used. On X11 the
  // override-redirect flag below also keeps the window manager from placing or framing it.
  spec.takes_focus = false;
  spec.taskbar = false;
  spec.override_redirect = true;
  spec.always_on_top = true;
  // The callback gets the widget window's own context and input. The shortcut check is repeated
  // here for keys pressed while this window has focus, and the time is taken from the same input.
  const WindowReport report = host.show_native_window(spec, [this](ui::toolkit::Ui &ui) {
    const double now = ui.ctx().input().time;
    run_focused_call_shortcut(ui.ctx(), now);
    const auto clicked = recording_ui::paint_recording_controls(ui, english(), recording.state,
                                                                recording.elapsed_seconds(), 1.55f);
    // The optional is tested, not the number in it, so button 0 counts as a click.
    if (clicked) run_call_shortcut(ui.ctx(), *clicked, now);
  });
  if (report.close_requested) {
    recording.preferences.show_system_widget = false;
    recording.save_preferences();
    host.request_repaint();
  }
}

} // namespace app
