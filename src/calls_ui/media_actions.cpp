/*
 * Works out when an in-app permission runs out and which question the card asks for an action. An
 * expiry made by permission_expiry is later compared by permission_valid, and both raise a
 * negative clock to 0 so that they agree. The title depends on asks_camera alone, while the reason
 * is chosen per action.
 */
#include "calls_ui/media_actions.hpp"

#include <algorithm>
#include <limits>

namespace calls_ui::media_actions {

bool asks_camera(MicrophoneAction action) {
  return action == MicrophoneAction::CallCamera ||
         action == MicrophoneAction::VideoMessageCameraStep ||
         action == MicrophoneAction::CameraTestCameraStep;
}

int64_t permission_expiry(int64_t now_unix, int days) {
  const int64_t now = std::max<int64_t>(now_unix, 0);
  constexpr int64_t top = std::numeric_limits<int64_t>::max();
  constexpr int64_t bottom = std::numeric_limits<int64_t>::min();
  const int64_t period_days = days;
  // days × 86,400 fits for every int; only the sum can leave the range.
  const int64_t period = period_days * seconds_per_day;
  // Compared before adding, because signed overflow is undefined; top - period itself cannot
  // overflow for a positive period.
  if (period > 0 && now > top - period) return top;
  if (period < 0 && now < bottom - period) return bottom;
  return now + period;
}

bool permission_valid(int64_t expires_at, int64_t now_unix) {
  // Seven days granted at 1,000 expire at 605,800: second 605,799 still holds, 605,800 does not.
  return std::max<int64_t>(now_unix, 0) < expires_at;
}

TextPair permission_title(MicrophoneAction action) {
  if (asks_camera(action)) return {"Разрешить доступ к камере?", "Allow camera access?"};
  return {"Разрешить доступ к микрофону?", "Allow microphone access?"};
}

TextPair permission_reason(MicrophoneAction action) {
  switch (action) {
  case MicrophoneAction::VoiceCall:
    return {"Доступ требуется для голосового звонка.",
            "Microphone access is required for a voice call."};
  case MicrophoneAction::CallCamera:
    return {"Камера будет видна участникам звонка.",
            "Your camera will be visible to call participants."};
  case MicrophoneAction::VoiceMessage:
    return {"Доступ требуется для записи голосового сообщения.",
            "Access is required to record a voice message."};
  case MicrophoneAction::MicrophoneTest:
    return {"Доступ требуется для проверки уровня микрофона.",
            "Access is required to test the microphone level."};
  case MicrophoneAction::VideoMessageCameraStep:
  case MicrophoneAction::CameraTestCameraStep:
    return {"Доступ требуется для записи видеосообщения.",
            "Access is required to record a video message."};
  // Despite their names these two ask for the microphone; the camera has its own step above.
  case MicrophoneAction::CameraTest:
  case MicrophoneAction::VideoMessage:
    return {"Доступ требуется для записи звука видеосообщения.",
            "Access is required to record video message audio."};
  }
  // Reached only by a number outside the enum. Without a default case, compilers can warn about an
  // action that has no text.
  return {"", ""};
}

float MicrophoneTest::level() const {
  // The call's cell wins even when a monitor is set; with neither, the level is 0.
  if (call_level) return call_level->load();
  return monitor ? monitor->level() : 0.0f;
}

} // namespace calls_ui::media_actions
