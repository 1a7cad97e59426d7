// The media IPC lines and the engine's event stream: every reader refuses bad bytes with an error
// value, and what it accepts writes back to a text that reads and writes the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "client_core/media_protocol.hpp"
#include "fuzz_support.hpp"

namespace {

namespace mp = media_protocol;
using velmora::fuzz::check;

template <class Record> void round_trip(std::string_view text, const char *promise) {
  const auto read = Record::from_json(text);
  if (!read) return;
  std::string written;
  read->append_json(written);
  const auto again = Record::from_json(written);
  check(static_cast<bool>(again), promise);
  std::string rewritten;
  again->append_json(rewritten);
  check(rewritten == written, promise);
}

// The bytes as the event stream: records until its end or the first error.
void read_stream(std::string_view bytes) {
  const int fd = ::memfd_create("media-stream", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    ::lseek(fd, 0, SEEK_SET);
    mp::BufferedReader reader(fd, 4096);
    while (true) {
      const auto event = mp::read_media_event(reader);
      if (!event || !event->has_value()) break;
    }
    ::lseek(fd, 0, SEEK_SET);
    mp::BufferedReader commands(fd, 4096);
    while (const auto line = mp::read_command_line(commands))
      check(line->size() <= mp::max_command_line, "command lines stay within their limit");
  }
  ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  round_trip<mp::MediaEvent>(text, "an event line writes back to one that reads the same");
  round_trip<mp::MediaCommand>(text, "a command line writes back to one that reads the same");
  round_trip<mp::MediaStart>(text, "a start line writes back to one that reads the same");
  read_stream(text);
  return 0;
}
