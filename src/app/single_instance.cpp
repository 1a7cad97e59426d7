/*
 * Keeps one instance per user and lets later starts hand it their message. The first start takes a
 * lock file and binds a Unix socket in a folder private to the user; a later one finds the lock
 * held and can connect, write one message and close its sending side. A thread owns the listener,
 * gathers messages from several connections at once with `poll`, and passes those that parse into
 * a channel. The lock has to outlive the socket file: it is taken before the name is touched and
 * released after the name is removed.
 */
#include "app/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/chat_link.hpp"
#include "common/utf8.hpp"
#include "common/xdg.hpp"

namespace app::single_instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Access for the owner only; `runtime_directory` also demands exactly this mode of a folder it
// finds.
constexpr mode_t private_mode = 0700;
constexpr int backlog = 16;
// A later start whose instance hangs must not hang with it.
constexpr timeval connect_timeout{1, 0};
// Without any connection the thread still looks at its stop queue this often.
constexpr int idle_poll_ms = 1000;
// Connections read at once; each lasts at most `message_deadline`.
constexpr std::size_t max_open_peers = 32;

std::string system_error(int error) { return std::strerror(error); }

// Owns one file descriptor, with -1 for none. It can be moved but not copied, so each descriptor
// is closed once, on early returns as well.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

std::optional<sockaddr_un> socket_address(const fs::path &socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string &text = socket.native();
  // `>=` leaves room for the closing zero byte: with the 108 bytes Linux has here, a path of 107
  // fits and one of 108 is refused instead of cut short.
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A connected stream socket to `socket`, or -1.
int connect_to(const fs::path &socket) {
  const auto address = socket_address(socket);
  if (!address) return -1;
  // The send timeout is set before connecting. On Linux it limits the wait for a full backlog and,
  // since the option stays on the socket, the later sends too.
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &connect_timeout, sizeof connect_timeout);
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? fd.release() : -1;
}

// The user id comes from the kernel, not from anything the peer sent. A failed query counts as a
// stranger.
bool peer_is_us(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return size == sizeof peer && peer.uid == ::getuid();
}

bool stop_requested(common::channel::Receiver<Stop> &stop,
                    const common::channel::Sender<std::string> &links) {
  const auto signal = stop.try_recv();
  // The thread ends on a stop message, when the stop sender is gone, or when nobody receives links
  // any more. Only an empty queue lets it go on.
  if (signal || signal.error() == common::channel::TryRecvError::disconnected) return true;
  return !links.connected();
}

// A peer whose message is still coming. Peers are served side by side, so one that sends slowly
// or not at all delays no other.
struct Peer {
  Descriptor connection;
  Clock::time_point deadline;
  std::string message;
};

enum class Read { more, done, dropped };

// Takes what the peer has sent so far; `done` once it has closed its side.
Read read_some(Peer &peer) {
  char buffer[1024];
  for (;;) {
    // The accepted socket itself is blocking, so the flag is what keeps a silent peer from holding
    // the loop.
    const ssize_t n = ::recv(peer.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return Read::done;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::more : Read::dropped;
    }
    // Checked before appending, so the text never grows past the limit. A message of exactly
    // `max_message_size` passes; one byte more drops the whole message.
    if (peer.message.size() + static_cast<std::size_t>(n) > max_message_size) return Read::dropped;
    peer.message.append(buffer, static_cast<std::size_t>(n));
  }
}

