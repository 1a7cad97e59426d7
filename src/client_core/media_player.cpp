/*
 * Plays audio and video through GStreamer, from finding a runtime beside the program to handing
 * RGBA frames to the interface. An open turns the location into a URI, builds a playbin pipeline
 * and waits for its first frame; from then on poll() drains the pipeline's bus and turns its
 * messages into the player's state. Streaming threads put decoded frames into a shared slot that
 * holds only the newest, and the interface takes them from there. The output device and the extra
 * trust file are process-wide, guarded by locks, and read when a pipeline or its HTTP source is
 * set up.
 */
#include "client_core/media_player.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "client_core/voice.hpp"
#include "common/utf8.hpp"

namespace media_player {
namespace {

namespace fs = std::filesystem;

// How long an open waits for the pipeline to show its first frame or fail.
constexpr auto preroll_limit = std::chrono::seconds(10);
// How long a local file's first pipeline may show nothing before it is built again.
constexpr auto stall_limit = std::chrono::seconds(4);
// How long an unforced seek attempt waits after a refused one. Bus messages that show the pipeline
// is ready force an attempt at once.
constexpr auto seek_retry = std::chrono::milliseconds(150);
// How long a failed state change waits for the failing element's error message (a play toggle
// on the interface thread may be the one waiting).
constexpr GstClockTime failure_wait = 100 * GST_MSECOND;

// Built-in development folder searched after the executable's: none in this build.
constexpr std::string_view development_folder = "";

// Reads the link /proc/self/exe. Where that fails the result is none, and no local runtime is
// looked for.
std::optional<fs::path> executable_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Nobody but the user or root may have put or changed what is in the folder.
bool trusted_folder(const fs::path &folder) {
  // stat follows symbolic links, so the owner and mode of the target count. Mode 0755 passes; 0775
  // fails on the group's write bit.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder and its parents up to the first one that is the executable's folder or above it.
bool trusted_chain(const fs::path &folder, const fs::path &executable) {
  // Both paths are normalised so that they can be compared part by part. With the folder
  // /opt/app/gstreamer and the executable in /opt/app/bin, the loop tests /opt/app/gstreamer, then
  // /opt/app, and stops there because that one lies above the executable.
  const fs::path exe = executable.lexically_normal();
  fs::path at = folder.lexically_normal();
  while (true) {
    if (!trusted_folder(at)) return false;
    const auto [end, _] = std::mismatch(at.begin(), at.end(), exe.begin(), exe.end());
    if (end == at.end()) return true; // at is exe or one of its parents
    // Ends the walk where there is nothing further up: the root is its own parent, and a relative
    // path of one part has none.
    if (!at.has_parent_path() || at.parent_path() == at) return true;
    at = at.parent_path();
  }
}

// With an error_code a missing or unreadable path answers false instead of throwing; is_folder
// below relies on the same.
bool is_file(const fs::path &path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path &path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Compares normalised paths, so /opt/app/../app/x and /opt/app/x make one entry. The order of
// first insertion is kept, because it later becomes the search order in the environment variables.
void add_once(std::vector<fs::path> &list, const fs::path &folder) {
  const fs::path normal = folder.lexically_normal();
  if (std::find(list.begin(), list.end(), normal) == list.end()) list.push_back(normal);
}

// One sign is enough: the core library under its Windows, Linux or macOS name, or a plugin folder
// in one of the usual places. The last test accepts a folder that is itself the plugin folder.
bool holds_runtime(const fs::path &folder) {
  return is_file(folder / "bin" / "gstreamer-1.0-0.dll") ||
         is_file(folder / "lib" / "libgstreamer-1.0.so") ||
         is_file(folder / "lib" / "libgstreamer-1.0.dylib") ||
         is_gstreamer_plugin_dir(folder / "lib" / "gstreamer-1.0") ||
         is_gstreamer_plugin_dir(folder / "gstreamer-1.0") || is_gstreamer_plugin_dir(folder);
}

// No error means that GStreamer started.
struct Outcome {
  std::optional<std::string> error;
};

// The static initialiser runs once, and threads that call meanwhile wait for it. A failed start is
// therefore remembered for the rest of the process and not tried again.
const Outcome &outcome() {
  // Never destroyed: detached sound threads may still ask while the process ends.
  static const Outcome *const kept = [] {
    // Has to run before gst_init_check, which reads the plugin paths from the environment when it
    // loads the registry.
    configure_local_gstreamer_runtime();
    auto *result = new Outcome;
    GError *error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error) != TRUE) {
      result->error =
          std::string("GStreamer init failed: ") +
          (error != nullptr && error->message != nullptr ? error->message : "unknown error");
    } else {
      // These two elements are what the player cannot do without, so they serve as the test of
      // whether the registry found the plugins. A factory that is found comes with a reference,
      // which is given back at once.
      bool complete = true;
      for (const char *name : {"playbin3", "appsink"}) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (factory == nullptr)
          complete = false;
        else
          gst_object_unref(factory);
      }
      // A pipeline that still lacks them fails later with the player's own error.
      if (!complete) scan_local_gstreamer_plugins_once();
    }
    if (error != nullptr) g_error_free(error);
    return result;
  }();
  return *kept;
}

// Opens read the device and may run on several threads at once, while only the setter writes it;
// hence the shared lock.
struct PreferredOutput {
  std::shared_mutex lock;
  std::optional<std::string> device;
};

// Allocated once and not freed, so a thread still running while the process ends can take the
// lock.
PreferredOutput &preferred_output() {
  static PreferredOutput *const output = new PreferredOutput;
  return *output;
}

// Counts the runs of scan_local_gstreamer_plugins_once(), whose once flag keeps it at 0 or 1.
std::atomic<int> rescans{0};

// The audio sink a new pipeline plays on: the chosen output device, else none (playbin's own).
GstElement *preferred_playback_sink() {
  // A copy of the setting, so its lock is not held while the device monitor starts and lists
  // devices.
  const auto device = preferred_playback_device();
  if (!device) return nullptr;
  GstDeviceMonitor *monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
  GstElement *sink = nullptr;
  if (gst_device_monitor_start(monitor) == TRUE) {
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *at = devices; at != nullptr; at = at->next) {
      auto *candidate = static_cast<GstDevice *>(at->data);
      if (!client_core::voice::audio_device_matches(candidate, *device)) continue;
      // The first match wins. The new element carries a floating reference, which the pipeline
      // takes over when it is set as "audio-sink".
      sink = gst_device_create_element(candidate, "preferred_playback_sink");
      break;
    }
    // The list owns a reference to each device, so it is freed only after the sink has been made
    // from one of them.
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return sink;
}

// Touches A to Z only, so the bytes of multi-byte UTF-8 characters pass unchanged and the locale
// plays no part.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `local_playlist` is set only for a local .m3u8 file; a playlist opened by URL stays with
// playbin3.
struct Resolved {
  std::string uri;
  bool remote = false;
  bool local_playlist = false; // played by playbin: playbin3 never prerolls a local HLS playlist
};

std::expected<Resolved, std::string> resolve_location(std::string_view location) {
  const std::string text(common::utf8::trim(location));
  const std::string lower = lower_ascii(text);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (gst_uri_is_valid(text.c_str()) != TRUE) return std::unexpected("Invalid media URL.");
    return Resolved{text, true, false};
  }
  fs::path path;
  if (lower.starts_with("file://")) {
    gchar *file = gst_uri_get_location(text.c_str());
    if (file == nullptr) return std::unexpected("Invalid media URL.");
    path = file;
    g_free(file);
  } else if (text.empty()) {
    return std::unexpected(std::string(media_file_not_found));
  } else if (text.find("://") != std::string::npos) {
    return std::unexpected("Unsupported media location.");
  } else {
    path = text;
  }
  std::error_code error;
  // A folder, a pipe or a device gives the same answer as a missing file.
  if (!fs::is_regular_file(path, error)) return std::unexpected(std::string(media_file_not_found));
  path = fs::absolute(path, error);
  GError *failure = nullptr;
  // Building the URI from the path escapes what a URI cannot hold: "a b.mp4" becomes "a%20b.mp4".
  gchar *uri = gst_filename_to_uri(path.c_str(), &failure);
  if (uri == nullptr) {
    std::string text = "Could not build media URI: ";
    text += failure != nullptr && failure->message != nullptr ? failure->message : "unknown error";
    if (failure != nullptr) g_error_free(failure);
    return std::unexpected(std::move(text));
  }
  if (failure != nullptr) g_error_free(failure);
  Resolved resolved{uri, false, lower_ascii(path.extension().string()) == ".m3u8"};
  g_free(uri);
  return resolved;
}

