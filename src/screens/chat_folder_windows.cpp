// The chat folder windows: the editor with Save and Delete, the "Add chats" picker and "Add to
// folder" for one chat. The writes go straight to the interface thread's store, as the folders
// are local only and their few rows are quick to write.
#include "screens/chat_folder_windows.hpp"

#include <algorithm>

#include "app/messenger_app.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "screens/layer_window.hpp"
#include "screens/sidebar.hpp"
#include "ui/avatars.hpp"
#include "ui/buttons.hpp"
#include "ui/chat_rows.hpp"
#include "ui/form_fields.hpp"
#include "ui/grapheme_edit.hpp"
#include "ui/icons.hpp"
#include "ui/input_frame.hpp"
#include "ui/probe.hpp"
#include "ui/settings_rows.hpp"
#include "ui/toolkit/containers.hpp"
#include "ui/toolkit/text_edit.hpp"

namespace screens::chat_folder_windows {

using client_core::models::Chat;

// Returns copies in the order of `chats`, so the picker window can hold the result for the whole
// frame without pointing into the app's own list.
std::vector<Chat> picker_chats(const std::vector<Chat> &chats, std::string_view query) {
  // Normalised once, before the loop, so each chat is matched against the same text: "  Work " is
  // searched as "work".
  const std::string q = common::text_case::to_lower(common::utf8::trim(query));
  std::vector<Chat> out;
  for (const Chat &chat : chats)
    if (sidebar::chat_matches(chat, q)) out.push_back(chat);
  return out;
}

// Reads the chats of one folder after another, so the cost grows with the number of folders. That
// is why the assignment window keeps the result and checks it with `membership_current` instead of
// calling this each frame.
std::vector<std::pair<client_core::models::ChatFolder, bool>>
folder_membership(const std::vector<client_core::models::ChatFolder> &folders,
                  const FolderChatIds &chat_ids, int64_t chat_id) {
  std::vector<std::pair<client_core::models::ChatFolder, bool>> out;
  out.reserve(folders.size());
  for (const client_core::models::ChatFolder &folder : folders) {
    // An empty `chat_ids` function must not be called, as `std::function` would throw. It gives
    // the same nullopt as a failed read.
    const auto ids = chat_ids ? chat_ids(folder.id) : std::nullopt;
    // `ids &&` comes first because the search dereferences the optional; with nothing read, the
    // flag is false.
    out.emplace_back(folder, ids && std::ranges::find(*ids, chat_id) != ids->end());
  }
  return out;
}

// Compares the folder rows as they were read with the rows now, field by field. The held flags are
// not checked against the store, so code that changes a membership must drop the held copy itself,
// as `apply_folder_assignment` does.
bool membership_current(const State::Membership &membership, int64_t chat_id,
                        const std::vector<client_core::models::ChatFolder> &folders) {
  const auto same = [](const std::pair<client_core::models::ChatFolder, bool> &held,
                       const client_core::models::ChatFolder &now) {
    const auto &was = held.first;
    return was.id == now.id && was.name == now.name && was.description == now.description &&
           was.chat_count == now.chat_count && was.updated_at == now.updated_at;
  };
  // `equal` is false for lists of different lengths and compares by position, so an added, deleted
  // or reordered folder also forces a new read.
  return membership.chat_id == chat_id && std::ranges::equal(membership.folders, folders, same);
}

// Takes two set differences. With `existing` {5, 3, 3} and `wanted` {3, 9}, `have` is {3, 5}, so 5
// is removed, 9 is added and 3 causes no write.
MembershipChanges membership_changes(const std::vector<int64_t> &existing,
                                     const std::set<int64_t> &wanted) {
  // The set drops repeated ids, so a chat gives at most one removal, and it supplies the ascending
  // order of the removals.
  const std::set<int64_t> have(existing.begin(), existing.end());
  MembershipChanges changes;
  for (const int64_t id : have)
    if (!wanted.contains(id)) changes.removals.push_back(id);
  for (const int64_t id : wanted)
    if (!have.contains(id)) changes.additions.push_back(id);
  return changes;
}

} // namespace screens::chat_folder_windows

