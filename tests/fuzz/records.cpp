// JSON records from the server, from peers and from the local store: every reader refuses a bad
// record with an error value, whatever the text.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/json.hpp"

#include "client_core/call_types.hpp"
#include "records/game_activity.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/auth.hpp"
#include "client_core/protocol/chat_key_records.hpp"
#include "client_core/protocol/chat_records.hpp"
#include "client_core/protocol/contacts.hpp"
#include "client_core/protocol/device_keys.hpp"
#include "client_core/protocol/device_sessions.hpp"
#include "client_core/protocol/device_transfer.hpp"
#include "client_core/protocol/file_transfer.hpp"
#include "client_core/protocol/media_variants.hpp"
#include "client_core/protocol/message_records.hpp"
#include "client_core/protocol/passkeys.hpp"
#include "client_core/protocol/preferences.hpp"
#include "client_core/protocol/reports.hpp"
#include "client_core/protocol/user_profile.hpp"
#include "client_core/secure_storage.hpp"
#include "client_core/storage/device_storage.hpp"
#include "client_core/storage/key_material.hpp"
#include "common/json_cursor.hpp"
#include "common/strict_json.hpp"
#include "records/discussion_types.hpp"
#include "fuzz_support.hpp"
#include "records/gif_types.hpp"
#include "records/location_types.hpp"
#include "records/message_style_types.hpp"
#include "records/reaction_types.hpp"
#include "shared/polls.hpp"

