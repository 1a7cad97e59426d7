#include "client_core/call_media.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <variant>

#include "client_core/child_process.hpp"

namespace client_core::call_media {
namespace {

namespace mp = media_protocol;
namespace me = media_protocol::media_event;
using Clock = std::chrono::steady_clock;

std::expected<std::filesystem::path, std::string> find_engine() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  std::filesystem::path engine = self;
  engine.replace_filename(engine_file_name);
  if (!std::filesystem::is_regular_file(engine, error))
    return std::unexpected(std::string(missing_engine_text));
  return engine;
}

// Our end of the engine's output socket, closed once.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor &operator=(Descriptor &&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// `text` shortened to at most `limit` bytes, never inside a character.
void cut_text(std::string &text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
}

std::size_t text_bytes(const mp::StreamMetrics &m) {
  return m.encoder.size() + m.quality_limitation.size();
}

// The event reader thread: every record off the socket into the private store or channel, until
// the end of the stream, a broken stream or a driver that is gone.
void read_events(Descriptor socket, EventSender events, mp::MediaFrames frames) {
  {
    mp::BufferedReader reader(socket.get());
    while (true) {
      auto read = mp::read_media_event(reader);
      if (!read) {
        // Parser errors quote what they met, which may be most of a header line.
        (void)events.send(bounded_event({me::Error{"Tembrix IPC: " + read.error()}}));
        break;
      }
      if (!read->has_value()) break;
      if (auto back = frames.push(std::move(**read));
          back && !events.send(bounded_event(std::move(*back))))
        break;
    }
  }
  socket.reset();
  // `events` goes last: the driver then sees the stream end.
}

// The engine child process; dropping it kills the engine if it still runs and reaps it.
using VoiceProcess = child_process::Child;

std::string line_of(const mp::MediaStart &start) {
  std::string line;
  start.append_json(line);
  line += '\n';
  return line;
}
std::string line_of(const mp::MediaCommand &command) {
  std::string line;
  command.append_json(line);
  line += '\n';
  return line;
}

} // namespace

std::size_t event_bytes(const mp::MediaEvent &event) {
  return std::visit(
      [](const auto &e) -> std::size_t {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, me::Speaking>) {
          return e.user_ids.size() * sizeof(int64_t);
        } else if constexpr (std::is_same_v<T, me::VideoFrame>) {
          return e.jpeg.size();
        } else if constexpr (std::is_same_v<T, me::StreamSources>) {
          std::size_t bytes = 0;
          for (const mp::StreamSource &source : e.sources)
            bytes += sizeof source + source.name.size();
          return bytes;
        } else if constexpr (std::is_same_v<T, me::StreamState>) {
          return e.stream_id.size();
        } else if constexpr (std::is_same_v<T, me::StreamFrame>) {
          return e.track_id.size() + e.jpeg.size();
        } else if constexpr (std::is_same_v<T, me::StreamPixels>) {
          return e.track_id.size() + e.pixels.size() * sizeof(uint32_t);
        } else if constexpr (std::is_same_v<T, me::StreamStopped>) {
          return e.track_id.size();
        } else if constexpr (std::is_same_v<T, me::StreamMetrics>) {
          return text_bytes(e.metrics);
        } else if constexpr (std::is_same_v<T, me::Devices>) {
          std::size_t bytes = 0;
          for (const auto *list : {&e.recording, &e.playback})
            for (const mp::DeviceEntry &device : *list)
              bytes += device.first.size() + device.second.size();
          return bytes;
        } else if constexpr (std::is_same_v<T, me::Error>) {
          return e.text.size();
        } else {
          return 0;
        }
      },
      event.value);
}

mp::MediaEvent bounded_event(mp::MediaEvent event) {
  constexpr std::size_t limit = max_event_bytes;
  std::visit(
      [](auto &e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, me::Speaking>) {
          if (e.user_ids.size() > limit / sizeof(int64_t))
            e.user_ids.resize(limit / sizeof(int64_t));
        } else if constexpr (std::is_same_v<T, me::StreamSources>) {
          std::size_t bytes = 0, kept = 0;
          for (mp::StreamSource &source : e.sources) {
            cut_text(source.name, limit / 8);
            if ((bytes += sizeof source + source.name.size()) > limit) break;
            ++kept;
          }
          e.sources.resize(kept);
        } else if constexpr (std::is_same_v<T, me::StreamState>) {
          cut_text(e.stream_id, limit);
        } else if constexpr (std::is_same_v<T, me::StreamStopped>) {
          cut_text(e.track_id, limit);
        } else if constexpr (std::is_same_v<T, me::StreamMetrics>) {
          cut_text(e.metrics.encoder, limit / 2);
          cut_text(e.metrics.quality_limitation, limit / 2);
        } else if constexpr (std::is_same_v<T, me::Devices>) {
          // Each list gets half; a name longer than that is cut.
          for (auto *list : {&e.recording, &e.playback}) {
            std::size_t bytes = 0, kept = 0;
            for (mp::DeviceEntry &device : *list) {
              cut_text(device.first, limit / 8);
              cut_text(device.second, limit / 8);
              if ((bytes += device.first.size() + device.second.size()) > limit / 2) break;
              ++kept;
            }
            list->resize(kept);
          }
        } else if constexpr (std::is_same_v<T, me::Error>) {
          cut_text(e.text, limit);
        }
      },
      event.value);
  return event;
}

