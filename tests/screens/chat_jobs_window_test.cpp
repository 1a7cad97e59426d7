// The open chat's jobs on the test's X server: the clipboard read from a second X client that
// owns the CLIPBOARD selection (xclip) as a file list, a PNG image (large enough to come in
// pieces) and text, a paste that turns it into the open chat's draft, and a loose screenshot of
// the "Subscribe" row a channel guest has instead of the composer.
#include "support/gui/gui_harness.hpp"
#include "support/gui/main_screen_window.hpp"
#include "support/gui/test_frame_host.hpp"
#include "ui/toolkit/gui_fixture.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "app/messenger_app.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "common/clock.hpp"
#include "screens/clipboard_paste.hpp"
#include "support/main_screen_pass.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_home.hpp"
#include "ui/icons.hpp"
#include "ui/probe.hpp"
#include "ui/toolkit/ui.hpp"

namespace {

using namespace ui::toolkit;
using namespace velmora::testing::gui;
using client_core::models::ChatKind;
using client_core::models::MessageStatus;
namespace cp = screens::clipboard_paste;

std::filesystem::path write_file(const std::string &name, const std::string &contents) {
  const auto path = velmora::testing::test_folder() / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// xclip owns the selection with the file's contents as `target`, until another owner comes.
void own_clipboard(const std::string &target, const std::filesystem::path &contents) {
  const std::string command =
      "xclip -selection clipboard -t " + target + " -i '" + contents.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What `read` gives once xclip answers (it forks to serve, so it may not own the selection yet).
template <class Read> auto once_owned(Read read) {
  auto result = read();
  for (int i = 0; i < 200 && !result; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    result = read();
  }
  return result;
}

std::string png_of(int width, int height, std::vector<uint8_t> &rgba) {
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  uint32_t seed = 12345;
  for (auto &b : rgba) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  std::string png;
  stbi_write_png_to_func(
      [](void *out, void *data, int size) {
        static_cast<std::string *>(out)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
      },
      &png, width, height, 4, rgba.data(), width * 4);
  return png;
}

TEST(XClipboard, AnotherClientsFilesImageAndTextAreRead) {
  const auto clipboard = cp::x11_clipboard();
  const auto photo = write_file("pick/holiday photo.png", "png bytes");
  own_clipboard("text/uri-list",
                write_file("uri-list", "file://" + velmora::testing::test_folder().string() +
                                           "/pick/holiday%20photo.png\r\n"));
  const auto files = once_owned([&] {
    auto listed = clipboard->files();
    return listed && !listed->empty() ? std::optional(*listed) : std::nullopt;
  });
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, std::vector<std::string>{photo.string()});
  // The same owner has no image.
  const auto no_image = clipboard->image();
  ASSERT_FALSE(no_image);
  EXPECT_TRUE(no_image.error().opened);

  // An image of about a megabyte comes in pieces.
  std::vector<uint8_t> rgba;
  const std::string png = png_of(512, 512, rgba);
  ASSERT_GT(png.size(), 512U * 1024);
  own_clipboard("image/png", write_file("image.png", png));
  const auto image = once_owned([&] {
    auto read = clipboard->image();
    return read ? std::optional(*read) : std::nullopt;
  });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 512U);
  EXPECT_EQ(image->height, 512U);
  EXPECT_TRUE(image->rgba == rgba);

  own_clipboard("UTF8_STRING", write_file("text.txt", "Привет, clipboard"));
  const auto text = once_owned([&] {
    auto read = clipboard->text();
    return read && *read == "Привет, clipboard" ? std::optional(*read) : std::nullopt;
  });
  EXPECT_TRUE(text);
}

class ChatJobsOnScreen : public MainScreenWindow {
protected:
  void SetUp() override {
    window_layer = false; // the main screen alone
    open_window(1000, 640);
    ASSERT_FALSE(HasFatalFailure());
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto chat = [&](std::string remote, std::string title, ChatKind kind, std::string role) {
      client_core::models::NewChat c;
      c.remote_id = std::move(remote);
      c.title = std::move(title);
      c.kind = kind;
      c.role = std::move(role);
      c.updated_at = 1'700'000'000;
      return store->upsert_remote_chat(c)->id;
    };
    news = chat("r-news", "Release notes", ChatKind::channel, "guest");
    client_core::models::NewMessage m;
    m.chat_id = news;
    m.server_message_id = "s-news-1";
    m.author_name = "news";
    m.body = "Version 2 is out: faster sync and a new glass header.";
    m.sent_at = 1'700'000'000;
    m.status = MessageStatus::read;
    ASSERT_TRUE(store->insert_message(m));
    // The row shows the chat's age: one that holds whatever the day.
    ASSERT_TRUE(store->connection().execute_batch(
        "UPDATE chats SET updated_at = " + std::to_string(common::clock::now_unix() - 3 * 86400) +
        " WHERE id = " + std::to_string(news) + ";"));

    start(std::move(*store), news);
  }

  int64_t news = 0;
};

TEST_F(ChatJobsOnScreen, AChannelGuestHasTheSubscribeRowInsteadOfTheComposer) {
  const auto origin = window->position();
  move_pointer(origin[0] + 990, origin[1] + 630);
  settle();
  const auto *button = ui::probe::find(ctx, "channel-subscription");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->enabled);
  EXPECT_TRUE(matches_reference(capture_window(window->native_handle()), "channel_guest_subscribe",
                                {.per_channel = 24, .differing_pixels = 1500}));
}

TEST_F(ChatJobsOnScreen, APasteOfAnotherClientsFileOpensTheDraft) {
  const auto photo = write_file("pick/cat.png", "png bytes");
  own_clipboard("text/uri-list", write_file("uri-list", "file://" + photo.string() + "\n"));
  // Wait until xclip owns the selection.
  Display *d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  for (int i = 0; i < 200 && XGetSelectionOwner(d, clipboard) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  XCloseDisplay(d);

  RawInput raw;
  raw.screen_rect = ctx.screen_rect();
  raw.time = clock += 1;
  raw.events.push_back(Event::of(EventKind::paste, ""));
  ctx.begin_pass(raw);
  {
    Ui root(ctx, LayerId::background(), Id::from_text("root"), ctx.screen_rect(),
            ctx.screen_rect());
    app->handle_paste_and_drop(root, clock);
    EXPECT_TRUE(ctx.input().events().empty());
  }
  (void)ctx.end_pass();
  ASSERT_TRUE(app->media_jobs.attachment_draft);
  EXPECT_EQ(app->media_jobs.attachment_draft->paths, std::vector<std::string>{photo.string()});
}

} // namespace
