#include "app/system_tray.hpp"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/single_instance.hpp"
#include "common/atomic_file.hpp"
#include "ui/avatars.hpp"
#include "ui/toolkit/lanczos.hpp"

extern const char velmora_embed_velmora_tray_png_begin[];
extern const char velmora_embed_velmora_tray_png_end[];

namespace system_tray {
namespace {

using common::channel::Channel;
using common::channel::Receiver;
using common::channel::Sender;

using StartupResult = std::expected<void, std::string>;

// The few entry points of the indicator library, resolved by hand: it is not linked.
struct Indicator {
  using New = void *(*)(const gchar *, const gchar *, int, const gchar *);
  using SetStatus = void (*)(void *, int);
  using SetMenu = void (*)(void *, GtkMenu *);
  using SetTitle = void (*)(void *, const gchar *);
  void *library = nullptr;
  New new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
};
constexpr int category_communications = 1;
constexpr int status_active = 1;

std::expected<Indicator, std::string> load_indicator(const std::vector<std::string> &names) {
  std::string errors;
  for (const std::string &name : names) {
    void *library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      if (const char *e = ::dlerror()) errors += std::string(errors.empty() ? "" : "; ") + e;
      continue;
    }
    Indicator in;
    in.library = library;
    in.new_with_path =
        reinterpret_cast<Indicator::New>(::dlsym(library, "app_indicator_new_with_path"));
    in.set_status =
        reinterpret_cast<Indicator::SetStatus>(::dlsym(library, "app_indicator_set_status"));
    in.set_menu = reinterpret_cast<Indicator::SetMenu>(::dlsym(library, "app_indicator_set_menu"));
    in.set_title =
        reinterpret_cast<Indicator::SetTitle>(::dlsym(library, "app_indicator_set_title"));
    if (in.new_with_path && in.set_status && in.set_menu && in.set_title) return in;
    ::dlclose(library);
    errors += (errors.empty() ? "" : "; ") + name + " lacks the indicator functions";
  }
  return std::unexpected(errors.empty() ? std::string("no indicator library") : errors);
}

// Without a tray host the indicator library falls back to an old-style status icon after a
// timer, and that path reads past the end of the icon theme's search path now and then (a crash
// of the tray thread, seen under load). A status icon has no host to show it either, so the
// fallback is switched off: the indicator's class keeps its fallback and unfallback functions
// in the two slots after its seven signal slots and a reserved one.
std::atomic<int> refused_fallbacks{0};

GtkStatusIcon *refuse_fallback(void *) {
  refused_fallbacks.fetch_add(1);
  return nullptr;
}
void ignore_unfallback(void *, GtkStatusIcon *) {}

// GTK is not thread-safe: two trays in one process (two application states built side by side)
// would each start GTK on their own thread at once, and its type registration aborts. The first
// tray owns GTK until its thread ends; another meanwhile runs without a tray.
std::atomic<bool> gtk_taken{false};

bool inside_library(void *function, const void *library_symbol) {
  Dl_info function_info{};
  Dl_info library_info{};
  return function != nullptr && ::dladdr(function, &function_info) != 0 &&
         ::dladdr(library_symbol, &library_info) != 0 &&
         function_info.dli_fbase == library_info.dli_fbase;
}

void switch_off_fallback(void *library) {
  using GetType = GType (*)();
  auto get_type = reinterpret_cast<GetType>(::dlsym(library, "app_indicator_get_type"));
  if (get_type == nullptr) return;
  GType type = get_type();
  GTypeQuery query{};
  g_type_query(type, &query);
  constexpr std::size_t fallback_slot = 8;
  constexpr std::size_t slot_end = sizeof(GObjectClass) + (fallback_slot + 2) * sizeof(void *);
  if (query.class_size < slot_end) return;
  // Kept for the process's life, as the library's types are.
  auto *slots =
      reinterpret_cast<void **>(static_cast<char *>(g_type_class_ref(type)) + sizeof(GObjectClass));
  void *const ours[] = {reinterpret_cast<void *>(&refuse_fallback),
                        reinterpret_cast<void *>(&ignore_unfallback)};
  if (slots[fallback_slot] == ours[0]) return;
  if (!inside_library(slots[fallback_slot], reinterpret_cast<void *>(get_type)) ||
      !inside_library(slots[fallback_slot + 1], reinterpret_cast<void *>(get_type)))
    return; // not the layout this was written for: leave the library as it is
  slots[fallback_slot] = ours[0];
  slots[fallback_slot + 1] = ours[1];
}

struct Tray {
  Sender<TrayAction> actions;
  Receiver<Command> commands;
  std::shared_ptr<std::atomic<bool>> quit_requested;
  std::shared_ptr<std::atomic<bool>> host_present;
  std::optional<app::Waker> waker;
  std::shared_ptr<const CommandBell> bell;
  bool ended = false;
  GtkWidget *menu = nullptr;
  GtkWidget *notifications_item = nullptr;
  void *indicator = nullptr;
  GMainLoop *loop = nullptr;
  GDBusConnection *bus = nullptr;
  guint watch = 0;
};

constexpr const char *watcher_name = "org.kde.StatusNotifierWatcher";

void on_host_appeared(GDBusConnection *, const gchar *, const gchar *, gpointer data) {
  static_cast<Tray *>(data)->host_present->store(true);
}
void on_host_vanished(GDBusConnection *, const gchar *, gpointer data) {
  static_cast<Tray *>(data)->host_present->store(false);
}

struct ItemData {
  Tray *tray;
  TrayAction action;
};

// GTK's handler runs on the tray thread: the choice goes to the interface at once.
void on_activate(GtkMenuItem *, gpointer data) {
  auto *item = static_cast<ItemData *>(data);
  Tray &tray = *item->tray;
  // The flag comes first: a close of the window that the interface sees in the same frame as
  // this action is then not turned into hiding.
  if (item->action == TrayAction::quit) tray.quit_requested->store(true);
  (void)tray.actions.send(item->action);
  if (tray.waker) tray.waker->request();
}

// Runs when the interface rang the bell after sending commands; the thread sleeps otherwise.
gboolean on_commands(gint fd, GIOCondition, gpointer data) {
  Tray &tray = *static_cast<Tray *>(data);
  std::uint64_t rung = 0;
  (void)::read(fd, &rung, sizeof rung);
  for (;;) {
    auto command = tray.commands.try_recv();
    if (!command && command.error() == common::channel::TryRecvError::empty) break;
    if (!command || *command == Command::quit) {
      // The source stays until the loop is left; a quit before the loop runs is seen there.
      tray.ended = true;
      g_main_loop_quit(tray.loop);
      break;
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(tray.notifications_item),
                            notifications_label(*command == Command::set_notifications_on).data());
  }
  return G_SOURCE_CONTINUE;
}

GtkWidget *add_item(Tray &tray, std::vector<std::unique_ptr<ItemData>> &data,
                    std::string_view label, TrayAction action) {
  GtkWidget *item = gtk_menu_item_new_with_label(std::string(label).c_str());
  data.push_back(std::make_unique<ItemData>(ItemData{&tray, action}));
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), data.back().get());
  gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu), item);
  return item;
}