// The first error message waiting on the pipeline's bus, taken off it; a failed state change
// waits a little for it, as the element that failed may post it just after.
std::optional<std::string> pop_bus_error(GstElement *pipeline, GstClockTime wait = 0) {
  GstBus *bus = gst_element_get_bus(pipeline);
  std::optional<std::string> text;
  // Only the first pop waits. Once a text is held the wait is zero, and further errors are taken
  // off without being read, so that a later poll() does not report them again.
  while (GstMessage *message = gst_bus_timed_pop_filtered(bus, text ? 0 : wait, GST_MESSAGE_ERROR)) {
    if (!text) {
      GError *error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      text = error != nullptr && error->message != nullptr ? error->message : "playback error";
      if (error != nullptr) g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

// Runs on a streaming thread for the frame shown while the pipeline is paused, so a player opened
// without playing still has a picture. The pulled sample is owned here and handed over to the
// frame slot. No sample means that the sink has ended or is stopping.
GstFlowReturn on_preroll(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_preroll(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  store_video_frame(**static_cast<std::shared_ptr<VideoFrames> *>(data), sample);
  return GST_FLOW_OK;
}

GstFlowReturn on_sample(GstAppSink *sink, gpointer data) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  store_video_frame(**static_cast<std::shared_ptr<VideoFrames> *>(data), sample);
  return GST_FLOW_OK;
}

// The sink calls this when it drops its callbacks. Until then it holds its own share of the frame
// slot, so the slot outlives a player that goes first.
void forget_frames(gpointer data) { delete static_cast<std::shared_ptr<VideoFrames> *>(data); }

GstElement *video_frame_sink(const std::shared_ptr<VideoFrames> &frames) {
  GstElement *sink = gst_element_factory_make("appsink", nullptr);
  if (sink == nullptr) return nullptr;
  // Asking for RGBA makes the pipeline convert in front of the sink, so VideoFrames::take() has a
  // single format to deal with.
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
  // With at most two buffers and "drop" on, a slow reader loses the oldest frame instead of
  // blocking the decoder. "sync" hands frames over at their time on the clock.
  g_object_set(sink, "caps", caps, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = on_preroll;
  callbacks.new_sample = on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                             new std::shared_ptr<VideoFrames>(frames), forget_frames);
  return sink;
}

// "scheme://host:port" of an http(s) URI, lower-cased, the port filled in; none otherwise.
std::optional<std::string> http_origin(const char *text) {
  if (text == nullptr) return std::nullopt;
  GstUri *uri = gst_uri_from_string(text);
  if (uri == nullptr) return std::nullopt;
  std::optional<std::string> origin;
  const char *scheme = gst_uri_get_scheme(uri);
  const char *host = gst_uri_get_host(uri);
  if (scheme != nullptr && host != nullptr) {
    const std::string lower = lower_ascii(scheme);
    guint port = gst_uri_get_port(uri);
    if (lower == "http" || lower == "https") {
      if (port == GST_URI_NO_PORT) port = lower == "http" ? 80 : 443;
      origin = lower + "://" + lower_ascii(host) + ":" + std::to_string(port);
    }
  }
  gst_uri_unref(uri);
  return origin;
}

// The authorization value a pipeline's HTTP source sends, and the origin it may go to.
struct SourceAuthorization {
  // Nothing is sent unless both are set; a URI without an http(s) origin leaves `origin` empty and
  // so keeps the value back.
  std::optional<std::string> value;
  std::optional<std::string> origin;
};

// Guards the file's name and its database together, so that a reader cannot meet the name of one
// with the roots of the other.
std::mutex &https_trust_lock() {
  static std::mutex lock;
  return lock;
}

// Kept for extra_https_trust_file() to return; the sources themselves are given the database.
std::optional<std::string> &https_trust_file() {
  static std::optional<std::string> file;
  return file;
}

// The trust file read once into the database the HTTP sources take ("ssl-ca-file" is not honoured
// by every HTTP source). Guarded by `https_trust_lock`.
GTlsDatabase *&https_trust_database() {
  static GTlsDatabase *database = nullptr;
  return database;
}

// Every HTTP source of a player follows no redirect and checks TLS strictly, with the extra trust
// file added when one is set.
void harden_http_source(GstElement *source) {
  // Each property is looked up before it is set, because HTTP sources differ in what they offer
  // and GObject only warns about an unknown name.
  GObjectClass *type = G_OBJECT_GET_CLASS(source);
  if (g_object_class_find_property(type, "automatic-redirect") != nullptr)
    g_object_set(source, "automatic-redirect", FALSE, nullptr);
  if (g_object_class_find_property(type, "ssl-strict") != nullptr)
    g_object_set(source, "ssl-strict", TRUE, nullptr);
  // Held until the property is set, so the database cannot be replaced and released before the
  // source has taken its own reference.
  const std::lock_guard guard(https_trust_lock());
  if (https_trust_database() != nullptr &&
      g_object_class_find_property(type, "tls-database") != nullptr)
    g_object_set(source, "tls-database", https_trust_database(), nullptr);
}

// Called when the pipeline has created its source and before that source connects. The hardening
// comes first because it applies whether or not there is an authorization value.
void on_source_setup(GstElement *, GstElement *source, gpointer data) {
  const auto &authorization = **static_cast<std::shared_ptr<const SourceAuthorization> *>(data);
  harden_http_source(source);
  if (!authorization.value || !authorization.origin) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "location") == nullptr) return;
  gchar *location = nullptr;
  g_object_get(source, "location", &location, nullptr);
  // A missing or unreadable location gives no origin, which cannot equal the set one, so the
  // header is not added.
  const auto origin = http_origin(location);
  g_free(location);
  // Only the opened location's own server is given the header.
  if (origin == authorization.origin) set_http_source_headers(source, *authorization.value);
}

// Runs when the signal handler goes away and releases the share that build_pipeline() allocated
// for it.
void forget_authorization(gpointer data, GClosure *) {
  delete static_cast<std::shared_ptr<const SourceAuthorization> *>(data);
}

} // namespace

