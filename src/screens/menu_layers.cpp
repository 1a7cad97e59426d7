// The chat context menu, the chat header's more menu, their mute submenu and the message
// context menu: where each is placed, how it animates, when it closes and what its rows get.
#include <algorithm>
#include <climits>

#include "app/messenger_app.hpp"
#include "common/atomic_file.hpp"
#include "common/utf8.hpp"
#include "records/location_types.hpp"
#include "screens/attachment_files.hpp"
#include "screens/chat_deletion.hpp"
#include "screens/composer.hpp"
#include "screens/context_menu.hpp"
#include "screens/message_actions.hpp"
#include "screens/message_pins.hpp"
#include "screens/report_ui.hpp"
#include "screens/window_layer.hpp"
#include "ui/chat_rows.hpp"
#include "ui/menu_rows.hpp"
#include "ui/probe.hpp"
#include "ui/system_windows.hpp"
#include "ui/toolkit/containers.hpp"

namespace app {

namespace wl = screens::window_layer;
namespace ma = screens::message_actions;
using client_core::models::Chat;
using client_core::models::ChatKind;
using client_core::models::Message;
using menu_rows::AppIcon;
using screens::chat_deletion::ChatAction;
using ui::toolkit::Context;
using ui::toolkit::Id;
using ui::toolkit::Rect;
using ui::toolkit::Ui;

namespace {

// The animation's state is kept under `key`, so each menu needs its own. A layer asks for the
// progress before it decides to return early, and a menu that has been closed goes on being drawn
// until its progress has fallen to 0.01.
float menu_progress(Context &ctx, std::string_view key, bool open) {
  return ctx.animate_bool_with_time(Id::from_text(key), open,
                                    open ? wl::window_open_seconds : wl::window_close_seconds);
}

// Null for no id or an unknown one. The pointer leads into `chats` and dies with the next reload,
// so the layers copy the chat before any row can act.
const Chat *find_chat(const std::vector<Chat> &chats, std::optional<int64_t> id) {
  if (!id) return nullptr;
  const auto found = std::ranges::find(chats, *id, &Chat::id);
  return found == chats.end() ? nullptr : &*found;
}

// A menu surface at a fixed rectangle on the windows' level, in the system frame with its rows
// inset by 4 points.
void show_menu_area(Context &ctx, std::string_view key, Rect rect, float t,
                    ui::toolkit::FunctionRef<void(Ui &)> rows) {
  // `rows` does not own its callable, and callers capture their locals by reference, so it has to
  // run before this function returns.
  ui::toolkit::Area area(Id::from_text(key));
  area.order(ui::toolkit::Order::middle).fixed_pos(rect.min).default_width(rect.width());
  area.show(ctx, [&](Ui &ui) {
    ui.allocate_rect(rect, ui::toolkit::Sense::hover());
    ui.painter().multiply_opacity(std::clamp(t, 0.0f, 1.0f));
    const ui::toolkit::Frame frame = ui::system_windows::frame(ctx);
    ui.painter().rect_filled(rect, frame.corner_radius, frame.fill);
    ui.painter().rect_stroke(rect, frame.corner_radius, frame.stroke);
    // The 4 points on each side are the 8 in the menu's height: 10 rows take 10 × 42 + 8 = 428
    // points.
    Ui inner = ui.child_ui(rect.shrunk(4.0f), ui::toolkit::Layout::top_down(),
                           Id::from_text(key).with("rows"));
    inner.painter().multiply_opacity(std::clamp(t, 0.0f, 1.0f));
    inner.mark_menu();
    // Rows touch: a menu of n rows is n × 42 + 8 high.
    inner.style_mut().spacing.item_spacing.y = 0.0f;
    rows(inner);
  });
}

// Draws a row and tells whether it acts this frame. A submenu row acts on hover and the others on
// a click, so a caller that passes `submenu` gets true in every frame the pointer rests on the
// row.
bool row(Ui &ui, std::string_view probe, AppIcon icon, std::string_view label,
         bool selected = false, bool danger = false, bool submenu = false) {
  const auto response = menu_rows::menu_action_ex(ui, icon, label, selected, danger, submenu);
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), probe, response);
  if (submenu) return response.hovered;
  return response.clicked;
}