namespace {

namespace models = client_core::models;
namespace protocol = client_core::protocol;

// The results are dropped on purpose: a reader fails here only by crashing or throwing, not by
// what it returns. The two parameters view the same input, and bytes is there for the one reader
// that also takes raw bytes. No call uses the result of another, so their order does not matter
// and a new reader can be added anywhere in the list.
void read_texts(std::string_view text, std::span<const uint8_t> bytes) {
  (void)models::ProfilePrivacy::from_json(text);
  (void)models::AutoDeletePolicy::from_json(text);
  (void)models::AutoDeletePolicy::from_json(bytes);
  (void)models::UserSearchResult::from_json(text);
  (void)models::UserSearchResult::list_from_json(text);
  (void)models::BlockedUser::list_from_json(text);
  (void)models::LinkedAccounts::from_json(text);
  (void)models::LoginChallenge::from_json(text);
  (void)gif_types::Gif::from_json(text);
  (void)message_style_types::MessageStyle::from_json(text);
  (void)location_ui::location_types::Coordinates::from_json(text);
  (void)location_ui::location_types::Location::decode(text);
  (void)discussions_ui::discussion_types::DiscussionRules::from_json(text);
  (void)discussions_ui::discussion_types::DiscussionInfo::from_json(text);
  (void)shared::polls::PollDefinition::decode(text);
  (void)protocol::auth::AuthUser::from_json(text);
  (void)protocol::auth::AuthResponse::from_json(text);
  (void)protocol::user_profile::UserProfileDetails::from_json(text);
  (void)protocol::file_transfer::InitFileUploadResponse::from_json(text);
  (void)protocol::file_transfer::UploadStatusResponse::from_json(text);
  (void)protocol::file_transfer::FileManifestResponse::from_json(text);
  (void)protocol::file_transfer::FileChunkResponse::from_json(text);
  (void)protocol::contacts::ContactsResponse::from_json(text);
  (void)protocol::contacts::BlockedUsersResponse::from_json(text);
  (void)protocol::contacts::UserSearchResponse::from_json(text);
  (void)protocol::media_variants::MediaVariantsResponse::from_json(text);
  (void)client_core::storage::device_storage::CachePolicy::from_json(text);
  (void)client_core::storage::device_identity_from_json(text);
  (void)client_core::secure_storage::session_from_json(text);
  (void)reactions_ui::reaction_types::ReactionSnapshot::from_json(text);
  (void)reactions_ui::reaction_types::ReactionSnapshots::from_json(text);
  (void)shared::polls::PollSnapshot::from_json(text);
  (void)gif_types::GifPage::from_json(text);
  (void)discussions_ui::discussion_types::DiscussionOverview::from_json(text);
  (void)location_ui::location_types::LiveState::from_json(text);
  (void)location_ui::location_types::ParticipantLocations::from_json(text);
  (void)client_core::call_types::CallSnapshot::from_json(text);
}

// Readers that take a value the strict parser has read.
void read_value(const nlohmann::json &value) {
  (void)client_core::game_activity::ActiveGame::from_value(value);
  (void)protocol::chat_records::RemoteChatMember::from_json(value);
  (void)protocol::device_keys::DeviceKeyResponse::from_json(value);
  (void)protocol::device_sessions::ActiveSession::from_json(value);
  (void)protocol::device_sessions::ActiveSessionsResponse::from_json(value);
  (void)protocol::device_transfer::DeviceTransferStartResponse::from_json(value);
  (void)protocol::device_transfer::DeviceTransferDetails::from_json(value);
  (void)protocol::device_transfer::DeviceTransferStatus::from_json(value);
  (void)protocol::passkeys::PasskeyStatusResponse::from_json(value);
  (void)protocol::passkeys::PasskeyOptionsResponse::from_json(value);
  (void)protocol::passkeys::RecoveryCodesResponse::from_json(value);
  (void)protocol::passkeys::RecoveryCodeStatusResponse::from_json(value);
  (void)protocol::preferences::message_styles_from_json(value);
  (void)protocol::reports::ReportResponse::from_json(value);
  (void)protocol::reports::ReportReceipt::from_json(value);
  (void)message_style_types::MessageStyle::from_value(value);
}

// Route answers are read straight from the text; what reads that way reads from its document too.
template <class T>
void read_answer(std::string_view text, const std::optional<nlohmann::json> &value) {
  // T appears in no parameter, so each caller has to name it. The lambda hands the cursor to T's
  // own reader, and from_text is set only if that reading succeeded.
  const auto from_text = common::json_cursor::read_document(
      text, [](common::json_cursor::Cursor &cursor) { return T::from_cursor(cursor); });
  // The check runs one way. If the text was read and the strict parser gave a value, from_json
  // must accept that value too. If the cursor reader refused the text, or there is no value,
  // nothing is checked, so a record that only from_json accepts does not stop the run. The
  // contents of the two readings are not compared, only that both succeed.
  if (from_text && value)
    velmora::fuzz::check(T::from_json(*value).has_value(), "the two readings agree");
}

// An empty value means the strict parser refused the text; the cursor readers still run on it, but
// without the comparison.
void read_answers(std::string_view text, const std::optional<nlohmann::json> &value) {
  // A type listed here needs both from_cursor and a from_json that takes a parsed value. A type
  // read only through a cursor goes straight to read_document, as the voice session does at the
  // end.
  read_answer<protocol::chat_records::RemoteChat>(text, value);
  read_answer<protocol::chat_records::ChatListResponse>(text, value);
  read_answer<protocol::message_records::RemoteMessage>(text, value);
  read_answer<protocol::message_records::MessageHistoryResponse>(text, value);
  read_answer<protocol::message_records::MessageReceipt>(text, value);
  read_answer<protocol::message_records::ReadMessageIds>(text, value);
  read_answer<protocol::chat_key_records::ChatDeviceKeysResponse>(text, value);
  read_answer<protocol::chat_key_records::RemoteChatKeyEnvelope>(text, value);
  // read_value passes this type a parsed value as well; here its two readers are held against each
  // other.
  read_answer<protocol::device_sessions::ActiveSessionsResponse>(text, value);
  (void)common::json_cursor::read_document(text,
                                           &client_core::call_types::VoiceSession::from_cursor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text = velmora::fuzz::text_of(data, size);
  // The text and the span view the same buffer, which libFuzzer owns and keeps only for this call,
  // so nothing may hold on to them afterwards.
  read_texts(text, std::span<const uint8_t>(data, size));
  // Parsed once and shared by both steps below, so the readers that take a value and the
  // comparison in read_answer work from the same document.
  const auto parsed = common::strict_json::parse(text);
  // A refused text becomes nullopt instead of ending the run here, because the cursor readers have
  // to cope with malformed text too. The optional holds its own copy, so parsed is still whole for
  // the step after.
  read_answers(text, parsed ? std::optional<nlohmann::json>(*parsed) : std::nullopt);
  if (const auto &value = parsed) {
    // The whole value goes in first, whatever its type, so the readers also meet bare numbers,
    // strings and null. The loop then goes one level down and no further: for {"a":{"b":1}} the
    // readers get the outer object and {"b":1}, but not the 1. Iterating an object yields its
    // values without the names. An empty object or array adds no calls.
    read_value(*value);
    // Records also arrive as members of larger answers.
    if (value->is_object() || value->is_array())
      for (const nlohmann::json &member : *value)
        read_value(member);
  }
  return 0;
}