namespace app {

namespace wl = screens::window_layer;
namespace cf = screens::chat_folder_windows;
using client_core::models::Chat;
using client_core::models::ChatFolder;
using client_core::service::CoreError;
using ui::toolkit::Color32;
using ui::toolkit::FontFamily;
using ui::toolkit::FontId;
using ui::toolkit::Rect;
using ui::toolkit::Ui;
using ui::toolkit::Vec2;

namespace {

// Each key names its window to the layer code. The editor and the picker pass the same key to
// `open_progress` and `show_layer_window`, so the two calls must keep agreeing on it.
constexpr std::string_view editor_key = "chat-folder-editor";
constexpr std::string_view picker_key = "chat-folder-picker";
constexpr std::string_view assign_key = "chat-folder-assign";

// Takes the error by value and moves it into a `CoreError`, so callers hand over an error they no
// longer need.
std::string store_error_text(client_core::storage::StoreError error) {
  return CoreError::database(std::move(error)).to_string();
}

// Reserves a full-width row 8 higher than the text size, 21 for the default 13, and anchors the
// text at its left edge and vertical middle.
void caption(Ui &ui, std::string_view text, Color32 colour, float size = 13.0f) {
  const Rect r = ui.allocate_space({ui.available_size().x, size + 8.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{size, FontFamily::proportional()}, colour);
}

void record_probe(Ui &ui, const std::string &id, const ui::toolkit::Response &response) {
  if (ui::probe::recording(ui.ctx())) ui::probe::record(ui.ctx(), id, response);
}

// The pointer goes into `chats` itself: it is valid only until that vector changes, and null when
// the id is not loaded.
const Chat *chat_by_id(const std::vector<Chat> &chats, int64_t id) {
  const auto found = std::ranges::find(chats, id, &Chat::id);
  return found == chats.end() ? nullptr : &*found;
}

} // namespace

// Clears the previous draft first, then fills it from the loaded folder row and the store's chat
// ids. Without an id the fields stay empty and a later Save creates a folder.
void MessengerApp::open_chat_folder_editor(std::optional<int64_t> folder_id) {
  cf::State &f = folder_windows;
  f.editing_folder_id.reset();
  f.folder_name_draft.clear();
  f.folder_description_draft.clear();
  f.folder_chat_ids.clear();
  f.folder_picker_query.clear();
  f.folder_picker_open = false;
  if (folder_id) {
    const auto found = std::ranges::find(chat_folders, *folder_id, &ChatFolder::id);
    if (found != chat_folders.end()) {
      // Set only once the folder is found in the loaded list. An id that is no longer there opens
      // the editor as a new folder, so Save does not try to update a missing row.
      f.editing_folder_id = *folder_id;
      f.folder_name_draft = found->name;
      f.folder_description_draft = found->description;
      if (core)
        if (auto ids = core->store().chat_folder_chat_ids(*folder_id))
          f.folder_chat_ids.insert(ids->begin(), ids->end());
    }
  }
  f.folder_editor_open = true;
}

// Writes the editor's draft and returns true only after the commit. On a false return the editor
// stays open with its draft, so the user can correct it or try again.
bool MessengerApp::save_chat_folder(double now) {
  cf::State &f = folder_windows;
  if (!core) return false;
  // The trimmed name is both checked and stored, so a name of spaces counts as empty. The
  // description is stored as typed.
  const std::string name(common::utf8::trim(f.folder_name_draft));
  if (name.empty()) {
    show_toast(tr("Введите название папки", "Enter a folder name"), now);
    return false;
  }
  auto &store = core->store();
  // The folder row and its chats are saved whole or not at all: a refusal or a crash part-way
  // must not leave a folder holding only some of the chats.
  std::optional<client_core::storage::sqlite::Transaction> transaction;
  // The shared way out for a failed step. It returns false so that each caller can write `return
  // refused(...)`, and it works before `begin` has succeeded too, as resetting an empty optional
  // does nothing.
  const auto refused = [&](client_core::storage::StoreError error) {
    transaction.reset(); // rolled back before the list is read again
    show_toast(store_error_text(std::move(error)), now);
    reload_chat_folders();
    return false;
  };
  // An immediate SQLite transaction takes the write lock at the start, so a competing writer shows
  // up here, before anything has been changed, and not at the first update.
  auto begun = store.connection().begin(client_core::storage::sqlite::TransactionKind::immediate);
  if (!begun) return refused(std::move(begun.error()));
  // Moved into the optional declared above the lambda, which is what lets `refused` end the
  // transaction before it reloads the list.
  transaction.emplace(std::move(*begun));
  int64_t folder_id = 0;
  if (f.editing_folder_id) {
    folder_id = *f.editing_folder_id;
    if (auto updated = store.update_chat_folder(folder_id, name, f.folder_description_draft);
        !updated)
      return refused(std::move(updated.error()));
  } else {
    auto created = store.create_chat_folder(name, f.folder_description_draft);
    if (!created) return refused(std::move(created.error()));
    folder_id = created->id;
  }
  // Read inside the transaction, after the lock is taken, so the differences are worked out
  // against the rows that the following writes will change.
  auto existing = store.chat_folder_chat_ids(folder_id);
  if (!existing) return refused(std::move(existing.error()));
  const cf::MembershipChanges changes = cf::membership_changes(*existing, f.folder_chat_ids);
  // Removals must go first because the store enforces the limit of 50. Swapping one chat in a full
  // folder goes 50, 49, 50; adding first would ask for a 51st chat and be refused. The pairs hold
  // pointers so the id vectors are not copied.
  for (const auto &[ids, included] :
       {std::pair{&changes.removals, false}, std::pair{&changes.additions, true}})
    for (const int64_t chat_id : *ids)
      if (auto set = store.set_chat_folder_chat(folder_id, chat_id, included); !set)
        return refused(std::move(set.error()));
  if (auto committed = transaction->commit(); !committed)
    return refused(std::move(committed.error()));
  // Set only after the commit. Had a new folder's id been kept when a later step failed, the next
  // Save would try to update a row that was rolled back.
  if (!f.editing_folder_id) f.editing_folder_id = folder_id;
  f.folder_editor_open = false;
  f.folder_picker_open = false;
  reload_chat_folders();
  show_toast(tr("Папка сохранена", "Folder saved"), now);
  return true;
}

// Deletes the folder named by `editing_folder_id`; a new, unsaved folder has no id, so nothing
// happens. On a store error the editor stays open and the toast gives the reason.
bool MessengerApp::delete_chat_folder(double now) {
  cf::State &f = folder_windows;
  if (!f.editing_folder_id || !core) return false;
  auto deleted = core->store().delete_chat_folder(*f.editing_folder_id);
  if (!deleted) {
    show_toast(store_error_text(std::move(deleted.error())), now);
    return false;
  }
  // `editing_folder_id` is left set, so the window keeps its "Edit folder" title and its contents
  // while it fades out; the next opening resets it.
  f.folder_editor_open = false;
  f.folder_picker_open = false;
  sidebar_section = screens::sidebar::SidebarSection::folders();
  reload_chat_folders();
  show_toast(tr("Папка удалена", "Folder deleted"), now);
  return true;
}

// Writes one add or remove for the chat of the assignment window. The window is not closed here,
// so the user can go on to other folders.
void MessengerApp::apply_folder_assignment(const cf::AssignResult &result, double now) {
  const auto &chat_id = folder_windows.assign_chat_id;
  if (!chat_id) return;
  // Judged by the count carried in the result, which is the one the clicked row was drawn from.
  // With 50 chats an add stops here, while a remove goes through.
  if (cf::assignment_refused(result)) {
    show_toast(tr("В одной папке может быть не больше 50 чатов",
                  "A folder can contain no more than 50 chats"),
               now);
    return;
  }
  if (!core) return;
  const bool add = result.action == cf::AssignResult::Action::add;
  if (auto set = core->store().set_chat_folder_chat(result.folder_id, *chat_id, add); !set) {
    show_toast(store_error_text(std::move(set.error())), now);
    return;
  }
  // Dropping the held membership makes the window read it again on its next frame, so the row
  // changes between "Added" and the count. `folders` in the window's function refers into this
  // object and must not be used after this call.
  folder_windows.assign_membership.reset();
  reload_chat_folders();
  show_toast(add ? tr("Чат добавлен в папку", "Chat added to folder")
                 : tr("Чат удалён из папки", "Chat removed from folder"),
             now);
}

// Moves from the assignment window to the editor with one chat already chosen. Nothing is stored
// until Save, so closing the editor leaves no folder behind. `chat_id` is taken by value, so
// clearing `assign_chat_id` cannot affect it.
void MessengerApp::new_folder_with_chat(int64_t chat_id) {
  cf::State &f = folder_windows;
  f.folder_assign_open = false;
  f.assign_chat_id.reset();
  f.assign_membership.reset();
  f.editing_folder_id.reset();
  f.folder_name_draft.clear();
  f.folder_description_draft.clear();
  f.folder_picker_query.clear();
  f.folder_chat_ids.clear();
  f.folder_chat_ids.insert(chat_id);
  f.folder_editor_open = true;
  f.folder_picker_open = false;
}

// ---- "New folder" / "Edit folder" -------------------------------------------------------------

namespace {

// Clicks noted while the editor is drawn. `chat_folder_editor_window` acts on them after the body
// has finished, so saving or deleting does not change the state halfway through a frame.
struct EditorRequests {
  bool save = false;
  bool remove = false;
};

// The label over a field and the heading of the chosen chats: strong, in the accent blue.
void blue_label(Ui &ui, std::string_view text) {
  const Rect r = ui.allocate_space({ui.available_size().x, 20.0f});
  ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, text,
                    FontId{12.5f, FontFamily::proportional()}, Color32::from_rgb(42, 139, 224));
}

// A field over the window's width, at most `limit` characters; the cursor kept on clusters.
void folder_field(Ui &ui, std::string &text, std::string_view hint, std::size_t limit,
                  std::string_view id, int rows) {
  ui::grapheme_edit::GraphemeBuffer buffer(text);
  // Leaves room for the frame's margin on both sides; the floor of 1 keeps the width positive in a
  // very narrow window.
  const float width = std::max(ui.available_size().x - 2 * screens::input_frame::kMarginX, 1.0f);
  auto edit = rows > 1 ? ui::toolkit::TextEdit::multi_line(buffer) : ui::toolkit::TextEdit::single_line(buffer);
  // The id comes from a fixed text and not from the translated label, so the field's identity does
  // not depend on the language.
  edit.id(ui::toolkit::Id::from_text(id))
      .hint_text(std::string(hint))
      .char_limit(limit)
      .desired_width(width);
  if (rows > 1) edit.desired_rows(rows);
  const ui::toolkit::Response field = screens::input_frame::unified_text_edit(ui, edit);
  // Must follow the edit, which may just have changed the text: the cursor is corrected against
  // the text as it is now.
  ui::grapheme_edit::normalize_cursor(ui.ctx(), field.id, text);
  record_probe(ui, std::string(id), field);
}

// Only while the window closes does its content fade; open, it is fully opaque.
void fade_when_closing(Ui &ui, bool open, float progress) {
  if (!open) ui.painter().set_opacity(progress);
}

// Draws the editor and changes the drafts and the chosen chats directly in the shared state, while
// Save and Delete are only reported to the caller. The chosen chats reach the store only through
// `save_chat_folder`.
EditorRequests editor_contents(MessengerApp &app, Ui &ui, float progress) {
  cf::State &f = app.folder_windows;
  fade_when_closing(ui, f.folder_editor_open, progress);
  EditorRequests requests;
  const Color32 weak = Color32::from_rgb(108, 119, 132);
  const Color32 ink = ui.visuals().text_color();
  const std::string name_label = app.tr("Название папки", "Folder name");
  blue_label(ui, name_label);
  folder_field(ui, f.folder_name_draft, name_label, cf::folder_name_limit, "folder-editor-name", 1);
  ui.add_space(10.0f);
  blue_label(ui, app.tr("Описание", "Description"));
  folder_field(ui, f.folder_description_draft,
               app.tr("Небольшое описание (1–2 строки)", "Short description (1–2 lines)"),
               cf::folder_description_limit, "folder-editor-description", 2);
  ui.add_space(12.0f);
  ui.separator();
  ui.horizontal([&](Ui &row) {
    const std::string heading = app.tr("Выбранные чаты", "Selected chats") + ": " +
                                std::to_string(f.folder_chat_ids.size()) + " / " +
                                std::to_string(cf::max_chats_per_folder);
    const float width = std::max(row.available_size().x - buttons::text_button_width(heading) -
                                     row.style_mut().spacing.item_spacing.x,
                                 1.0f);
    const Rect r = row.allocate_space({width, 34.0f});
    row.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, heading,
                       FontId{12.5f, FontFamily::proportional()}, Color32::from_rgb(42, 139, 224));
    // The picker opens with an empty search each time. The editor stays open, and both windows
    // work on the same `folder_chat_ids`.
    if (buttons::text_button(row, app.tr("Добавить чаты", "Add chats"), true, "folder-add-chats")
            .clicked) {
      f.folder_picker_query.clear();
      f.folder_picker_open = true;
    }
  });
  ui.add_space(6.0f);
  // The click is kept until the list is finished, so all rows of one frame are drawn from the same
  // set.
  std::optional<int64_t> removed;
  const std::string remove_hint = app.tr("Убрать чат", "Remove chat");
  // At most 190, and never pushing Save and Delete out of the window.
  const float footer = 8.0f + 34.0f + 3.0f * ui.style_mut().spacing.item_spacing.y + 4.0f;
  // With a vertical item spacing of 6 the footer is 8 + 34 + 18 + 4 = 64. With 200 left the list
  // gets 136, with 400 it is cut to 190, and with less than 104 the minimum of 40 applies.
  ui::toolkit::ScrollArea::vertical()
      .id_salt("chat-folder-editor-chats")
      .max_height(std::clamp(ui.available_size().y - footer, 40.0f, 190.0f))
      .auto_shrink(false)
      .show(ui, [&](Ui &list) {
        bool any = false;
        // In the chat list's order; a chosen id without a loaded chat is counted, not listed.
        for (const Chat &chat : app.chats) {
          if (!f.folder_chat_ids.contains(chat.id)) continue;
          any = true;
          const Rect r = list.allocate_space({list.available_size().x, 38.0f});
          list.painter().text({r.min.x + 8.0f, r.center().y}, {0.0f, 0.5f},
                              screens::chat_rows::one_line_text(chat.title, 40),
                              FontId{14.0f, FontFamily::proportional()}, ink);
          // A square of 36 in a row of 38, centred 20 from the right edge: in a row ending at 400
          // it spans 362 to 398.
          const Rect x = Rect::from_center_size({r.max.x - 20.0f, r.center().y}, {36.0f, 36.0f});
          // The id is built from the chat id and not from the row's position, so when a chat is
          // removed the rows below keep their own hover and click state.
          const auto clicked = buttons::paint_icon_button_response(
              list, x,
              list.interact(x, list.id().with(static_cast<std::uint64_t>(chat.id)).with("remove"),
                            ui::toolkit::Sense::click_only()),
              ui::icons::AppIcon::close, remove_hint, false);
          record_probe(list, "folder-chat-remove#" + std::to_string(chat.id), clicked);
          if (clicked.clicked) removed = chat.id;
          list.separator();
        }
        if (!any) caption(list, app.tr("Чаты не выбраны", "No chats selected"), weak);
      });
  if (removed) f.folder_chat_ids.erase(*removed);
  ui.add_space(8.0f);
  ui.horizontal([&](Ui &row) {
    // Uses the same idea of an empty name as `save_chat_folder`, so the button is disabled for a
    // name of spaces. The click is tested against `named` as well.
    const bool named = !common::utf8::is_blank(f.folder_name_draft);
    if (buttons::text_button(row, app.tr("Сохранить", "Save"), named, "save-chat-folder")
            .clicked &&
        named)
      requests.save = true;
    // The id is tested first, so a new folder gets no Delete button at all.
    if (f.editing_folder_id && buttons::text_button(row, app.tr("Удалить папку", "Delete folder"),
                                                    true, "delete-chat-folder")
                                   .clicked)
      requests.remove = true;
  });
  return requests;
}

// Each click changes `folder_chat_ids` at once, so there is nothing to confirm or cancel here:
// closing the picker in either way keeps the choice, and it is stored when the editor is saved.
void picker_contents(MessengerApp &app, Ui &ui, float progress, const std::vector<Chat> &chats,
                     double now) {
  cf::State &f = app.folder_windows;
  fade_when_closing(ui, f.folder_picker_open, progress);
  // `chats` was filtered before this body runs, so text typed now changes the list on the next
  // frame.
  form_fields::search_box_with_width(ui, f.folder_picker_query, app.tr("Поиск", "Search"),
                                     ui.available_size().x);
  {
    const std::string count = std::to_string(f.folder_chat_ids.size()) + " / " +
                              std::to_string(cf::max_chats_per_folder);
    const Rect r = ui.allocate_space({ui.available_size().x, 18.0f});
    ui.painter().text({r.min.x, r.center().y}, {0.0f, 0.5f}, count,
                      FontId{12.0f, FontFamily::proportional()}, Color32::from_rgb(108, 119, 132));
  }
  ui.add_space(6.0f);
  // The click is applied after the list is drawn. The flag is the state the row showed, so the
  // click does the opposite of what the user saw.
  std::optional<std::pair<int64_t, bool>> clicked; // the chat and whether it was chosen
  const auto own = app.active_profile ? app.active_profile->public_user_id : std::nullopt;
  const float footer = 1.0f + 34.0f + 2.0f * ui.style_mut().spacing.item_spacing.y + 4.0f;
  // The same sizing as in the editor, for the separator and the Done button: with a spacing of 6
  // the footer is 1 + 34 + 12 + 4 = 51, so 300 left gives a list of 249, kept between 64 and 390.
  ui::toolkit::ScrollArea::vertical()
      .id_salt("chat-folder-picker-chats")
      .max_height(std::clamp(ui.available_size().y - footer, 64.0f, 390.0f))
      .auto_shrink(false)
      .show(ui, [&](Ui &list) {
        for (const Chat &chat : chats) {
          const bool chosen = f.folder_chat_ids.contains(chat.id);
          // Scopes the row's widget ids by chat, so a row keeps its identity when the search moves
          // it up or down.
          list.push_id(std::to_string(chat.id), [&](Ui &row) {
            // A chat whose members are not loaded has no entry here; it is passed on as a null
            // pointer.
            const auto members = app.members_by_chat.find(chat.id);
            const bool online = screens::chat_rows::direct_chat_online(
                members == app.members_by_chat.end() ? nullptr : &members->second, own, chat);
            const auto texture = screens::avatars::avatar_texture_from_cache(
                app.avatar_cache, row.ctx(), chat.avatar_path);
            const auto response = screens::chat_rows::chat_picker_row(row, chat, chosen, texture,
                                                                      online, app.dark_mode);
            record_probe(row, "folder-picker-chat#" + std::to_string(chat.id), response);
            if (response.clicked) clicked = {chat.id, chosen};
          });
          list.add_space(6.0f);
        }
      });
  // Removal is tested before the limit, so a full choice can still be reduced. With 49 chosen a
  // new chat makes 50; with 50 a new one brings only the toast and leaves the set unchanged.
  if (clicked) {
    if (clicked->second)
      f.folder_chat_ids.erase(clicked->first);
    else if (f.folder_chat_ids.size() >= cf::max_chats_per_folder)
      app.show_toast(app.tr("В одной папке может быть не больше 50 чатов",
                            "A folder can contain no more than 50 chats"),
                     now);
    else
      f.folder_chat_ids.insert(clicked->first);
  }
  ui.separator();
  if (buttons::text_button(ui, app.tr("Готово", "Done"), true, "folder-picker-done").clicked)
    f.folder_picker_open = false;
}

// What was clicked in this frame; both members stay empty when nothing was. The caller applies
// them after drawing, because doing so destroys the folder list being drawn.
struct AssignOutputs {
  std::optional<cf::AssignResult> result;
  bool new_folder = false;
};

AssignOutputs assign_contents(MessengerApp &app, Ui &ui, std::string_view chat_title,
                              const std::vector<std::pair<ChatFolder, bool>> &folders) {
  AssignOutputs out;
  caption(ui, screens::chat_rows::one_line_text(chat_title, 44), Color32::from_rgb(16, 22, 31),
          15.0f);
  ui.add_space(8.0f);
  ui::toolkit::ScrollArea::vertical()
      .id_salt("chat-folder-assign-folders")
      .max_height(300.0f)
      .show(ui, [&](Ui &list) {
        // A row is a switch: a folder holding the chat shows "Added" and a click asks for removal,
        // while another shows its count, such as "12 / 50", and a click asks for an add.
        for (const auto &[folder, member] : folders) {
          const std::string detail = member ? app.tr("Добавлено", "Added")
                                            : std::to_string(folder.chat_count) + " / " +
                                                  std::to_string(cf::max_chats_per_folder);
          const auto response = settings_rows::settings_nav_row(list, ui::icons::AppIcon::archive,
                                                                folder.name, detail);
          record_probe(list, "folder-assign#" + std::to_string(folder.id), response);
          if (response.clicked)
            out.result = cf::AssignResult{member ? cf::AssignResult::Action::remove
                                                 : cf::AssignResult::Action::add,
                                          folder.id, folder.chat_count};
        }
        if (folders.empty())
          caption(list,
                  app.tr("Папок пока нет. Создайте первую папку.",
                         "There are no folders yet. Create the first folder."),
                  Color32::from_rgb(108, 119, 132));
      });
  ui.separator();
  if (buttons::text_button(ui, app.tr("Создать новую папку", "Create new folder"), true,
                           "assign-create-chat-folder")
          .clicked)
    out.new_folder = true;
  return out;
}

} // namespace