// ---- process-wide glue ---------------------------------------------------------------------

void set_extra_https_trust_file(std::optional<std::string> pem_file) {
  // The file is read before the lock is taken, so a source being set up does not wait for the
  // disk.
  GTlsDatabase *database = nullptr;
  if (pem_file) {
    GError *error = nullptr;
    database = g_tls_file_database_new(pem_file->c_str(), &error);
    // A file that cannot be read adds no root: the system's alone still verify.
    if (error != nullptr) g_error_free(error);
  }
  // Sources already running keep their own reference to the old database; those set up from here
  // on get the new one, or none when `database` is null.
  const std::lock_guard guard(https_trust_lock());
  if (https_trust_database() != nullptr) g_object_unref(https_trust_database());
  https_trust_database() = database;
  https_trust_file() = std::move(pem_file);
}

std::optional<std::string> extra_https_trust_file() {
  const std::lock_guard guard(https_trust_lock());
  return https_trust_file();
}

// The first call does the whole start-up and may take a while; later calls only return the
// remembered outcome.
std::expected<void, std::string> initialize_gstreamer() {
  if (const auto &error = outcome().error) return std::unexpected(*error);
  return {};
}

// An empty string stands for success.
std::string initialize_gstreamer_error() { return outcome().error.value_or(std::string()); }

// Tries the file names of three basic plugins first, which avoids listing the folder in the usual
// case. Only when none is there does it look for any library whose name starts with "gst" or
// "libgst", in any case: "GstVideo.DLL" counts, "libvideo.so" does not.
bool is_gstreamer_plugin_dir(const fs::path &folder) {
  if (!is_folder(folder)) return false;
  for (const char *name :
       {"libgstcoreelements.dll", "libgstplayback.dll", "libgsttypefindfunctions.dll",
        "gstcoreelements.dll", "gstplayback.dll", "gsttypefindfunctions.dll",
        "libgstcoreelements.so", "libgstplayback.so", "libgsttypefindfunctions.so",
        "libgstcoreelements.dylib", "libgstplayback.dylib", "libgsttypefindfunctions.dylib"}) {
    std::error_code error;
    if (fs::exists(folder / name, error)) return true;
  }
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A folder that cannot be listed is not used as a plugin folder.
  if (error) return false;
  for (const auto &entry : it) {
    const std::string name = entry.path().filename().string();
    if (!common::utf8::valid(name)) continue;
    const std::string lower = lower_ascii(name);
    if ((lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib")) &&
        (lower.starts_with("libgst") || lower.starts_with("gst")))
      return true;
  }
  return false;
}

// Walks from the executable's folder up to the root, trying four places at each level. Nearer
// folders come first in the result, and the callers keep that order, so the runtime closest to the
// program wins.
std::vector<fs::path> local_gstreamer_runtime_dirs_from(const fs::path &executable) {
  std::vector<fs::path> found;
  const auto offer = [&](const fs::path &folder) {
    // Both tests are needed: the first asks whether there is a runtime, the second who can write
    // to the folder and to those between it and the executable.
    if (holds_runtime(folder) && trusted_chain(folder, executable)) add_once(found, folder);
  };
  fs::path at = executable.lexically_normal();
  while (true) {
    offer(at);
    offer(at / "gstreamer");
    offer(at / "Frameworks");
    offer(at / "dist" / "installer-payload" / "gstreamer");
    // The root is its own parent; without this test the walk would not end.
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  if (!development_folder.empty()) {
    const fs::path dev(development_folder);
    for (const fs::path &folder :
         {dev / "dist" / "installer-payload" / "gstreamer", dev / "dist" / "gstreamer"})
      if (holds_runtime(folder) && trusted_chain(folder, folder)) add_once(found, folder);
  }
  return found;
}

std::vector<fs::path> local_gstreamer_runtime_dirs() {
  const auto exe = executable_folder();
  return exe ? local_gstreamer_runtime_dirs_from(*exe) : std::vector<fs::path>{};
}

// The two folders beside the executable come ahead of those inside the runtimes.
std::vector<fs::path> local_gstreamer_plugin_dirs_from(const fs::path &executable) {
  std::vector<fs::path> candidates{executable / "gstreamer-1.0", executable / "gstreamer"};
  for (const fs::path &runtime : local_gstreamer_runtime_dirs_from(executable))
    for (const fs::path &folder : {runtime / "lib" / "gstreamer-1.0", runtime / "gstreamer-1.0",
                                   runtime / "bin" / "gstreamer-1.0", runtime / "gstreamer"})
      candidates.push_back(folder);
  std::vector<fs::path> found;
  // Each candidate is tested for itself, as a runtime may have been accepted for its core library
  // alone and a folder below it may have another owner or mode.
  for (const fs::path &folder : candidates)
    if (is_gstreamer_plugin_dir(folder) && trusted_chain(folder, executable))
      add_once(found, folder);
  return found;
}

std::vector<fs::path> local_gstreamer_plugin_dirs() {
  const auto exe = executable_folder();
  return exe ? local_gstreamer_plugin_dirs_from(*exe) : std::vector<fs::path>{};
}

// With the paths /a and /b and the old value /usr/bin the variable becomes /a:/b:/usr/bin, so
// local folders are searched first. No paths leave it as it was.
void prepend_env_paths(const char *variable, const std::vector<fs::path> &paths) {
  if (paths.empty()) return;
  std::string value;
  for (const fs::path &path : paths) {
    // A colon separates entries and cannot be escaped, so one path that contains it leaves the
    // whole variable unchanged.
    if (path.string().find(':') != std::string::npos) return;
    value += (value.empty() ? "" : ":") + path.string();
  }
  if (const char *old = std::getenv(variable); old != nullptr) value += std::string(":") + old;
  ::setenv(variable, value.c_str(), 1);
}

// Points the environment at the runtimes found near the executable. It does nothing when there are
// none, and the system's own GStreamer is then used.
void configure_gstreamer_runtime_from(const fs::path &executable) {
  const auto runtimes = local_gstreamer_runtime_dirs_from(executable);
  if (runtimes.empty()) return;
  // Goes through the runtimes in order and, for each, through the parts in order, keeping the
  // folders that exist. An empty part stands for the runtime folder itself.
  const auto existing = [&](std::initializer_list<fs::path> relative) {
    std::vector<fs::path> out;
    for (const fs::path &runtime : runtimes)
      for (const fs::path &part : relative) {
        const fs::path folder = part.empty() ? runtime : runtime / part;
        if (is_folder(folder)) out.push_back(folder);
      }
    return out;
  };
  prepend_env_paths("PATH", existing({"bin"}));
  // The dynamic loader reads its path variables when a process starts, so these two serve child
  // processes such as GStreamer's plugin scanner.
  const auto libraries = existing({"", "lib", "bin"});
  prepend_env_paths("LD_LIBRARY_PATH", libraries);
  prepend_env_paths("DYLD_LIBRARY_PATH", libraries);
  prepend_env_paths("GIO_EXTRA_MODULES",
                    existing({fs::path("lib") / "gio" / "modules", fs::path("gio") / "modules"}));
  const auto plugins = local_gstreamer_plugin_dirs_from(executable);
  // Both variables get the same list. Once GST_PLUGIN_SYSTEM_PATH is set, GStreamer searches it in
  // place of its built-in system folder, which keeps plugins of another installation from mixing
  // with the local ones.
  prepend_env_paths("GST_PLUGIN_PATH", plugins);
  prepend_env_paths("GST_PLUGIN_SYSTEM_PATH", plugins);
  // This variable names one file and not a list, so it is overwritten. The first scanner found
  // wins, and the search stops at the first runtime that has one.
  for (const fs::path &runtime : runtimes) {
    bool set = false;
    for (const fs::path &scanner :
         {runtime / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner",
          runtime / "lib" / "gstreamer-1.0" / "gst-plugin-scanner",
          runtime / "gstreamer-1.0" / "gst-plugin-scanner", runtime / "bin" / "gst-plugin-scanner"})
      if (is_file(scanner)) {
        ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
        set = true;
        break;
      }
    if (set) break;
  }
  prepend_env_paths("XDG_DATA_DIRS", existing({"share"}));
}

// Once only, because a second run would put the same folders in front of every variable again.
void configure_local_gstreamer_runtime() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const auto exe = executable_folder()) configure_gstreamer_runtime_from(*exe);
  });
}