mp::MediaConfig media_config(const voice::VoiceAudioConfig &audio) {
  return {.echo_cancellation = audio.echo_cancellation,
          .noise_suppression = audio.noise_suppression != voice::NoiseSuppressionLevel::Off,
          .noise_suppression_level = static_cast<uint8_t>(audio.noise_suppression),
          .input_volume = audio.input_volume,
          .automatic_gain_control = audio.automatic_gain_control,
          .opus_bitrate = audio.opus_bitrate};
}

mp::MediaStart start_message(const call_types::VoiceSession &session,
                             const voice::VoiceAudioConfig &audio, bool muted, bool deafened) {
  return {.video_ipc_version = mp::video_ipc_version,
          .session = session,
          .config = media_config(audio),
          .muted = muted,
          .deafened = deafened};
}

std::expected<void, std::string> run_process(const mp::MediaStart &start, CommandReceiver &commands,
                                             mp::MediaFrames &frames, EventSender &events,
                                             const RequestRepaint &request_repaint,
                                             const std::atomic<bool> &worker_stop,
                                             const std::atomic<bool> &stopped) {
  if (worker_stop.load()) return {};
  auto engine = find_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected("could not create voice engine output socket: " +
                           std::string(std::strerror(errno)));
  Descriptor kept(ends[0]);
  Descriptor given(ends[1]);
  auto started = child_process::spawn_at(
      engine->string(), {},
      {child_process::Stream::pipe, child_process::Stream::descriptor, given.get()});
  // Our copy of the engine's end goes at once, or the stream would never end.
  given.reset();
  if (!started) return std::unexpected("could not start voice engine: " + started.error());
  // Declared first so that it goes last: the engine is killed and reaped on every way out,
  // after the private store and channel (below) and its input.
  VoiceProcess engine_process = std::move(*started);
  if (engine_process.input_fd() < 0)
    return std::unexpected(std::string("voice engine stdin unavailable"));

  if (auto written = engine_process.write_all_by(line_of(start), Clock::now() + write_timeout);
      !written)
    return std::unexpected(std::move(written.error()));

  auto private_channel = common::channel::Channel<mp::MediaEvent>::bounded(event_queue_capacity);
  EventReceiver &private_events = private_channel.second;
  mp::MediaFrames private_frames;
  try {
    std::thread(read_events, std::move(kept), std::move(private_channel.first), private_frames)
        .detach();
  } catch (const std::system_error &error) {
    return std::unexpected("could not start voice engine reader: " + std::string(error.what()));
  }

  bool backed_up = false;
  const auto emit = [&](mp::MediaEvent event) {
    if (auto back = frames.push(std::move(event))) {
      const bool droppable = back->is<me::MicrophoneLevel>() || back->is<me::Speaking>() ||
                             back->is<me::StreamMetrics>();
      auto sent = events.try_send(std::move(*back));
      if (!sent && sent.error() == common::channel::TrySendError::full && !droppable)
        backed_up = true;
    }
    if (request_repaint) request_repaint();
  };
  // At most a channel's worth per pass: an engine that writes faster than the interface takes
  // events would otherwise keep the pass from ever reaching the commands and the stop. Returns
  // false once the reader has finished and everything it read was emitted.
  const auto pass_on = [&](std::chrono::milliseconds wait) {
    bool reader_done = false;
    for (std::size_t taken = 0; taken < event_queue_capacity; ++taken) {
      auto got = private_events.recv_for(wait);
      if (!got) {
        reader_done = got.error() == common::channel::TryRecvError::disconnected;
        break;
      }
      emit(std::move(*got));
    }
    for (mp::MediaEvent &frame : private_frames.take())
      emit(std::move(frame));
    return !reader_done;
  };

  bool stopping = false;
  Clock::time_point stop_started;
  while (true) {
    pass_on(std::chrono::milliseconds(0));
    if (backed_up) return std::unexpected(std::string(events_backed_up));

    auto exit = engine_process.try_wait();
    if (!exit) return std::unexpected(std::move(exit.error()));
    if (exit->has_value()) {
      // The engine's last records (often the reason it failed) may still be on their way: wait
      // a bounded time for the reader to reach the end of the stream.
      const auto deadline = Clock::now() + stop_grace;
      while (pass_on(std::chrono::milliseconds(10)) && !backed_up && Clock::now() < deadline) {
      }
      if (backed_up) return std::unexpected(std::string(events_backed_up));
      if (!stopping && !(*exit)->success())
        return std::unexpected(std::string(unexpected_stop_text));
      return {};
    }

    std::optional<mp::MediaCommand> command;
    if (worker_stop.load() || stopped.load()) {
      command = mp::MediaCommand{mp::media_command::Stop{}};
    } else {
      auto next = commands.recv_for(command_wait);
      if (next)
        command = std::move(*next);
      else if (next.error() == common::channel::TryRecvError::disconnected)
        command = mp::MediaCommand{mp::media_command::Stop{}};
    }

    if (!stopping && command) {
      if (command->is_stop()) {
        stopping = true;
        stop_started = Clock::now();
      }
      const auto deadline = stopping ? stop_started + stop_grace : Clock::now() + write_timeout;
      if (auto written = engine_process.write_all_by(line_of(*command), deadline); !written) {
        // An engine that is being stopped and no longer reads is simply killed.
        if (stopping || worker_stop.load() || stopped.load()) return {};
        return std::unexpected(std::move(written.error()));
      }
    }

    if (stopping) {
      if (Clock::now() - stop_started > stop_grace) return {};
      std::this_thread::sleep_for(stop_poll);
    }
  }
}

