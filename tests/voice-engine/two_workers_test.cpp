// Two real `Tembrix` processes started by the main program's engine driver, joined through the
// stand-in media server on 127.0.0.1, each with a PulseAudio server of its own: Ann's microphone
// a 440 Hz tone, Bob's 660 Hz. Each speaker sink must carry the other's tone, Ann's camera frames
// and her screen share on the test's X server reach Bob as pictures. The suite sits beside
// `Tembrix`, where the driver looks for it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client_core/call_media.hpp"
#include "client_core/child_process.hpp"
#include "common/encoding.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/sfu/sfu_peer.hpp"
#include "support/temp_home.hpp"
#include "tone.hpp"
#include "voice-engine/bars_window.hpp"

namespace two_workers_test {
namespace {

namespace mp = media_protocol;
namespace mc = media_protocol::media_command;
namespace me = media_protocol::media_event;
namespace cm = client_core::call_media;
using namespace std::chrono_literals;

const std::string &secret = velmora::testing::room_secret;

std::string token_for(const std::string &identity, const std::string &key = secret) {
  return velmora::testing::room_token(identity, key);
}

// One participant's worker and the events it sent so far.
struct Participant {
  std::optional<cm::CallMedia> media;
  std::vector<mp::MediaEvent> events;

  void take() {
    while (auto event = media->try_recv()) {
      events.push_back(std::move(*event));
    }
  }
  template <class T> bool has(const std::function<bool(const T &)> &wanted = nullptr) const {
    return std::ranges::any_of(events, [&](const mp::MediaEvent &event) {
      const T *found = std::get_if<T>(&event.value);
      return found != nullptr && (!wanted || wanted(*found));
    });
  }
};

bool eventually(const std::function<bool()> &done, std::chrono::seconds patience = 60s) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A camera-like 4:2:0 JPEG of gradients, as Base64.
std::string test_jpeg(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t *p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = 128;
    }
  }
  tjhandle encoder = tjInitCompress();
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80,
              0);
  std::string text = common::encoding::base64(std::span<const uint8_t>(jpeg, size));
  tjFree(jpeg);
  tjDestroy(encoder);
  return text;
}

std::optional<std::pair<int, int>> jpeg_size(const std::string &text) {
  const auto bytes = common::encoding::decode_base64(text);
  if (!bytes) {
    return std::nullopt;
  }
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const int failed =
      tjDecompressHeader3(decoder, bytes->data(), static_cast<unsigned long>(bytes->size()), &width,
                          &height, &subsampling, &colorspace);
  tjDestroy(decoder);
  if (failed != 0) {
    return std::nullopt;
  }
  return std::pair{width, height};
}