void scan_local_gstreamer_plugins_once() {
  static std::once_flag once;
  // Needs an initialised GStreamer for the registry; outcome() calls it after gst_init_check has
  // succeeded.
  std::call_once(once, [] {
    ++rescans;
    for (const fs::path &folder : local_gstreamer_plugin_dirs())
      gst_registry_scan_path(gst_registry_get(), folder.c_str());
  });
}

int local_plugin_rescans() { return rescans.load(); }

// Takes effect for pipelines built afterwards; one that already exists keeps its audio sink. No
// device leaves the choice to playbin.
void set_preferred_playback_device(std::optional<std::string> device) {
  auto &output = preferred_output();
  std::unique_lock guard(output.lock);
  output.device = std::move(device);
}

std::optional<std::string> preferred_playback_device() {
  auto &output = preferred_output();
  std::shared_lock guard(output.lock);
  return output.device;
}

// Returns false, with nothing changed, when there is no source or it has no "extra-headers"
// property.
bool set_http_source_headers(GstElement *source, std::string_view authorization) {
  if (source == nullptr) return false;
  GObjectClass *type = G_OBJECT_GET_CLASS(source);
  if (g_object_class_find_property(type, "extra-headers") == nullptr) return false;
  const std::string value(authorization);
  GstStructure *headers =
      gst_structure_new("headers", "Authorization", G_TYPE_STRING, value.c_str(), nullptr);
  g_object_set(source, "extra-headers", headers, nullptr);
  // Setting the property copied the structure, so this one is freed here.
  gst_structure_free(headers);
  // The header is meant for the API's own origin alone.
  if (g_object_class_find_property(type, "automatic-redirect") != nullptr)
    g_object_set(source, "automatic-redirect", FALSE, nullptr);
  return true;
}

// ---- the frame slot ------------------------------------------------------------------------

VideoFrames::~VideoFrames() {
  // The slot owns one reference to the sample it holds.
  if (newest_ != nullptr) gst_sample_unref(newest_);
}

// Takes over the caller's reference and replaces whatever is waiting. A repaint is asked for only
// when the slot was empty: with three frames stored before the next take() there is one repaint,
// and it shows the third frame. Returns whether the callback was run.
bool VideoFrames::store(GstSample *sample) {
  GstSample *older = nullptr;
  std::function<void()> repaint;
  {
    std::lock_guard guard(lock_);
    older = newest_;
    newest_ = sample;
    // Copied under the lock but called after it, since the callback may reach take() or another
    // method that takes the same lock, which is not recursive.
    if (older == nullptr) repaint = repaint_;
  }
  if (older != nullptr) gst_sample_unref(older);
  if (!repaint) return false;
  repaint();
  return true;
}

// The sample leaves the slot under the lock, and the pixels are copied without it, so a streaming
// thread is not held up by a large frame. A sample that cannot be read as RGBA is dropped and
// gives no frame.
std::optional<VideoFrame> VideoFrames::take() {
  GstSample *sample = nullptr;
  {
    std::lock_guard guard(lock_);
    std::swap(sample, newest_);
  }
  if (sample == nullptr) return std::nullopt;
  std::optional<VideoFrame> frame;
  GstVideoInfo info;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstCaps *caps = gst_sample_get_caps(sample);
  GstMapInfo map;
  if (buffer != nullptr && caps != nullptr && gst_video_info_from_caps(&info, caps) == TRUE &&
      GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA &&
      gst_buffer_map(buffer, &map, GST_MAP_READ) == TRUE) {
    const auto width = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&info));
    const auto height = static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&info));
    // A negative stride becomes 0 and then fails the test against the row length.
    const auto stride =
        static_cast<std::size_t>(std::max(0, GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)));
    const std::size_t row = width * 4;
    // The last row needs only its visible bytes, not the whole stride: 10 pixels wide, stride 64
    // and 3 rows need 64 * 2 + 40 = 168 bytes.
    if (width > 0 && stride >= row && height > 0 && map.size >= stride * (height - 1) + row) {
      frame.emplace();
      frame->width = static_cast<uint32_t>(width);
      frame->height = static_cast<uint32_t>(height);
      // Appended, not zeroed then overwritten; packed rows go in one copy.
      if (stride == row) {
        frame->rgba.assign(map.data, map.data + row * height);
      } else {
        // Leaves out the padding after each row, so the result is packed whatever the stride was.
        frame->rgba.reserve(row * height);
        for (std::size_t y = 0; y < height; ++y)
          frame->rgba.insert(frame->rgba.end(), map.data + y * stride, map.data + y * stride + row);
      }
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return frame;
}

