// The call worker's process layer: what runs before, around and after the engine.
//
// `worker_main` is the whole `main`: it reserves the event output (`event_writer`, before anything
// else can print), reads the start line, starts the command intake thread and the event output,
// runs the engine inside the async runtime, and ends with `Error` (when the engine failed) and
// `Closed`. The engine is a plain function, so the program links the real one and the tests a
// scripted one.
//
// Threads: the main thread (start-up, then the engine, then closing); the intake thread, the only
// reader of standard input and the only sender of commands, detached and never joined; the event
// writer (engine/output.hpp); the runtime's two worker threads. The stop flag is raised by the
// intake when the input ends and by the writer when the output fails; the engine polls it.
//
// Exit status: 1 when the event output cannot be reserved, 0 for every other end.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_core/media_protocol.hpp"
#include "common/channel.hpp"
#include "engine/output.hpp"

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace engine::startup {

using media_protocol::MediaCommand;
using media_protocol::MediaEvent;
using output::StopFlag;
using CommandSender = common::channel::Sender<MediaCommand>;
using CommandReceiver = common::channel::Receiver<MediaCommand>;
using EventCallback = std::function<void(MediaEvent)>;

inline constexpr std::size_t runtime_threads = 2;
// The start line has no limit of its own in the protocol; this only keeps a runaway writer from
// filling memory (a real one is a few kilobytes).
inline constexpr std::size_t max_start_line = 1 << 20;
inline constexpr std::string_view reserve_failed_text = "Could not reserve Tembrix IPC output: ";

// The async runtime: one I/O context run by worker threads. The engine's tasks run there.
class Runtime {
public:
  // The operating system's text when a thread cannot be started.
  static std::expected<std::unique_ptr<Runtime>, std::string>
  build(std::size_t threads = runtime_threads);
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;
  ~Runtime();

  boost::asio::io_context &context();
  // Stops the workers and drops every task still waiting; the context is gone afterwards.
  void shutdown();

  struct Impl;

private:
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the engine gets of the start line, and its ends of the process's shared state.
struct EngineArgs {
  media_protocol::VoiceSession session;
  media_protocol::MediaConfig config;
  bool muted = false;
  bool deafened = false;
  CommandReceiver commands;
  // Hands the event to the event output; any thread.
  EventCallback events;
  StopFlag stop;
};

// Runs one call on the calling thread until it ends; an error text ends it with `Error`.
using Engine = std::function<std::expected<void, std::string>(Runtime &, EngineArgs)>;

// Duplicates standard output into a private close-on-exec descriptor numbered 3 or higher and
// points descriptor 1 at standard error. The system's error text when either step fails.
std::expected<output::UniqueFd, std::string> event_writer();

// The first input line without its "\n" or "\r\n"; none at the end of the input, on a read error,
// for a line over `max_start_line` or one that is not UTF-8.
std::optional<std::string> read_start_line(media_protocol::BufferedReader &input);

// The intake thread's body: command lines onto the queue until the input ends or fails, a line is
// too long or not UTF-8, or the engine has let go of the queue; then the stop flag rises and the
// queue closes. Lines that are not commands are skipped.
void run_intake(media_protocol::BufferedReader &input, CommandSender commands,
                const StopFlag &stop);

// Builds the runtime, runs `engine` with the start record's values, shuts the runtime down.
std::expected<void, std::string> run_engine(const Engine &engine,
                                            const media_protocol::MediaStart &start,
                                            CommandReceiver commands, StopFlag stop,
                                            output::MediaOutput &output);

// The process from start to end; returns the exit status.
int worker_main(const Engine &engine);

} // namespace engine::startup