// A chat that is neither direct nor a group gets the channel's wording.
std::string leave_label(const MessengerApp &app, const Chat &chat) {
  if (chat.kind == ChatKind::direct) return app.tr("Удалить чат", "Delete chat");
  if (chat.kind == ChatKind::group) return app.tr("Покинуть группу", "Leave group");
  return app.tr("Покинуть канал", "Leave channel");
}

} // namespace

// ---- the two chat menus -------------------------------------------------------------------------

namespace {

// What differs between the two chat menus that `chat_menu_layer` draws. The keys are views and
// must outlive the call, which the literals passed in do; they must also differ between the menus,
// or both would share one animation and one area.
struct ChatMenu {
  bool more = false;
  std::string_view progress_key;
  std::string_view area_key;
  float width = 0;
};

// The rows of either chat menu; every row that acts closes all chat menus.
void chat_menu_rows(MessengerApp &app, Ui &ui, const Chat &chat, bool more, bool submenu_shown,
                    double now) {
  wl::State &w = app.window_layer;
  // Rows just set this, and the menus close once after the last row, so the frame of the click
  // still draws the whole menu.
  bool close = false;
  // The confirmation modal asks before the chat is cleared, removed or left.
  const auto ask = [&](ChatAction action) {
    screens::chat_deletion::state(ui.ctx()).ask(chat.id, action);
    close = true;
  };
  const auto mute_row = [&] {
    // A system chat gets no mute row, and so no way into the submenu from here.
    if (chat.is_system) return;
    if (row(ui, more ? "chat-more-mute" : "chat-menu-mute", AppIcon::mute,
            app.tr("Выключить уведомления", "Mute notifications"), submenu_shown, false, true)) {
      // Hover opens the submenu and does not set `close`. Closing it is the work of
      // `chat_menu_layer`, once the pointer has left both the menu and the submenu.
      w.mute_submenu_open = true;
      // Records which menu the submenu belongs to; `chat_menu_layer` compares it with its own
      // kind, so the other menu does not show it.
      w.mute_submenu_in_more_menu = more;
    }
  };
  const auto leave_row = [&](std::string_view probe) {
    // `row` both draws and reports, so the order of the `&&` matters: the conditions before it
    // decide whether the row exists at all. The other conditional rows rely on the same order.
    if (!chat.is_system &&
        row(ui, probe, chat.kind == ChatKind::direct ? AppIcon::trash : AppIcon::exit,
            leave_label(app, chat), false, true))
      ask(ChatAction::delete_or_leave);
  };
  const auto clear_row = [&](std::string_view probe) {
    if (screens::chat_rows::chat_can_clear_history(chat) &&
        row(ui, probe, AppIcon::clear, app.tr("Очистить историю", "Clear history"), false, true))
      ask(ChatAction::clear_history);
  };
  if (!more) {
    if (row(ui, "chat-menu-folder", AppIcon::archive,
            app.tr("Добавить в папку", "Add to folder"))) {
      // The folder window learns its chat from this field, so it is set together with the flag
      // that opens the window.
      app.folder_windows.assign_chat_id = chat.id;
      app.folder_windows.folder_assign_open = true;
      close = true;
    }
    if (row(ui, "chat-menu-pin", AppIcon::pin,
            chat.is_pinned ? app.tr("Открепить", "Unpin") : app.tr("Закрепить", "Pin"),
            chat.is_pinned)) {
      app.set_chat_pinned(chat.id, !chat.is_pinned);
      close = true;
    }
    mute_row();
    if (!chat.is_system && chat.kind == ChatKind::direct &&
        row(ui, "chat-menu-block", AppIcon::block,
            app.tr("Остановить и блокировать", "Stop and block"))) {
      app.stop_and_block_chat(chat.id, now);
      close = true;
    }
    clear_row("chat-menu-clear");
    // A chat without a remote id is not offered for reporting.
    if (!chat.is_system && chat.remote_id &&
        row(ui, "chat-menu-report", AppIcon::report, app.tr("Пожаловаться на чат", "Report chat"),
            false, true)) {
      report_ui::open(app, ui.ctx(), chat);
      close = true;
    }
    leave_row("chat-menu-delete");
  } else {
    mute_row();
    const std::string info =
        chat.kind == ChatKind::direct  ? app.tr("Показать профиль", "Show profile")
        : chat.kind == ChatKind::group ? app.tr("Описание группы", "Group info")
                                       : app.tr("Описание канала", "Channel info");
    if (row(ui, "chat-more-info", AppIcon::info, info)) {
      app.change_chat_info(ui.ctx(), screens::chat_info::Change::open_floating);
      close = true;
    }
    // Shown for every chat; nothing stands behind them yet.
    close |= row(ui, "chat-more-vote", AppIcon::poll, app.tr("Проголосовать", "Vote"));
    // `|=` evaluates the right side every time, so the row is drawn even when an earlier one has
    // already set `close`; `||` would skip it.
    close |= row(ui, "chat-more-discussion", AppIcon::users,
                 app.tr("Посмотреть обсуждение", "View discussion"));
    if (row(ui, "chat-more-export", AppIcon::document,
            app.tr("Экспорт истории чата", "Export chat history"))) {
      app.open_chat_export(chat);
      close = true;
    }
    clear_row("chat-more-clear");
    leave_row("chat-more-delete");
  }
  if (close) app.close_chat_menus();
}

// Runs one frame of a chat menu: progress, chat, placement, then the checks that close the submenu
// or the menus, then the rows and last the submenu. The checks come before drawing so that the
// rows see the submenu's state after them.
void chat_menu_layer(MessengerApp &app, Ui &ui, double now, const ChatMenu &spec) {
  Context &ctx = ui.ctx();
  wl::State &w = app.window_layer;
  // A reference, so clearing `open` below closes the menu itself.
  bool &open = spec.more ? app.surfaces.chat_more_menu : app.surfaces.chat_context_menu;
  const float t = menu_progress(ctx, spec.progress_key, open);
  // A closed menu is still drawn while it fades; just when the fade is over does the layer stop.
  if (t <= 0.01f && !open) return;
  // The header's menu acts on the open chat, the context menu on the chat it was called up for,
  // which need not be the open one.
  const Chat *found =
      find_chat(app.chats, spec.more ? app.current_chat_id : w.context_menu_chat_id);
  // The chat may have left the list while the menu was up; the menu then goes at once, without its
  // fade.
  if (found == nullptr) {
    open = false;
    return;
  }
  const Chat chat = *found; // the rows may reload the list
  // The height comes from this count and not from the rows drawn, so a condition changed in
  // `chat_menu_rows` must be changed in the count as well.
  const int rows = spec.more ? wl::chat_more_menu_rows(chat) : wl::chat_context_menu_rows(chat);
  const Rect screen = ui.max_rect();
  const Rect menu = screens::context_menu::popup_rect(
      screen, spec.more ? w.chat_more_menu_anchor : w.chat_context_menu_anchor, spec.width,
      wl::menu_height(rows), t);
  bool submenu = w.mute_submenu_open && w.mute_submenu_in_more_menu == spec.more;
  const Rect sub = wl::mute_submenu_rect(screen, menu, t);
  const ui::toolkit::InputState &input = ctx.input();
  // With no pointer in the window the submenu stays as it is.
  if (submenu && input.pointer && wl::pointer_left_submenu(menu, sub, *input.pointer)) {
    w.mute_submenu_open = false;
    submenu = false;
  }
  // For a short time after opening, clicks are ignored, so the click that opened the menu does not
  // also close it. A click inside a shown submenu counts as inside, although the submenu lies
  // beyond the menu's own rectangle.
  if (open && now - w.menu_opened_at > wl::menu_click_guard_seconds && input.any_click() &&
      input.pointer && !menu.contains(*input.pointer) &&
      !(submenu && sub.contains(*input.pointer))) {
    app.close_chat_menus();
    submenu = false;
  }
  show_menu_area(ctx, spec.area_key, menu, t,
                 [&](Ui &inner) { chat_menu_rows(app, inner, chat, spec.more, submenu, now); });
  // `submenu` was settled before the rows ran, so a submenu opened by hover in this frame appears
  // in the next one.
  if (submenu) app.mute_submenu_layer(ctx, sub, chat, spec.more, now);
}

} // namespace