void run_tray(Sender<StartupResult> startup_sender, Tray tray, bool notifications_enabled,
              TrayOptions options) {
  // However the start ends, the window hears of it in its next frame: an ending without an
  // answer closes the channel before the wake-up.
  std::optional<Sender<StartupResult>> startup(std::move(startup_sender));
  struct WakeAtEnd {
    std::optional<Sender<StartupResult>> &startup;
    const std::optional<app::Waker> &waker;
    bool armed = true;
    ~WakeAtEnd() {
      startup.reset();
      if (armed && waker) waker->request();
    }
  } wake_at_end{startup, tray.waker};
  if (gtk_taken.exchange(true)) {
    (void)startup->send(
        std::unexpected(std::string("could not initialize the Linux system tray: ") +
                        "another tray already runs in this process"));
    return;
  }
  struct ReleaseGtk {
    ~ReleaseGtk() { gtk_taken.store(false); }
  } release_gtk;
  // GTK would set the whole process to the user's locale, under threads already formatting and
  // reading numbers: a decimal comma would then break every coordinate, URL and JSON number.
  gtk_disable_setlocale();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    (void)startup->send(
        std::unexpected(std::string("could not initialize the Linux system tray: ") +
                        "GTK could not open the display"));
    return;
  }
  // GTK and its display live on the process's default main context; this thread is the only one
  // that ever runs it.
  GMainContext *context = g_main_context_default();

  std::vector<std::unique_ptr<ItemData>> item_data;
  tray.menu = gtk_menu_new();
  g_object_ref_sink(tray.menu);
  add_item(tray, item_data, open_label, TrayAction::open);
  tray.notifications_item = add_item(tray, item_data, notifications_label(notifications_enabled),
                                     TrayAction::toggle_notifications);
  add_item(tray, item_data, quit_label, TrayAction::quit);
  gtk_widget_show_all(tray.menu);

  const auto finish = [&] {
    if (tray.watch != 0) g_bus_unwatch_name(tray.watch);
    if (tray.indicator != nullptr) g_object_unref(tray.indicator);
    if (tray.bus != nullptr) g_object_unref(tray.bus);
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
  };

  std::filesystem::path folder = options.icon_folder;
  if (folder.empty()) {
    auto runtime = app::single_instance::runtime_directory();
    if (!runtime) {
      (void)startup->send(std::unexpected("could not decode tray icon: " + runtime.error()));
      finish();
      return;
    }
    folder = *runtime;
  }
  auto icon = write_tray_icon(folder);
  if (!icon) {
    (void)startup->send(std::unexpected("could not decode tray icon: " + icon.error()));
    finish();
    return;
  }

  auto indicator = load_indicator(options.library_names);
  if (!indicator) {
    // Without the library the thread ends without an answer; the creator reports the closed
    // start-up channel.
    finish();
    return;
  }
  // The indicator and its menu each ask for the session bus without waiting; opened here first,
  // both find it connected. Left to them, a slow start could hand the indicator no connection,
  // and the item was never registered.
  GError *bus_error = nullptr;
  tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (tray.bus == nullptr) {
    std::string reason = bus_error != nullptr ? bus_error->message : "no session bus";
    if (bus_error != nullptr) g_error_free(bus_error);
    (void)startup->send(std::unexpected("could not create system tray icon: " + reason));
    finish();
    return;
  }
  switch_off_fallback(indicator->library);
  const std::string stem = icon->stem().string();
  tray.indicator =
      indicator->new_with_path("velmora", stem.c_str(), category_communications, folder.c_str());
  if (tray.indicator == nullptr) {
    (void)startup->send(std::unexpected(std::string("could not create system tray icon: ") +
                                        "the indicator refused the icon"));
    finish();
    return;
  }
  indicator->set_title(tray.indicator, std::string(tooltip).c_str());
  indicator->set_menu(tray.indicator, GTK_MENU(tray.menu));
  indicator->set_status(tray.indicator, status_active);
  // Its callbacks run on this thread's loop, the first once the loop runs.
  tray.watch = g_bus_watch_name_on_connection(tray.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_host_appeared, on_host_vanished, &tray, nullptr);

  if (!startup->send(StartupResult{})) {
    finish(); // the handle is gone
    return;
  }
  if (tray.waker) tray.waker->request();
  wake_at_end.armed = false;
  tray.loop = g_main_loop_new(context, FALSE);
  // On the default context, which is `context`.
  const guint bell = g_unix_fd_add(tray.bell->fd(), G_IO_IN, on_commands, &tray);
  // Commands sent before the loop ran rang a bell nobody listened to yet.
  (void)on_commands(tray.bell->fd(), G_IO_IN, &tray);
  if (!tray.ended) g_main_loop_run(tray.loop);
  g_source_remove(bell);
  g_main_loop_unref(tray.loop);
  finish();
  // The library stays loaded: GLib keeps its types registered for the process's life.
}

} // namespace