// Draws the editor while it is open or still fading out, then carries out the reported clicks.
void MessengerApp::chat_folder_editor_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  cf::State &f = folder_windows;
  const float t = wl::open_progress(ctx, editor_key, f.folder_editor_open);
  if (!wl::shown(f.folder_editor_open, t)) return;
  const std::string title = f.editing_folder_id ? tr("Редактирование папки", "Edit folder")
                                                : tr("Новая папка", "New folder");
  EditorRequests requests;
  const bool open =
      wl::show_layer_window(ctx,
                            {.key = editor_key,
                             .title = title,
                             .width = 430.0f,
                             .height = 470.0f,
                             .resizable_width = true,
                             .resizable_height = true,
                             .min_size = {360.0f, 350.0f}},
                            [&](Ui &inner) { requests = editor_contents(*this, inner, t); });
  // The picker is closed along with the editor, since its choice belongs to the editor's draft.
  if (!open) {
    f.folder_editor_open = false;
    f.folder_picker_open = false;
    ctx.request_repaint();
  }
  // The result of saving is not needed here: `save_chat_folder` closes the editor itself on
  // success and shows a toast either way.
  if (requests.save) save_chat_folder(now);
  if (requests.remove) delete_chat_folder(now);
}

void MessengerApp::chat_folder_picker_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  cf::State &f = folder_windows;
  const float t = wl::open_progress(ctx, picker_key, f.folder_picker_open);
  if (!wl::shown(f.folder_picker_open, t)) return;
  // Filtered again on each frame the window is shown, so chats that arrive or change while it is
  // open are picked up.
  const std::vector<Chat> listed = cf::picker_chats(chats, f.folder_picker_query);
  // Caps the window's height at the screen less 32, but not below its minimum of 360: a screen of
  // 800 gives 768, and one of 300 gives 360, so the maximum never falls under the minimum.
  const float screen_height = ctx.screen_rect().height();
  const std::string title = tr("Добавить чаты", "Add chats");
  const bool open =
      wl::show_layer_window(ctx,
                            {.key = picker_key,
                             .title = title,
                             .width = 390.0f,
                             .height = 520.0f,
                             .resizable_width = true,
                             .resizable_height = true,
                             .min_size = {340.0f, 360.0f},
                             .max_size = {520.0f, std::max(360.0f, screen_height - 32.0f)}},
                            [&](Ui &inner) { picker_contents(*this, inner, t, listed, now); });
  if (!open) {
    f.folder_picker_open = false;
    ctx.request_repaint();
  }
}

