/*
 * Answers HEAD and GET for one in-memory file, with scripted faults bending single answers. A GET
 * first settles whether a range applies, then takes at most one matching fault, builds the correct
 * reply and lets the fault alter or replace it. Content and headers are set in the constructor and
 * only read afterwards, so the lock guards just the fault queue, which tests fill while requests
 * drain it. Each mounted path shares the same state, and so the same queue.
 */
#include "support/fake_api/static_file.hpp"

#include <charconv>
#include <deque>
#include <mutex>

namespace velmora::testing::fake_api {
namespace {

// Both ends are inclusive, as in the Range header; no last means up to the end of the file.
struct Range {
  uint64_t first = 0;
  std::optional<uint64_t> last;
};

// One "bytes=a-b" or "bytes=a-" range; anything else is served as no range at all.
std::optional<Range> parse_range(const std::string &value) {
  // For example "bytes=4-9" gives 4 and 9, and "bytes=4-" gives 4 with no last. A suffix such as
  // "bytes=-5" has its dash at the start and is turned down, and a list such as "bytes=0-1,4-5"
  // fails because the number after the first dash does not run to the end of the text.
  std::string_view text(value);
  if (!text.starts_with("bytes=")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  Range range;
  const auto first = text.substr(0, dash);
  if (std::from_chars(first.data(), first.data() + first.size(), range.first).ptr !=
      first.data() + first.size())
    return std::nullopt;
  const auto last = text.substr(dash + 1);
  if (!last.empty()) {
    uint64_t end = 0;
    if (std::from_chars(last.data(), last.data() + last.size(), end).ptr !=
            last.data() + last.size() ||
        end < range.first)
      return std::nullopt;
    range.last = end;
  }
  return range;
}

} // namespace

struct StaticFile::State {
  std::string content;
  FileHeaders headers;
  std::mutex lock;
  std::deque<ScriptedFault> faults;

  // Takes the oldest fault that fits and leaves the others queued in order. With a fault for start
  // 100 queued before one for any start, a GET from 0 takes the second and the first waits on.
  std::optional<ScriptedFault> take_fault(const std::string &method,
                                          std::optional<uint64_t> range_start) {
    std::lock_guard guard(lock);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != method) continue;
      // A fault tied to a range start never fits a request without a range, because a set optional
      // differs from an empty one.
      if (it->range_start && it->range_start != range_start) continue;
      ScriptedFault fault = *it;
      faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  // The strong validator an If-Range must equal for a range to be served.
  bool if_range_holds(const std::string &value) const {
    // A weak ETag never matches, even when the client sends back the identical text. Last-Modified
    // is compared as text, not as a date.
    if (headers.etag && !headers.etag->starts_with("W/") && value == *headers.etag) return true;
    return headers.last_modified && value == *headers.last_modified;
  }

  Reply with_file_headers(Reply reply) const {
    if (headers.ranges) reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (headers.etag) reply.headers.emplace_back("ETag", *headers.etag);
    if (headers.last_modified) reply.headers.emplace_back("Last-Modified", *headers.last_modified);
    return reply;
  }

  Reply answer(const Request &request) {
    const uint64_t size = content.size();
    if (request.method == "HEAD") {
      Reply reply = with_file_headers(Reply::status_only(200));
      // A HEAD reply has no body to measure, so the file's length is set explicitly.
      reply.content_length = size;
      if (auto fault = take_fault("HEAD", std::nullopt)) {
        if (fault->kind == Fault::lying_length) reply.content_length = fault->bytes;
        // Replaces the whole reply, so the file headers and the length set above are gone as well.
        if (fault->kind == Fault::status)
          reply = Reply::status_only(static_cast<int>(fault->bytes));
      }
      return reply;
    }

    std::optional<Range> range;
    if (headers.ranges) {
      if (const auto value = request.header("Range")) range = parse_range(*value);
      const auto if_range = request.header("If-Range");
      // Dropping the range turns the request into a plain GET of the whole file. This comes before
      // the fault is chosen, so a fault bound to a range start does not fit such a request.
      if (range && if_range && !if_range_holds(*if_range)) range.reset();
    }
    const auto fault = take_fault("GET", range ? std::optional(range->first) : std::nullopt);

    Reply reply;
    // An empty file always ends here when a range is asked for, so the size - 1 below cannot wrap
    // around.
    if (range && range->first >= size) {
      reply = Reply::status_only(416);
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return reply;
    }
    if (range) {
      // An end past the file is clamped: for 10 bytes, "bytes=4-99" gives last 9, a body of 6
      // bytes and "bytes 4-9/10".
      const uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
      reply = with_file_headers(Reply::status_only(206));
      uint64_t shown_first = range->first;
      // Only the announced start moves, so the header in that example reads "bytes 5-9/10" while
      // the body still starts at byte 4.
      if (fault && fault->kind == Fault::wrong_content_range) ++shown_first;
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(shown_first) + "-" +
                                                      std::to_string(last) + "/" +
                                                      std::to_string(size));
      reply.body = content.substr(range->first, last - range->first + 1);
    } else {
      reply = with_file_headers(Reply::status_only(200));
      reply.body = content;
    }
    if (!fault) return reply;
    switch (fault->kind) {
    case Fault::drop_after:
      return std::move(reply).dropped_after(fault->bytes);
    case Fault::short_body:
      return std::move(reply).cut_short();
    case Fault::extra_byte:
      reply.close_delimited = true;
      reply.body += 'x';
      return reply;
    // Already applied while the 206 was built; a reply without a range has no such header and goes
    // out unchanged.
    case Fault::wrong_content_range:
      return reply;
    case Fault::whole_file: {
      Reply whole = with_file_headers(Reply::status_only(200));
      whole.body = content;
      return whole;
    }
    case Fault::not_satisfiable:
      return Reply::status_only(416);
    case Fault::lying_length:
      reply.content_length = fault->bytes;
      return reply;
    case Fault::endless: {
      Reply endless = Reply::status_only(200);
      endless.behaviour = Behaviour::endless;
      return endless;
    }
    case Fault::status:
      return Reply::status_only(static_cast<int>(fault->bytes));
    }
    return reply;
  }
};

StaticFile::StaticFile(std::string content, FileHeaders headers)
    : state_(std::make_shared<State>()) {
  state_->content = std::move(content);
  state_->headers = std::move(headers);
}

void StaticFile::mount(FakeApi &api, const std::string &path) const {
  auto state = state_;
  // The handler holds the shared state rather than the StaticFile, so the routes outlast the
  // object that mounted them.
  const Handler handler = [state](const Request &request) { return state->answer(request); };
  api.route("HEAD", path, handler);
  api.route("GET", path, handler);
}

void StaticFile::fail_next(ScriptedFault fault) const {
  std::lock_guard guard(state_->lock);
  state_->faults.push_back(std::move(fault));
}

const std::string &StaticFile::content() const { return state_->content; }

} // namespace velmora::testing::fake_api