void MessengerApp::chat_context_menu_layer(Ui &ui, double now) {
  chat_menu_layer(*this, ui, now,
                  {false, "chat-context-menu-open-progress", "chat-context-menu-layer",
                   wl::chat_context_menu_width});
}

void MessengerApp::chat_more_menu_layer(Ui &ui, double now) {
  chat_menu_layer(
      *this, ui, now,
      {true, "chat-more-menu-open-progress", "chat-more-menu-layer", wl::chat_more_menu_width});
}

// Ties the labels and ends in memory to the current account's file, which lies beside its
// database: "/data/main.db" gives "/data/main.db" followed by the suffix. Code that reads or
// changes the timers for an account calls this first.
void MessengerApp::bind_timed_mutes() {
  std::optional<std::filesystem::path> file;
  if (core) {
    const std::filesystem::path &database = core->store().path();
    file = database.parent_path() /
           (database.filename().string() + std::string(wl::timed_mutes_file_suffix));
  }
  // The same file again means the maps are already loaded, so frequent calls cost no read and do
  // not overwrite what is in memory.
  if (file == timed_mutes_file) return;
  // Chat ids are the account's own: another account's labels and timers never apply here.
  timed_mutes_file = std::move(file);
  // Cleared before the early return, so with no account open no labels or timers remain either.
  mute_labels.clear();
  mute_ends_at.clear();
  if (!timed_mutes_file) return;
  const auto text = common::atomic_file::read(*timed_mutes_file, wl::timed_mutes_file_limit);
  // A file that is absent or cannot be read leaves the account without timers.
  if (!text) return;
  for (auto &[chat_id, mute] : wl::decode_timed_mutes(*text)) {
    mute_labels[chat_id] = std::move(mute.label);
    mute_ends_at[chat_id] = mute.ends_at;
  }
}

