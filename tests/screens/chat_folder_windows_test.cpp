// The chat folder windows headless over a real signed-in store: Save and Delete of the editor,
// the 50-chat limit of the store and of "Add to folder", the hand-over to a new folder and the
// picker's query.
#include <gtest/gtest.h>

#include <csignal>
#include <sqlite3.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "app/messenger_app.hpp"
#include "support/layer_frames.hpp"
#include "support/quiet_fork.hpp"
#include "support/signed_in_store.hpp"

namespace {

namespace cf = screens::chat_folder_windows;
using client_core::models::Chat;

// Runs the folder editor, its chat picker and the "Add to folder" window against a signed-in app
// and its store. Tests seed chats and folders straight through the store, reload the app's lists,
// then call the app's methods or paint frames and click widgets by id. The windows share
// app->folder_windows, which holds the drafts, the selected chat ids and the open flags. Setting a
// field there takes the place of user input, and the next frame shows it. Expectations tell apart
// the draft, the app's loaded chat_folders and the rows in the store, because an edit reaches the
// last two only through Save.
class ChatFolderWindows : public velmora::testing::LayerFrames {
protected:
  void SetUp() override { start_app(velmora::testing::signed_in_core(false)); }

  // The remote id is built from the title, so each title used in a test must be different to give
  // a separate chat. A refused write records a failure and returns 0, letting the test run on. The
  // app's own chat list is not reloaded here; stored_chats does that once for the whole batch.
  int64_t stored_chat(const std::string &title) {
    client_core::models::NewChat chat;
    chat.remote_id = "remote-" + title;
    chat.title = title;
    chat.kind = client_core::models::ChatKind::group;
    auto stored = app->core->store().upsert_remote_chat(chat);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }
  // ids[i] belongs to the chat titled "chat i". The picker tests depend on this pairing when they
  // type "chat 51" and then click the row of ids[51].
  std::vector<int64_t> stored_chats(int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(stored_chat("chat " + std::to_string(i)));
    app->reload_chats();
    return ids;
  }
  // Writes the folder and its chats one by one into the store, going round save_chat_folder, so a
  // test can start from a known state. The reload at the end is what makes the folder appear in
  // app->chat_folders.
  int64_t folder_with(const std::string &name, const std::vector<int64_t> &ids) {
    auto folder = app->core->store().create_chat_folder(name, "");
    EXPECT_TRUE(folder);
    for (const int64_t id : ids)
      EXPECT_TRUE(app->core->store().set_chat_folder_chat(folder->id, id, true));
    app->reload_chat_folders();
    return folder->id;
  }
  // Reads the store rather than the app's loaded list. A failed read returns an empty list but
  // also fails the test, so a check for an empty folder cannot pass by accident.
  std::vector<int64_t> members(int64_t folder_id) {
    auto ids = app->core->store().chat_folder_chat_ids(folder_id);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<int64_t>{};
  }
};

TEST_F(ChatFolderWindows, ANameOfSpacesStoresNothingAndATrimmedNameIsStored) {
  app->open_chat_folder_editor(std::nullopt);
  app->folder_windows.folder_name_draft = "   ";
  EXPECT_FALSE(app->save_chat_folder(1.0));
  EXPECT_EQ(toast(), "Enter a folder name");
  EXPECT_TRUE(app->folder_windows.folder_editor_open);
  EXPECT_TRUE(app->core->store().chat_folders()->empty());

  // The refused save left the editor open, so the second attempt only changes the drafts and does
  // not open it again.
  app->folder_windows.folder_name_draft = "  Work  ";
  app->folder_windows.folder_description_draft = "the office";
  EXPECT_TRUE(app->save_chat_folder(2.0));
  EXPECT_EQ(toast(), "Folder saved");
  EXPECT_FALSE(app->folder_windows.folder_editor_open);
  ASSERT_EQ(app->chat_folders.size(), 1u);
  EXPECT_EQ(app->chat_folders[0].name, "Work");
  EXPECT_EQ(app->chat_folders[0].description, "the office");
}

TEST_F(ChatFolderWindows, EditingWritesOnlyTheDifference) {
  const auto ids = stored_chats(4);
  const int64_t folder = folder_with("Team", {ids[0], ids[1], ids[2]});
  app->open_chat_folder_editor(folder);
  EXPECT_EQ(app->folder_windows.folder_name_draft, "Team");
  // Opening an existing folder fills the selection from its stored chats. It is a set, so order
  // plays no part and a chat cannot be in it twice.
  EXPECT_EQ(app->folder_windows.folder_chat_ids, (std::set<int64_t>{ids[0], ids[1], ids[2]}));

  // The first list is what is stored and the second what is wanted. From {0, 1, 2} to {2, 3},
  // chats 0 and 1 are removed and 3 is added, while 2 is in both and appears in neither result.
  const auto changes = cf::membership_changes({ids[0], ids[1], ids[2]}, {ids[2], ids[3]});
  EXPECT_EQ(changes.removals, (std::vector<int64_t>{ids[0], ids[1]}));
  EXPECT_EQ(changes.additions, (std::vector<int64_t>{ids[3]}));

  // The same change made through Save: the selection replaces the stored set, so three chats
  // become two.
  app->folder_windows.folder_chat_ids = {ids[2], ids[3]};
  ASSERT_TRUE(app->save_chat_folder(1.0));
  EXPECT_EQ(members(folder), (std::vector<int64_t>{ids[2], ids[3]}));
  EXPECT_EQ(app->chat_folders.size(), 1u) << "an edit makes no second folder";
}

TEST_F(ChatFolderWindows, TheFiftyFirstChatIsRefusedAndNothingIsSaved) {
  const auto ids = stored_chats(51);
  app->open_chat_folder_editor(std::nullopt);
  app->folder_windows.folder_name_draft = "Big";
  // The selection is filled directly because the picker would refuse the 51st chat. This way the
  // oversized set reaches Save, and the limit is met there.
  app->folder_windows.folder_chat_ids.insert(ids.begin(), ids.end());
  EXPECT_FALSE(app->save_chat_folder(1.0));
  // Only part of the text is compared. It differs from the picker's "A folder can contain no more
  // than 50 chats", which shows that this refusal comes from another place.
  EXPECT_NE(toast().find("chat folder limit is 50"), std::string::npos) << toast();
  EXPECT_TRUE(app->folder_windows.folder_editor_open) << "the window stays open";
  EXPECT_TRUE(app->chat_folders.empty()) << "no folder with only some of the chats";
  EXPECT_EQ(app->folder_windows.folder_chat_ids.size(), 51u) << "the selection stays";

  // Taking one chat out and saving again makes the one folder, whole.
  app->folder_windows.folder_chat_ids.erase(ids[0]);
  EXPECT_TRUE(app->save_chat_folder(2.0));
  // Asks the store for the number of folders: one left behind by the refused save would make this
  // 2.
  ASSERT_EQ(app->core->store().chat_folders()->size(), 1u);
  EXPECT_EQ(app->chat_folders[0].chat_count, 50u);
}

TEST_F(ChatFolderWindows, AnEditRefusedPartWayKeepsTheFolderAsItWas) {
  const auto ids = stored_chats(52);
  const std::vector<int64_t> before(ids.begin(), ids.begin() + 3);
  const int64_t folder = folder_with("Team", before);
  app->open_chat_folder_editor(folder);
  // The name is changed along with the chats, so the test also shows that a refused save does not
  // leave the new name behind.
  app->folder_windows.folder_name_draft = "Renamed";
  // The three stored chats are already selected, so the set grows to 52, which means 49 additions.
  // The folder has room for 47 of them, so the limit is passed only by the later ones.
  app->folder_windows.folder_chat_ids.insert(ids.begin(), ids.end());
  EXPECT_FALSE(app->save_chat_folder(1.0));
  EXPECT_NE(toast().find("chat folder limit is 50"), std::string::npos) << toast();
  ASSERT_EQ(app->chat_folders.size(), 1u);
  EXPECT_EQ(app->chat_folders[0].name, "Team");
  EXPECT_EQ(members(folder), before);
}

// A save killed after some of its chats were written: the next start finds the folder as it was
// before the save (a new one not at all), never with part of the chats.
TEST_F(ChatFolderWindows, ASaveKilledPartWayLeavesNoHalfFolder) {
  // Twenty chats stay well under the limit of 50, so only the kill can stop the save. Both saves
  // still have more than eight chats to write: 20 for the new folder and 18 for the edited one,
  // which already holds two.
  const auto ids = stored_chats(20);
  const std::vector<int64_t> before(ids.begin(), ids.begin() + 2);
  const int64_t edited = folder_with("Old", before);
  // Sets up the editor in the parent, so the forked child inherits the drafts and only has to
  // save. The ASSERT macros need a function returning void, and a failing one leaves this lambda,
  // not the whole test.
  const auto killed_save = [&](std::optional<int64_t> folder, const char *name) {
    app->open_chat_folder_editor(folder);
    app->folder_windows.folder_name_draft = name;
    app->folder_windows.folder_chat_ids = {ids.begin(), ids.end()};
    const pid_t child = velmora::testing::fork_for_store_child();
    if (child == 0) {
      // Dies as the eighth chat of the save is written.
      sqlite3_update_hook(
          app->core->store().connection().handle(),
          [](void *, int, const char *, const char *table, sqlite3_int64) {
            // The hook runs only in the child, so the parent's copy of this counter stays at zero
            // and the second kill counts from the start again.
            static int written = 0;
            // The hook is called for rows of other tables too, such as the folder's own, so the
            // table name is checked before counting. SIGKILL cannot be caught: no destructor and
            // no rollback runs in the child, as in a real sudden death.
            if (std::string_view(table) == "chat_folder_chats" && ++written == 8) ::raise(SIGKILL);
          },
          nullptr);
      (void)app->save_chat_folder(1.0);
      ::_exit(3); // the kill was never reached
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that finished the save would exit with 3 instead of dying by a signal, and this
    // check would fail. That keeps the test from passing when the eighth write never happened.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  };

  // Both kills hit the same store file before it is read again, first while making a folder and
  // then while changing one.
  killed_save(std::nullopt, "New");
  killed_save(edited, "Renamed");
  // What the next start reads from the file.
  const auto path = app->core->store().path();
  app.reset();
  auto reopened = client_core::storage::SqliteStore::open(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  const auto folders = reopened->chat_folders().value();
  ASSERT_EQ(folders.size(), 1u) << "the killed new folder is not there at all";
  EXPECT_EQ(folders[0].name, "Old");
  EXPECT_EQ(reopened->chat_folder_chat_ids(edited).value(), before);
  // SQLite answers with the single row "ok" when it finds no damage in the file.
  EXPECT_EQ(reopened->connection().query_one<std::string>("PRAGMA integrity_check").value(), "ok");
}

TEST_F(ChatFolderWindows, ANameTooLongIsTheStoresTextWithTheWindowOpen) {
  app->open_chat_folder_editor(std::nullopt);
  // One character more than the 64 the name field accepts. Setting the draft directly avoids the
  // field's cut, so the long name gets as far as Save.
  app->folder_windows.folder_name_draft = std::string(65, 'n');
  EXPECT_FALSE(app->save_chat_folder(1.0));
  EXPECT_FALSE(toast().empty());
  EXPECT_NE(toast(), "Folder saved");
  EXPECT_TRUE(app->folder_windows.folder_editor_open);
  EXPECT_EQ(app->folder_windows.folder_name_draft, std::string(65, 'n')) << "what was typed stays";
  EXPECT_TRUE(app->core->store().chat_folders()->empty());
}

TEST_F(ChatFolderWindows, SaveAndDeleteInOneFrameSaveFirstThenDelete) {
  const auto ids = stored_chats(2);
  const int64_t folder = folder_with("Old", {ids[0]});
  // The sidebar shows the very folder about to be deleted, so the delete has to move it to a
  // section that still exists.
  app->sidebar_section = screens::sidebar::SidebarSection::folder(folder);
  app->open_chat_folder_editor(folder);
  open_frames();
  ASSERT_NE(widget("delete-chat-folder"), nullptr);
  app->folder_windows.folder_name_draft = "Renamed";
  EXPECT_TRUE(app->save_chat_folder(1.0));
  // Save has just closed the editor. The flag is set again so that the delete meets an open
  // window, as when both happen in one frame, and has to close it itself.
  app->folder_windows.folder_editor_open = true;
  EXPECT_TRUE(app->delete_chat_folder(1.0));
  EXPECT_EQ(toast(), "Folder deleted");
  EXPECT_TRUE(app->chat_folders.empty());
  EXPECT_EQ(app->sidebar_section, screens::sidebar::SidebarSection::folders())
      << "back to the list of folders";
  EXPECT_FALSE(app->folder_windows.folder_editor_open);
}

TEST_F(ChatFolderWindows, TheEditorsSaveButtonStoresAndClosesTheWindow) {
  stored_chats(1);
  app->open_chat_folder_editor(std::nullopt);
  app->folder_windows.folder_name_draft = "Family";
  open_frames();
  // Delete is offered only when an existing folder is edited; the test before this one finds the
  // same widget for a stored folder.
  EXPECT_EQ(widget("delete-chat-folder"), nullptr) << "a new folder";
  click("save-chat-folder");
  EXPECT_FALSE(app->folder_windows.folder_editor_open);
  ASSERT_EQ(app->chat_folders.size(), 1u);
  EXPECT_EQ(app->chat_folders[0].name, "Family");

  // The close control writes nothing.
  app->open_chat_folder_editor(app->chat_folders[0].id);
  app->folder_windows.folder_name_draft = "Changed";
  open_frames();
  click("chat-folder-editor-close");
  EXPECT_FALSE(app->folder_windows.folder_editor_open);
  // Reads the name from the store, since the changed text lived only in the draft.
  EXPECT_EQ(app->core->store().chat_folders()->at(0).name, "Family");
}

TEST_F(ChatFolderWindows, AddToAFullFolderIsRefusedAndRemovalFromItIsNot) {
  const auto ids = stored_chats(51);
  const std::vector<int64_t> first_fifty(ids.begin(), ids.begin() + 50);
  const int64_t full = folder_with("Full", first_fifty);
  // The first 49 chats are in both folders, as a chat may belong to several. ids[50] is in
  // neither, so it can be tried on each.
  const int64_t almost = folder_with("Almost", std::vector<int64_t>(ids.begin(), ids.begin() + 49));
  app->folder_windows.assign_chat_id = ids[50];
  app->folder_windows.folder_assign_open = true;

  // The last value matches the number of chats the folder holds. At 50 the add is refused with
  // nothing written; at 49 the next one fits and makes 50.
  app->apply_folder_assignment({cf::AssignResult::Action::add, full, 50}, 1.0);
  EXPECT_EQ(toast(), "A folder can contain no more than 50 chats");
  EXPECT_EQ(members(full).size(), 50u);

  app->apply_folder_assignment({cf::AssignResult::Action::add, almost, 49}, 2.0);
  EXPECT_EQ(toast(), "Chat added to folder");
  EXPECT_EQ(members(almost).size(), 50u);

  app->folder_windows.assign_chat_id = ids[0];
  // The count is again 50, yet the action goes through: the limit holds back additions only, and
  // the folder drops to 49.
  app->apply_folder_assignment({cf::AssignResult::Action::remove, full, 50}, 3.0);
  EXPECT_EQ(toast(), "Chat removed from folder");
  EXPECT_EQ(members(full).size(), 49u);
}

TEST_F(ChatFolderWindows, TheAssignWindowTogglesByClickAndHandsOverToANewFolder) {
  const auto ids = stored_chats(2);
  const int64_t folder = folder_with("Work", {});
  app->folder_windows.assign_chat_id = ids[1];
  app->folder_windows.folder_assign_open = true;
  open_frames();
  click("folder-assign#" + std::to_string(folder));
  EXPECT_EQ(members(folder), (std::vector<int64_t>{ids[1]}));
  EXPECT_EQ(toast(), "Chat added to folder");
  // The window is painted again after the first click, so that its row reflects the stored chat
  // and the next click means removal.
  frame();
  click("folder-assign#" + std::to_string(folder));
  EXPECT_TRUE(members(folder).empty()) << "a second click takes it out again";

  // The editor's picker was left open when "Add to folder" came up again, which lies above it.
  app->folder_windows.folder_picker_open = true;
  app->folder_windows.folder_name_draft = "left over";
  // The window is closed for some frames and then opened again, so that it comes up after the
  // picker and lies on top to receive the click.
  app->folder_windows.folder_assign_open = false;
  open_frames();
  app->folder_windows.folder_assign_open = true;
  open_frames();
  click("assign-create-chat-folder");
  EXPECT_FALSE(app->folder_windows.folder_assign_open);
  // The assign window forgets its chat, but the chat is not lost: it becomes the one selected chat
  // of the new folder, as the last check shows. With editing_folder_id empty, Save will create a
  // folder rather than change one.
  EXPECT_FALSE(app->folder_windows.assign_chat_id);
  EXPECT_TRUE(app->folder_windows.folder_editor_open);
  EXPECT_FALSE(app->folder_windows.folder_picker_open);
  EXPECT_FALSE(app->folder_windows.editing_folder_id);
  EXPECT_TRUE(app->folder_windows.folder_name_draft.empty());
  EXPECT_EQ(app->folder_windows.folder_chat_ids, (std::set<int64_t>{ids[1]}));
}

TEST_F(ChatFolderWindows, AnAssignRequestWithoutAChatClosesAndAGoneChatStillOpens) {
  // The open flag is set without a chat id. One frame is enough for the window to clear the flag
  // itself.
  app->folder_windows.folder_assign_open = true;
  frame();
  EXPECT_FALSE(app->folder_windows.folder_assign_open);

  // This test stores no chat with this id. Having an id is enough to keep the window open, whether
  // or not the chat can be found.
  app->folder_windows.assign_chat_id = 999;
  app->folder_windows.folder_assign_open = true;
  open_frames();
  EXPECT_NE(widget("assign-create-chat-folder"), nullptr);
  EXPECT_TRUE(app->folder_windows.folder_assign_open);
}

TEST_F(ChatFolderWindows, TheAssignWindowNamesTheFoldersStateAndOffersANewFolder) {
  const auto ids = stored_chats(3);
  app->folder_windows.assign_chat_id = ids[0];
  app->folder_windows.folder_assign_open = true;
  open_frames();
  EXPECT_EQ(
      painted_exactly("chat-folder-assign", "There are no folders yet. Create the first folder."),
      1);
  EXPECT_NE(widget("assign-create-chat-folder"), nullptr);
  EXPECT_TRUE(painted("chat-folder-assign", "Create new folder"));

  // Both folders hold two chats, so finding "2 / 50" exactly once proves that the folder holding
  // the chat shows "Added" in place of its count.
  folder_with("Holding", {ids[0], ids[1]});
  folder_with("Other", {ids[1], ids[2]});
  open_frames();
  EXPECT_FALSE(painted("chat-folder-assign", "There are no folders yet"));
  EXPECT_EQ(painted_exactly("chat-folder-assign", "Added"), 1);
  EXPECT_EQ(painted_exactly("chat-folder-assign", "2 / 50"), 1) << "the other folder's count";
}

// The query is trimmed and compared without regard to case. Each chat carries "design" in a
// different field, title, description or subtitle, so finding all three shows that every one of
// these fields is searched.
TEST_F(ChatFolderWindows, ThePickersQueryOfSpacesListsEveryChat) {
  std::vector<Chat> chats(3);
  chats[0].title = "Design";
  chats[1].title = "Family";
  chats[1].description = "the design of the garden";
  chats[2].subtitle = "DESIGN review";
  EXPECT_EQ(cf::picker_chats(chats, "   ").size(), 3u);
  EXPECT_EQ(cf::picker_chats(chats, "  DeSiGn ").size(), 3u);
  EXPECT_EQ(cf::picker_chats(chats, "family").size(), 1u);
}

TEST_F(ChatFolderWindows, ThePickerTicksChatsIntoTheEditorsSelection) {
  const auto ids = stored_chats(2);
  app->open_chat_folder_editor(std::nullopt);
  open_frames();
  click("folder-add-chats");
  EXPECT_TRUE(app->folder_windows.folder_picker_open);
  open_frames();
  // The tick goes straight into the selection the editor uses, so closing the picker afterwards
  // has nothing to hand over and loses nothing.
  click("folder-picker-chat#" + std::to_string(ids[1]));
  EXPECT_EQ(app->folder_windows.folder_chat_ids, (std::set<int64_t>{ids[1]}));
  click("chat-folder-picker-close");
  EXPECT_FALSE(app->folder_windows.folder_picker_open);
  EXPECT_TRUE(app->folder_windows.folder_editor_open);
}

TEST_F(ChatFolderWindows, ThePickerRefusesTheFiftyFirstChatButStillRemoves) {
  const auto ids = stored_chats(52);
  app->open_chat_folder_editor(std::nullopt);
  app->folder_windows.folder_chat_ids.insert(ids.begin(), ids.begin() + 50);
  app->folder_windows.folder_picker_open = true;
  // Narrows the list to the one chat with this title, so that its row is there to be clicked among
  // 52 chats.
  app->folder_windows.folder_picker_query = "chat 51";
  open_frames();
  click("folder-picker-chat#" + std::to_string(ids[51]));
  EXPECT_EQ(toast(), "A folder can contain no more than 50 chats");
  EXPECT_EQ(app->folder_windows.folder_chat_ids.size(), 50u);
  EXPECT_FALSE(app->folder_windows.folder_chat_ids.contains(ids[51]));
  // Matches "chat 0" alone: a title such as "chat 10" does not contain this text.
  app->folder_windows.folder_picker_query = "chat 0";
  open_frames();
  click("folder-picker-chat#" + std::to_string(ids[0]));
  EXPECT_EQ(app->folder_windows.folder_chat_ids.size(), 49u) << "a chosen chat is still removed";
}

// Every chat taken out in the editor: the list says so, and Save empties the folder in the store.
TEST_F(ChatFolderWindows, RemovingEveryChatAndSavingEmptiesTheFolder) {
  const auto ids = stored_chats(3);
  const int64_t folder = folder_with("Team", {ids[0], ids[2]});
  app->open_chat_folder_editor(folder);
  open_frames();
  EXPECT_TRUE(painted("chat-folder-editor", "Selected chats: 2 / 50"));
  EXPECT_EQ(widget("folder-chat-remove#" + std::to_string(ids[1])), nullptr) << "not chosen";
  // The remove buttons change only the editor's selection. The folder keeps both chats in the
  // store until Save is clicked.
  click("folder-chat-remove#" + std::to_string(ids[2]));
  click("folder-chat-remove#" + std::to_string(ids[0]));
  EXPECT_TRUE(app->folder_windows.folder_chat_ids.empty());
  frame();
  EXPECT_TRUE(painted("chat-folder-editor", "No chats selected"));
  EXPECT_EQ(members(folder).size(), 2u) << "nothing is stored before Save";
  click("save-chat-folder");
  EXPECT_EQ(toast(), "Folder saved");
  EXPECT_TRUE(members(folder).empty());
  ASSERT_EQ(app->chat_folders.size(), 1u);
  // The folder itself remains in the list with a count of zero; emptying it does not delete it.
  EXPECT_EQ(app->chat_folders[0].chat_count, 0u);
}

// The fields take no more than the store keeps; Save waits for a name that is not blank.
TEST_F(ChatFolderWindows, TheNameStopsAt64CharactersTheDescriptionAt160AndABlankNameCannotSave) {
  app->open_chat_folder_editor(std::nullopt);
  open_frames();
  EXPECT_FALSE(enabled("save-chat-folder"));
  // The click puts the focus in the field, which then receives the text event.
  click("folder-editor-name");
  host.headless().send(ui::toolkit::EventKind::text, std::string(65, 'n'));
  frame();
  // The 65 characters arrive in one event and are cut to the first 64 instead of being refused as
  // a whole. The description does the same with 170 and 160.
  EXPECT_EQ(app->folder_windows.folder_name_draft, std::string(64, 'n'));
  click("folder-editor-description");
  host.headless().send(ui::toolkit::EventKind::text, std::string(170, 'd'));
  frame();
  EXPECT_EQ(app->folder_windows.folder_description_draft, std::string(160, 'd'));
  frame();
  EXPECT_TRUE(enabled("save-chat-folder"));
  app->folder_windows.folder_name_draft = "  \t ";
  frame();
  EXPECT_FALSE(enabled("save-chat-folder"));
  // The direct call does not pass through the disabled button, so it shows that save_chat_folder
  // checks for a blank name on its own.
  EXPECT_FALSE(app->save_chat_folder(1.0));
  EXPECT_EQ(toast(), "Enter a folder name");
}

// The count follows each tick at once; at 50 / 50 a 51st is refused and "Done" keeps the editor.
TEST_F(ChatFolderWindows, ThePickersCountFollowsEachTickAndDoneLeavesTheEditorOpen) {
  const auto ids = stored_chats(51);
  app->open_chat_folder_editor(std::nullopt);
  // Starts one below the limit: ticking ids[49] makes 50 and is accepted, and ticking ids[50]
  // would make 51 and is refused with the count unchanged.
  app->folder_windows.folder_chat_ids.insert(ids.begin(), ids.begin() + 49);
  app->folder_windows.folder_picker_open = true;
  app->folder_windows.folder_picker_query = "chat 49";
  open_frames();
  EXPECT_TRUE(painted("chat-folder-picker", "49 / 50"));
  click("folder-picker-chat#" + std::to_string(ids[49]));
  frame();
  EXPECT_TRUE(painted("chat-folder-picker", "50 / 50"));
  app->folder_windows.folder_picker_query = "chat 50";
  frame();
  click("folder-picker-chat#" + std::to_string(ids[50]));
  frame();
  EXPECT_EQ(toast(), "A folder can contain no more than 50 chats");
  EXPECT_TRUE(painted("chat-folder-picker", "50 / 50"));
  click("folder-picker-done");
  EXPECT_FALSE(app->folder_windows.folder_picker_open);
  EXPECT_TRUE(app->folder_windows.folder_editor_open);
  EXPECT_EQ(app->folder_windows.folder_chat_ids.size(), 50u);
  EXPECT_TRUE(app->core->store().chat_folders()->empty()) << "only Save stores";
}

} // namespace

namespace {

// The membership list of "Add to folder" over the real store: the order given, the chat in the
// second folder, a folder whose chats cannot be read, and no rereading while nothing changes.
TEST_F(ChatFolderWindows, TheMembershipListPairsEachFolderWithWhetherItHoldsTheChat) {
  const auto ids = stored_chats(2);
  // Returns nullopt for a failed read, which stays distinct from the empty list of a folder
  // without chats.
  const cf::FolderChatIds read = [&](int64_t folder) -> std::optional<std::vector<int64_t>> {
    auto held = app->core->store().chat_folder_chat_ids(folder);
    if (!held) return std::nullopt;
    return *held;
  };
  EXPECT_TRUE(cf::folder_membership({}, read, ids[0]).empty());
  folder_with("First", {ids[1]});
  folder_with("Second", {ids[0]});
  // Returns a copy of the folder, so the values stay valid when a later folder_with reloads
  // app->chat_folders.
  const auto by_name = [&](std::string_view name) {
    return *std::ranges::find(app->chat_folders, name, &client_core::models::ChatFolder::name);
  };
  // The order is fixed here by hand, so the checks by position do not depend on how the app sorts
  // its folders.
  const std::vector<client_core::models::ChatFolder> two{by_name("First"), by_name("Second")};
  const auto listed = cf::folder_membership(two, read, ids[0]);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first.name, "First");
  EXPECT_FALSE(listed[0].second);
  EXPECT_EQ(listed[1].first.name, "Second");
  EXPECT_TRUE(listed[1].second);
  // The second folder does hold ids[0], so false here can only come from the unset reader.
  EXPECT_FALSE(cf::folder_membership(two, nullptr, ids[0])[1].second)
      << "without a store nothing is held";

  const int64_t failing = two[0].id;
  const cf::FolderChatIds broken = [&](int64_t folder) -> std::optional<std::vector<int64_t>> {
    if (folder == failing) return std::nullopt;
    return read(folder);
  };
  // "First" holds ids[1], so a working read would give true for it. The failed read turns that
  // into false, and "Second" is false because it holds only ids[0].
  const auto partly = cf::folder_membership(two, broken, ids[1]);
  EXPECT_FALSE(partly[0].second) << "a failed read holds nothing";
  EXPECT_FALSE(partly[1].second);
  EXPECT_TRUE(cf::folder_membership(two, broken, ids[0])[1].second)
      << "the other folders are unaffected";

  // The window reads once, and again when the folder list changes.
  app->folder_windows.assign_chat_id = ids[0];
  app->folder_windows.folder_assign_open = true;
  for (int i = 0; i < 60; ++i)
    frame();
  ASSERT_TRUE(app->folder_windows.assign_membership);
  // The kept list is current only for the chat and the folder list it was made from. Asking for
  // ids[1] with the same folders is therefore already out of date.
  EXPECT_TRUE(
      cf::membership_current(*app->folder_windows.assign_membership, ids[0], app->chat_folders));
  EXPECT_FALSE(
      cf::membership_current(*app->folder_windows.assign_membership, ids[1], app->chat_folders));
  // The helper reloads app->chat_folders, which makes the kept list stale, and a single frame has
  // to rebuild it with the third folder.
  folder_with("Third", {ids[0]});
  frame();
  const auto &now = app->folder_windows.assign_membership->folders;
  ASSERT_EQ(now.size(), 3u);
  // Looks the folder up by name, since the order of the app's list is not assumed here.
  const auto third =
      std::ranges::find_if(now, [](const auto &p) { return p.first.name == "Third"; });
  ASSERT_NE(third, now.end());
  EXPECT_TRUE(third->second);
}

} // namespace
