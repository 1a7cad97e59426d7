/*
 * Checks how a later start of the program hands its message to the running one over a Unix socket,
 * and which folders, peers and messages are refused. RunningListener owns the listening thread and
 * the test's ends of its two queues: one brings accepted texts out, the other carries the stop in.
 * Messages go in through a helper process or a raw socket, and next() shows what the thread made
 * of them. The default socket has room for one listener at a time, so a test stops the first
 * before it binds another. The last test plays the server itself to see the background shutdown
 * request.
 */
#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/background.hpp"
#include "client_core/child_process.hpp"
#include "support/as_another_user.hpp"
#include "support/temp_home.hpp"

namespace single_instance_test {
namespace {

namespace fs = std::filesystem;
namespace instance = app::single_instance;
namespace cp = client_core::child_process;
using common::channel::Channel;
using namespace std::chrono_literals;

constexpr int nobody = 65534;

// The listener thread with both queue ends held by the test.
class RunningListener {
public:
  // Takes the socket path before the body moves the listener into the thread, since the path is
  // still needed afterwards to wake the thread and to check the file.
  explicit RunningListener(instance::Listener listener) : socket_(listener.path()) {
    // The queues run in opposite directions: the thread gets the sending end of the links and the
    // receiving end of the stop signal, and the test keeps the other two.
    auto [links, received] = Channel<std::string>::unbounded();
    auto [stop, stop_received] = Channel<instance::Stop>::unbounded();
    links_.emplace(std::move(received));
    stop_.emplace(std::move(stop));
    thread_ = instance::spawn_chat_link_ipc_listener(std::move(listener), std::move(links),
                                                     std::move(stop_received));
  }
  RunningListener(const RunningListener &) = delete;
  RunningListener &operator=(const RunningListener &) = delete;
  // Destroying a std::thread that is still joinable ends the whole process, so a test that leaves
  // early on a failed assertion has to join here.
  ~RunningListener() { stop(); }

  const fs::path &socket() const { return socket_; }

  // Gives nullopt when nothing arrives within the wait. The long default is for a message that
  // must come; tests that expect silence pass a short wait, because they sit through all of it.
  std::optional<std::string> next(std::chrono::milliseconds wait = 5s) {
    auto text = links_->recv_for(wait);
    if (!text) return std::nullopt;
    return *text;
  }

  void stop() {
    // Makes a second call harmless: a test may have called stop() or joined the thread itself
    // before the destructor runs.
    if (!thread_.joinable()) return;
    (void)stop_->send(instance::Stop{});
    // The stop is queued before the wake-up, so a thread roused by it finds the signal already
    // waiting. In the other order it could look too early and go back to waiting, and the join
    // would hang.
    instance::wake_listener(socket_);
    thread_.join();
  }