bool MessengerApp::save_timed_mutes() {
  // With no account there is nothing to keep, which counts as success.
  if (!timed_mutes_file) return true;
  std::map<int64_t, wl::TimedMute> mutes;
  // Goes by the ends, so the label of an endless mute is not written and lasts as long as the maps
  // do. An end without a label is saved with an empty one.
  for (const auto &[chat_id, ends_at] : mute_ends_at) {
    const auto label = mute_labels.find(chat_id);
    mutes[chat_id] = {label == mute_labels.end() ? std::string() : label->second, ends_at};
  }
  if (auto written = common::atomic_file::write(*timed_mutes_file, wl::encode_timed_mutes(mutes));
      !written) {
    status = written.error();
    return false;
  }
  return true;
}

// Mutes or unmutes a chat and keeps its label and timer in step with the store. `for_seconds`
// makes a mute timed and is ignored when unmuting. With no account open the call does nothing.
void MessengerApp::set_chat_muted_with_label(int64_t chat_id, bool muted, std::string_view label,
                                             std::optional<int64_t> for_seconds) {
  if (!core) return;
  bind_timed_mutes();
  const std::string kept(common::utf8::trim(label));
  // The old values are copied so that `restore` can put them back; an empty optional means there
  // was no entry, which differs from an entry with an empty label.
  const auto old_label = mute_labels.find(chat_id) == mute_labels.end()
                             ? std::optional<std::string>()
                             : std::optional(mute_labels[chat_id]);
  const auto old_end = mute_ends_at.find(chat_id) == mute_ends_at.end()
                           ? std::optional<int64_t>()
                           : std::optional(mute_ends_at[chat_id]);
  const auto restore = [&] {
    if (old_label)
      mute_labels[chat_id] = *old_label;
    else
      mute_labels.erase(chat_id);
    if (old_end)
      mute_ends_at[chat_id] = *old_end;
    else
      mute_ends_at.erase(chat_id);
  };
  // A timed mute's end is kept before the chat is muted: a program stopped in between finds an
  // end that unmutes a chat not muted, never a timed mute that lasts for good.
  if (muted && for_seconds) {
    mute_labels[chat_id] = kept;
    // The end is an absolute time, so it still holds after a restart: 1800 seconds at 1,000,000
    // end at 1,001,800. Zero or a negative span becomes one second.
    mute_ends_at[chat_id] = now_unix() + std::max<int64_t>(*for_seconds, 1);
    // If the end cannot be kept the chat is not muted at all, and `status` already holds the
    // reason.
    if (!save_timed_mutes()) {
      restore();
      return;
    }
  }
  if (auto done = core->set_chat_muted(chat_id, muted); !done) {
    status = done.error().to_string();
    // Just a timed mute has changed the maps and the file by now, so the other cases have nothing
    // to put back.
    if (muted && for_seconds) {
      restore();
      (void)save_timed_mutes();
    }
    return;
  }
  if (muted) {
    mute_labels[chat_id] = kept;
    status = tr("Уведомления выключены на {}.", "Notifications muted for {}.");
    // `kept` takes the place of the first "{}" in the translated sentence, wherever the language
    // puts it.
    if (const auto at = status.find("{}"); at != std::string::npos) status.replace(at, 2, kept);
  } else {
    mute_labels.erase(chat_id);
    status = tr("Уведомления включены.", "Notifications enabled.");
  }
  // Any other mute, or unmuting, ends a timer.
  if (!(muted && for_seconds) && mute_ends_at.erase(chat_id) > 0) {
    const std::string shown = status;
    // When the save fails, its error stays in `status` in place of the message about the mute.
    if (save_timed_mutes()) status = shown;
  }
  reload_chats();
}

