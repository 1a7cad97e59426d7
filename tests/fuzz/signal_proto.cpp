// The call worker's signalling reader: any bytes give a response or an error text, and a
// description it reads goes out and back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "room/signal_proto.hpp"

namespace {

using velmora::fuzz::check;
namespace proto = room::proto;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto response = proto::decode_response(bytes);
  if (!response) {
    check(!response.error().empty(), "a refused message says why");
    return 0;
  }
  if (const auto *offer = std::get_if<proto::Offer>(&*response)) {
    // Sent back as our answer and read as the server's: the same description.
    const std::string echoed = proto::encode_request(offer->description, true);
    const auto again = proto::decode_response(echoed);
    check(again.has_value(), "an answer we write reads back");
    const auto *answer = std::get_if<proto::Answer>(&*again);
    check(answer != nullptr && answer->description.sdp == offer->description.sdp &&
              answer->description.type == offer->description.type &&
              answer->description.mid_to_track_id == offer->description.mid_to_track_id,
          "a description reads back unchanged");
  }
  return 0;
}
