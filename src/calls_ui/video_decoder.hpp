// The call participants' camera pictures decoded off the interface thread: the newest JPEG of
// each participant waits (a newer one replaces it unseen), one worker thread turns it into RGBA,
// and the interface thread takes the ready pictures to upload. Each participant holds at most one
// waiting text and one ready picture, so a slow decoder drops frames instead of queueing them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/frame_host.hpp"

namespace calls_ui {

struct VideoPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels; // RGBA
};

class VideoDecoder {
public:
  struct Stats {
    std::uint64_t decoded = 0;          // pictures decoded, good or bad
    std::uint64_t decoded_by_owner = 0; // of them, on the thread that made the decoder
    std::uint64_t replaced = 0;         // waiting texts a newer one replaced
  };

  // `wake` is asked for a frame whenever a picture is ready.
  explicit VideoDecoder(app::Waker wake);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder &) = delete;
  VideoDecoder &operator=(const VideoDecoder &) = delete;

  // The newest camera frame of the user, Base64 JPEG; a text still waiting is dropped.
  void submit(std::int64_t user_id, std::string base64);
  // The pictures decoded since the last call, newest of each user; bad pictures give none.
  std::map<std::int64_t, VideoPicture> take_ready();
  // Whatever waits or is being decoded for the user is never handed out.
  void forget(std::int64_t user_id);
  void forget_all();
  // While held the worker starts no new decode (tests use it to line frames up).
  void hold(bool held);
  // Nothing waits or is being decoded.
  bool idle() const;
  Stats stats() const;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

} // namespace calls_ui
