#include "engine/startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Boost 1.74's coroutine support uses std::exchange without including <utility> itself.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace engine::startup {
namespace {

namespace asio = boost::asio;
namespace mp = media_protocol;
namespace me = media_protocol::media_event;
using output::MediaOutput;
using output::UniqueFd;

std::string system_text(int error) { return std::system_category().message(error); }

void start_intake(mp::BufferedReader input, CommandSender commands, StopFlag stop) {
  try {
    std::thread([input = std::move(input), commands = std::move(commands),
                 stop = std::move(stop)]() mutable {
      run_intake(input, std::move(commands), stop);
    }).detach();
  } catch (const std::system_error &) {
    // A worker that cannot hear the main program cannot be stopped by it.
    std::abort();
  }
}

} // namespace

// ---- the runtime ----------------------------------------------------------------------------

struct Runtime::Impl {
  std::unique_ptr<asio::io_context> context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() { shutdown(); }

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t threads) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->context = std::make_unique<asio::io_context>(static_cast<int>(threads));
  } catch (const boost::system::system_error &error) {
    return std::unexpected(error.code().message());
  }
  impl->work.emplace(asio::make_work_guard(*impl->context));
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(impl)));
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      runtime->impl_->workers.emplace_back(
          [context = runtime->impl_->context.get()] { context->run(); });
    } catch (const std::system_error &error) {
      return std::unexpected(error.code().message());
    }
  }
  return runtime;
}

asio::io_context &Runtime::context() { return *impl_->context; }

void Runtime::shutdown() {
  if (!impl_ || !impl_->context) return;
  impl_->work.reset();
  impl_->context->stop();
  for (std::thread &worker : impl_->workers)
    worker.join();
  impl_->workers.clear();
  // Destroying the context destroys the handlers that never ran: the engine's tasks are dropped.
  impl_->context.reset();
}

// ---- start-up -------------------------------------------------------------------------------

std::expected<UniqueFd, std::string> event_writer() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(system_text(errno));
  UniqueFd reserved(fd);
  while (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
  return reserved;
}

std::optional<std::string> read_start_line(mp::BufferedReader &input) {
  return mp::read_command_line(input, max_start_line);
}

void run_intake(mp::BufferedReader &input, CommandSender commands, const StopFlag &stop) {
  while (const auto line = mp::read_command_line(input)) {
    auto command = MediaCommand::from_json(*line);
    if (!command) continue;
    if (!commands.send(std::move(*command))) break;
  }
  // The flag first: the engine learns of the end before the queue reports it.
  stop->store(true);
}

std::expected<void, std::string> run_engine(const Engine &engine, const mp::MediaStart &start,
                                            CommandReceiver commands, StopFlag stop,
                                            MediaOutput &output) {
  auto runtime = Runtime::build();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  EngineArgs args{.session = start.session,
                  .config = start.config,
                  .muted = start.muted,
                  .deafened = start.deafened,
                  .commands = std::move(commands),
                  .events = [&output](MediaEvent event) { output.send(std::move(event)); },
                  .stop = std::move(stop)};
  auto result = engine(**runtime, std::move(args));
  // Nothing the engine started may send after the last events.
  (*runtime)->shutdown();
  return result;
}

int worker_main(const Engine &engine) {
  auto reserved = event_writer();
  if (!reserved) {
    const std::string message = std::string(reserve_failed_text) + reserved.error() + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    return 1;
  }
  // A main program that closed its end makes our writes fail instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);

  auto [commands, receiver] = common::channel::Channel<MediaCommand>::unbounded();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // One reader for the start line and the commands: what came with the first line stays.
  mp::BufferedReader input(STDIN_FILENO);
  const auto line = read_start_line(input);
  if (!line) return 0;
  const auto start = mp::MediaStart::from_json(*line);
  if (!start) return 0;

  start_intake(std::move(input), std::move(commands), stop);
  MediaOutput output = MediaOutput::start(stop, std::move(*reserved));
  if (start->video_ipc_version != mp::video_ipc_version) {
    output.send({me::Error{std::string(mp::version_mismatch_text)}});
    output.send({me::Closed{}});
    output.stop();
    return 0;
  }

  auto result = run_engine(engine, *start, std::move(receiver), stop, output);
  if (!result) output.send({me::Error{std::move(result.error())}});
  // Through the frame store: every pending frame is discarded, so this is the last line.
  output.send({me::Closed{}});
  output.stop();
  return 0;
}

} // namespace engine::startup
