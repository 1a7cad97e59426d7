/*
 * Records a video source and an audio source into one WebM file on a worker thread and reports
 * progress to the thread that holds the handle. The spawned thread obtains the source fragments,
 * builds a GStreamer pipeline from text, claims a part file and polls bus and command channel
 * until the recording ends. Buffer probes at the muxer raise two atomic counters, which tell when
 * both tracks deliver media and how long the recording is. Pausing either stops the whole pipeline
 * or, for the Wayland source, cuts buffers out through a timeline shared under a mutex. The
 * pipeline must be torn down before the part file is synced and renamed, and before the sources
 * and counters it uses go away.
 */
#include "screen_recording/screen_recording.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>

#include <gst/gst.h>

#include "client_core/media_player.hpp"
#include "common/step_hook.hpp"
#include "common/utf8.hpp"

namespace screen_recording {
namespace {

using common::channel::Receiver;
using common::channel::Sender;
using common::channel::TryRecvError;

constexpr std::string_view state_change_text = "Element failed to change its state";
constexpr std::string_view audio_fragment = "pulsesrc device=@DEFAULT_MONITOR@";
// The largest 64-bit value, used as the ceiling when an end time would overflow.
constexpr std::uint64_t no_time = std::numeric_limits<std::uint64_t>::max();

std::string system_text(int error) { return std::system_category().message(error); }

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// ---- GStreamer references ---------------------------------------------------------------------

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
// Owns exactly one reference. The GStreamer getters used with it hand a new reference to the
// caller, and a null result is simply held without an unref.
template <class T> using Ref = std::unique_ptr<T, ObjectUnref>;

struct PipelineRelease {
  void operator()(GstElement *pipeline) const {
    // An element has to be in the NULL state before its last reference goes. The change also stops
    // the streaming threads, so no probe runs once this returns, and it makes the file sink close
    // its file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};
using Pipeline = std::unique_ptr<GstElement, PipelineRelease>;

struct MessageUnref {
  void operator()(GstMessage *message) const { gst_message_unref(message); }
};
using Message = std::unique_ptr<GstMessage, MessageUnref>;

// Returns null when the pipeline holds no element of that name; callers use this both as an error
// check and to recognise the kind of source.
Ref<GstElement> element(GstElement *pipeline, const char *name) {
  return Ref<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

// ---- the pipeline -----------------------------------------------------------------------------

std::string pipeline_text(std::string_view video, std::string_view audio) {
  // Both branches end at the muxer by its name, so the muxer comes first and the fragments are
  // only spliced in front of fixed converters and encoders. With sync=false the sink writes data
  // as it arrives instead of waiting for its clock time.
  std::string text = "webmmux name=mux ! filesink name=output sync=false async=false ";
  text += video;
  // The zero limits leave three buffers as the only bound, and the leaky queue then throws away
  // its oldest frame: a slow encoder costs frames instead of blocking the capture. videorate evens
  // the result out to 24 frames per second, so a key frame distance of 48 means at least one key
  // frame every two seconds.
  text += " ! queue name=recording_video_input max-size-buffers=3 max-size-time=0 "
          "max-size-bytes=0 leaky=downstream ! videorate ! videoconvert ! videoscale ! "
          "video/x-raw,format=I420,framerate=24/1,width=[2,1920],height=[2,1080],"
          "pixel-aspect-ratio=1/1 ! vp8enc deadline=1 cpu-used=8 threads=4 "
          "target-bitrate=3500000 keyframe-max-dist=48 ! queue ! mux.video_0 ";
  text += audio;
  text += " ! queue name=recording_audio_input ! audioconvert ! audioresample ! "
          "audio/x-raw,rate=48000,channels=2 ! opusenc ! queue ! mux.audio_0";
  return text;
}

std::expected<Pipeline, std::string> create_pipeline(const Sources &sources) {
  const std::string text = pipeline_text(sources.video, sources.audio);
  GError *error = nullptr;
  GstElement *parsed =
      gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  // The parser returns a floating reference. Sinking it turns it into one that Pipeline can own
  // and release.
  if (parsed != nullptr) gst_object_ref_sink(parsed);
  // Ownership is taken before the error is looked at, so an element returned along with an error
  // is released too.
  Pipeline pipeline(parsed);
  if (error != nullptr) {
    std::string message = error->message != nullptr ? error->message : "";
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  // A description of a single element parses to that element rather than to a pipeline, hence the
  // type check.
  if (!pipeline || !GST_IS_PIPELINE(pipeline.get()))
    return failure("Recording pipeline unavailable");
  return pipeline;
}

// Streaming threads raise the counter; the pipeline is released before `record` lets go of the
// `Progress`, so the counter outlives every call.
GstPadProbeReturn raise_end(GstPad *, GstPadProbeInfo *info, gpointer data) {
  // Buffers without a time stamp pass uncounted. The probe only observes: it lets every buffer
  // through unchanged.
  const GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  const std::uint64_t pts = GST_BUFFER_PTS(buffer);
  // An unknown duration counts as 1 ns, so that even a buffer at time 0 makes the counter
  // non-zero, which is what media_flowing() tests.
  const std::uint64_t length =
      GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 1;
  // The comparison is made by subtraction because pts + length could wrap around to a small
  // number. A frame at 2'000'000'000 ns lasting 41'666'666 ns raises the counter to 2'041'666'666.
  raise_to(*static_cast<std::atomic<std::uint64_t> *>(data),
           pts > no_time - length ? no_time : pts + length);
  return GST_PAD_PROBE_OK;
}

bool watch_track(GstElement *mux, const char *pad_name, std::atomic<std::uint64_t> &end) {
  Ref<GstPad> pad(gst_element_get_static_pad(mux, pad_name));
  if (!pad) return false;
  // The probe borrows the counter and gets no destroy function, so `end` has to outlive the
  // pipeline.
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, raise_end, &end, nullptr);
  return true;
}

// ---- the pause timeline (Wayland) -------------------------------------------------------------

// The capture keeps playing while paused; the input probes cut the paused stretch out.
struct SharedTimeline {
  // Guards the timeline between the recording thread, which pauses and resumes, and the streaming
  // threads of both inputs.
  std::mutex lock;
  PauseTimeline timeline;
};

// Runs for each buffer entering one of the input queues. It drops the buffer, passes it as it is,
// or moves its time stamps back by the total length of the pauses so far.
GstPadProbeReturn cut_pauses(GstPad *pad, GstPadProbeInfo *info, gpointer data) {
  auto &shared = **static_cast<std::shared_ptr<SharedTimeline> *>(data);
  PauseTimeline now;
  {
    // Only a copy is taken under the lock, so a streaming thread never holds it while working on a
    // buffer.
    const std::lock_guard guard(shared.lock);
    now = shared.timeline;
  }
  GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  std::optional<std::uint64_t> running;
  // Until the first resume the answer of admit() does not depend on the buffer's time, so the
  // conversion is skipped.
  if (now.resumed_at && GST_BUFFER_PTS_IS_VALID(buffer)) {
    running = GST_BUFFER_PTS(buffer);
    // Pause times are in running time, while a buffer's time stamp is relative to its segment. The
    // pad's sticky segment event converts one to the other; without a usable time segment the raw
    // time stamp stands in.
    if (GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
      const GstSegment *segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment != nullptr && segment->format == GST_FORMAT_TIME) {
        const guint64 converted =
            gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (GST_CLOCK_TIME_IS_VALID(converted)) running = converted;
      }
      gst_event_unref(event);
    }
  }
  const auto shift = now.admit(running);
  if (!shift) return GST_PAD_PROBE_DROP;
  if (*shift == 0) return GST_PAD_PROBE_OK;
  // Other holders may share the buffer, so it may be replaced by a copy here. The old pointer is
  // given up, and the probe info has to receive the new one before the pad carries on.
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  // Stops at 0 instead of wrapping. With a shift of 3 s, a time stamp of 10 s becomes 7 s and one
  // of 2 s becomes 0.
  const auto back = [&](GstClockTime time) { return time > *shift ? time - *shift : 0; };
  // The time stamp is known to be valid here: admit() returns a non-zero shift only for a buffer
  // whose running time could be determined.
  GST_BUFFER_PTS(buffer) = back(GST_BUFFER_PTS(buffer));
  if (GST_BUFFER_DTS_IS_VALID(buffer)) GST_BUFFER_DTS(buffer) = back(GST_BUFFER_DTS(buffer));
  return GST_PAD_PROBE_OK;
}

// Destroy function of the probe: frees the shared_ptr that the probe was given, not necessarily
// the timeline itself.
void release_timeline(gpointer data) {
  delete static_cast<std::shared_ptr<SharedTimeline> *>(data);
}

std::expected<void, std::string> install_timeline(GstElement *pipeline,
                                                  const std::shared_ptr<SharedTimeline> &timeline) {
  // The cut happens ahead of videorate and the encoders. They see one continuous stream, whereas a
  // gap reaching videorate would be filled with repeated frames.
  for (const char *name : {"recording_video_input", "recording_audio_input"}) {
    const auto queue = element(pipeline, name);
    Ref<GstPad> pad(queue ? gst_element_get_static_pad(queue.get(), "sink") : nullptr);
    if (!pad) return failure("Missing recording input");
    // Each probe owns its own heap-allocated shared_ptr, handed over by release(). The probe type
    // covers buffers only, so an end of stream event still passes while the recording is paused.
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, cut_pauses,
                      std::make_unique<std::shared_ptr<SharedTimeline>>(timeline).release(),
                      release_timeline);
  }
  return {};
}

std::expected<void, std::string> set_capture_paused(GstElement *pipeline, SharedTimeline *timeline,
                                                    bool paused) {
  // Without a timeline the pipeline itself is paused. Its running time stands still meanwhile, so
  // no time stamps need moving.
  if (timeline == nullptr) {
    if (gst_element_set_state(pipeline, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE)
      return failure(state_change_text);
    return {};
  }
  Ref<GstClock> clock(gst_element_get_clock(pipeline));
  // Running time is clock time minus base time: a clock at 105 s with a base of 100 s gives 5 s.
  // The check below also rejects a clock behind the base, where the unsigned subtraction would
  // wrap.
  const GstClockTime base = gst_element_get_base_time(pipeline);
  const GstClockTime now = clock ? gst_clock_get_time(clock.get()) : GST_CLOCK_TIME_NONE;
  if (!clock || !GST_CLOCK_TIME_IS_VALID(base) || !GST_CLOCK_TIME_IS_VALID(now) || now < base)
    return failure("Missing recording clock");
  const std::lock_guard guard(timeline->lock);
  if (paused) {
    timeline->timeline.pause(now - base);
  } else {
    timeline->timeline.resume(now - base);
  }
  return {};
}

// ---- running ----------------------------------------------------------------------------------

enum class Phase { waiting_for_media, recording, paused };

// The update is sent before the repaint is requested, so the interface finds it when it wakes. A
// receiver that is gone is ignored, and the repaint function may be empty.
void tell(const Sender<Update> &updates, const Repaint &repaint, State state) {
  (void)updates.send(Update::State{state});
  if (repaint) repaint();
}

// Ends the stream and waits for the file to be completed. True means a finished file, false that
// at least one track never delivered media, and an error that the file could not be completed.
std::expected<bool, std::string> stop_capture(GstElement *pipeline, GstBus *bus, Phase phase,
                                              bool timeline, const Progress &progress,
                                              const Sender<Update> &updates, const Repaint &repaint,
                                              const Timings &timings) {
  // Nothing worth keeping: no end of stream either.
  if (!progress.media_flowing()) return false;
  tell(updates, repaint, State::Saving);
  // Sinks report the end of stream only while playing, so a pipeline paused by state has to run
  // again first. With a timeline it never stopped.
  if (!timeline && phase == Phase::paused &&
      gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return failure(state_change_text);
  if (gst_element_send_event(pipeline, gst_event_new_eos()) == FALSE)
    return failure("Could not end the recording stream");
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(timings.finish_wait);
  // The end of stream message appears on the bus only after the event has travelled through the
  // encoders and the muxer to the sink. The default wait of 8'000 ms is passed as 8'000'000'000
  // ns.
  Message message(
      gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(wait.count()),
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (!message) return failure("Recording file did not finish in time");
  if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
    return std::unexpected(capture_error(message.get()));
  return true;
}

// Loops on the recording thread until a stop, an end of stream or a failure. True tells
// record_into() to keep and name the file, false that there is nothing to save.
std::expected<bool, std::string> run_capture(GstElement *pipeline, Receiver<Command> &commands,
                                             const Progress &progress, const Repaint &repaint,
                                             const Sender<Update> &updates,
                                             const Timings &timings) {
  Ref<GstBus> bus(gst_element_get_bus(pipeline));
  if (!bus) return failure("Missing recording event bus");
  std::shared_ptr<SharedTimeline> timeline;
  // The element name given in desktop_sources() selects the way of pausing. The probes are
  // installed before the pipeline plays, so no buffer gets past them.
  if (element(pipeline, "wayland_screen")) {
    timeline = std::make_shared<SharedTimeline>();
    if (auto installed = install_timeline(pipeline, timeline); !installed)
      return std::unexpected(installed.error());
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The element's own error on the bus says more than the bare state change failure, so it is
    // preferred when there is one.
    if (Message pending(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)); pending)
      return std::unexpected(capture_error(pending.get()));
    return failure(state_change_text);
  }
  const auto started = std::chrono::steady_clock::now();
  Phase phase = Phase::waiting_for_media;
  for (;;) {
    // This look at the bus does not wait; the pace of the loop comes from the command wait further
    // down, 40 ms by default.
    if (Message message(gst_bus_pop_filtered(
            bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        message) {
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
        return std::unexpected(capture_error(message.get()));
      // An end of stream nobody asked for means that the sources ended. What was recorded is kept
      // if both tracks had delivered media.
      return progress.media_flowing();
    }
    if (phase == Phase::waiting_for_media) {
      // One track alone is not enough: if either is still missing after media_wait, the recording
      // fails.
      if (progress.media_flowing()) {
        tell(updates, repaint, State::Recording);
        phase = Phase::recording;
      } else if (std::chrono::steady_clock::now() - started > timings.media_wait) {
        return failure(no_media_text);
      }
    }
    const auto command = commands.recv_for(timings.command_poll);
    // An empty channel only means that the wait ran out. Any other receive error is handled like
    // Stop below, so losing the sender ends the recording in the orderly way.
    if (!command && command.error() == TryRecvError::empty) continue;
    if (!command || *command == Command::Stop)
      return stop_capture(pipeline, bus.get(), phase, timeline != nullptr, progress, updates,
                          repaint, timings);
    const bool pause = *command == Command::Pause;
    // Pausing counts only while recording and resuming only while paused. Repeated commands, and
    // those arriving before the first media, have no effect.
    if (phase != (pause ? Phase::recording : Phase::paused)) continue;
    if (auto changed = set_capture_paused(pipeline, timeline.get(), pause); !changed)
      return std::unexpected(changed.error());
    tell(updates, repaint, pause ? State::Paused : State::Recording);
    phase = pause ? Phase::paused : Phase::recording;
  }
}

// ---- the file ---------------------------------------------------------------------------------

// The finished file reaches the disk before it gets its name, and the name before we report it.
void sync_path(const std::filesystem::path &path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  // Syncing is best effort: a path that cannot be opened does not turn a finished recording into
  // an error.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Never replaces a file already at `to`; where the file system cannot refuse that in a rename,
// a hard link does (both names then briefly hold the same finished file).
int rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  // These errors mean that the call or its flag is not supported. Others, such as EEXIST for a
  // taken name, go straight back to the caller.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  (void)::unlink(from.c_str());
  // The file has its final name by now, so a part name that could not be removed does not count as
  // a failure.
  return 0;
}

Outcome record_into(const std::filesystem::path &folder, const Sources &sources,
                    Receiver<Command> &commands, const std::shared_ptr<Progress> &progress,
                    const Repaint &repaint, const Sender<Update> &updates, const Timings &timings,
                    const FileNaming &naming) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(folder.string() + ": " + error.message());
  const std::filesystem::path final_path =
      folder / recording_file_name(naming.now(), naming.number());
  std::filesystem::path working = final_path;
  // Appends to the file name itself; the / operator would have made a subdirectory of it.
  working += ".part";
  const std::string working_text = working.string();
  if (!common::utf8::valid(working_text)) return failure("Recording path is not valid UTF-8");

  auto created = create_pipeline(sources);
  if (!created) return std::unexpected(created.error());
  Pipeline pipeline = std::move(*created);
  const auto output = element(pipeline.get(), "output");
  if (!output) return failure("Missing recording file sink");
  // Set as a property and not spliced into the pipeline text, so spaces or quotes in the path
  // cannot be read as pipeline syntax.
  g_object_set(output.get(), "location", working_text.c_str(), nullptr);
  const auto mux = element(pipeline.get(), "mux");
  if (!mux) return failure("Missing recording mixer");
  if (!watch_track(mux.get(), "video_0", progress->video_end) ||
      !watch_track(mux.get(), "audio_0", progress->audio_end))
    return failure("Missing recording track");

  // Create-new without following a link: an existing file or a planted link is never written.
  const int fd =
      ::open(working_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // The file is created only after all pipeline checks, so their failures leave nothing behind.
  // The descriptor just claims the name; the file sink opens the path itself when the pipeline
  // starts.
  if (fd < 0) return std::unexpected(working_text + ": " + system_text(errno));
  ::close(fd);

  const auto ran = run_capture(pipeline.get(), commands, *progress, repaint, updates, timings);
  // Closes the file and ends the streaming threads. The sync and rename below need the complete
  // file, and the counters no longer change from here on.
  pipeline.reset();

  if (ran && *ran) {
    sync_path(working, O_NOFOLLOW);
    common::step_hook::reached("recording closed");
    if (const int failed = rename_no_replace(working, final_path); failed != 0)
      return std::unexpected(working_text + ": " + system_text(failed));
    common::step_hook::reached("recording named");
    sync_path(folder, O_DIRECTORY);
    return final_path;
  }
  // Both tracks had delivered media, so the part file may hold something of use: it stays, and the
  // error text names it.
  if (!ran && progress->media_flowing())
    return std::unexpected(ran.error() + " (" + working_text + ")");
  // Reached when media never flowed on both tracks, after a plain stop as well as after an error.
  // The outcome of the removal is not reported.
  std::filesystem::remove(working, error);
  if (!ran) return std::unexpected(ran.error());
  return std::nullopt;
}

} // namespace

// ---- values -----------------------------------------------------------------------------------

void raise_to(std::atomic<std::uint64_t> &end, std::uint64_t value) {
  std::uint64_t seen = end.load();
  // A failed exchange reloads `seen`. If `end` is 5, `value` is 9 and another thread stores 12
  // first, the loop sees 12 and leaves it alone.
  while (seen < value && !end.compare_exchange_weak(seen, value)) {
  }
}

std::uint64_t Progress::elapsed_seconds() const {
  // The division rounds down: 2'999'999'999 ns still shows as 2 seconds.
  return std::max(video_end.load(), audio_end.load()) / 1'000'000'000ULL;
}

void PauseTimeline::pause(std::uint64_t running) { paused_at = running; }

void PauseTimeline::resume(std::uint64_t running) {
  // Taking the start also clears it, so a resume without a pause changes nothing. Pausing at 5 s
  // and resuming at 8 s makes the total 3 s; a second pause from 20 s to 22 s makes it 5 s.
  const auto began = std::exchange(paused_at, std::nullopt);
  if (!began) return;
  paused_total += running > *began ? running - *began : 0;
  resumed_at = running;
}

std::optional<std::uint64_t> PauseTimeline::admit(std::optional<std::uint64_t> running) const {
  if (paused_at) return std::nullopt;
  // Nothing has been cut before the first resume, and a buffer without a time cannot be placed, so
  // both pass unshifted.
  if (!resumed_at || !running) return 0;
  // Captured during the pause and arrived after the resume.
  if (*running < *resumed_at) return std::nullopt;
  // With one pause from 5 s to 8 s, a buffer at 8 s moves back to 5 s, right where the recording
  // left off.
  return paused_total;
}

std::uint64_t FileNaming::random_number() {
  std::uint64_t number = 0;
  // A failed or short read falls through to two 32-bit draws, one for each half of the number.
  if (::getrandom(&number, sizeof number, 0) == static_cast<ssize_t>(sizeof number)) return number;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::string recording_file_name(std::chrono::system_clock::time_point when, std::uint64_t number) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  // Sixteen hex digits and the terminating zero. Leading zeros are kept, so 255 becomes
  // 00000000000000ff and all names have the same length.
  char digits[17] = {};
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
  return std::string("Velmora_") + stamp + "_" + digits + ".webm";
}

std::string capture_error(GstMessage *message) {
  GError *error = nullptr;
  gchar *details = nullptr;
  // Hands over copies of the error and the details, which are freed below. The source is only
  // borrowed from the message, so its name is copied into `text` while the message is alive.
  gst_message_parse_error(message, &error, &details);
  GstObject *source = GST_MESSAGE_SRC(message);
  const char *name =
      source != nullptr && GST_IS_ELEMENT(source) ? GST_OBJECT_NAME(source) : nullptr;
  std::string text = std::string(name != nullptr ? name : "GStreamer") + ": " +
                     (error != nullptr && error->message != nullptr ? error->message : "");
  // The details go to standard error only; the returned text, which reaches the interface, leaves
  // them out.
  if (details != nullptr && *details != '\0')
    std::cerr << "Screen recording: " << text << " (" << details << ")\n";
  if (error != nullptr) g_error_free(error);
  g_free(details);
  return text;
}

// ---- sources ----------------------------------------------------------------------------------

SourcesResult desktop_sources(Receiver<Command> &commands) {
  // Tested first because Wayland sessions commonly set DISPLAY as well, for XWayland.
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    auto started = capture_wayland::Capture::start(commands);
    if (!started) return std::unexpected(std::move(started.error()));
    if (!*started) return std::optional<Sources>();
    // The name is the one run_capture() looks for. keepalive-time repeats the last frame every 200
    // ms, so a still screen keeps delivering video.
    std::string video = "pipewiresrc name=wayland_screen fd=" + std::to_string((*started)->fd()) +
                        " path=" + std::to_string((*started)->node_id()) +
                        " always-copy=true keepalive-time=200 ! video/x-raw ! "
                        "capssetter caps=video/x-raw,pixel-aspect-ratio=(fraction)1/1";
    // The fragment refers to the descriptor by number only. The capture moves into Sources so that
    // the descriptor stays open as long as the pipeline reads from it.
    return std::optional<Sources>(
        Sources{std::move(**started), std::move(video), std::string(audio_fragment)});
  }
  if (std::getenv("DISPLAY") != nullptr)
    return std::optional<Sources>(Sources{
        std::nullopt, "ximagesrc use-damage=false show-pointer=true", std::string(audio_fragment)});
  return failure(no_session_text);
}

// ---- recording --------------------------------------------------------------------------------

Outcome record(const std::filesystem::path &folder, Receiver<Command> &commands,
               const std::shared_ptr<Progress> &progress, const Repaint &repaint,
               const Sender<Update> &updates, const SourceProvider &sources, const Timings &timings,
               const FileNaming &naming) {
  if (!media_player::initialize_gstreamer())
    return std::unexpected(media_player::initialize_gstreamer_error());
  auto provided = sources(commands);
  if (!provided) return std::unexpected(std::move(provided.error()));
  if (!*provided) return std::nullopt;
  // The sources go last: on Wayland they close the portal session the pipeline read from.
  return record_into(folder, **provided, commands, progress, repaint, updates, timings, naming);
}

// ---- the handle -------------------------------------------------------------------------------

std::expected<Recorder, std::string> Recorder::start(std::filesystem::path folder,
                                                     Repaint repaint) {
  return spawn(std::move(folder), std::move(repaint), desktop_sources);
}

std::expected<Recorder, std::string> Recorder::spawn(std::filesystem::path folder, Repaint repaint,
                                                     SourceProvider sources, Timings timings,
                                                     FileNaming naming) {
  // Two one-way channels: the thread keeps the command receiver and the update sender, the handle
  // the opposite ends. Both sides share ownership of the counters.
  auto [command_sender, command_receiver] = common::channel::Channel<Command>::unbounded();
  auto [update_sender, update_receiver] = common::channel::Channel<Update>::unbounded();
  auto progress = std::make_shared<Progress>();
  try {
    std::thread thread([folder = std::move(folder), commands = std::move(command_receiver),
                        updates = std::move(update_sender), progress, repaint = std::move(repaint),
                        sources = std::move(sources), timings,
                        naming = std::move(naming)]() mutable {
      // The kernel keeps 15 bytes of a thread's name.
      ::prctl(PR_SET_NAME, "screen-recording", 0, 0, 0);
      Outcome outcome =
          record(folder, commands, progress, repaint, updates, sources, timings, naming);
      (void)updates.send(Update::Finished{std::move(outcome)});
      if (repaint) repaint();
    });
    return Recorder(std::move(command_sender), std::move(update_receiver), std::move(progress),
                    std::move(thread));
  } catch (const std::system_error &error) {
    // Starting a std::thread throws when the system refuses one; callers get that as an ordinary
    // error value.
    return std::unexpected(error.code().message());
  }
}

Recorder &Recorder::operator=(Recorder &&other) noexcept {
  if (this != &other) {
    // Has to come first: Stop must go out on the old channel before it is replaced, and assigning
    // over a thread that is still joinable would terminate the program.
    finish();
    commands_ = std::move(other.commands_);
    updates_ = std::move(other.updates_);
    progress_ = std::move(other.progress_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Recorder::finish() {
  // A moved-from handle may still hold a thread object, but one that is not joinable, so both
  // conditions are needed.
  if (!thread_ || !thread_->joinable()) return;
  (void)commands_.send(Command::Stop);
  // Blocks the caller while the file is being completed, which can take finish_wait and longer.
  thread_->join();
  thread_.reset();
}

} // namespace screen_recording
