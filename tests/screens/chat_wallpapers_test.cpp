// Chat wallpapers headless over a real data folder: the values and their texture names, real JPEG
// decoding and encoding of added pictures, the "ChatWallpaper" install option on disk, and the
// delete rule that only ever removes files of the background folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/messenger_app.hpp"
#include "app/program.hpp"
#include "common/services.hpp"
#include "screens/avatar_crop.hpp"
#include "screens/chat_wallpapers.hpp"
#include "support/headless_frame_host.hpp"
#include "support/kill_at_step.hpp"
#include "support/memory_keyring.hpp"
#include "support/signed_in_store.hpp"
#include "support/temp_home.hpp"
#include "ui/backgrounds.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

namespace cw = screens::chat_wallpapers;
namespace fs = std::filesystem;
using app::MessengerApp;

// Plays the file chooser: hands out the queued answers one by one.
class ScriptedDialog final : public screens::file_dialog::FileDialog {
public:
  std::vector<std::vector<std::string>> answers;
  // Keeps each request, so a test can check the filter and the single-file setting the app asked
  // for.
  std::vector<screens::file_dialog::OpenFilesRequest> requests;
  std::expected<std::vector<std::string>, std::string>
  open_files(const screens::file_dialog::OpenFilesRequest &request) override {
    requests.push_back(request);
    if (answers.empty()) return std::vector<std::string>{};
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
};

// The mask drops the file type bits and leaves the permissions. If stat fails, the zeroed struct
// gives 0, so a comparison with a real mode fails as well.
unsigned mode_of(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Reads the options afresh on each call, so the tests compare what was saved and not what the app
// holds in memory.
std::optional<std::string> stored_choice() {
  return app::install_options::text(app::install_options::read_install_options(),
                                    app::install_options::key::chat_wallpaper);
}

class ChatWallpapers : public ::testing::Test {
protected:
  void SetUp() override {
    keyring = velmora::testing::MemoryKeyring::install();
    // Set before the app is built, because a saved wallpaper is uploaded during construction.
    // Every upload gets a new id, 101 for the first since the name is added before the size is
    // read, so equal ids prove that a texture was reused.
    ui::icons::set_texture_upload(host.ctx(), [this](std::string_view name, int w, int h, auto) {
      uploads.emplace_back(name);
      EXPECT_GT(w, 0);
      EXPECT_GT(h, 0);
      return std::optional<ui::toolkit::TextureId>(100 + uploads.size());
    });
    const std::vector<std::string> args{"Velmora"};
    app = MessengerApp::new_with_core(host, args, std::nullopt, std::nullopt,
                                      velmora::testing::signed_in_core(false));
    dialog = std::make_shared<ScriptedDialog>();
    app->chat_overlays.file_dialog = dialog;
  }

  // A real 40 x 24 JPEG outside the data folder, as a user would pick.
  fs::path picture(const std::string &name) {
    // 40 x 24 pixels of four bytes, all 200: a plain grey that needs no sample file.
    ui::toolkit::RgbaImage image;
    image.width = 40;
    image.height = 24;
    image.pixels.assign(40 * 24 * 4, 200);
    const fs::path path = velmora::testing::test_folder() / name;
    EXPECT_TRUE(ui::backgrounds::save_background_jpeg(image, path));
    return path;
  }
  // Queues the pick first, because the gallery call opens the dialog itself. Returns the app's
  // choice afterwards, or an empty string if it has none; after a failed pick that is still the
  // earlier choice.
  std::string add(const fs::path &picked) {
    dialog->answers.push_back({picked.string()});
    app->apply_wallpaper_gallery_results(host.ctx(), true, std::nullopt, std::nullopt);
    return app->chat_wallpaper.value_or("");
  }

  std::shared_ptr<velmora::testing::MemoryKeyring> keyring;
  // Declared before app, so the app is destroyed first, while the host it was built with still
  // exists.
  velmora::testing::HeadlessFrameHost host;
  // Texture names in upload order; a repeated name means the same picture was uploaded again.
  std::vector<std::string> uploads;
  std::unique_ptr<MessengerApp> app;
  std::shared_ptr<ScriptedDialog> dialog;
};

TEST(ChatWallpaperValues, BuiltInValuesAndTextureNames) {
  // Spaces around a value are dropped before it is read or hashed, which is why "builtin:9" and "
  // builtin:9" share one name. A number outside the built-in range or a non-number is not an
  // error: the value is treated as a path and gets a hashed name.
  struct Case {
    std::string value;
    std::optional<int> builtin;
    std::optional<std::string> name;
  };
  // The hashes are FNV-1a 64 computed by an independent script.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {" builtin:3 ", 3, "builtin:3"},
      {"builtin:1", 1, "builtin:1"},
      {"builtin:4", 4, "builtin:4"},
      {"builtin:x", std::nullopt, "global-chat-wallpaper-6855029575432987682"},
      {"builtin:9", std::nullopt, "global-chat-wallpaper-6854960306200410389"},
      {" builtin:9", std::nullopt, "global-chat-wallpaper-6854960306200410389"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(cw::builtin_index(c.value), c.builtin);
    EXPECT_EQ(cw::texture_name(c.value), c.name);
  }
  // Built-in numbers start at 1 and run up to and including builtin_count.
  for (int i = 1; i <= cw::builtin_count; ++i) {
    auto image = cw::decode_image_file_bytes(cw::builtin_jpeg(i));
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(image->width, 0);
  }
}

TEST_F(ChatWallpapers, OnePathIsOneTextureAndABuiltInValueItsPicture) {
  EXPECT_TRUE(uploads.empty()) << "no choice stored yet";
  EXPECT_FALSE(app->chat_wallpaper_texture);

  app->choose_chat_wallpaper(host.ctx(), " builtin:3 ");
  EXPECT_EQ(app->chat_wallpaper, "builtin:3");
  ASSERT_TRUE(app->chat_wallpaper_texture);
  EXPECT_EQ(uploads.back(), "builtin:3");
  EXPECT_EQ(stored_choice(), "builtin:3");

  const fs::path path = picture("mine.jpg");
  app->choose_chat_wallpaper(host.ctx(), path.string());
  // A copy, kept because the app's own field changes with the next two choices.
  const auto first = app->chat_wallpaper_texture;
  app->choose_chat_wallpaper(host.ctx(), "builtin:1");
  app->choose_chat_wallpaper(host.ctx(), path.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(app->chat_wallpaper_texture->texture, first->texture);
  // Going back to the same path finds the texture by its name, so the picture was uploaded once
  // although it was chosen twice.
  EXPECT_EQ(std::ranges::count(uploads, *cw::texture_name(path.string())), 1);

  app->choose_chat_wallpaper(host.ctx(), (velmora::testing::test_folder() / "gone.jpg").string());
  EXPECT_FALSE(app->chat_wallpaper_texture) << "a missing file gives no texture";
}

TEST_F(ChatWallpapers, TheSavedChoiceIsLoadedAtStartUp) {
  app::install_options::save_chat_wallpaper_preference(" builtin:1 ");
  EXPECT_EQ(stored_choice(), "builtin:1");
  auto store = client_core::storage::SqliteStore::open(velmora::testing::test_folder() / "account" /
                                                       "messenger.sqlite3");
  ASSERT_TRUE(store);
  const std::vector<std::string> args{"Velmora"};
  // A second app on the same data folder, never told to choose anything, so its wallpaper can only
  // come from the saved option.
  auto restarted = MessengerApp::new_with_core(
      host, args, std::nullopt, std::nullopt,
      client_core::service::ClientCore(
          std::move(*store),
          client_core::protocol::server_endpoint::ServerEndpoint{"http://127.0.0.1:9", ""}));
  EXPECT_EQ(restarted->chat_wallpaper, "builtin:1");
  EXPECT_TRUE(restarted->chat_wallpaper_texture);
  EXPECT_EQ(uploads.back(), "builtin:1");
}

TEST_F(ChatWallpapers, AnAddedPictureIsAPrivateJpegAndTheChoice) {
  const std::string value = add(picture("pick.jpg"));
  EXPECT_EQ(app->status, "Chat background saved.");
  // The value is relative to the data folder and must be joined with it to reach the file, as done
  // below.
  ASSERT_TRUE(value.starts_with("avatar/background/chat_wallpaper_")) << value;
  EXPECT_TRUE(value.ends_with(".jpg"));
  EXPECT_EQ(stored_choice(), value);
  EXPECT_TRUE(app->chat_wallpaper_texture);
  const fs::path file = services::app_data_directory() / value;
  // Only the owner may enter the folder or read the picture.
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(cw::decode_image_file(file)) << "a real JPEG";
  ASSERT_EQ(dialog->requests.size(), 1u);
  ASSERT_TRUE(dialog->requests[0].filter);
  EXPECT_EQ(dialog->requests[0].filter->name, "Images");
  EXPECT_FALSE(dialog->requests[0].multiple);
  EXPECT_EQ(app->wallpapers.wallpaper_gallery.size(), 5u) << "rescanned: four built-in, one own";

  const std::string second = add(picture("pick2.jpg"));
  // The names must differ even when both adds fall into the same moment, or the second picture
  // would overwrite the first. The list below also shows that the later name sorts after the
  // earlier one.
  EXPECT_NE(second, value) << "two adds in a row get two names";
  EXPECT_EQ(cw::stored_wallpaper_values(), (std::vector<std::string>{value, second}));
}

TEST_F(ChatWallpapers, PictureWritesKilledBeforeTheirRenameLeaveNothingAfterTheNextStart) {
  namespace ac = screens::avatar_crop;
  ui::toolkit::RgbaImage image;
  image.width = 4;
  image.height = 4;
  image.pixels.assign(4 * 4 * 4, 90);
  // This write runs to its end and gives the whole avatar that later reads are compared with.
  ASSERT_TRUE(ac::save_avatar_image(image, "profile", 42));
  const fs::path avatars = ac::avatar_directory();
  const fs::path backgrounds = ui::backgrounds::background_directory();
  const auto read = [](const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string avatar = read(avatars / "profile_42.png");
  // True only if the write reached the named step and was killed there, with its temporary on disk
  // but not yet renamed to the final name.
  const auto killed = [](const std::function<void()> &write) {
    return velmora::testing::killed_at_step("temporary written", write);
  };
  // Other pixels than in the saved avatar, so a killed write that still replaced the file would
  // change its bytes.
  image.pixels.assign(image.pixels.size(), 10);
  ASSERT_TRUE(killed([&] { (void)ac::save_avatar_image(image, "profile", 42); }));
  ASSERT_TRUE(
      killed([&] { (void)ui::backgrounds::save_draft_background_image(image, "profile-bg"); }));
  const fs::path picked = picture("pick.jpg");
  ASSERT_TRUE(killed([&] { (void)cw::store_added_wallpaper(picked); }));
  // Temporaries start with a dot, which tells them from finished pictures. Sorting makes the
  // result independent of the order in which the folder is read.
  const auto hidden = [](const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("."))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  };
  ASSERT_EQ(hidden(avatars).size(), 1u) << "the killed avatar write left its temporary";
  ASSERT_EQ(hidden(backgrounds).size(), 2u) << "and the photo's and the wallpaper's";
  EXPECT_EQ(read(avatars / "profile_42.png"), avatar) << "the old avatar is whole";
  // A write of this process still running, and a file of another name, are not ours to remove.
  const std::string running = ".chat_9.png.tmp-" + std::to_string(::getpid()) + "-0-1";
  const std::string other = ".notes.txt.tmp-" + std::to_string(::getpid()) + "-1-1";
  std::ofstream(avatars / running) << "half";
  std::ofstream(backgrounds / other) << "x";

  app::program::remove_crash_leftovers();
  // Comparing the whole list checks both sides at once: the killed write's temporary is gone and
  // the running one is still there.
  EXPECT_EQ(hidden(avatars), std::vector<std::string>{running});
  EXPECT_EQ(hidden(backgrounds), std::vector<std::string>{other});
  EXPECT_EQ(read(avatars / "profile_42.png"), avatar);
}

TEST_F(ChatWallpapers, AFileThatIsNoImageLeavesTheChoiceAlone) {
  // A known choice to start from, so that a failed pick which cleared or replaced it would show.
  app->choose_chat_wallpaper(host.ctx(), "builtin:2");
  for (const std::string &name : {std::string("notes.txt"), std::string("drawing.svg")}) {
    SCOPED_TRACE(name);
    const fs::path path = velmora::testing::test_folder() / name;
    std::ofstream(path) << (name.ends_with(".svg")
                                ? "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"
                                : "just words");
    add(path);
    EXPECT_TRUE(app->status.starts_with("Could not open the image: ")) << app->status;
    // Longer than the fixed prefix, so a reason must follow it.
    EXPECT_GT(app->status.size(), std::string_view("Could not open the image: ").size());
    EXPECT_EQ(app->chat_wallpaper, "builtin:2");
    EXPECT_EQ(stored_choice(), "builtin:2");
  }
  // A cancelled dialog changes nothing either.
  app->status.clear();
  // The answer queue is empty by now, so the dialog returns no path. That must leave both the
  // choice and the status line untouched.
  app->apply_wallpaper_gallery_results(host.ctx(), true, std::nullopt, std::nullopt);
  EXPECT_EQ(app->chat_wallpaper, "builtin:2");
  EXPECT_TRUE(app->status.empty());
}

TEST_F(ChatWallpapers, DeletingTheChosenOneSwitchesTheWallpaperOff) {
  const std::string value = add(picture("pick.jpg"));
  ASSERT_EQ(stored_choice(), value);
  // With the add flag false and a value in the last argument, the same call deletes instead of
  // adding. Deleting the current choice has to clear the app's value, its texture and the saved
  // option together, or the next start would look for a file that is gone.
  app->apply_wallpaper_gallery_results(host.ctx(), false, std::nullopt, value);
  EXPECT_FALSE(fs::exists(services::app_data_directory() / value));
  EXPECT_FALSE(app->chat_wallpaper);
  EXPECT_FALSE(app->chat_wallpaper_texture);
  EXPECT_FALSE(stored_choice()) << "\"ChatWallpaper\" removed";
  for (const auto &entry : app->wallpapers.wallpaper_gallery)
    EXPECT_NE(entry.value, value);
  // No choice at all counts as the fourth built-in, so its card is the one marked.
  EXPECT_TRUE(cw::gallery_card_selected(app->chat_wallpaper, "builtin:4")) << "outlined again";
}

TEST_F(ChatWallpapers, OnlyFilesOfTheBackgroundFolderAreEverDeleted) {
  const std::string kept_value = add(picture("pick.jpg"));
  const fs::path outside = picture("outside.jpg");
  const fs::path link = cw::stored_folder() / "chat_wallpaper_1.jpg";
  // The link sits in the right folder under a fitting name, so neither of these may be enough to
  // allow a delete; its target lies elsewhere.
  fs::create_symlink(outside, link);
  const fs::path nested = cw::stored_folder() / "deeper";
  fs::create_directories(nested);
  // A real file with a fitting name, but one level too deep: being somewhere below the folder does
  // not count, only being directly in it.
  const fs::path deep = nested / "chat_wallpaper_2.jpg";
  fs::copy_file(outside, deep);

  // One value for each way to miss the rule: a built-in, an absolute path, a link, a subfolder,
  // and a relative path that starts in the right folder and climbs out with "..".
  for (const std::string &value :
       {std::string("builtin:2"), outside.string(), link.string(),
        std::string("avatar/background/deeper/chat_wallpaper_2.jpg"),
        std::string("avatar/background/../../") + outside.filename().string()}) {
    SCOPED_TRACE(value);
    // The add above left a message in the status, so it is cleared before each attempt to make any
    // new one visible.
    app->status.clear();
    app->apply_wallpaper_gallery_results(host.ctx(), false, std::nullopt, value);
    EXPECT_TRUE(app->status.empty()) << "nothing reported";
    EXPECT_EQ(app->chat_wallpaper, kept_value);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(services::app_data_directory() / kept_value));
}

TEST(ChatWallpaperGallery, ColumnsCardsNamesAndThumbnailSizes) {
  // One column for each full 170 of width, and at least one: 339 gives 1, 340 gives 2, 510 gives
  // 3. Zero and negative widths also give 1, so a layout can divide by the count.
  const std::pair<float, int> columns[] = {{-5, 1},  {0, 1},   {169, 1}, {339, 1},
                                           {340, 2}, {509, 2}, {510, 3}, {550, 3}};
  for (const auto &[width, count] : columns)
    EXPECT_EQ(cw::gallery_columns(width), count) << width;
  EXPECT_TRUE(cw::gallery_card_selected(std::nullopt, "builtin:4"));
  EXPECT_TRUE(cw::gallery_card_selected(std::string(" "), "builtin:4"));
  EXPECT_FALSE(cw::gallery_card_selected(std::nullopt, "builtin:1"));
  EXPECT_TRUE(cw::gallery_card_selected(std::string("builtin:2 "), "builtin:2"));
  EXPECT_FALSE(cw::gallery_card_selected(std::string("builtin:2"), "builtin:4"));
  // The test is case-sensitive and needs both the "chat_wallpaper" start and the exact ".jpg" end.
  const std::pair<std::string_view, bool> names[] = {
      {"chat_wallpaper.jpg", true},     {"chat_wallpaper_17.jpg", true},
      {"chat_wallpaper_1.png", false},  {"wallpaper.jpg", false},
      {"chat_wallpaper", false},        {"chat_wallpaper.jpeg", false},
      {"Chat_wallpaper_1.jpg", false},  {"chat_wallpaperjpg", false},
      {"chat_wallpaper\xFF.jpg", true}, // decoded with the bad byte replaced
  };
  for (const auto &[name, listed] : names)
    EXPECT_EQ(cw::is_gallery_file_name(name), listed) << name;
  // The picture is scaled to fit 240 x 160 with its shape kept, and small ones grow: 100 x 100
  // becomes 160 x 160, while 1000 x 100 is scaled by 0.24 to 240 x 24. A side that would round to
  // nothing is raised to 1, as with 1 x 5000, and an empty picture gives 1 x 1.
  const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
      {{480, 320}, {240, 160}}, {{100, 100}, {160, 160}}, {{1000, 100}, {240, 24}},
      {{1, 5000}, {1, 160}},    {{0, 10}, {1, 1}},
  };
  for (const auto &[from, to] : sizes)
    EXPECT_EQ(cw::thumbnail_size(from.first, from.second), to) << from.first << "x" << from.second;
}

TEST_F(ChatWallpapers, AnEmptyFolderGivesTheFourBuiltInsWithTheFourthChosen) {
  // Forgets earlier uploads, so that front() below is the first card of the gallery.
  uploads.clear();
  app->open_wallpaper_gallery(host.ctx());
  EXPECT_TRUE(app->wallpapers.wallpaper_gallery_open);
  const auto &items = app->wallpapers.wallpaper_gallery;
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].value, "builtin:" + std::to_string(i + 1));
    EXPECT_TRUE(items[i].builtin);
    EXPECT_LE(items[i].texture.width, 240);
    EXPECT_LE(items[i].texture.height, 160);
    // At least one side must reach its limit, so a thumbnail smaller than its card would fail.
    EXPECT_TRUE(items[i].texture.width == 240 || items[i].texture.height == 160);
  }
  EXPECT_EQ(uploads.front(), "wallpaper-card-builtin:1");
  // Opening the gallery marks the default card but does not turn it into a choice.
  EXPECT_FALSE(app->chat_wallpaper);
  EXPECT_TRUE(cw::gallery_card_selected(app->chat_wallpaper, items[3].value));
}