// A frame already waiting does not trigger the new callback; it is called when a frame arrives in
// an empty slot.
void VideoFrames::set_repaint(std::function<void()> repaint) {
  std::lock_guard guard(lock_);
  repaint_ = std::move(repaint);
}

bool VideoFrames::has_repaint() {
  std::lock_guard guard(lock_);
  return static_cast<bool>(repaint_);
}

// Empties the slot but keeps the callback. The next frame then finds the slot empty and asks for a
// repaint.
void VideoFrames::drain() {
  GstSample *sample = nullptr;
  {
    std::lock_guard guard(lock_);
    std::swap(sample, newest_);
  }
  if (sample != nullptr) gst_sample_unref(sample);
}

// Drops the frame and the callback under one lock, so a frame stored afterwards finds no callback
// of the previous user.
void VideoFrames::clear() {
  GstSample *sample = nullptr;
  {
    std::lock_guard guard(lock_);
    std::swap(sample, newest_);
    repaint_ = nullptr;
  }
  if (sample != nullptr) gst_sample_unref(sample);
}

bool store_video_frame(VideoFrames &frames, GstSample *sample) { return frames.store(sample); }

// One pass for each wanted label, so 1080p wins over a 720p that stands earlier: "720p", "1080p"
// gives 1. With neither in the list the first source is taken. The index refers to the list as
// passed in, before normalisation.
std::optional<std::size_t> starting_quality(const std::vector<MediaQualitySource> &sources) {
  if (sources.empty()) return std::nullopt;
  for (std::string_view wanted : {"1080p", "720p"})
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (common::utf8::trim(sources[i].label) == wanted) return i;
  return 0;
}

// Drops sources with a blank label or location, and those that repeat the label just before them:
// labels A, A, B, A become A, B, A. The result is never empty, since a placeholder called
// "Original" fills in.
std::vector<MediaQualitySource>
normalized_quality_sources(std::vector<MediaQualitySource> sources) {
  std::vector<MediaQualitySource> out;
  out.reserve(sources.size());
  for (auto &source : sources) {
    if (common::utf8::trim(source.label).empty() || common::utf8::trim(source.location).empty())
      continue;
    if (!out.empty() && out.back().label == source.label) continue;
    out.push_back(std::move(source));
  }
  if (out.empty()) out.push_back({"Original", "", std::nullopt});
  return out;
}

// ---- the player ----------------------------------------------------------------------------

namespace {

// Silences and stops a pipeline down to NULL. A pipeline torn down while its streaming thread
// still finds the stream's type can deadlock inside playbin: a pending state change ends first
// (bounded).
void stop_pipeline(GstElement *element) {
  // Holds the state actually reached, also when the wait runs out after two seconds, and the steps
  // below start from it.
  GstState current = GST_STATE_NULL;
  gst_element_get_state(element, &current, nullptr, 2 * GST_SECOND);
  // Muted before any state change, so that no rest of sound is heard on the way down.
  g_object_set(element, "mute", TRUE, "volume", 0.0, nullptr);
  // Only downwards: PAUSED from NULL would start typefinding all over again.
  if (current >= GST_STATE_PLAYING) gst_element_set_state(element, GST_STATE_PAUSED);
  if (current >= GST_STATE_PAUSED) gst_element_set_state(element, GST_STATE_READY);
  gst_element_set_state(element, GST_STATE_NULL);
  gst_element_get_state(element, nullptr, nullptr, GST_SECOND / 2);
  // Messages left on the bus keep references to the elements that posted them; taking them off
  // lets those go.
  GstBus *bus = gst_element_get_bus(element);
  while (GstMessage *message = gst_bus_pop(bus))
    gst_message_unref(message);
  gst_object_unref(bus);
}

bool has_property(GstElement *element, const char *name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

} // namespace

// Owns one reference to the playbin element. GStreamer wants an element in the NULL state before
// its last reference goes, so the destructor stops it first. Copying is ruled out because two
// owners would both stop and release it.
struct MediaPlayer::Pipeline {
  GstElement *element = nullptr;
  bool remote = false; // opened on a URL

