// A file the fake download host serves as a plain HTTP/1.1 file server does: HEAD with its
// length and validators, GET whole or as one byte range, with If-Range (a validator that is not
// the current strong one gets the whole file). Faults are scripted per request: each applies once,
// to the next request of its method (and, for a GET, of its range start) that arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

struct FileHeaders {
  std::optional<std::string> etag; // sent as given: "\"v1\"" strong, "W/\"v1\"" weak
  std::optional<std::string> last_modified;
  bool ranges = true; // "Accept-Ranges: bytes" and range answers
};

enum class Fault {
  drop_after,          // the answer's headers and its first `bytes` body bytes, then closed
  short_body,          // the full length announced, half the body sent
  extra_byte,          // no Content-Length; the body and one byte more, then closed
  wrong_content_range, // 206 with a Content-Range one byte off
  whole_file,          // 200 with the whole file for a range request
  not_satisfiable,     // 416 for a range request
  lying_length,        // Content-Length `bytes` whatever the body (HEAD included)
  endless,             // 200 with a chunked body that never ends
  status,              // an answer of status `bytes` with an empty body
};

struct ScriptedFault {
  Fault kind = Fault::drop_after;
  uint64_t bytes = 0;
  std::string method = "GET";
  std::optional<uint64_t> range_start; // only the GET whose range starts here; none: any
};

class StaticFile {
public:
  explicit StaticFile(std::string content, FileHeaders headers = {});

  // Serves HEAD and GET at `path`; the file outlives nothing: the routes share its state.
  void mount(FakeApi &api, const std::string &path) const;
  void fail_next(ScriptedFault fault) const;
  const std::string &content() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