TEST_F(ChatWallpapers, OnlyChatWallpaperJpegFilesAreListedInByteOrder) {
  const fs::path folder = cw::stored_folder();
  fs::create_directories(folder);
  const fs::path jpeg = picture("source.jpg");
  for (const char *name : {"chat_wallpaper.jpg", "chat_wallpaper_9.jpg", "chat_wallpaper_10.jpg",
                           "chat_wallpaper_1.png", "wallpaper.jpg"})
    fs::copy_file(jpeg, folder / name);
  // Both names fit the pattern, but one is a folder and the other a link; only regular files are
  // listed.
  fs::create_directories(folder / "chat_wallpaper_x.jpg");
  fs::create_symlink(jpeg, folder / "chat_wallpaper_link.jpg");
  std::ofstream(folder / "chat_wallpaper_bad.jpg") << "not a picture";
  // Byte order is not number order: "." comes before "_", and "_10" before "_9" because "1" is
  // less than "9". The broken file is listed here since its content is not looked at; the gallery
  // drops it when decoding fails.
  EXPECT_EQ(cw::stored_wallpaper_values(),
            (std::vector<std::string>{"avatar/background/chat_wallpaper.jpg",
                                      "avatar/background/chat_wallpaper_10.jpg",
                                      "avatar/background/chat_wallpaper_9.jpg",
                                      "avatar/background/chat_wallpaper_bad.jpg"}));
  app->open_wallpaper_gallery(host.ctx());
  std::vector<std::string> shown;
  for (const auto &item : app->wallpapers.wallpaper_gallery)
    if (!item.builtin) shown.push_back(item.value);
  EXPECT_EQ(shown, (std::vector<std::string>{"avatar/background/chat_wallpaper.jpg",
                                             "avatar/background/chat_wallpaper_10.jpg",
                                             "avatar/background/chat_wallpaper_9.jpg"}))
      << "a picture that does not decode is left out";
}

