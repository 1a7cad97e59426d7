// The sign-in workers: each opens its own client core on a short-lived thread, makes one call and
// sends exactly one message into the security slot; the frame applies it (security_results.cpp).
// Typed secrets travel in wiping buffers and are wiped on the interface side once their stage is
// over.
#include "app/messenger_app.hpp"
#include "app/security_worker_start.hpp"

#include <system_error>
#include <thread>
#include <type_traits>

#include "client_core/passkeys.hpp"
#include "client_core/protocol/auth.hpp"

namespace app {
namespace {

namespace sw = security_worker;
using client_core::crypto::SecretText;
using client_core::service::ClientCore;
using security_jobs::start_worker;
using security_jobs::texts_of;

// Waiting texts in pairs; `tr` takes the Russian one first. `start_worker` puts the chosen text
// into `sign_in_notice` and clears the previous error.
constexpr std::string_view requesting_code_en = "Requesting a code…";
constexpr std::string_view requesting_code_ru = "Запрашиваем код…";
constexpr std::string_view verifying_code_en = "Verifying the code…";
constexpr std::string_view verifying_code_ru = "Проверяем код…";
constexpr std::string_view waiting_key_en =
    "Waiting for the FIDO2 USB key… Connect it and touch it when it starts flashing.";
constexpr std::string_view waiting_key_ru =
    "Ожидание USB-ключа FIDO2… Подключите ключ и коснитесь его, когда он начнёт мигать.";
constexpr std::string_view waiting_transfer_key_en =
    "Waiting for the FIDO2 USB key to store the new device passkey…";
constexpr std::string_view waiting_transfer_key_ru =
    "Ожидание USB-ключа FIDO2 для сохранения passkey нового устройства…";
constexpr std::string_view creating_account_en = "Creating an account…";
constexpr std::string_view creating_account_ru = "Создаём аккаунт…";

// A registration draft on its way to the worker; its password is wiped when the last copy goes.
struct WipedDraft {
  // Copies the typed draft, so the worker never reads the form's own fields, which the user may go
  // on editing.
  explicit WipedDraft(const client_core::models::RegistrationDraft &typed) : draft(typed) {}
  // Without copying, the closures have to share one object through a `shared_ptr`, and the
  // password is not multiplied with them.
  WipedDraft(const WipedDraft &) = delete;
  WipedDraft &operator=(const WipedDraft &) = delete;
  client_core::models::RegistrationDraft draft;
  ~WipedDraft() { client_core::crypto::wipe(draft.password); }
};

} // namespace

// Asks for a login code. The fields are copied here on the interface thread, because the job
// outlives this call and the form may change or be wiped meanwhile.
void MessengerApp::submit_login() {
  if (!core || security_job.running()) return;
  auto login = std::make_shared<const std::string>(login_identifier);
  // The closure is moved through several layers on its way to the thread; each of them holds only
  // a pointer to this one buffer.
  auto password = std::make_shared<const SecretText>(login_password);
  start_worker<sw::LoginCodeSent>(*this, tr(requesting_code_ru, requesting_code_en),
                                  [login, password](ClientCore &c) {
                                    client_core::models::LoginDraft draft{*login, password->str()};
                                    // The request takes the password inside the draft, so that one
                                    // needs its own wipe. It runs when the lambda returns, after a
                                    // failed request too.
                                    client_core::crypto::WipeOnExit wipe(draft.password);
                                    return texts_of(c.request_login_code(draft));
                                  });
}

void MessengerApp::resend_login_code() {
  if (!core || security_job.running() || !login_challenge) return;
  // Copied, since signing out resets `login_challenge`; the same is done for each id a job below
  // needs.
  std::string challenge_id = login_challenge->challenge_id;
  start_worker<sw::LoginCodeSent>(
      *this, tr(requesting_code_ru, requesting_code_en),
      [challenge_id = std::move(challenge_id)](ClientCore &c) {
        // The endpoint's result already carries its error as text, so it goes into the message
        // without `texts_of`.
        return c.endpoint().resend_login_code(challenge_id);
      });
}

// Needs the challenge of an earlier code request: the typed code is checked together with that
// challenge's id.
void MessengerApp::submit_login_code() {
  if (!core || security_job.running() || !login_challenge) return;
  auto code = std::make_shared<const SecretText>(login_code);
  std::string challenge_id = login_challenge->challenge_id;
  start_worker<sw::CodeSignIn>(*this, tr(verifying_code_ru, verifying_code_en),
                               [challenge_id = std::move(challenge_id), code](ClientCore &c) {
                                 return texts_of(c.verify_login_code(challenge_id, code->view()));
                               });
}

void MessengerApp::submit_register(const client_core::models::RegistrationDraft &draft) {
  if (!core || security_job.running()) return;
  // The caller's draft is left untouched; its password is wiped separately by
  // `clear_sign_in_secrets`.
  auto copy = std::make_shared<WipedDraft>(draft);
  start_worker<sw::Registered>(
      *this, tr(creating_account_ru, creating_account_en),
      [copy](ClientCore &c) { return texts_of(c.register_user(copy->draft)); });
}

// Signs in with a key in two steps on one worker: the key's response first, then the sign-in
// completed with it. Both failures reach the frame as the same kind of message.
void MessengerApp::submit_passkey_login(std::string identifier) {
  if (!core || security_job.running()) return;
  start_worker<sw::PasskeySignIn>(
      *this, tr(waiting_key_ru, waiting_key_en),
      [identifier = std::move(identifier), devices = passkey_devices](
          ClientCore &c) -> std::expected<client_core::models::UserProfile, std::string> {
        // When `passkey_devices` is set, the key is looked for through it; otherwise the core's
        // overload without devices is used. The jobs below that may need a key choose in the same
        // way.
        auto response =
            devices ? c.passkey_auth_response(*devices, identifier) : c.passkey_auth_response(identifier);
        // A failed ceremony stores nothing: the sign-in is completed only after it succeeded.
        if (!response) return std::unexpected(response.error().to_string());
        return texts_of(c.complete_sign_in(std::move(*response)));
      });
}

void MessengerApp::start_device_transfer() {
  if (!core || security_job.running()) return;
  // No waiting text is passed, so an error or notice already on the sign-in card stays as it is.
  start_worker<sw::DeviceTransferStarted>(
      *this, std::nullopt, [](ClientCore &c) { return texts_of(c.start_device_transfer()); });
}

// Cancels by id and secret. The local record is not dropped here: the request can still fail, and
// the transfer would then have to remain known.
void MessengerApp::cancel_device_transfer() {
  if (!core || security_job.running() || !device_transfer) return;
  std::string transfer_id = device_transfer->transfer_id;
  auto secret = std::make_shared<const SecretText>(device_transfer->secret);
  start_worker<sw::DeviceTransferCancelled>(
      *this, std::nullopt,
      [transfer_id = std::move(transfer_id),
       secret](ClientCore &c) -> std::expected<std::string, std::string> {
        auto cancelled = c.endpoint().cancel_device_transfer(transfer_id, secret->view());
        if (!cancelled) return std::unexpected(std::move(cancelled.error()));
        // The id goes back with the answer because `device_transfer` may hold something else, or
        // nothing, by the time the frame reads it.
        return transfer_id;
      });
}

// Completes the transfer with copies of its id and secret, so `drop_device_transfer` may clear the
// record while the job still waits for the key.
void MessengerApp::finish_device_transfer() {
  if (!core || security_job.running() || !device_transfer) return;
  std::string transfer_id = device_transfer->transfer_id;
  auto secret = std::make_shared<const SecretText>(device_transfer->secret);
  start_worker<sw::DeviceTransferFinished>(
      *this, tr(waiting_transfer_key_ru, waiting_transfer_key_en),
      [transfer_id = std::move(transfer_id), secret, devices = passkey_devices](ClientCore &c) {
        return texts_of(devices ? c.finish_transferred_device(*devices, transfer_id, secret->view())
                                : c.finish_transferred_device(transfer_id, secret->view()));
      });
}

// `edited` belongs to the job alone. `active_profile` is not changed here; the profile the core
// returns travels back in the message.
void MessengerApp::submit_profile_save(client_core::models::UserProfile edited) {
  if (!core || security_job.running()) return;
  start_worker<sw::ProfileSaved>(
      *this, std::nullopt,
      [edited = std::move(edited), devices = passkey_devices](ClientCore &c) {
        return texts_of(devices ? c.update_profile(*devices, edited) : c.update_profile(edited));
      });
}

void MessengerApp::start_account_switch(int64_t public_user_id) {
  if (!core || security_job.running()) return;
  // Set only after the guard, so a refused call leaves no switch marked as under way.
  // `account_switch_finished` lowers it on an error and leaves it set when the app is about to
  // close.
  account_switch_in_progress = true;
  start_worker<sw::AccountSwitchPrepared>(
      *this, std::nullopt, [public_user_id](ClientCore &c) {
        return texts_of(c.prepare_account_switch(public_user_id));
      });
}

// Wipes what the sign-in forms hold. `logout` calls it before the server answers and
// `finish_logout` calls it again, so it must work on fields that are already empty. Jobs under way
// keep their own copies and are not disturbed.
void MessengerApp::clear_sign_in_secrets() {
  client_core::crypto::wipe(login_password);
  client_core::crypto::wipe(login_code);
  // The other forms of the signed-out card are left too: the passwords they hold go as well.
  client_core::crypto::wipe(registration_draft.password);
  client_core::crypto::wipe(reset_new_password);
  client_core::crypto::wipe(reset_password_confirmation);
  drop_device_transfer();
}

void MessengerApp::drop_device_transfer() {
  // The transfer's record wipes its secret and desktop code as it goes.
  device_transfer.reset();
  // The QR code was made for the dropped transfer, so its payload, image and window go together
  // with the record.
  qr_payload.clear();
  qr_image.reset();
  qr_window_open = false;
}

} // namespace app
