// The shortcut editor that the settings pages share: one row per shortcut index with its
// current combination, a key capture that belongs to one surface at a time, and the refusals of
// a combination that is incomplete or already in use. Every accepted change is saved at once.
#include <string>

#include "app/messenger_app.hpp"
#include "recording_ui/recording_widget.hpp"
#include "ui/buttons.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace app {
namespace {

using recording_ui::Shortcut;
using ui::toolkit::Ui;

constexpr ui::toolkit::Color32 message_colour = ui::toolkit::Color32::from_rgb(0xD6, 0x4B, 0x53);

// Shortcut indexes form one sequence: the recording shortcuts come first and the audio shortcuts
// follow, so index recording_shortcut_count is audio_shortcuts[0]. An index past both groups gives
// none, as does an audio slot with nothing assigned.
std::optional<Shortcut> stored_shortcut(const recording_ui::Preferences &p, std::size_t index) {
  if (index < recording_ui::recording_shortcut_count) return p.shortcuts[index];
  const std::size_t audio = index - recording_ui::recording_shortcut_count;
  if (audio < p.audio_shortcuts.size()) return p.audio_shortcuts[audio];
  return std::nullopt;
}

} // namespace

void MessengerApp::shortcut_settings(Ui &ui, recording_ui::ShortcutSurface surface,
                                     std::size_t first, std::span<const std::string> labels) {
  recording_ui::RecordingUi &r = recording;
  recording_ui::Preferences &p = r.preferences;
  // The surface alone tells whether a capture is running. Index 0 is a real shortcut, so it can't
  // stand for "no capture".
  const auto end_capture = [&] {
    r.capture_surface.reset();
    r.capture_index = 0;
  };

  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::size_t index = first + i;
    // Both parts must match, so the same index shown on another surface does not display the
    // prompt.
    const bool capturing = r.capture_surface == surface && r.capture_index == index;
    std::optional<std::string> current;
    if (auto stored = stored_shortcut(p, index)) current = stored->label();
    // A label the listener reports for this index replaces the stored one. While there is no
    // listener, as after a click below, the row falls back to the stored label.
    if (r.listener)
      if (const auto bound = r.listener->bindings().find(index);
          bound != r.listener->bindings().end())
        current = bound->second;
    // Only audio slots can be empty, so only they get the clear button. The test also keeps the
    // subtraction in the clear branch from wrapping below zero.
    const bool clearable =
        index >= recording_ui::recording_shortcut_count && stored_shortcut(p, index).has_value();
    // Each row reuses the same two button ids, so the index in the scope id is what tells the rows
    // apart.
    ui.push_id("shortcut-" + std::to_string(index), [&](Ui &scope) {
      scope.horizontal([&](Ui &row) {
        row.label(labels[i]);
        row.with_layout(ui::toolkit::Layout::right_to_left(), [&](Ui &right) {
          const std::string text = capturing ? tr("Нажмите комбинацию…", "Press a shortcut…")
                                             : current.value_or(tr("Назначить", "Assign"));
          if (buttons::text_button(right, text, true, "edit-shortcut").clicked) {
            // A second click on the capturing row cancels; a click on another row moves the
            // capture there.
            if (capturing) {
              end_capture();
            } else {
              r.capture_surface = surface;
              r.capture_index = index;
            }
            r.shortcut_message.reset();
            // The desktop's bindings must not take the keys being captured.
            r.listener.reset();
          }
          if (clearable &&
              buttons::text_button(right, tr("Сбросить", "Clear"), true, "clear-shortcut")
                  .clicked) {
            p.audio_shortcuts[index - recording_ui::recording_shortcut_count].reset();
            end_capture();
            r.shortcut_message.reset();
            r.save_preferences();
          }
        });
      });
    });
  }

  // Only the surface is compared, so the key may belong to an index outside this call's rows. The
  // rows ran first, so a click in this pass already counts.
  if (r.capture_surface == surface) {
    if (const auto key = recording_ui::pressed_recording_key(ui.ctx())) {
      (void)recording_ui::consume_recording_key(ui.ctx(), *key);
      const auto shortcut = key->shortcut();
      // Escape is tested before the shortcut check so that it cancels instead of being refused as
      // an incomplete combination.
      if (key->key == ui::toolkit::Key::escape) {
        end_capture();
        r.shortcut_message.reset();
      } else if (!shortcut) {
        // A refusal leaves the capture running, so the next key press is another try.
        r.shortcut_message.emplace(
            r.capture_index, tr("Используйте Ctrl, Alt или Cmd с буквой, цифрой или клавишей F",
                                "Use Ctrl, Alt or Cmd with a letter, digit or function key"));
      } else {
        bool taken = false;
        // Both groups are searched. Skipping the captured index lets a user enter a row's present
        // combination again, and empty slots never equal a complete shortcut.
        for (std::size_t other = 0;
             other < recording_ui::recording_shortcut_count + p.audio_shortcuts.size(); ++other)
          if (other != r.capture_index && stored_shortcut(p, other) == shortcut) taken = true;
        if (taken) {
          r.shortcut_message.emplace(r.capture_index, tr("Эта комбинация уже используется",
                                                         "That shortcut is already assigned"));
        } else {
          if (r.capture_index < recording_ui::recording_shortcut_count)
            p.shortcuts[r.capture_index] = *shortcut;
          else
            p.audio_shortcuts[r.capture_index - recording_ui::recording_shortcut_count] = *shortcut;
          // This must follow the write above: it sets capture_index to 0, and a later write would
          // land on the first shortcut.
          end_capture();
          r.shortcut_message.reset();
          r.save_preferences();
        }
      }
    }
  }

  // The message carries its index, so only the call whose range holds it draws it: first = 4 with
  // three labels covers 4, 5 and 6.
  if (r.shortcut_message && r.shortcut_message->first >= first &&
      r.shortcut_message->first < first + labels.size())
    ui.colored_label(message_colour, r.shortcut_message->second);
}

} // namespace app