TEST(TwoWorkers, EachHearsTheOtherAndSeesTheOtherSpeaking) {
  const auto folder = velmora::testing::test_folder();
  // Bob's server first: Ann's, made second, leaves PULSE_SERVER pointing at hers.
  velmora::testing::PulseServer bob_pulse(
      folder / "bob", {"module-sine-source source_name=bobsine rate=48000 frequency=660"});
  ASSERT_TRUE(bob_pulse.ready());
  const std::string bob_server = "unix:" + (folder / "bob" / "native").string();
  {
    const velmora::testing::ScopedEnv env("PULSE_SERVER", bob_server);
    auto ran = client_core::child_process::run_captured({"pactl", "set-default-source", "bobsine"},
                                                        {}, 1 << 12, 1 << 12);
    ASSERT_TRUE(ran && ran->exit.success());
  }
  velmora::testing::PulseServer ann_pulse(folder / "ann");
  ASSERT_TRUE(ann_pulse.ready());
  const std::string ann_server = "unix:" + (folder / "ann" / "native").string();

  auto sfu = velmora::testing::SfuPeer::start_room(secret);
  ASSERT_TRUE(sfu.has_value()) << sfu.error();
  const std::string url = "ws://127.0.0.1:" + std::to_string(sfu->port());

  auto stop = std::make_shared<std::atomic<bool>>(false);
  Participant ann;
  Participant bob;
  {
    const velmora::testing::ScopedEnv env("PULSE_SERVER", ann_server);
    ann.media.emplace(cm::CallMedia::start(
        {url, token_for("41.ann")}, {}, false, false, [] {}, stop));
    // The driver starts the worker on its own thread: wait until it runs under this server.
    ASSERT_TRUE(eventually([&] {
      ann.take();
      return ann.has<me::Devices>();
    }));
  }
  {
    const velmora::testing::ScopedEnv env("PULSE_SERVER", bob_server);
    bob.media.emplace(cm::CallMedia::start(
        {url, token_for("42.bob")}, {}, false, false, [] {}, stop));
    ASSERT_TRUE(eventually([&] {
      bob.take();
      return bob.has<me::Devices>();
    }));
  }
  ASSERT_TRUE(eventually([&] {
    ann.take();
    bob.take();
    return ann.has<me::Connected>() && bob.has<me::Connected>();
  }));

  // Each speaker carries the other's tone and not its own.
  const auto hears = [](const std::string &server, double wanted, double own) {
    return eventually([&] {
      return velmora::testing::carries(velmora::testing::record_speaker(server), wanted, own);
    });
  };
  EXPECT_TRUE(hears(ann_server, 660, 440));
  EXPECT_TRUE(hears(bob_server, 440, 660));

  const auto speaking = [](int64_t id) {
    return [id](const me::Speaking &event) {
      return std::ranges::find(event.user_ids, id) != event.user_ids.end();
    };
  };
  EXPECT_TRUE(eventually([&] {
    ann.take();
    bob.take();
    return ann.has<me::Speaking>(speaking(42)) && bob.has<me::Speaking>(speaking(41));
  }));

  // Ann's camera, from the main program's JPEG frames, reaches Bob as 320-pixel JPEGs of hers.
  ASSERT_TRUE(ann.media->send({mc::Camera{true, 1}}));
  ASSERT_TRUE(eventually([&] {
    ann.take();
    return ann.has<me::Camera>([](const me::Camera &camera) { return camera.enabled; });
  }));
  const std::string picture = test_jpeg(480, 360);
  std::optional<me::VideoFrame> seen;
  ASSERT_TRUE(eventually([&] {
    // The camera's own pace: one frame a look.
    if (!ann.media->send({mc::CameraFrame{picture}})) {
      return false;
    }
    for (mp::MediaEvent &frame : bob.media->frames().take()) {
      if (auto *video = std::get_if<me::VideoFrame>(&frame.value)) {
        seen = std::move(*video);
      }
    }
    return seen.has_value();
  }));
  EXPECT_EQ(seen->user_id, 41);
  EXPECT_EQ(jpeg_size(seen->jpeg), (std::pair{320, 240}));

  // Ann shares her screen, on which the colour bars are shown; Bob watches it as pixels.
  bars_window::BarsWindow bars(100, 100, 400, 200, "Colour bars");
  ASSERT_TRUE(bars.ok());
  ASSERT_TRUE(ann.media->send({mc::StreamSources{}}));
  std::optional<uint64_t> screen_id;
  ASSERT_TRUE(eventually([&] {
    ann.take();
    for (const auto &event : ann.events) {
      if (const auto *list = std::get_if<me::StreamSources>(&event.value)) {
        for (const auto &source : list->sources) {
          if (source.kind == mp::StreamSourceKind::screen && !screen_id) {
            screen_id = source.id;
          }
        }
        return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(screen_id.has_value());
  ASSERT_TRUE(ann.media->send({mc::StreamStart{"ann-share",
                                               {.source = mp::StreamSourceKind::screen,
                                                .source_id = screen_id,
                                                .height = 720,
                                                .fps = 15}}}));
  ASSERT_TRUE(eventually([&] {
    ann.take();
    return ann.has<me::StreamState>([](const me::StreamState &state) { return state.enabled; });
  }));
  ASSERT_TRUE(bob.media->send({mc::WatchStream{41}}));
  std::optional<me::StreamPixels> share;
  ASSERT_TRUE(eventually([&] {
    for (mp::MediaEvent &frame : bob.media->frames().take()) {
      if (auto *pixels = std::get_if<me::StreamPixels>(&frame.value)) {
        share = std::move(*pixels);
      }
    }
    return share.has_value();
  }));
  EXPECT_EQ(share->user_id, 41);
  // The test's 1280 x 800 screen at the share's height.
  EXPECT_EQ(share->width, 1152U);
  EXPECT_EQ(share->height, 720U);

  // Both sides sample the share's stream: Ann's record for her sending, Bob's for his watching;
  // a record with a bitrate is at least the second of its task, one with a frame rate comes
  // after a counted second of frames.
  const auto metrics_of = [](Participant &who, bool sending) {
    std::optional<mp::StreamMetrics> last;
    for (const auto &event : who.events) {
      if (const auto *m = std::get_if<me::StreamMetrics>(&event.value);
          m != nullptr && m->metrics.sending == sending && m->metrics.bitrate > 0 &&
          m->metrics.fps > 0) {
        last = m->metrics;
      }
    }
    return last;
  };
  std::optional<mp::StreamMetrics> sent;
  std::optional<mp::StreamMetrics> watched;
  EXPECT_TRUE(eventually([&] {
    ann.take();
    bob.take();
    sent = metrics_of(ann, true);
    watched = metrics_of(bob, false);
    // The size is known once the far side's decoder has its caps, which under load can come a
    // record or two after the first bytes.
    return sent && watched && sent->width > 0 && watched->width > 0;
  }));
  if (sent) {
    EXPECT_EQ(sent->user_id, 41);
    EXPECT_EQ(sent->width, 1152U);
    EXPECT_EQ(sent->height, 720U);
    EXPECT_EQ(sent->encoder, "vp8enc");
    EXPECT_EQ(sent->quality_limitation, "None");
    // Counted where the share's frames are encoded.
    EXPECT_GT(sent->encode_ms, 0.0);
    EXPECT_EQ(sent->dropped_frames, 0U);
  }
  if (watched) {
    EXPECT_EQ(watched->user_id, 41);
    EXPECT_EQ(watched->width, 1152U);
    EXPECT_EQ(watched->height, 720U);
    EXPECT_GE(watched->jitter_ms, 0.0);
    EXPECT_GE(watched->loss_percent, 0.0);
    EXPECT_EQ(watched->encoder, "");
    EXPECT_EQ(watched->encode_ms, 0.0);
  }
  ASSERT_TRUE(ann.media->send({mc::StreamStop{"ann-share"}}));

  // Both hang up: each worker ends with `Closed`.
  ASSERT_TRUE(ann.media->send({mc::Stop{}}));
  ASSERT_TRUE(bob.media->send({mc::Stop{}}));
  EXPECT_TRUE(eventually([&] {
    ann.take();
    bob.take();
    return ann.has<me::Closed>() && bob.has<me::Closed>();
  }));
  EXPECT_FALSE(ann.has<me::Error>());
  EXPECT_FALSE(bob.has<me::Error>());
}

} // namespace
} // namespace two_workers_test