// Unmutes the chats whose time is over. The ends are absolute and come from the file, so a mute
// that ran out while the program was closed is lifted by the first call after the account opens.
void MessengerApp::lift_ended_mutes() {
  bind_timed_mutes();
  if (mute_ends_at.empty() || !core) return;
  const int64_t now = now_unix();
  // Collected first, because erasing from the map inside the loop over it would invalidate the
  // loop's iterator.
  std::vector<int64_t> ended;
  for (const auto &[chat_id, ends_at] : mute_ends_at)
    if (ends_at <= now) ended.push_back(chat_id);
  if (ended.empty()) return;
  for (const int64_t chat_id : ended) {
    mute_ends_at.erase(chat_id);
    mute_labels.erase(chat_id);
    // A chat gone meanwhile has nothing to unmute; a store refusal is shown.
    if (auto done = core->set_chat_muted(chat_id, false); !done) status = done.error().to_string();
  }
  (void)save_timed_mutes();
  // One reload serves all the chats lifted above.
  reload_chats();
}

// Seconds until the next mute ends, or none without timers. With ends at 1000 and 1600, the answer
// is 60 at time 940 and 0 at time 1010, where an overdue end asks for action at once. It reads the
// maps as they are and does not bind them to an account.
std::optional<double> MessengerApp::mute_deadline() const {
  if (mute_ends_at.empty()) return std::nullopt;
  int64_t first = INT64_MAX;
  for (const auto &[chat_id, ends_at] : mute_ends_at)
    first = std::min(first, ends_at);
  return static_cast<double>(std::max<int64_t>(first - now_unix(), 0));
}

namespace {

// The "Custom time" minutes: a number dragged sideways, 5 minutes per point, then "min".
void custom_minutes_editor(MessengerApp &app, Ui &ui) {
  wl::State &w = app.window_layer;
  ui.add_space(4.0f);
  ui.horizontal([&](Ui &row) {
    row.add_space(30.0f);
    const Rect box = Rect::from_min_size(row.cursor().min, {64.0f, 22.0f});
    const auto response = row.interact(box, Id::from_text("chat-mute-custom-minutes"),
                                       ui::toolkit::Sense::click_and_drag());
    // Measured from where the press began, so no part of a slow drag is lost.
    const ui::toolkit::InputState &input = row.ctx().input();
    if (response.is_pointer_button_down_on && input.press_origin && input.pointer) {
      // The minutes at the start of the press are kept, and each frame works from them and the
      // whole distance. At 5 minutes a point, a drag of 6 points from 60 gives 90, and moving back
      // to the start gives 60 again.
      if (!w.custom_mute_drag_start) w.custom_mute_drag_start = w.custom_mute_minutes;
      w.custom_mute_minutes = wl::dragged_custom_mute_minutes(
          *w.custom_mute_drag_start, input.pointer->x - input.press_origin->x);
    } else {
      // Forgotten on release, so the next drag starts from the minutes reached.
      w.custom_mute_drag_start.reset();
    }
    const ui::toolkit::Frame frame = ui::system_windows::frame(row.ctx());
    row.painter().rect_filled(box, ui::toolkit::CornerRadius::same(7.0f),
                              response.hovered || response.dragged
                                  ? row.style().visuals.widgets.hovered.bg_fill
                                  : row.style().visuals.widgets.inactive.bg_fill);
    row.painter().rect_stroke(box, ui::toolkit::CornerRadius::same(7.0f), frame.stroke);
    row.painter().text(box.center(), {0.5f, 0.5f}, std::to_string(w.custom_mute_minutes),
                       ui::toolkit::FontId{13.0f, ui::toolkit::FontFamily::proportional()},
                       row.style().visuals.text_color());
    if (ui::probe::recording(row.ctx()))
      ui::probe::record(row.ctx(), "chat-mute-custom-minutes", response);
    // The box was placed and sensed by hand at the cursor; this makes the row's layout count its
    // space.
    row.allocate_rect(box, ui::toolkit::Sense::hover());
    const Rect unit = Rect::from_min_size({box.max.x + 8.0f, box.min.y}, {40.0f, box.height()});
    row.painter().text({unit.min.x, unit.center().y}, {0.0f, 0.5f}, app.tr("мин", "min"),
                       ui::toolkit::FontId{12.0f, ui::toolkit::FontFamily::proportional()},
                       ui::toolkit::Color32::from_rgb(108, 119, 132));
    row.allocate_rect(unit, ui::toolkit::Sense::hover());
  });
}

} // namespace