  Pipeline() = default;
  Pipeline(const Pipeline &) = delete;
  Pipeline &operator=(const Pipeline &) = delete;
  ~Pipeline() {
    // Null when the factory could not make the element.
    if (element == nullptr) return;
    stop_pipeline(element);
    gst_object_unref(element);
  }
};

namespace {

std::expected<std::unique_ptr<MediaPlayer::Pipeline>, std::string>
build_pipeline(const Resolved &resolved, std::optional<std::string> authorization, bool muted,
               double volume, const std::shared_ptr<VideoFrames> &frames);

} // namespace

MediaPlayer::MediaPlayer() : frames_(std::make_shared<VideoFrames>()) {}
// A running pipeline's callbacks point at their own share of the frame slot and not at the player,
// so a player can be moved while it plays.
MediaPlayer::MediaPlayer(MediaPlayer &&) noexcept = default;
MediaPlayer &MediaPlayer::operator=(MediaPlayer &&) noexcept = default;
MediaPlayer::~MediaPlayer() = default;

const std::string &MediaPlayer::location() const { return location_; }
const std::vector<MediaQualitySource> &MediaPlayer::quality_sources() const { return sources_; }
const std::string &MediaPlayer::quality_label() const { return quality_label_; }
// Borrowed: the player still owns the element. Null until something has been loaded.
GstElement *MediaPlayer::pipeline() const { return pipeline_ ? pipeline_->element : nullptr; }
double MediaPlayer::playback_rate() const { return rate_; }

// The new pipeline is built before the old one is touched, so a bad location or a failed build
// leaves the current media as it was. It does not start anything: the caller follows with
// change_state().
std::expected<void, std::string> MediaPlayer::load_uri(std::string_view location,
                                                       std::vector<MediaQualitySource> sources,
                                                       std::string label,
                                                       std::optional<std::string> authorization) {
  auto resolved = resolve_location(location);
  if (!resolved) return std::unexpected(resolved.error());
  auto fresh = build_pipeline(*resolved, std::move(authorization), muted, volume, frames_);
  if (!fresh) return std::unexpected(fresh.error());
  pipeline_.reset(); // stopped before the new one may store a frame
  pipeline_ = std::move(*fresh);
  location_ = std::string(location);
  sources_ = normalized_quality_sources(std::move(sources));
  quality_label_ = std::move(label);
  playing = false;
  reset_playback_state();
  // The old pipeline may have left a last frame in the slot. The new one has not been started, so
  // none of its frames can be lost here.
  frames_->drain();
  return {};
}

// Only an immediate refusal counts as failure. A change that is still under way is taken as done,
// and an error that follows reaches the player through the bus.
void MediaPlayer::change_state(bool play) {
  if (!pipeline_) return;
  if (gst_element_set_state(pipeline_->element, play ? GST_STATE_PLAYING : GST_STATE_PAUSED) ==
      GST_STATE_CHANGE_FAILURE) {
    const std::string why = pop_bus_error(pipeline_->element, failure_wait)
                                .value_or("the pipeline refused the change");
    error = (play ? "Could not start playback: " : "Could not pause playback: ") + why;
    // A failed start clears the flag, whereas a failed pause leaves it, as the pipeline may still
    // be playing.
    if (play) playing = false;
    return;
  }
  playing = play;
  // Pausing at the end keeps `finished`, which toggle_playback() needs in order to start over.
  if (play) finished = false;
}

std::expected<MediaPlayer, std::string> MediaPlayer::open_location_with_quality_sources(
    std::string_view location, std::vector<MediaQualitySource> sources, bool play) {
  if (auto started = initialize_gstreamer(); !started) return std::unexpected(started.error());
  const std::string_view trimmed = common::utf8::trim(location);
  std::string label = "Original";
  if (const auto first = starting_quality(sources)) label = sources[*first].label;
  std::optional<std::string> authorization;
  // The first source that carries an authorization decides, even when it is blank and so gives
  // none; later ones are not looked at.
  for (const auto &source : sources)
    if (source.authorization) {
      const std::string_view value = common::utf8::trim(*source.authorization);
      if (!value.empty()) authorization = std::string(value);
      break;
    }
  MediaPlayer player;
  const std::string failed = play ? "Could not start playback: " : "Could not pause playback: ";
  // decodebin3 now and then never finishes setting up its input (about one local open in a
  // hundred under load): a local file that has shown nothing in a few seconds gets one fresh
  // pipeline before the open gives up.
  for (int attempt = 0;; ++attempt) {
    if (auto loaded = player.load_uri(trimmed, sources, label, authorization); !loaded)
      return std::unexpected(loaded.error());
    player.change_state(play);
    if (player.error) return std::unexpected(*player.error);
    // Worker threads open players: wait here for the first frame, so that a file that cannot
    // play is an error of the open rather than of some later frame. A media without a stream
    // it can play ends before its first frame.
    GstElement *element = player.pipeline_->element;
    const bool remote = player.pipeline_->remote;
    // A local file gets 4 seconds on the first attempt and 10 on the second; a URL gets its 10
    // seconds once.
    const auto deadline =
        std::chrono::steady_clock::now() + (remote || attempt > 0 ? preroll_limit : stall_limit);
    bool stalled = false;
    while (true) {
      // Waits in slices of 50 ms, so that errors, the end of the media and the deadline are looked
      // at in between.
      const GstStateChangeReturn settled =
          gst_element_get_state(element, nullptr, nullptr, 50 * GST_MSECOND);
      if (auto failure = pop_bus_error(element)) return std::unexpected(failed + *failure);
      if (settled == GST_STATE_CHANGE_FAILURE)
        return std::unexpected(
            failed + pop_bus_error(element, failure_wait).value_or("the pipeline refused the change"));
      // Settled includes live sources, which report that they have no first frame to wait for.
      if (settled != GST_STATE_CHANGE_ASYNC) break;
      GstBus *bus = gst_element_get_bus(element);
      GstMessage *end = gst_bus_pop_filtered(bus, GST_MESSAGE_EOS);
      gst_object_unref(bus);
      if (end != nullptr) {
        gst_message_unref(end);
        // A timeout of zero asks without waiting. An end with the state settled is a very short
        // media, which opens as finished; an end without it means that no first frame came.
        if (gst_element_get_state(element, nullptr, nullptr, 0) != GST_STATE_CHANGE_SUCCESS)
          return std::unexpected(failed + "the media holds no stream that can be played");
        player.finished = true;
        player.playing = false;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // A slow network source keeps loading in the player; a local file this slow is broken
        // (some truncated files leave the demuxer waiting for ever).
        if (remote) break;
        if (attempt > 0) return std::unexpected(failed + "the media did not start");
        // Leads to another turn of the outer loop, where load_uri() stops this pipeline and builds
        // its successor.
        stalled = true;
        break;
      }
    }
    if (!stalled) break;
  }
  // The state changes of the start are behind us; left on the bus they would undo a play that
  // follows at once.
  GstBus *bus = gst_element_get_bus(player.pipeline_->element);
  while (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_STATE_CHANGED))
    gst_message_unref(message);
  gst_object_unref(bus);
  return player;
}