TEST_F(ChatWallpapers, AFifoOrAnOversizedWallpaperGivesTheDefaultLookWithoutWaiting) {
  const fs::path folder = cw::stored_folder();
  fs::create_directories(folder);
  const fs::path fifo = folder / "chat_wallpaper_fifo.jpg";
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path outside = velmora::testing::test_folder() / "pipe.jpg";
  ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
  // A JPEG's first bytes and then a hole past the size cap: refused before it is read.
  const fs::path huge = folder / "chat_wallpaper_huge.jpg";
  fs::copy_file(picture("start.jpg"), huge);
  // One byte over 64 MiB. The file still begins as a real JPEG, so its first bytes alone give no
  // ground to refuse it.
  fs::resize_file(huge, (64u << 20) + 1);
  for (const std::string &value :
       {std::string("avatar/background/chat_wallpaper_fifo.jpg"), outside.string(),
        std::string("avatar/background/chat_wallpaper_huge.jpg")}) {
    SCOPED_TRACE(value);
    app->choose_chat_wallpaper(host.ctx(), value);
    EXPECT_FALSE(app->chat_wallpaper_texture) << "no picture, and no wait on the pipe";
  }
  app->open_wallpaper_gallery(host.ctx());
  // Just the four built-ins: the pipe and the huge file are in the folder under fitting names, yet
  // neither gets a card or stops the gallery from opening.
  EXPECT_EQ(app->wallpapers.wallpaper_gallery.size(), 4u);
  // Picked for upload, it is refused the same way.
  dialog->answers.push_back({outside.string()});
  app->apply_wallpaper_gallery_results(host.ctx(), true, std::nullopt, std::nullopt);
  EXPECT_TRUE(app->status.starts_with("Could not open the image: ")) << app->status;
}

} // namespace
