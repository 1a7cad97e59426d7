// Stand-ins for what the call tick starts beside the interface: a scripted call worker (the real
// `CallWorker` handle over channels whose far ends the test holds), a call camera whose results
// the test sends, and a desktop-audio capture whose thread waits for its stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/call_tick.hpp"
#include "calls_ui/calls_ui.hpp"
#include "client_core/calls.hpp"
#include "common/channel.hpp"

namespace velmora::testing {

struct ScriptedCallWorker {
  struct Start {
    client_core::protocol::server_endpoint::ServerEndpoint server;
    std::string token;
    int64_t owner = 0;
    client_core::voice::VoiceAudioConfig audio;
    bool allow_incoming = false;
  };
  std::vector<Start> starts;
  // The far ends of the latest worker.
  std::optional<client_core::calls::CommandReceiver> commands;
  std::optional<client_core::calls::UpdateSender> updates;
  media_protocol::MediaFrames frames;
  std::shared_ptr<client_core::calls::MediaSlot> media_slot;

  static app::CallWorkerFactory factory(std::shared_ptr<ScriptedCallWorker> script) {
    return [script](auto server, std::string token, int64_t owner, auto audio, bool allow, auto) {
      script->starts.push_back({std::move(server), std::move(token), owner, audio, allow});
      auto [command_sender, command_receiver] =
          common::channel::Channel<client_core::calls::CallCommand>::unbounded();
      auto [update_sender, update_receiver] =
          common::channel::Channel<client_core::calls::CallUpdate>::unbounded();
      script->commands.emplace(std::move(command_receiver));
      script->updates.emplace(std::move(update_sender));
      script->frames = media_protocol::MediaFrames();
      script->media_slot = std::make_shared<client_core::calls::MediaSlot>();
      return client_core::calls::CallWorker::attach(std::move(command_sender),
                                                    std::move(update_receiver), script->frames,
                                                    script->media_slot);
    };
  }

  // Every command the latest worker was sent since the last call.
  std::vector<client_core::calls::CallCommand> sent() {
    std::vector<client_core::calls::CallCommand> out;
    if (!commands) return out;
    while (auto command = commands->try_recv())
      out.push_back(std::move(*command));
    return out;
  }
  // Just the media commands among them.
  std::vector<media_protocol::MediaCommand> sent_media() {
    std::vector<media_protocol::MediaCommand> out;
    for (auto &command : sent())
      if (auto *media = std::get_if<client_core::calls::call_command::Media>(&command.value))
        out.push_back(std::move(media->command));
    return out;
  }
  void update(client_core::calls::CallUpdate update) { (void)updates->send(std::move(update)); }
  void event(media_protocol::MediaEvent event) {
    update({client_core::calls::call_update::Media{std::move(event)}});
  }
  // Gives the worker an engine command channel, as while an engine runs.
  common::channel::Receiver<media_protocol::MediaCommand> run_engine() {
    auto [sender, receiver] = common::channel::Channel<media_protocol::MediaCommand>::bounded(32);
    const std::lock_guard guard(media_slot->lock);
    media_slot->sender.emplace(std::move(sender));
    return std::move(receiver);
  }
};

// A camera capture whose results the test sends.
struct TestCamera {
  common::channel::Sender<calls_ui::CameraResult> results;
  calls_ui::StopFlag stop;
  static std::pair<calls_ui::CameraCapture, TestCamera> make() {
    auto [sender, receiver] = common::channel::Channel<calls_ui::CameraResult>::unbounded();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    return {calls_ui::CameraCapture(std::move(receiver), stop),
            TestCamera{std::move(sender), stop}};
  }
};

// The desktop-audio starts the tick asked for, each with a capture that runs until stopped.
struct TestSystemAudio {
  struct Started {
    std::string stream_id;
    calls_ui::StopFlag stop;
    common::channel::Sender<std::string> errors;
  };
  std::vector<Started> started;
  std::optional<std::string> refuse; // the start's error text

  static calls_ui::SystemAudioStart starter(std::shared_ptr<TestSystemAudio> audio) {
    return [audio](const app::Waker &, const std::string &stream_id,
                   client_core::call_media::CommandSender)
               -> std::expected<calls_ui::SystemAudioCapture, std::string> {
      if (audio->refuse) return std::unexpected(*audio->refuse);
      auto [sender, receiver] = common::channel::Channel<std::string>::bounded(1);
      auto stop = std::make_shared<std::atomic<bool>>(false);
      std::thread thread([stop] {
        while (!stop->load())
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      audio->started.push_back({stream_id, stop, sender});
      return calls_ui::SystemAudioCapture(std::move(receiver), stop, std::move(thread));
    };
  }
};

} // namespace velmora::testing
