// A round video message in the timeline: header, reply line, the clip's newest frame in a rounded
// square, and the switch that makes one video of the timeline play with sound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "client_core/models.hpp"
#include "screens/message_bubble.hpp"
#include "ui/avatars.hpp"
#include "ui/toolkit/ui.hpp"

namespace video_message {

inline constexpr float avatar_column = 42.0f;

// D: the bubble width less the margins and the avatar column's share, within 1..280.
float video_side(float width, float avatar_factor);
// The header band: 24 forwarded, else none for one's own note and 22 for another person's.
float header_height(const client_core::models::Message &message);
// The whole row: header, the 36-point reply band when there is one, the video and the 30 below.
float bubble_height(const client_core::models::Message &message, float width, float avatar_factor,
                    bool reply);

struct BubbleInputs {
  float max_width = 560;
  float avatar_factor = 0;
  bool english = true;
  const std::map<int64_t, screens::avatars::SizedTexture> *textures = nullptr;
  const screens::message_bubble::ReplyPreview *reply = nullptr;
  ui::toolkit::Color32 name_pill = ui::toolkit::Color32::from_rgb(32, 41, 52);
  // The attachment that plays with sound, shared by the whole timeline; none when all are silent.
  std::optional<int64_t> *audible = nullptr;
};

screens::message_bubble::MessageBubbleResponse
message_bubble(ui::toolkit::Ui &ui, const client_core::models::Message &message,
               const client_core::models::Attachment &attachment, const BubbleInputs &inputs);

} // namespace video_message