void MessengerApp::mute_submenu_layer(Context &ctx, Rect rect, const Chat &chat,
                                      bool from_more_menu, double) {
  // The animation has a key for each parent menu, so the submenu of one does not take over the
  // other's progress.
  const float q = ctx.animate_bool_with_time(
      Id::from_text("chat-mute-submenu-open-progress").with(from_more_menu ? "more" : "chat"),
      window_layer.mute_submenu_open,
      window_layer.mute_submenu_open ? wl::window_open_seconds : wl::window_close_seconds);
  if (!window_layer.mute_submenu_open && q <= 0.01f) return;
  // The cube lets the slide start fast and settle gently: at q = 0 the submenu stands 8 points to
  // the left, at 0.5 just 1 point (0.125 × 8), at 1 in its place.
  const float slide = (1.0f - q) * (1.0f - q) * (1.0f - q);
  const Rect placed = rect.translated({-8.0f * slide, 0.0f});
  const bool muted = chat.is_muted;
  show_menu_area(
      ctx, from_more_menu ? "chat-mute-submenu-layer-more" : "chat-mute-submenu-layer", placed, q,
      [&](Ui &ui) {
        bool close = false;
        if (row(ui, "mute-sound", AppIcon::sound,
                muted ? tr("Включить звук", "Unmute") : tr("Выбрать звук", "Choose sound"))) {
          if (muted)
            set_chat_muted_with_label(chat.id, false, "");
          else
            status = "Sound picker is ready for a future settings panel.";
          close = true;
        }
        if (row(ui, "mute-forever", AppIcon::mute, tr("Выключить звук", "Mute"))) {
          // No duration is passed, so this mute also ends a timer the chat may have had.
          set_chat_muted_with_label(chat.id, true, wl::endless_mute_label);
          close = true;
        }
        if (row(ui, "mute-30", AppIcon::timer,
                tr("Выключить на 30 минут", "Mute for 30 minutes"))) {
          // Label and duration come from the same constant so that they cannot disagree. The
          // multiplication to seconds is done in 64 bits.
          set_chat_muted_with_label(chat.id, true, wl::timed_mute_label(wl::short_mute_minutes),
                                    int64_t{wl::short_mute_minutes} * 60);
          close = true;
        }
        if (row(ui, "mute-custom", AppIcon::timer, tr("Свое время", "Custom time"))) {
          // Clamped again on use, so the label and the timer are made from the same value in
          // range.
          const std::uint32_t minutes =
              wl::clamp_custom_mute_minutes(window_layer.custom_mute_minutes);
          set_chat_muted_with_label(chat.id, true, wl::timed_mute_label(minutes),
                                    int64_t{minutes} * 60);
          close = true;
        }
        // The editor does not set `close`: the menus stay open while the minutes are dragged, and
        // a click on the row above then uses them.
        custom_minutes_editor(*this, ui);
        if (row(ui, "mute-toggle", AppIcon::mute,
                muted ? tr("Включить уведомления", "Unmute notifications")
                      : tr("Выключить уведомления", "Mute notifications"),
                false, true)) {
          // The chat as loaded: one gone meanwhile is muted.
          const auto loaded = std::ranges::find(chats, chat.id, &Chat::id);
          const bool now_muted = loaded != chats.end() && loaded->is_muted;
          // When this unmutes, the label passed is not kept, since `set_chat_muted_with_label`
          // erases the chat's label.
          set_chat_muted_with_label(chat.id, !now_muted, wl::endless_mute_label);
          close = true;
        }
        if (close) close_chat_menus();
      });
}

// ---- the message menu ---------------------------------------------------------------------------