  void drop_links() { links_.reset(); }
  std::thread &thread() { return thread_; }

private:
  fs::path socket_;
  // Optional so that drop_links() can destroy the receiver while the thread still holds the
  // sender.
  std::optional<common::channel::Receiver<std::string>> links_;
  std::optional<common::channel::Sender<instance::Stop>> stop_;
  std::thread thread_;
};

// Needs the default socket free: while another listener holds it, the bind fails.
instance::Listener bind_test_listener() {
  auto listener = instance::bind_instance_listener();
  EXPECT_TRUE(listener) << listener.error();
  return std::move(*listener);
}

// The later instance: this test binary's helper, in its own process.
int later_instance(const fs::path &socket, const std::string &message,
                   std::vector<std::string> program = {INSTANCE_CLIENT_PATH},
                   const std::string &mode = "send") {
  // The program may be several words, such as a command that runs the helper as another user; the
  // mode, socket and message follow as the helper's own arguments. Waiting for the exit keeps
  // successive calls in order. The result is the helper's exit code, or -1 when it could not be
  // started or waited for.
  std::vector<std::string> argv = std::move(program);
  argv.insert(argv.end(), {mode, socket.string(), message});
  auto child = cp::spawn_from_path(argv, {.error = cp::Stream::inherit});
  EXPECT_TRUE(child) << child.error();
  return child ? child->wait().value_or(-1) : -1;
}

// A raw peer that writes what the test says, when the test says it.
int raw_peer(const fs::path &socket) {
  // Connects and sends nothing; the caller owns the descriptor and closes it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array keeps the final zero of the cleared structure as
  // terminator.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  return fd;
}

void write_and_close(int fd, std::string_view bytes) {
  // With MSG_NOSIGNAL a listener that has already hung up gives a failed send instead of a SIGPIPE
  // that would kill the test. The close that follows marks the end of the message.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(RuntimeFolder, PrivateFolderInTheRuntimeDirectory) {
  const fs::path expected = velmora::testing::test_folder() / "runtime" / "velmora";
  ASSERT_EQ(instance::runtime_directory(), expected);
  struct stat info {};
  ASSERT_EQ(::stat(expected.c_str(), &info), 0);
  // The mask also covers the set-id and sticky bits, so these must be clear as well.
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  EXPECT_EQ(instance::instance_socket_path(), expected / "instance.sock");
  EXPECT_EQ(instance::runtime_directory(), expected) << "an existing private folder is reused";
}

TEST(RuntimeFolder, TemporaryFolderWithoutAnAbsoluteRuntimeDirectory) {
  const fs::path tmp = velmora::testing::test_folder() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The user id in the name keeps users apart in a temporary directory they share.
  const fs::path expected = tmp / ("velmora-" + std::to_string(::getuid()));
  for (const char *runtime : {"", "relative/run"}) {
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // A relative value counts for as little as an unset one: the folder still comes from TMPDIR.
    EXPECT_EQ(instance::runtime_directory(), expected) << '"' << runtime << '"';
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance::runtime_directory(), expected);
  ::unsetenv("TMPDIR");
}

TEST(RuntimeFolder, RefusedUnlessOursAndPrivate) {
  const fs::path folder = velmora::testing::test_folder() / "runtime" / "velmora";
  // A folder with the right mode and owner, so the symlink case is refused for being a link and
  // not for what it points to.
  const fs::path elsewhere = velmora::testing::test_folder() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  const std::function<void()> cases[] = {
      [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0755); },
      [&] {
        // The mode is right here, which leaves the owner as the reason to refuse.
        fs::create_directory(folder), ::chmod(folder.c_str(), 0700),
            (void)::chown(folder.c_str(), nobody, nobody);
      },
      [&] { fs::create_directory_symlink(elsewhere, folder); },
      [&] { std::ofstream(folder) << "x"; },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case starts with nothing at the path. On a symlink this removes the link and leaves its
    // target.
    fs::remove_all(folder);
    cases[i]();
    const auto refused = instance::runtime_directory();
    ASSERT_FALSE(refused) << i;
    EXPECT_EQ(refused.error(),
              "The runtime folder " + folder.string() + " is not a folder private to this user.");
    // The refusal reaches both sides: no socket is bound in such a folder and no message is sent
    // through it.
    EXPECT_FALSE(instance::bind_instance_listener()) << i;
    EXPECT_FALSE(instance::send_to_running_instance("activate\n")) << i;
  }
}

TEST(InstanceMessages, ActivationOrChat) {
  EXPECT_EQ(instance::instance_message(std::nullopt), "activate\n");
  EXPECT_EQ(instance::instance_message("team"), "open:team\n");
}

TEST(InstanceListener, LaterInstancesAreServedInOrder) {
  RunningListener listener(bind_test_listener());
  // A nullopt marks a message that must be dropped. The match is case-sensitive, outer spaces are
  // ignored and a chat link yields its slug. The \xFF literal is split because the letters "ac" of
  // "activate" are hex digits and would become part of the escape.
  const std::pair<std::string, std::optional<std::string>> messages[] = {
      {"activate\n", ""},
      {"open:team\n", "team"},
      {"Activate\n", std::nullopt},
      {"velmora://chat/news#top", "news"},
      {"open:\n", std::nullopt},
      {"\xFF"
       "activate\n",
       std::nullopt},
      {"  activate  \n", ""},
  };
  // The helper reports success for dropped messages too: its exit code tells of delivery, not of
  // acceptance.
  for (const auto &[message, expected] : messages)
    EXPECT_EQ(later_instance(listener.socket(), message), 0);
  for (const auto &[message, expected] : messages) {
    if (expected) {
      EXPECT_EQ(listener.next(), expected);
    }
  }
  EXPECT_EQ(listener.next(100ms), std::nullopt) << "the rest were dropped";
}

TEST(InstanceListener, SilentAndTricklingPeersAreDroppedAndTheNextIsServed) {
  RunningListener listener(bind_test_listener());
  const int silent = raw_peer(listener.socket());
  EXPECT_EQ(later_instance(listener.socket(), "open:after-silent\n"), 0);
  EXPECT_EQ(listener.next(), "after-silent");
  ::close(silent);

  // Each byte comes well within 500 ms of the one before, but the whole message does not: the
  // listener hangs up midway.
  const int trickle = raw_peer(listener.socket());
  std::size_t sent = 0;
  for (const char c : std::string_view("open:slow\n")) {
    // Once the listener has closed the connection a send fails, which ends the loop. The tenth
    // byte could not go out before 900 ms, so a limit on the whole message cuts in first.
    if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    std::this_thread::sleep_for(100ms);
  }
  ::close(trickle);
  EXPECT_LT(sent, 10U);
  EXPECT_EQ(later_instance(listener.socket(), "open:after-trickle\n"), 0);
  EXPECT_EQ(listener.next(), "after-trickle");
  EXPECT_EQ(listener.next(100ms), std::nullopt);
}

// Connections are served side by side: ten peers that hold their connections open without a word
// do not hold up a later start, which is served while they still wait.
TEST(InstanceListener, IdleConnectionsDelayNoOther) {
  RunningListener listener(bind_test_listener());
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i)
    idle.push_back(raw_peer(listener.socket()));
  write_and_close(raw_peer(listener.socket()), "open:past-the-idle\n");
  EXPECT_EQ(listener.next(), "past-the-idle");
  // Served while idle peers were still waiting: one after the other, each would have been hung
  // up on first.
  const auto still_open = std::ranges::count_if(idle, [](int fd) {
    pollfd ready{fd, POLLIN, 0};
    // A zero timeout asks for the state right now. A hang-up makes the descriptor readable, so
    // poll returns 1 for it and 0 for a connection that is still open and quiet.
    return ::poll(&ready, 1, 0) == 0;
  });
  // One is enough, as a slow machine may have let some of the ten time out by now.
  EXPECT_GT(still_open, 0);
  for (const int fd : idle)
    ::close(fd);
}

