// The desktop shell's readers of outside input: a message to the running instance and a chat link
// from the command line, the notification popup's payload, the desktop widgets' content and action
// lines, and the install options' object. What a reader accepts writes back to a text it reads
// the same way; a slug is always one short line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.hpp"

#include "app/chat_link.hpp"
#include "app/install_options.hpp"
#include "app/linux_widgets.hpp"
#include "app/notification_popup.hpp"
#include "common/strict_json.hpp"
#include "fuzz_support.hpp"

namespace chat_link = app::chat_link;
namespace options = app::install_options;
using velmora::fuzz::check;

namespace {

// An absent or empty slug ends the check at once, because front() and back() below need at least
// one character.
void check_slug(const std::optional<std::string> &slug) {
  if (!slug || slug->empty()) return;
  check(slug->size() <= chat_link::max_link_bytes, "a slug fits into one message");
  // The explicit length 5 keeps the leading NUL in the set; built from the bare literal, the view
  // would be empty and the check could not fail.
  check(slug->find_first_of(std::string_view("\0\n\r?#", 5)) == std::string::npos,
        "a slug is one line without a query or a fragment");
  check(slug->front() != '/' && slug->back() != '/', "a slug has no slash at either end");
}

void check_payload(std::string_view text) {
  const auto notification = notifications::parse_payload(text);
  if (!notification) return;
  // Both sides are optionals, so a second read that fails is empty and differs from the set one,
  // which stops the run too.
  check(notifications::parse_payload(notifications::payload_json(*notification)) == notification,
        "a payload reads back from its own file");
  const auto shown = notifications::popup_text_layout(*notification, 240.0f);
  // The bound counts bytes: a title of 10 bytes may show as at most 33, an empty one as at most 3.
  check(shown.title.size() <= notification->title.size() * 3 + 3, "the title is cut, not grown");
  (void)notifications::popup_initial(notification->title);
  (void)notifications::popup_click_arguments(notification->chat_link_slug);
}

void check_widget_lines(std::string_view text) {
  if (const auto action = linux_widgets::parse_action(text))
    check(linux_widgets::parse_action(linux_widgets::action_json(*action)) == *action,
          "an action reads back from its own line");
  const auto content = linux_widgets::parse_optional_content(text);
  // Two layers are unwrapped here, since a line can be read and still hold no content; only a
  // value set in both reaches **content below.
  if (!content || !*content) return;
  const auto line = linux_widgets::content_json(**content);
  check(line.has_value(), "a content read from a line can be written");
  // An infinite opacity (a number beyond a float) is written as null, which no reader takes.
  if (const auto *voice = std::get_if<linux_widgets::VoiceWidget>(&**content);
      voice != nullptr && !std::isfinite(voice->opacity))
    return;
  // This comes after the early return above, so only a voice widget with a finite opacity, or
  // another kind of content, has to read back.
  const auto again = linux_widgets::parse_optional_content(*line);
  check(again && *again && linux_widgets::same_content(**again, **content),
        "a content reads back from its own line");
}

void check_install_options(std::string_view text) {
  // A loop, not a single test, so two byte order marks in a row (six bytes) are both dropped
  // before the parser sees the text.
  while (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  auto parsed = common::strict_json::parse_keeping_last(text);
  if (!parsed || !parsed->is_object()) return;
  options::Options read;
  // The values are moved out, so parsed must not be read after this loop.
  for (auto &[name, value] : parsed->items())
    read.emplace(name, std::move(value));
  const auto again = common::strict_json::parse_keeping_last(options::format_options(read));
  // Only the number of options is compared, not their values.
  check(again && again->is_object() && again->size() == read.size(),
        "the options read back from their own file");
  const options::AudioPreferences audio = options::audio_preferences(read);
  // Both ends are allowed, and a NaN fails the comparisons, so it would stop the run as well.
  check(audio.microphone_volume >= 0.0 && audio.microphone_volume <= 2.0,
        "the microphone volume is clamped");
  check(audio.voice_activation_threshold_db >= -60.0F &&
            audio.voice_activation_threshold_db <= -15.0F,
        "the voice activation threshold is clamped");
  (void)options::language(read);
  // The fixed current time keeps runs repeatable. The comparison is strict: an expiry of exactly
  // 1'800'000'000 has ended and must come back as 0.
  check(options::microphone_permission_expires_at(read, 1'800'000'000) == 0 ||
            options::microphone_permission_expires_at(read, 1'800'000'000) > 1'800'000'000,
        "a permission that has ended reads as none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  if (const auto message = chat_link::ipc_activation_or_chat_slug(text)) check_slug(message);
  check_slug(chat_link::chat_link_slug_from_argument(text));
  (void)chat_link::normalized_chat_link_slug(text);
  check_payload(text);
  check_widget_lines(text);
  check_install_options(text);
  return 0;
}
