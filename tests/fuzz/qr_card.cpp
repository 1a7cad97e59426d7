// QR card bodies from peers and the card's picture: a body reads as a card or as plain text, a
// card read back writes and reads as itself, and any payload, caption and avatar source gives a
// card of the stated size or one of the two error texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "screens/message_payloads.hpp"
#include "screens/qr_card_image.hpp"

using velmora::fuzz::check;
namespace mp = screens::message_payloads;
namespace qi = screens::qr_card_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  for (const std::string &body :
       {std::string(text), std::string(mp::qr_card_prefix) + std::string(text)})
    if (const auto card = mp::QrCardPayload::decode(body)) {
      const auto written = mp::QrCardPayload::encode(*card);
      check(written.has_value(), "a caption read is written");
      const auto again = mp::QrCardPayload::decode(*written);
      check(again && again->caption == card->caption, "what is written reads back");
    }
  // The input split into payload, caption and avatar source at its first two line feeds.
  const std::size_t first = std::min(text.find('\n'), text.size());
  const std::string_view rest = text.substr(std::min(first + 1, text.size()));
  const std::size_t second = std::min(rest.find('\n'), rest.size());
  const std::string_view payload = text.substr(0, std::min<std::size_t>(first, 600));
  const std::string_view caption = rest.substr(0, std::min<std::size_t>(second, 200));
  const std::optional<std::string> avatar(rest.substr(std::min(second + 1, rest.size())));
  const float size_of = size > 0 ? static_cast<float>(data[0]) / 4.0f : 18.0f;
  const auto card =
      qi::generate_qr_card_image(payload, caption, avatar, size_of, size > 1 && (data[1] & 1) != 0,
                                 size > 1 && (data[1] & 2) != 0);
  if (card) {
    check(card->width >= 240 && card->width <= qi::max_card_side, "the card's width is bounded");
    check(card->height <= qi::max_card_side, "so is its height");
    check(card->rgba.size() == card->width * card->height * 4, "the pixels fill the card");
  } else {
    check(card.error() == qi::prepare_error ||
              card.error().starts_with("Could not create QR code: "),
          "a card fails with one of its two texts");
  }
  return 0;
}