// The socket's cases: what arrives on one connection and what the interface gets of it.
TEST(InstanceListener, MessagesByTheirTable) {
  RunningListener listener(bind_test_listener());
  const struct {
    const char *why;
    // A std::string, so that a NUL can be part of the message. The first row gives its length, 9
    // for "open:team" plus NUL, x and newline makes 12; without it the text would end at the NUL
    // and look valid.
    std::string bytes;
    std::optional<std::string> expected;
  } rows[] = {
      {"a NUL inside the slug", std::string("open:team\0x\n", 12), std::nullopt},
      {"a second line", "open:team\nactivate\n", std::nullopt},
      {"two messages on one connection", "open:a\nopen:b\n", std::nullopt},
      {"one line", "open:team\n", "team"},
      {"not UTF-8", "open:t\xFF\n", std::nullopt},
  };
  for (const auto &row : rows) {
    write_and_close(raw_peer(listener.socket()), row.bytes);
    // A message that follows each row shows the row was handled, and how.
    write_and_close(raw_peer(listener.socket()), "open:marker\n");
    if (row.expected) EXPECT_EQ(listener.next(), row.expected) << row.why;
    // A row accepted by mistake would turn up here in place of the marker.
    EXPECT_EQ(listener.next(), "marker") << row.why;
  }
}

TEST(InstanceListener, MessagesOverFourKilobytesAreDropped) {
  RunningListener listener(bind_test_listener());
  // "open:" and the newline take six bytes, so this message is exactly as long as the limit
  // allows.
  const std::string largest = "open:" + std::string(instance::max_message_size - 6, 'a') + "\n";
  ASSERT_EQ(largest.size(), instance::max_message_size);
  // One byte over the limit, and sent first.
  write_and_close(raw_peer(listener.socket()), largest + "x");
  write_and_close(raw_peer(listener.socket()), largest);
  EXPECT_EQ(listener.next(), std::string(instance::max_message_size - 6, 'a'));
  EXPECT_EQ(listener.next(100ms), std::nullopt);
}

