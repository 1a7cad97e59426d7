// The QR card shown in the QR code window: made from the QR state by `generate_qr_card_image`,
// uploaded under the caller's texture name; the entry of a user's card.
#include "app/messenger_app.hpp"

#include "screens/qr_card_image.hpp"
#include "ui/icons.hpp"

namespace app {

bool MessengerApp::refresh_qr_code_image(ui::toolkit::Context &ctx, std::string_view texture_name) {
  namespace qi = screens::qr_card_image;
  auto card = qi::generate_qr_card_image(qr_payload, qr_caption, qr_avatar_source, qr_caption_size,
                                         qr_show_avatar, qr_transparent);
  if (!card) {
    // The card shown before, and the window, stay as they were.
    status = card.error();
    show_toast(card.error(), ctx.input().time);
    return false;
  }
  QrCodeImage image;
  image.width = static_cast<int>(card->width);
  image.height = static_cast<int>(card->height);
  image.rgba = std::move(card->rgba);
  image.texture =
      ui::icons::upload_texture(ctx, texture_name, image.width, image.height, image.rgba)
          .value_or(0);
  if (qr_image && qr_image->texture != 0 && qr_image->texture != image.texture)
    if (const auto release = ui::icons::texture_release(ctx).lock(); release && *release)
      (*release)(qr_image->texture);
  qr_image = std::move(image);
  qr_window_open = true;
  return true;
}

void MessengerApp::open_user_qr_code(ui::toolkit::Context &ctx, int64_t user_id,
                                     std::string caption,
                                     std::optional<std::string> avatar_source) {
  qr_payload = screens::qr_card_image::public_profile_link(user_id);
  qr_caption = std::move(caption);
  qr_avatar_source = std::move(avatar_source);
  refresh_qr_code_image(ctx, "user-qr-" + std::to_string(user_id));
}

} // namespace app
