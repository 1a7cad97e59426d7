// The QR card image: the payload encoded by libqrencode, drawn as dark modules on a light card
// (or a transparent one) with a quiet zone of four modules, uploaded under the caller's texture
// name; the QR code window shows it with its caption.
#include "app/messenger_app.hpp"

#include "ui/icons.hpp"

#include <qrencode.h>

#include <memory>

namespace app {
namespace {

constexpr int module_pixels = 8;
constexpr int quiet_modules = 4;
// A payload beyond this is no code a phone reads well; the encoder is not asked.
constexpr std::size_t max_payload_bytes = 2048;

struct QrFree {
  void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

bool MessengerApp::refresh_qr_code_image(ui::toolkit::Context &ctx, std::string_view texture_name) {
  const auto fail = [&](std::string_view russian, std::string_view english) {
    qr_card_image.reset();
    qr_window_open = false;
    status = tr(russian, english);
    return false;
  };
  if (qr_payload.empty() || qr_payload.size() > max_payload_bytes)
    return fail("QR-код недоступен", "QR code is unavailable");
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
      static_cast<int>(qr_payload.size()), reinterpret_cast<const unsigned char *>(qr_payload.data()),
      0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) return fail("QR-код недоступен", "QR code is unavailable");

  const int modules = code->width + 2 * quiet_modules;
  const int side = modules * module_pixels;
  QrCardImage image{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  const std::uint8_t light_alpha = qr_transparent_background ? 0 : 255;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int mx = x / module_pixels - quiet_modules;
      const int my = y / module_pixels - quiet_modules;
      const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                        (code->data[my * code->width + mx] & 1) != 0;
      std::uint8_t *px = &image.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      const std::uint8_t v = dark ? 16 : 255;
      px[0] = v;
      px[1] = v;
      px[2] = dark ? 31 : 255;
      px[3] = dark ? 255 : light_alpha;
    }
  }
  qr_card_texture = ui::icons::upload_texture(ctx, texture_name, side, side, image.rgba);
  qr_card_image = std::move(image);
  qr_window_open = true;
  return true;
}

} // namespace app