TEST(InstanceListener, PeersOfAnotherUserAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  // A folder the other user can reach; the runtime folder itself is private.
  const fs::path shared = fs::path("/tmp") / ("velmora-shared-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  {
    auto bound = instance::bind_listener_at(shared / "instance.sock");
    ASSERT_TRUE(bound) << bound.error();
    ::chmod(bound->path().c_str(), 0777);
    // The open modes on folder and socket let the other user connect, so what drops the message is
    // the listener and not the file system. The enclosing block ends the thread before the folder
    // is deleted.
    RunningListener listener(std::move(*bound));
    const velmora::testing::NobodysCopy as_nobody(INSTANCE_CLIENT_PATH);
    // It reaches the listener; whether its write gets in before the hang-up is a race.
    EXPECT_EQ(later_instance(listener.socket(), "open:foreign\n", as_nobody.command(), "peer"), 0);
    EXPECT_EQ(later_instance(listener.socket(), "open:own\n"), 0);
    EXPECT_EQ(listener.next(), "own");
    EXPECT_EQ(listener.next(100ms), std::nullopt);
  }
  fs::remove_all(shared);
}

TEST(InstanceListener, StopsAndTheNameCanBeBoundAgain) {
  {
    RunningListener listener(bind_test_listener());
    auto second = instance::bind_instance_listener();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another instance is running.");
    EXPECT_EQ(later_instance(listener.socket(), "activate\n"), 0);
    EXPECT_EQ(listener.next(), "");
    listener.stop();
    // A stopped listener takes its socket file with it, which frees the name for the next bind.
    EXPECT_FALSE(fs::exists(listener.socket()));
    EXPECT_EQ(later_instance(listener.socket(), "activate\n"), 1) << "nobody listens";
  }
  RunningListener again(bind_test_listener());
  EXPECT_EQ(later_instance(again.socket(), "open:back\n"), 0);
  EXPECT_EQ(again.next(), "back");
}

TEST(InstanceListener, EndsWhenTheInterfaceSideIsGone) {
  RunningListener listener(bind_test_listener());
  listener.drop_links();
  // The thread has to notice the lost receiver by itself, otherwise this join would hang. The
  // destructor then finds nothing left to join.
  listener.thread().join(); // without a stop signal or a connection
  EXPECT_FALSE(fs::exists(listener.socket()));
}

TEST(InstanceListener, ASocketLeftByACrashedInstanceIsReplaced) {
  const fs::path socket = instance::instance_socket_path().value();
  {
    auto crashed = cp::spawn_at(INSTANCE_CLIENT_PATH, {"listen", socket.string()},
                                {.output = cp::Stream::pipe, .error = cp::Stream::inherit});
    ASSERT_TRUE(crashed) << crashed.error();
    char ready[6] = {};
    // Blocks until the child has written its six bytes, so that the bind below meets a running
    // instance and not one still starting.
    ASSERT_EQ(::read(crashed->output_fd(), ready, 6), 6);
    EXPECT_FALSE(instance::bind_instance_listener()) << "the first instance still runs";
    // Dropping the handle kills it: its socket file stays behind.
  }
  ASSERT_TRUE(fs::is_socket(socket));
  EXPECT_FALSE(instance::send_to_running_instance("activate\n")) << "the connection is refused";

  // The leftover file alone does not count as a running instance: with nobody behind it, the bind
  // succeeds.
  RunningListener listener(bind_test_listener());
  EXPECT_TRUE(instance::send_to_running_instance("open:team\n"));
  EXPECT_EQ(listener.next(), "team");
}

TEST(InstanceListener, AnythingButASocketIsLeftAlone) {
  const fs::path socket = instance::instance_socket_path().value();
  std::ofstream(socket) << "data";
  const auto bound = instance::bind_instance_listener();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), socket.string() + " exists and is not a socket.");
  // The file type has to be checked before anything is removed, or a user's file at this path
  // would be lost.
  EXPECT_TRUE(fs::is_regular_file(socket));
}

TEST(BackgroundShutdown, WritesTheRequestWhenSomeoneListens) {
  EXPECT_FALSE(background::request_background_shutdown());

  const fs::path socket = background::background_socket_path().value();
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  // The kernel completes the connection from the listen backlog, so the request can connect and
  // write before accept is called, all on one thread.
  EXPECT_TRUE(background::request_background_shutdown());
  const int connection = ::accept(server, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string received;
  char buffer[64];
  ssize_t n;
  // Reads up to the end of the stream, so the requesting side must have closed its connection;
  // otherwise this would block.
  while ((n = ::read(connection, buffer, sizeof buffer)) > 0)
    received.append(buffer, n);
  EXPECT_EQ(received, "shutdown\n");
  ::close(connection);
  ::close(server);
}

} // namespace
} // namespace single_instance_test