// The thread's loop: drop late peers, wait, read from those that are ready, then accept at most
// one newcomer. It returns on a stop or when `poll` fails for good.
void serve(Listener listener, common::channel::Sender<std::string> links,
           common::channel::Receiver<Stop> stop, const std::function<void()> &on_message) {
  std::vector<Peer> peers; // in arrival order
  std::vector<pollfd> ready;
  for (;;) {
    const auto now = Clock::now();
    std::erase_if(peers, [&](const Peer &peer) { return peer.deadline <= now; });
    int wait_ms = idle_poll_ms;
    // Slot 0 is the listener and slot i + 1 is `peers[i]`. The list is rebuilt on each pass
    // because `peers` changes below.
    ready.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Peer &peer : peers) {
      ready.push_back(pollfd{peer.connection.get(), POLLIN, 0});
      // Rounded up: 0.4 ms left becomes 1 ms. Rounding down would give 0 and make the loop spin
      // until the deadline. With 250 ms left the wait is 250 instead of 1000.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now);
      wait_ms = std::min(wait_ms, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
    const int polled = ::poll(ready.data(), static_cast<nfds_t>(ready.size()), wait_ms);
    // An interrupted wait is treated like a timeout: the stop queue is checked and the lists are
    // built anew.
    if (polled < 0 && errno != EINTR) return;
    if (polled <= 0) {
      if (stop_requested(stop, links)) return;
      continue;
    }
    // Finished messages in arrival order, then the newcomer.
    std::vector<Peer> waiting;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (ready[i + 1].revents == 0) {
        waiting.push_back(std::move(peers[i]));
        continue;
      }
      const Read read = read_some(peers[i]);
      if (read == Read::more) {
        waiting.push_back(std::move(peers[i]));
        continue;
      }
      // Only a message whose sender closed its side gets this far, so a half-sent one is never
      // acted on. Skipping the move into `waiting` is what closes the connection.
      if (read == Read::dropped || !common::utf8::valid(peers[i].message)) continue;
      if (auto text = chat_link::ipc_activation_or_chat_slug(peers[i].message)) {
        // The callback runs on this thread, and only once the text is in the channel, so whoever
        // it wakes finds something to read.
        if (links.send(std::move(*text)) && on_message) on_message();
      }
    }
    // Closes the finished and dropped connections, and frees their places before a newcomer is
    // counted against `max_open_peers`.
    peers = std::move(waiting);
    if (ready[0].revents == 0) continue;
    Descriptor connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    // Looked at right after the accept, so a connection from `wake_listener` ends the thread at
    // once instead of after the idle wait.
    if (stop_requested(stop, links)) return;
    if (connection.get() < 0 || !peer_is_us(connection.get())) continue;
    // The oldest gives way: those who hold connections open cannot lock later starts out.
    if (peers.size() >= max_open_peers) peers.erase(peers.begin());
    peers.push_back(Peer{std::move(connection), Clock::now() + message_deadline, {}});
  }
}

} // namespace

std::expected<fs::path, std::string> runtime_directory() {
  fs::path folder;
  if (auto runtime = common::xdg::absolute_path_variable("XDG_RUNTIME_DIR")) {
    folder = *runtime / "velmora";
  } else {
    // The fallback may be shared between users, so the name carries the user id, for example
    // ending in -1000.
    folder = common::xdg::absolute_path_variable("TMPDIR").value_or("/tmp") /
             ("velmora-" + std::to_string(::getuid()));
  }
  // An existing folder is accepted for now; the checks below apply to it just as to a new one.
  if (::mkdir(folder.c_str(), private_mode) != 0 && errno != EEXIST)
    return std::unexpected("Could not create the runtime folder " + folder.string() + ": " +
                           system_error(errno));
  // A symbolic link is refused, and owner and mode are read from the opened folder itself, not
  // looked up again by name.
  Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || info.st_uid != ::getuid() ||
      (info.st_mode & 07777) != private_mode)
    return std::unexpected("The runtime folder " + folder.string() +
                           " is not a folder private to this user.");
  return folder;
}

std::expected<fs::path, std::string> instance_socket_path() {
  auto folder = runtime_directory();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "instance.sock";
}

// The slug "news" gives "open:news" and no slug gives "activate", each with a line break at the
// end.
std::string instance_message(const std::optional<std::string> &slug) {
  return slug ? "open:" + *slug + "\n" : std::string("activate\n");
}