void MessengerApp::message_context_menu_layer(Ui &ui, double now) {
  // The order matters here: the message and chat are found and copied, then the menu is sized and
  // placed, then closing is checked, and the rows are drawn last because they may act on the
  // lists.
  Context &ctx = ui.ctx();
  wl::State &w = window_layer;
  bool &open = surfaces.message_context_menu;
  const float t = menu_progress(ctx, "message-context-menu-open-progress", open);
  if (t <= 0.01f && !open) return;
  const auto message = std::ranges::find_if(messages, [&](const Message &m) {
    return w.context_menu_message_id && m.id == *w.context_menu_message_id;
  });
  const Chat *chat = find_chat(chats, current_chat_id);
  // A message that has gone, a system message or no open chat closes the menu without a fade. With
  // no message id set, the search matches nothing and ends here too.
  if (message == messages.end() || message->kind == client_core::models::MessageKind::system ||
      chat == nullptr) {
    open = false;
    return;
  }
  const Message m = *message;
  const Chat chat_copy = *chat; // the rows may reload the lists
  const ma::MenuFlags f = ma::menu_flags(m, chat_copy);
  float height = ma::menu_height(f);
  // The rows and their wrapping depend on the message and the language, so a height measured for
  // one pair is not used for another.
  const Id measured = Id::from_text("message-context-menu-height")
                          .with(static_cast<std::uint64_t>(m.id))
                          .with(english() ? "en" : "ru");
  // The first frame uses the estimate from the flags; later frames use the height measured in the
  // frame before.
  if (const float *kept = ctx.get_temp<float>(measured)) height = *kept;
  const Rect screen = ui.max_rect();
  const float width = std::min(screen.width() - 16.0f, wl::message_menu_max_width);
  // Leaves 16 points of the window free: at a height of 600 the menu gets at most 584 and the rows
  // scroll. The lower bound of 1 keeps the height positive in a tiny window.
  height = std::min(height, std::max(screen.height() - 16.0f, 1.0f));
  const Rect menu =
      screens::context_menu::popup_rect(screen, w.message_context_menu_anchor, width, height, t);
  const ui::toolkit::InputState &input = ctx.input();
  // Closing here clears just the flag; the menu is still drawn this frame and then fades from its
  // present progress.
  if (open && now - w.menu_opened_at > wl::menu_click_guard_seconds && input.any_click() &&
      input.pointer && !menu.contains(*input.pointer))
    open = false;
  if (input.key_pressed(ui::toolkit::Key::escape)) open = false;
  show_menu_area(ctx, "message-context-menu-layer", menu, t, [&](Ui &inner) {
    const float top = inner.cursor().min.y;
    ui::toolkit::ScrollArea::vertical()
        .id_salt("message-context-menu-rows")
        .max_height(std::max(menu.height() - 8.0f, 1.0f))
        .auto_shrink(false)
        .show(inner, [&](Ui &rows) {
          message_menu_rows(rows, m, f);
          // The rows' bottom is counted from the top of the inner area, plus the 8 points of
          // inset, and is kept for the next frame: a top at 104 and a bottom at 524 give 428.
          ctx.insert_temp(measured, rows.min_rect().max.y - top + 8.0f);
        });
  });
}