// Does not wait for anything, so it can be called from the interface's own loop. Without a
// pipeline it returns the stored fields alone. The player's state follows the pipeline only as far
// as this is called.
MediaSnapshot MediaPlayer::poll() {
  MediaSnapshot snapshot;
  if (pipeline_) {
    GstElement *element = pipeline_->element;
    GstBus *bus = gst_element_get_bus(element);
    while (GstMessage *message = gst_bus_pop(bus)) {
      switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        GError *failure = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &failure, &debug);
        std::string text =
            failure != nullptr && failure->message != nullptr ? failure->message : "playback error";
        if (debug != nullptr && *debug != '\0') text += std::string(" (") + debug + ")";
        error = std::move(text);
        if (failure != nullptr) g_error_free(failure);
        g_free(debug);
        playing = false;
        break;
      }
      case GST_MESSAGE_EOS:
        finished = true;
        playing = false;
        // A pipeline at its end still stands in PLAYING, and a seek would play on from there
        // while the player says it is stopped.
        gst_element_set_state(element, GST_STATE_PAUSED);
        break;
      case GST_MESSAGE_STATE_CHANGED:
        // Every element inside the pipeline posts its state changes; only those of the pipeline
        // itself say whether the player is playing.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(element)) {
          GstState now = GST_STATE_NULL;
          gst_message_parse_state_changed(message, nullptr, &now, nullptr);
          playing = now == GST_STATE_PLAYING;
          // From PAUSED on the pipeline can take a seek, so one that was refused earlier is tried
          // without regard to the retry spacing.
          if (now == GST_STATE_PAUSED || now == GST_STATE_PLAYING) try_pending_seek(true);
        }
        break;
      // Posted when the first frame, or the first one after a flushing seek, has arrived; the
      // pipeline can then take a seek.
      case GST_MESSAGE_ASYNC_DONE:
        try_pending_seek(true);
        break;
      default:
        break;
      }
      gst_message_unref(message);
    }
    gst_object_unref(bus);
    // Covers a refused seek when no message arrives to trigger another attempt.
    try_pending_seek(false);
    const auto now = std::chrono::steady_clock::now();
    // At most five queries a second; polls in between repeat the last position, and so does a
    // failed query. Resetting `last_position_query_`, as the seeks do, makes the next poll ask at
    // once.
    if (!last_position_query_ || now - *last_position_query_ >= std::chrono::milliseconds(200)) {
      gint64 at = 0;
      if (gst_element_query_position(element, GST_FORMAT_TIME, &at) == TRUE &&
          GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(at)) && at >= 0)
        position = static_cast<double>(at) / GST_SECOND;
      last_position_query_ = now;
    }
    // Asked every half second until it is known, then not again before the next
    // reset_playback_state().
    if (!duration_ &&
        (!last_duration_query_ || now - *last_duration_query_ >= std::chrono::milliseconds(500))) {
      gint64 length = 0;
      if (gst_element_query_duration(element, GST_FORMAT_TIME, &length) == TRUE &&
          GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(length)) && length >= 0)
        duration_ = static_cast<double>(length) / GST_SECOND;
      last_duration_query_ = now;
    }
  }
  snapshot.location = location_;
  snapshot.quality_label = quality_label_;
  for (const auto &source : sources_)
    snapshot.quality_labels.push_back(source.label);
  snapshot.playing = playing;
  snapshot.muted = muted;
  snapshot.finished = finished;
  snapshot.volume = volume;
  snapshot.rate = rate_;
  snapshot.position = position;
  snapshot.duration = duration_;
  snapshot.error = error;
  return snapshot;
}

void MediaPlayer::play() {
  if (!pipeline_) return;
  finished = false;
  change_state(true);
}

void MediaPlayer::toggle_playback() {
  if (!pipeline_) return;
  if (playing) {
    change_state(false);
    return;
  }
  if (finished) {
    // Back to the start while still paused: a pipeline set playing at its end posts its end
    // once more.
    pending_seek = 0.0;
    position = 0.0;
    last_position_query_.reset();
    finished = false;
    try_pending_seek(true);
  }
  change_state(true);
  // A second chance when the paused pipeline refused the seek. If it was accepted, nothing is
  // pending and this returns at once.
  try_pending_seek(true);
}

// The wish stays in `pending_seek` until the pipeline accepts it, so a refusal costs nothing but
// another attempt later. `force` skips the spacing between attempts.
void MediaPlayer::try_pending_seek(bool force) {
  if (!pending_seek || !pipeline_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && last_seek_try_ && now - *last_seek_try_ < seek_retry) return;
  last_seek_try_ = now;
  // NaN and negative times go to the start; 1.5 seconds become 1,500,000,000 ns.
  const double seconds = std::isnan(*pending_seek) ? 0.0 : std::max(0.0, *pending_seek);
  const auto target = static_cast<gint64>(std::llround(seconds * GST_SECOND));
  // FLUSH throws away queued data so that the jump shows at once. KEY_UNIT goes to a key frame
  // near the target, which is quick but may be a little off.
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
  // The simple seek plays at normal speed, so any other rate has to travel with the full form or
  // it would be lost.
  const bool accepted =
      std::abs(rate_ - 1.0) > std::numeric_limits<double>::epsilon()
          ? gst_element_seek(pipeline_->element, rate_, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                             target, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE) == TRUE
          : gst_element_seek_simple(pipeline_->element, GST_FORMAT_TIME, flags, target) == TRUE;
  if (!accepted) return;
  finished = false;
  position = *pending_seek;
  // The position just stored is the one asked for; the next poll reads where the pipeline really
  // landed.
  last_position_query_.reset();
  pending_seek.reset();
  last_seek_try_.reset();
}

// Keeps the rate between 0.25 and 2 in steps of 0.05: 1.33 becomes 1.35, 5 becomes 2 and NaN
// becomes 1.
void MediaPlayer::set_playback_rate(double rate) {
  double wanted = std::clamp(std::isnan(rate) ? 1.0 : rate, 0.25, 2.0);
  // Clamped once more because multiplying back by 0.05 can land a hair outside the range.
  wanted = std::clamp(std::round(wanted / 0.05) * 0.05, 0.25, 2.0);
  if (std::abs(wanted - rate_) < std::numeric_limits<double>::epsilon()) return;
  const bool was_playing = playing;
  rate_ = wanted;
  if (!pipeline_) return;
  // GStreamer changes speed through a seek, so this one goes to the current position. It is
  // ACCURATE and not KEY_UNIT, or each change of speed would jump to a key frame.
  const auto at = static_cast<gint64>(std::llround(std::max(0.0, position) * GST_SECOND));
  if (gst_element_seek(pipeline_->element, rate_, GST_FORMAT_TIME,
                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                       GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE) != TRUE) {
    error = "Could not change playback speed to " + two_decimals(rate_) + "x";
    return;
  }
  last_position_query_.reset();
  finished = false;
  // Puts the pipeline back to playing or paused as it was before the seek.
  change_state(was_playing);
}

// Switches to another source of the same media and carries on from the same place. An unknown,
// blank or current label changes nothing.
void MediaPlayer::set_quality(std::string_view label) {
  const std::string_view wanted = common::utf8::trim(label);
  if (wanted.empty() || wanted == quality_label_ || !pipeline_) return;
  const auto source = std::find_if(sources_.begin(), sources_.end(),
                                   [&](const auto &s) { return s.label == wanted; });
  if (source == sources_.end()) return;
  const double at = position;
  const bool was_playing = playing;
  // A copy, because load_uri() replaces `sources_`, into which the iterator points.
  const MediaQualitySource chosen = *source;
  const std::string location(common::utf8::trim(chosen.location));
  if (auto loaded = load_uri(location, sources_, chosen.label, chosen.authorization); !loaded) {
    // The old quality goes on, as load_uri() fails before it touches the running pipeline.
    error = loaded.error();
    return;
  }
  change_state(was_playing);
  if (at > 0) {
    // The fresh pipeline is often not ready for a seek yet, so the place is kept as pending and
    // poll() tries again. `position` is set now so that the interface does not show a jump to zero
    // meanwhile.
    pending_seek = at;
    position = at;
    last_position_query_.reset();
    try_pending_seek(true);
  }
}

