/*
 * Applies call settings to the peer connection factory: it lists, picks and switches microphones
 * and outputs, and brings values from settings and identities into range. choose_device turns a
 * request into an id from device_entries and hands it to switch_audio_device, which falls back in
 * steps when a device does not start. An empty id stands for the factory's device 0 throughout.
 * Nothing is kept here between calls: the factory has the device state, and the caller of
 * choose_device owns the current id.
 */
#include "engine/audio.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace engine::audio {

namespace {

// "42.phone" gives "42". Without a dot find returns npos, and substr then keeps the whole text.
std::string_view before_dot(std::string_view identity) {
  return identity.substr(0, identity.find('.'));
}

// One optional sign, then digits only.
std::optional<int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a minus sign itself, so without this test "+-5" would pass as -5 once the
    // plus is gone.
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty() || (text.front() == '-' && text.size() == 1)) {
    return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow sets the error; trailing text such as the x in "12x" leaves `end` short of the
  // end.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal gets no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view kind_word(DeviceKind kind) {
  return kind == DeviceKind::recording ? "микрофон" : "аудиовыход";
}

// The device operations of one kind.
struct Side {
  // Held by reference: a Side must not outlive the factory it was made from.
  const rtc::PeerConnectionFactory &factory;
  DeviceKind kind;

  bool recording() const { return kind == DeviceKind::recording; }
  bool initialized() const {
    return recording() ? factory.recording_is_initialized() : factory.playout_is_initialized();
  }
  bool stop() const { return recording() ? factory.stop_recording() : factory.stop_playout(); }
  bool select(const std::string &id) const {
    // An empty id selects by index, not by guid. resolve_audio_device returns one when nothing
    // matches, so an unknown device ends up as device 0.
    if (id.empty()) {
      return recording() ? factory.set_recording_device(0) : factory.set_playout_device(0);
    }
    return recording() ? factory.set_recording_device_by_guid(id)
                       : factory.set_playout_device_by_guid(id);
  }
  bool start() const {
    // The && keeps the order: starting is tried only after initialization has succeeded.
    return recording() ? factory.init_recording() && factory.start_recording()
                       : factory.init_playout() && factory.start_playout();
  }
};

} // namespace

// Accepts positive ids only: "42.phone" gives 42, while "0" and "-5" give none.
std::optional<int64_t> identity_user_id(std::string_view identity) {
  const std::optional<int64_t> value = parse_i64(before_dot(identity));
  if (!value || *value <= 0) {
    return std::nullopt;
  }
  return value;
}

// Lets zero and negative numbers through, unlike identity_user_id: "-5.x" gives -5 here.
std::optional<int64_t> speaker_user_id(std::string_view identity) {
  return parse_i64(before_dot(identity));
}

CaptureSettings capture_settings(const MediaConfig &config) {
  CaptureSettings settings;
  settings.echo_cancellation = config.echo_cancellation;
  // Level 0 stands for suppression switched off; a level of 7 is cut to 4.
  settings.noise_suppression_level =
      config.noise_suppression ? std::min<uint8_t>(config.noise_suppression_level, 4) : 0;
  settings.automatic_gain_control = config.automatic_gain_control;
  // std::clamp would hand a NaN back unchanged, so finiteness is tested first. 3.5 becomes 2.0,
  // but infinity becomes 1.0, not the upper bound.
  settings.input_volume =
      std::isfinite(config.input_volume) ? std::clamp(config.input_volume, 0.0, 2.0) : 1.0;
  return settings;
}

void configure_capture(const rtc::PeerConnectionFactory &factory, const MediaConfig &config) {
  const CaptureSettings settings = capture_settings(config);
  factory.configure_capture(settings.echo_cancellation, settings.noise_suppression_level,
                            settings.automatic_gain_control, settings.input_volume);
}

std::expected<void, std::string>
restore_voice_audio(const rtc::PeerConnectionFactory &factory,
                    const std::shared_ptr<livekit_ffi::AudioTrack> &microphone,
                    const std::vector<std::shared_ptr<livekit_ffi::AudioTrack>> &remote_audio,
                    const MediaConfig &config, bool muted, bool deafened) {
  constexpr std::string_view failed = "Audio operation failed: ";
  // Being deafened silences the microphone as well. Only the track is disabled here; the recording
  // device is neither stopped nor started.
  if (muted || deafened) {
    if (microphone) {
      microphone->set_enabled(false);
    }
  } else {
    if (microphone) {
      microphone->set_enabled(true);
    }
    // A failure here returns before the capture settings and the remote tracks are touched, so
    // playback is not restored either.
    if (!factory.recording_is_initialized() && !factory.init_recording()) {
      return std::unexpected(std::string(failed) + "init_recording failed");
    }
    if (!factory.start_recording()) {
      return std::unexpected(std::string(failed) + "start_recording failed");
    }
  }
  configure_capture(factory, config);
  bool any = false;
  for (const auto &track : remote_audio) {
    if (track) {
      // Muting alone leaves the remote tracks audible; only deafening disables them.
      track->set_enabled(!deafened);
      // Disabled tracks count too, so playout is started even while deafened. Only a list that is
      // empty or holds nothing but null pointers skips it.
      any = true;
    }
  }
  if (!any) {
    return {};
  }
  if (!factory.playout_is_initialized() && !factory.init_playout()) {
    return std::unexpected(std::string("Could not restore call audio playback"));
  }
  if (!factory.start_playout()) {
    return std::unexpected(std::string("Could not restart call audio playback"));
  }
  return {};
}

