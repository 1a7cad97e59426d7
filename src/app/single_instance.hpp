// One interface instance per user: the first one listens on a Unix-domain socket in the user's
// runtime folder; every later start hands its request to it ("activate\n" or "open:{slug}\n",
// one message per connection) and ends.
//
// The runtime folder is $XDG_RUNTIME_DIR/velmora, else "velmora-{uid}" in the temporary folder;
// it is made 0700 and refused unless it belongs to us with exactly that mode. The instance holds
// an advisory lock beside its socket for as long as it listens, so a socket file left behind by a
// crash is known to be stale and is replaced. The listener serves peers of our own uid only, side
// by side, so a silent one delays no other (at most 32 at once: the oldest gives way); a message
// is one line of at most 4 KiB of UTF-8 and must arrive whole within 500 ms, or it is dropped
// unanswered. Every descriptor here is close-on-exec.
//
// Life cycle: `bind_instance_listener` → `spawn_chat_link_ipc_listener` (the thread owns the
// listener) → the interface sends a stop signal and calls `wake_listener` → the thread closes the
// socket, releases the lock and ends; the caller joins it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/chat_link.hpp"
#include "common/channel.hpp"

namespace app::single_instance {

inline constexpr std::size_t max_message_size = chat_link::max_link_bytes;
inline constexpr std::chrono::milliseconds message_deadline{500};

// The private runtime folder, created when missing; an error text when it cannot be made or is
// not ours with mode 0700.
std::expected<std::filesystem::path, std::string> runtime_directory();
// The socket the running instance listens on, in the runtime folder.
std::expected<std::filesystem::path, std::string> instance_socket_path();

// "open:{slug}\n", or "activate\n" without a slug.
std::string instance_message(const std::optional<std::string> &slug);

// Writes `message` to the instance listening at `socket`; false when none listens there or the
// write fails.
bool send_to_instance(const std::filesystem::path &socket, std::string_view message);
// The same to the running instance of this user.
bool send_to_running_instance(std::string_view message);

// A bound, listening socket with the instance lock; closing it removes the socket file.
class Listener {
public:
  Listener(Listener &&other) noexcept;
  Listener &operator=(Listener &&other) noexcept;
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener();

  int fd() const { return fd_; }
  const std::filesystem::path &path() const { return path_; }

private:
  friend std::expected<Listener, std::string> bind_listener_at(const std::filesystem::path &);
  Listener(int fd, int lock_fd, std::filesystem::path path)
      : fd_(fd), lock_fd_(lock_fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  int lock_fd_ = -1;
  std::filesystem::path path_;
};

// Binds a listener at `socket` (its folder must exist); a socket file of an instance that is gone
// is replaced. An error text when another instance holds it or the bind fails.
std::expected<Listener, std::string> bind_listener_at(const std::filesystem::path &socket);
// The same at this user's instance socket.
std::expected<Listener, std::string> bind_instance_listener();

struct Stop {};

// Starts the listener thread. Each message that names an activation (empty text) or a chat slug
// goes to `links`; the thread ends after the connection on which it finds a stop signal or the
// interface side gone (it also looks every second without one). `on_message` runs on the thread
// after each message is queued, so that a window which draws nothing while idle wakes for it.
std::thread spawn_chat_link_ipc_listener(Listener listener,
                                         common::channel::Sender<std::string> links,
                                         common::channel::Receiver<Stop> stop,
                                         std::function<void()> on_message = {});

// Connects once and closes, so a listener waiting for a connection looks at its stop queue.
void wake_listener(const std::filesystem::path &socket);

} // namespace app::single_instance