CallMedia CallMedia::start(call_types::VoiceSession session, voice::VoiceAudioConfig audio,
                           bool muted, bool deafened, RequestRepaint request_repaint,
                           StopFlag worker_stop) {
  CallMedia media;
  auto [command_sender, command_receiver] =
      common::channel::Channel<mp::MediaCommand>::bounded(command_queue_capacity);
  auto [event_sender, event_receiver] =
      common::channel::Channel<mp::MediaEvent>::bounded(event_queue_capacity);
  media.commands_.emplace(std::move(command_sender));
  media.events_.emplace(std::move(event_receiver));
  media.stopped_ = std::make_shared<std::atomic<bool>>(false);
  if (!worker_stop) worker_stop = std::make_shared<std::atomic<bool>>(false);
  // Kept until the driver runs, so that a driver that never starts can still report its ending.
  EventSender fallback_events = event_sender;

  // The driver's channel ends go with it, so the call worker sees the channel close when it ends.
  auto driver = [start = start_message(session, audio, muted, deafened),
                 commands = std::move(command_receiver), events = std::move(event_sender),
                 frames = media.frames_, stopped = media.stopped_, worker_stop,
                 request_repaint = std::move(request_repaint)]() mutable {
    const auto emit = [&](mp::MediaEvent event) {
      if (auto back = frames.push(std::move(event))) (void)events.send(std::move(*back));
      if (request_repaint) request_repaint();
    };
    auto result =
        run_process(start, commands, frames, events, request_repaint, *worker_stop, *stopped);
    // Commands are refused from the moment the ending is seen, never just after it.
    { [[maybe_unused]] const auto done = std::move(commands); }
    if (!result) emit({me::Error{std::move(result.error())}});
    emit({me::Closed{}});
  };
  try {
    std::thread(std::move(driver)).detach();
  } catch (const std::system_error &error) {
    // No thread, no engine: the call worker still sees the ending it always sees.
    (void)fallback_events.send(
        {me::Error{"could not start voice engine driver: " + std::string(error.what())}});
    (void)fallback_events.send({me::Closed{}});
  }
  return media;
}

void CallMedia::release() {
  // A moved-from value holds nothing to release.
  if (!stopped_) return;
  stopped_->store(true);
  (void)commands_->try_send({mp::media_command::Stop{}});
  commands_.reset();
  events_.reset();
  stopped_.reset();
}

CallMedia &CallMedia::operator=(CallMedia &&other) noexcept {
  if (this != &other) {
    release();
    commands_ = std::move(other.commands_);
    events_ = std::move(other.events_);
    frames_ = std::move(other.frames_);
    stopped_ = std::move(other.stopped_);
  }
  return *this;
}

CallMedia::~CallMedia() { release(); }

} // namespace client_core::call_media