double playback_volume(double volume) {
  return std::isfinite(volume) ? std::clamp(volume, 0.0, 2.0) : 1.0;
}

bool microphone_allowed(const std::optional<Permission> &permission) {
  // No permission at all allows the microphone, and so does an empty source list when publishing
  // is allowed. A list with entries must name the microphone.
  if (!permission) {
    return true;
  }
  if (!permission->can_publish) {
    return false;
  }
  return permission->sources.empty() ||
         std::ranges::find(permission->sources, source_microphone) != permission->sources.end();
}

std::vector<DeviceEntry> device_entries(const rtc::PeerConnectionFactory &factory,
                                        DeviceKind kind) {
  const bool recording = kind == DeviceKind::recording;
  // A negative count is the factory's failure: no entries.
  const int16_t count = recording ? factory.recording_devices() : factory.playout_devices();
  std::vector<DeviceEntry> entries;
  for (int16_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint16_t>(i);
    std::string id =
        recording ? factory.recording_device_guid(index) : factory.playout_device_guid(index);
    // An id must not stay empty, since that means device 0 to Side::select and no match in
    // resolve_audio_device. The third device without a guid becomes "index:2".
    if (id.empty()) {
      id = "index:" + std::to_string(i);
    }
    entries.emplace_back(std::move(id), recording ? factory.recording_device_name(index)
                                                  : factory.playout_device_name(index));
  }
  return entries;
}

media_protocol::media_event::Devices device_lists(const rtc::PeerConnectionFactory &factory) {
  // The entries are placed by position: recording first, then playout.
  return {device_entries(factory, DeviceKind::recording),
          device_entries(factory, DeviceKind::playout)};
}

std::string resolve_audio_device(std::string_view requested, std::string_view class_prefix,
                                 const std::vector<DeviceEntry> &devices) {
  constexpr std::string_view wasapi = "wasapi:";
  if (requested.starts_with(wasapi)) {
    requested.remove_prefix(wasapi.size());
  }
  // After the prefix comes a device name, matched exactly, case included; of two devices with the
  // same name the first wins. Without the prefix the text is an id.
  if (requested.starts_with(class_prefix)) {
    const std::string_view name = requested.substr(class_prefix.size());
    for (const auto &[id, device_name] : devices) {
      if (device_name == name) {
        return id;
      }
    }
    return {};
  }
  for (const auto &entry : devices) {
    if (equal_ignoring_ascii_case(entry.first, requested)) {
      // Returns the list's own spelling, not the request's, so that choose_device can compare it
      // with the current id byte for byte.
      return entry.first;
    }
  }
  return {};
}

std::expected<void, std::string> switch_audio_device(const rtc::PeerConnectionFactory &factory,
                                                     DeviceKind kind, const std::string &new_id,
                                                     const std::string &old_id) {
  const Side side{factory, kind};
  // Read before the stop, because each later step needs to know whether audio was running. An
  // inactive side only has its device selected and is not started.
  const bool active = side.initialized();
  if (active && !side.stop()) {
    return std::unexpected(std::string("Не удалось остановить аудиоустройство для переключения"));
  }
  if (side.select(new_id) && (!active || side.start())) {
    return {};
  }
  const std::string restored = std::string("Не удалось выбрать ") + std::string(kind_word(kind)) +
                               ". Предыдущее или системное устройство восстановлено.";
  // The new device may have been initialized and then failed to start, so the side is stopped
  // before the old one is tried. The result is ignored: the next select and start decide.
  side.stop();
  if (side.select(old_id) && (!active || side.start())) {
    return std::unexpected(restored);
  }
  side.stop();
  // Last resort: device 0. Success here or with the old device still returns an error, because the
  // requested device is not in use.
  if (side.select({}) && (!active || side.start())) {
    return std::unexpected(restored);
  }
  return std::unexpected(std::string("Недоступен ") + std::string(kind_word(kind)) +
                         ". Подключите устройство и выберите его в настройках звонка.");
}

std::expected<void, std::string> choose_device(const rtc::PeerConnectionFactory &factory,
                                               DeviceKind kind, std::string_view requested,
                                               const MediaConfig &config, std::string &current) {
  const std::string resolved = resolve_audio_device(
      requested, kind == DeviceKind::recording ? recording_prefix : playout_prefix,
      device_entries(factory, kind));
  // Compares resolved ids, so two spellings of one device count as the same. An unknown request
  // resolves to an empty id and changes nothing if `current` is empty already.
  if (resolved == current) {
    return {};
  }
  auto switched = switch_audio_device(factory, kind, resolved, current);
  if (switched) {
    // Changes only on success, so after a failure `current` still names the previous choice, and
    // the next call passes it on as the device to fall back to.
    current = resolved;
  }
  // Runs after a failed switch too, since the fallback may have restarted the device.
  configure_capture(factory, config);
  return switched;
}

} // namespace engine::audio