// Brings changed `volume` and `muted` fields to the running pipeline; setting the fields alone
// affects only the next one built. The value sent is clamped, so 1.4 plays as 1, while the field
// keeps what was written.
void MediaPlayer::apply_volume() {
  if (!pipeline_) return;
  g_object_set(pipeline_->element, "volume", std::clamp(volume, 0.0, 1.0), "mute",
               muted ? TRUE : FALSE, nullptr);
}

// The first callback stays until prepare_for_reuse(), so calling this again on every redraw costs
// nothing. It is run on a streaming thread, from VideoFrames::store().
void MediaPlayer::repaint_on_video_frames(std::function<void()> repaint) {
  if (repaint_registered_) return;
  repaint_registered_ = true;
  frames_->set_repaint(std::move(repaint));
}

std::optional<VideoFrame> MediaPlayer::take_latest_frame() { return frames_->take(); }

// Stops the pipeline before clearing the slot; in the other order a late frame could land in it.
// The player is left muted at volume 0, and MediaPlayerPool::reuse_location() sets both back. The
// stopped pipeline stays until the next load replaces it.
void MediaPlayer::prepare_for_reuse() {
  if (pipeline_) stop_pipeline(pipeline_->element);
  frames_->clear();
  repaint_registered_ = false;
  playing = false;
  muted = true;
  volume = 0.0;
  rate_ = 1.0;
  reset_playback_state();
}

// What a newly loaded or reused pipeline starts from: nothing played, queried or pending.
void MediaPlayer::reset_playback_state() {
  // Leaves `playing`, the volume, the mute flag and the rate alone; the callers see to those.
  finished = false;
  error.reset();
  duration_.reset();
  pending_seek.reset();
  last_seek_try_.reset();
  last_position_query_.reset();
  last_duration_query_.reset();
  position = 0.0;
}

namespace {

std::expected<std::unique_ptr<MediaPlayer::Pipeline>, std::string>
build_pipeline(const Resolved &resolved, std::optional<std::string> authorization, bool muted,
               double volume, const std::shared_ptr<VideoFrames> &frames) {
  // From here on an early return destroys `fresh`, which also stops and releases an element
  // already made.
  auto fresh = std::make_unique<MediaPlayer::Pipeline>();
  // playbin3 never prerolls a local HLS playlist; playbin plays it.
  const char *factory = resolved.local_playlist ? "playbin" : "playbin3";
  fresh->element = gst_element_factory_make(factory, nullptr);
  if (fresh->element == nullptr) {
    // GStreamer gives no message for a missing factory.
    GstElementFactory *known = gst_element_factory_find(factory);
    if (known != nullptr) gst_object_unref(known);
    return std::unexpected(std::string("Could not create GStreamer ") + factory + ": " +
                           (known != nullptr ? "the element refused to be created"
                                             : "no element \"" + std::string(factory) + "\""));
  }
  // The factory returns a floating reference. Sinking it makes it a real one, which the release in
  // ~Pipeline() balances.
  gst_object_ref_sink(fresh->element);
  fresh->remote = resolved.remote;
  GstElement *sink = video_frame_sink(frames);
  if (sink == nullptr) return std::unexpected("Could not create the GStreamer element appsink.");
  g_object_set(fresh->element, "uri", resolved.uri.c_str(), "video-sink", sink, nullptr);
  if (GstElement *audio = preferred_playback_sink())
    g_object_set(fresh->element, "audio-sink", audio, nullptr);
  // Set before the pipeline starts, so a muted player does not let out a first bit of sound.
  g_object_set(fresh->element, "volume", std::clamp(volume, 0.0, 1.0), "mute", muted ? TRUE : FALSE,
               nullptr);
  // g_object_set reads its arguments by the type of each property, hence the explicit gint, gint64
  // and guint64 here and below. The sizes are 3,145,728 bytes and 1.5 seconds in nanoseconds.
  if (has_property(fresh->element, "buffer-size"))
    g_object_set(fresh->element, "buffer-size", gint{3 * 1024 * 1024}, nullptr);
  if (has_property(fresh->element, "buffer-duration"))
    g_object_set(fresh->element, "buffer-duration", gint64{1'500'000'000}, nullptr);
  if (has_property(fresh->element, "connection-speed"))
    g_object_set(fresh->element, "connection-speed", guint64{0}, nullptr);
  if (resolved.remote) {
    // Made even without an authorization value, because on_source_setup() also hardens the source
    // and reads this object to learn that there is nothing to send.
    auto shared = std::make_shared<SourceAuthorization>();
    if (authorization) {
      shared->value = std::move(authorization);
      shared->origin = http_origin(resolved.uri.c_str());
    }
    // Connected before the pipeline leaves NULL, as the source is created on the way up and the
    // signal would otherwise be missed.
    g_signal_connect_data(fresh->element, "source-setup", G_CALLBACK(on_source_setup),
                          new std::shared_ptr<const SourceAuthorization>(std::move(shared)),
                          forget_authorization, GConnectFlags{});
  }
  return fresh;
}

} // namespace

// ---- the pool ------------------------------------------------------------------------------

void MediaPlayerPool::release(MediaPlayer player) {
  // Always done first, so that a player beyond the limit, which is destroyed on return, goes quiet
  // in the same way as one that is kept.
  player.prepare_for_reuse();
  if (idle_.size() < limit_) idle_.push_back(std::move(player));
}

// None means that the pool is empty and the caller has to open a player itself; an error means
// that the location could not be loaded. Unlike an open it does not wait for the first frame, so
// media that cannot play shows up in poll().
std::optional<std::expected<MediaPlayer, std::string>>
MediaPlayerPool::reuse_location(std::string_view location, bool play) {
  if (idle_.empty()) return std::nullopt;
  MediaPlayer player = std::move(idle_.back());
  idle_.pop_back();
  const std::string trimmed(common::utf8::trim(location));
  // Undoes the silence of prepare_for_reuse(). It has to come before load_uri(), which hands the
  // volume and the mute flag to the new pipeline.
  player.volume = 1.0;
  player.rate_ = 1.0;
  player.muted = false;
  if (auto loaded = player.load_uri(trimmed, {}, "Original", std::nullopt); !loaded)
    return std::unexpected(loaded.error()); // the player shuts down as it goes
  // A refused start is not returned as an error here; it stays in the player's `error` field.
  player.change_state(play);
  return player;
}

} // namespace media_player