// Draws the rows that the flags allow and runs the chosen action. `m` is the layer's own copy, so
// it stays valid when an action reloads `messages`; most actions are given its id and not the
// copy.
void MessengerApp::message_menu_rows(Ui &ui, const Message &m, const ma::MenuFlags &f) {
  Context &ctx = ui.ctx();
  if (f.reactions) {
    // The reaction grid takes the menu's width less its margins.
    const float width = std::max(ui.available_size().x - 20.0f, 100.0f);
    const Rect area = Rect::from_min_size(ui.cursor().min, {width, ui.available_size().y});
    Ui picker =
        ui.child_ui(area, ui::toolkit::Layout::top_down(), ui.make_id("message-menu-reactions"));
    // The menu closes when `toggle` reports success; otherwise it stays open for another choice.
    if (const auto picked = reaction_picker(picker, m))
      if (reactions.toggle(m, *picked, ctx.input().time)) close_chat_menus();
    // A child area does not move its parent's cursor, so without this step the rows would be drawn
    // over the reactions.
    ui.advance_cursor_after_rect(picker.min_rect());
    ui.separator();
  }
  if (f.can_reply && row(ui, "message-menu-reply", AppIcon::receiving, tr("Ответить", "Reply")))
    ma::reply_to(*this, m.id);
  if (f.can_pin &&
      row(ui, "message-menu-pin", AppIcon::pin,
          m.is_pinned ? tr("Открепить", "Unpin") : tr("Закрепить", "Pin"), m.is_pinned))
    screens::message_pins::pin_message(*this, m.id);
  if (f.can_edit && row(ui, "message-menu-edit", AppIcon::edit, tr("Редактировать", "Edit")))
    ma::begin_edit_message(*this, m.id);
  if (f.can_retry &&
      row(ui, "message-menu-retry", AppIcon::to_send, tr("Повторить отправку", "Retry sending"))) {
    // The menu shows messages of the open chat, so that chat's id goes with the message to the
    // delivery queue.
    if (current_chat_id) queue_text_delivery(*current_chat_id, m.id);
    close_chat_menus();
  }
  if (row(ui, "message-menu-copy", AppIcon::copy, tr("Копировать текст", "Copy text")))
    ma::copy_message_text(*this, ctx, m.id);
  if (f.has_attachments) {
    // Each acts on the message as loaded now; one gone in the meantime only closes the menu.
    const auto first_attachment = [&]() -> std::optional<client_core::models::Attachment> {
      // Looked up by id at the moment of the click, since `m` may be older than the list.
      const auto found = std::ranges::find(messages, m.id, &Message::id);
      if (found == messages.end() || found->attachments.empty()) return std::nullopt;
      return found->attachments.front();
    };
    if (row(ui, "message-menu-open-attachment", AppIcon::additional_window,
            tr("Открыть вложение", "Open attachment"))) {
      surfaces.message_context_menu = false;
      // Searches for itself and does not use `first_attachment`, because the choice below needs
      // the whole list of attachments.
      if (const auto found = std::ranges::find(messages, m.id, &Message::id);
          found != messages.end() && !found->attachments.empty()) {
        // The first picture, video or sound; the first file when there is nothing else.
        const auto media = std::ranges::find_if(found->attachments, [](const auto &a) {
          return screens::attachment_files::attachment_kind(a) !=
                 screens::message_payloads::AttachmentKind::file;
        });
        // With a document followed by a photo the photo is opened; with two documents, the first.
        // Revealing and saving below take the first attachment whatever its kind.
        open_attachment_viewer(
            ctx, media != found->attachments.end() ? *media : found->attachments.front(),
            ctx.input().time);
      }
    }
    if (row(ui, "message-menu-reveal-attachment", AppIcon::files,
            tr("Открыть папку файла", "Open file folder"))) {
      surfaces.message_context_menu = false;
      if (const auto a = first_attachment()) reveal_attachment(*a);
    }
    if (row(ui, "message-menu-save-attachment", AppIcon::save,
            tr("Сохранить как...", "Save as..."))) {
      surfaces.message_context_menu = false;
      if (const auto a = first_attachment()) save_attachment_as(*a);
    }
    if (row(ui, "message-menu-copy-path", AppIcon::copy, tr("Копировать путь", "Copy file path")))
      copy_first_attachment_path(ctx, m.id);
  }
  if (row(ui, "message-menu-forward", AppIcon::forwarding, tr("Переслать", "Forward"))) {
    // The picker takes a list of messages, here a list of one.
    open_forward_picker({m.id});
  }
  if (row(ui, "message-menu-save", AppIcon::bookmark, tr("В Избранное", "Save to Saved messages")))
    ma::save_message_to_favorites(*this, m.id);
  // `for_everyone` is passed on with the request, so the flags worked out for this message decide
  // it, not a later look at the list.
  if (row(ui, "message-menu-delete", AppIcon::trash, tr("Удалить", "Delete"), false, true))
    ma::request_delete_message(*this, ctx, m.id, f.for_everyone);
  if (row(ui, "message-menu-select", AppIcon::selections, tr("Выбрать", "Select")))
    ma::start_selection(*this, m.id);
  // The server's id is tested before the row is drawn because the action dereferences it: a
  // message without one gets no such row.
  if (f.can_stop_live && m.server_message_id &&
      row(ui, "message-menu-stop-live", AppIcon::location,
          tr("Остановить трансляцию", "Stop live location"), false, true)) {
    stop_location(*m.server_message_id);
    surfaces.message_context_menu = false;
  }
}

} // namespace app