bool send_to_instance(const fs::path &socket, std::string_view message) {
  Descriptor connection(connect_to(socket));
  if (connection.get() < 0) return false;
  while (!message.empty()) {
    // If the other side has gone, the flag turns the signal that would end this process into an
    // ordinary error. One call may take only part of the message, so the loop goes on with the
    // rest.
    const ssize_t n = ::send(connection.get(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing the sending side marks the end of the message; `read_some` reports `done` only then.
  // True means the bytes were handed over, not that the instance acted on them.
  return ::shutdown(connection.get(), SHUT_WR) == 0;
}

bool send_to_running_instance(std::string_view message) {
  const auto socket = instance_socket_path();
  return socket && send_to_instance(*socket, message);
}

// Connects and hangs up at once, just to end the listener's wait. The stop has to be requested
// before this call, or the thread finds nothing and waits again.
void wake_listener(const fs::path &socket) { Descriptor(connect_to(socket)); }

// The source is left with -1 twice, so its destructor neither closes anything nor removes the
// socket file now owned here.
Listener::Listener(Listener &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lock_fd_(std::exchange(other.lock_fd_, -1)),
      path_(std::move(other.path_)) {}

Listener &Listener::operator=(Listener &&other) noexcept {
  if (this != &other) {
    // Lets go of the listener held so far, file and lock included, before its members are
    // overwritten.
    close();
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
    // Still under the lock: nobody else can have bound this name meanwhile.
    ::unlink(path_.c_str());
  }
  // Comes last: closing this descriptor gives up the lock, and from then on another start may bind
  // the same name.
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

std::expected<Listener, std::string> bind_listener_at(const fs::path &socket) {
  const auto address = socket_address(socket);
  if (!address) return std::unexpected("The socket path is too long: " + socket.string());
  // The lock is a file of its own beside the socket, such as "instance.sock.lock". It stays on
  // disk: if it were removed, two starts could each lock a different file under one name.
  const fs::path lock_path = fs::path(socket).concat(".lock");
  Descriptor lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (lock.get() < 0)
    return std::unexpected("Could not open " + lock_path.string() + ": " + system_error(errno));
  // Does not wait: a held lock means a living instance, and that is reported as an error of its
  // own.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(errno == EWOULDBLOCK ? std::string("Another instance is running.")
                                                : "Could not lock " + lock_path.string() + ": " +
                                                      system_error(errno));
  // Whoever bound this name before us has let go of the lock: the socket file is stale.
  struct stat info {};
  // `lstat` judges the entry itself, not what a link points to. Anything but a socket is left in
  // place and reported.
  if (::lstat(socket.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode))
      return std::unexpected(socket.string() + " exists and is not a socket.");
    if (::unlink(socket.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("Could not remove the stale socket " + socket.string() + ": " +
                             system_error(errno));
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected("Could not open a socket: " + system_error(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0)
    return std::unexpected("Could not bind " + socket.string() + ": " + system_error(errno));
  if (::listen(fd.get(), backlog) != 0) {
    // Saved first, because `unlink` may overwrite `errno`.
    const int error = errno;
    ::unlink(socket.c_str());
    return std::unexpected("Could not listen on " + socket.string() + ": " + system_error(error));
  }
  // Only now do the descriptors change owner; each return above closes them and so frees the lock.
  return Listener(fd.release(), lock.release(), socket);
}

std::expected<Listener, std::string> bind_instance_listener() {
  auto socket = instance_socket_path();
  if (!socket) return std::unexpected(socket.error());
  return bind_listener_at(*socket);
}

// The thread owns the listener, so the socket file and the lock go when `serve` returns. The
// caller must join or detach the returned thread, since destroying a joinable `std::thread` ends
// the program.
std::thread spawn_chat_link_ipc_listener(Listener listener,
                                         common::channel::Sender<std::string> links,
                                         common::channel::Receiver<Stop> stop,
                                         std::function<void()> on_message) {
  return std::thread([listener = std::move(listener), links = std::move(links),
                      stop = std::move(stop), on_message = std::move(on_message)]() mutable {
    serve(std::move(listener), std::move(links), std::move(stop), on_message);
  });
}

} // namespace app::single_instance