// Unlike the other two windows this one has no fade and is gone as soon as its flag is cleared. It
// renews the held membership if needed, draws from it, and only then applies the click.
void MessengerApp::chat_folder_assign_window(Ui &ui, double now) {
  ui::toolkit::Context &ctx = ui.ctx();
  cf::State &f = folder_windows;
  if (!f.folder_assign_open) return;
  if (!f.assign_chat_id) {
    f.folder_assign_open = false;
    return;
  }
  // A copy, because `new_folder_with_chat` and the closing branch below reset the optional.
  const int64_t chat_id = *f.assign_chat_id;
  const Chat *chat = chat_by_id(chats, chat_id);
  // The chat may no longer be in the loaded list; the window then stays usable under a general
  // title, as the writes need only the id.
  const std::string chat_title = chat ? chat->title : tr("Чат", "Chat");
  if (!f.assign_membership ||
      !cf::membership_current(*f.assign_membership, chat_id, chat_folders)) {
    // Left empty when there is no core; `folder_membership` tests for that and marks the folders
    // as not holding the chat.
    cf::FolderChatIds read;
    if (core)
      read = [this](int64_t folder_id) -> std::optional<std::vector<int64_t>> {
        auto ids = core->store().chat_folder_chat_ids(folder_id);
        if (!ids) return std::nullopt; // shown as not holding the chat
        return std::move(*ids);
      };
    f.assign_membership.emplace(
        cf::State::Membership{chat_id, cf::folder_membership(chat_folders, read, chat_id)});
  }
  // A reference into `assign_membership`, valid until that is reset. Both handlers below reset it,
  // so they must run after the body has been drawn.
  const std::vector<std::pair<ChatFolder, bool>> &folders = f.assign_membership->folders;
  const std::string title = tr("Добавить в папку", "Add to folder");
  AssignOutputs outputs;
  const bool open = wl::show_layer_window(
      ctx, {.key = assign_key, .title = title, .width = 390.0f, .height = 420.0f},
      [&](Ui &inner) { outputs = assign_contents(*this, inner, chat_title, folders); });
  if (outputs.result) apply_folder_assignment(*outputs.result, now);
  // `new_folder_with_chat` already closes this window and clears its state, so the closing branch
  // is needed only when that button was not clicked.
  if (outputs.new_folder) {
    new_folder_with_chat(chat_id);
  } else if (!open) {
    f.folder_assign_open = false;
    f.assign_chat_id.reset();
    f.assign_membership.reset();
    ctx.request_repaint();
  }
}

} // namespace app