int refused_status_icon_fallbacks() { return refused_fallbacks.load(); }

std::string_view notifications_label(bool enabled) {
  return enabled ? notifications_on_label : notifications_off_label;
}

std::optional<TrayAction> action_for_item(std::string_view id) {
  if (id == open_item_id) return TrayAction::open;
  if (id == notifications_item_id) return TrayAction::toggle_notifications;
  if (id == quit_item_id) return TrayAction::quit;
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string>
write_tray_icon(const std::filesystem::path &folder) {
  const auto *begin = reinterpret_cast<const guchar *>(velmora_embed_velmora_tray_png_begin);
  const auto size =
      static_cast<gsize>(velmora_embed_velmora_tray_png_end - velmora_embed_velmora_tray_png_begin);
  GError *error = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr || !gdk_pixbuf_loader_write(loader, begin, size, &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    std::string text = error != nullptr ? error->message : "the image does not decode";
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf *decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf *rgba = decoded != nullptr ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (rgba == nullptr) return std::unexpected(std::string("the image does not decode"));

  // Premultiplied for the resampler, straight again for the file.
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar *pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<std::uint8_t> source(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; x += 4) {
      const guchar *p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x;
      std::uint8_t *q = source.data() + (static_cast<std::size_t>(y) * width * 4) + x;
      q[3] = p[3];
      for (int c = 0; c < 3; ++c)
        q[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
    }
  g_object_unref(rgba);
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(icon_size) * icon_size * 4);
  if (!ui::toolkit::lanczos3_resize(source, width, height, resized, icon_size, icon_size))
    return std::unexpected(std::string("the image cannot be resized"));
  std::vector<std::uint8_t> straight = screens::avatars::premultiplied_rgba_to_rgba(resized);

  GdkPixbuf *out = gdk_pixbuf_new_from_data(straight.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size,
                                            icon_size, icon_size * 4, nullptr, nullptr);
  gchar *png = nullptr;
  gsize png_size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(out, &png, &png_size, "png", &error, nullptr);
  g_object_unref(out);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "the icon cannot be encoded";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  const std::filesystem::path path = folder / icon_file_name;
  auto written = common::atomic_file::write(path, std::string_view(png, png_size), 0600);
  g_free(png);
  if (!written) return std::unexpected(written.error());
  return path;
}

std::expected<SystemTray, std::string> SystemTray::create(bool notifications_enabled,
                                                          std::optional<app::Waker> waker,
                                                          TrayOptions options) {
  auto [command_sender, command_receiver] = Channel<Command>::unbounded();
  auto [action_sender, action_receiver] = Channel<TrayAction>::unbounded();
  auto [startup_sender, startup_receiver] = Channel<StartupResult>::bounded(1);
  auto quit = std::make_shared<std::atomic<bool>>(false);
  auto bell = std::make_shared<const CommandBell>();
  if (bell->fd() < 0)
    return std::unexpected(std::string("Linux tray startup: no event descriptor"));
  auto host_present = std::make_shared<std::atomic<bool>>(false);

  Tray tray{std::move(action_sender),
            std::move(command_receiver),
            quit,
            host_present,
            std::move(waker),
            bell,
            false,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
  std::thread thread;
  try {
    thread = std::thread([startup = std::move(startup_sender), tray = std::move(tray),
                          notifications_enabled, options = std::move(options)]() mutable {
      // Thread names hold 15 bytes: "linux-system-tray" as the kernel would cut it.
      pthread_setname_np(pthread_self(), "linux-system-tr");
      run_tray(std::move(startup), std::move(tray), notifications_enabled, std::move(options));
    });
  } catch (const std::system_error &error) {
    return std::unexpected(std::string(error.what()));
  }
  return SystemTray{std::move(action_receiver), std::move(quit), std::move(host_present),
                    std::make_shared<TrayThread>(std::move(command_sender), std::move(bell),
                                                 std::move(startup_receiver), std::move(thread))};
}

std::optional<std::expected<void, std::string>> SystemTray::started() const {
  // A handle made without a thread has no start to wait for.
  if (!thread) return std::expected<void, std::string>{};
  return thread->started();
}

std::optional<TrayThread::StartupResult> TrayThread::started() {
  if (answer_) return answer_;
  auto received = startup_.try_recv();
  if (received) {
    answer_ = std::move(*received);
  } else if (received.error() == common::channel::TryRecvError::disconnected) {
    answer_ = std::unexpected(std::string("Linux tray startup: channel is empty and sending "
                                          "half is closed"));
  } else if (std::chrono::steady_clock::now() - begun_ >= startup_timeout) {
    answer_ = std::unexpected(std::string("Linux tray startup: timed out waiting on channel"));
  }
  return answer_;
}

CommandBell::CommandBell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CommandBell::~CommandBell() {
  if (fd_ >= 0) ::close(fd_);
}

void CommandBell::ring() const {
  const std::uint64_t one = 1;
  // A full counter still wakes the reader.
  (void)::write(fd_, &one, sizeof one);
}

void TrayThread::send(Command command) const {
  (void)commands_->send(command);
  bell_->ring();
}

void SystemTray::set_notifications(bool enabled) const {
  if (thread)
    thread->send(enabled ? Command::set_notifications_on : Command::set_notifications_off);
}

TrayThread::~TrayThread() {
  if (commands_) (void)commands_->send(Command::quit);
  commands_.reset();
  bell_->ring();
  if (!thread_.joinable()) return;
  // A thread that never said it runs may still hang in its start: it ends by itself, later.
  if (started().value_or(std::unexpected(std::string())).has_value())
    thread_.join();
  else
    thread_.detach();
}

} // namespace system_tray
