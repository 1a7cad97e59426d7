// What the sign-in, account and security jobs (sign-in, registration, passkeys, device transfer,
// sessions, recovery codes, child accounts, account switch, the passkey-confirmed phone change)
// report to the frame: exactly one message per job, one wrapper type per kind of job, each holding
// the job's value or the client core's error text. A job that ends without a message is reported
// with `lost_security_job_text`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client_core/crypto.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/device_sessions.hpp"
#include "client_core/protocol/device_transfer.hpp"

namespace app {

inline constexpr std::string_view lost_security_job_text =
    "The background security operation stopped unexpectedly";
inline constexpr std::string_view lost_security_job_text_ru =
    "Фоновая операция безопасности неожиданно остановлена";

namespace security_worker {

template <class T> using Result = std::expected<T, std::string>;
using client_core::models::LoginChallenge;
using client_core::models::UserProfile;
using client_core::protocol::device_sessions::ActiveSession;

struct LoginCodeSent {
  Result<LoginChallenge> result;
};
struct Registered {
  Result<UserProfile> result;
};
struct ChildAccountCreated {
  Result<void> result;
};
struct AccountSwitchPrepared {
  Result<void> result;
};
struct ProfileSaved {
  Result<UserProfile> result;
};
struct CodeSignIn {
  Result<UserProfile> result;
};
struct PasskeySignIn {
  Result<UserProfile> result;
};
struct PasskeyChecked {
  Result<UserProfile> result;
};
struct DeviceTransferStarted {
  Result<client_core::protocol::device_transfer::DeviceTransferStartResponse> result;
};
struct DeviceTransferCancelled {
  Result<std::string> result; // the cancelled transfer's id
};
struct DeviceTransferFinished {
  Result<UserProfile> result;
};
struct TransferApproved {
  Result<void> result;
};
struct ActiveSessions {
  Result<std::vector<ActiveSession>> result;
};
struct SessionRevoked {
  Result<std::vector<ActiveSession>> result; // the refreshed list
};
struct AllSessionsRevoked {
  Result<void> result;
};
struct RecoveryCodeStatus {
  Result<int64_t> result; // codes left
};
struct RecoveryCodes {
  Result<std::vector<client_core::crypto::SecretText>> result; // the new codes
};

} // namespace security_worker

using SecurityWorkerMessage =
    std::variant<security_worker::LoginCodeSent, security_worker::Registered,
                 security_worker::ChildAccountCreated, security_worker::AccountSwitchPrepared,
                 security_worker::ProfileSaved, security_worker::CodeSignIn,
                 security_worker::PasskeySignIn, security_worker::PasskeyChecked,
                 security_worker::DeviceTransferStarted, security_worker::DeviceTransferCancelled,
                 security_worker::DeviceTransferFinished, security_worker::TransferApproved,
                 security_worker::ActiveSessions, security_worker::SessionRevoked,
                 security_worker::AllSessionsRevoked, security_worker::RecoveryCodeStatus,
                 security_worker::RecoveryCodes>;

} // namespace app
