/*
 * Lists and opens FIDO2 keys through libfido2 and runs two commands on an opened key: making a
 * credential and getting an assertion. Control starts in open_usb_hid, which sets the library up
 * once; Fido2Access then lists device paths or opens one, and the UsbKey it returns holds the open
 * device until it is destroyed. Each command fills a libfido2 request object, stops at the first
 * step that fails, and copies the results into its own buffers before that object is freed.
 */
#include "client_core/fido2_usb.hpp"

#include <mutex>

#include <fido.h>

namespace client_core::fido2_usb {
namespace {

// The size of the device array; allocating, filling and freeing it must all use this same number.
constexpr size_t max_listed_keys = 64;

// Frees a libfido2 object on every way out of a function, early error returns included. Free takes
// the address of the pointer, as the library's free functions do. Copying is deleted because two
// owners would free the same object twice.
template <class T, void (*Free)(T **)> struct Owned {
  T *ptr = nullptr;
  explicit Owned(T *p) : ptr(p) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() {
    if (ptr != nullptr) Free(&ptr);
  }
};

using OwnedCred = Owned<fido_cred_t, fido_cred_free>;
using OwnedAssert = Owned<fido_assert_t, fido_assert_free>;
using OwnedCborInfo = Owned<fido_cbor_info_t, fido_cbor_info_free>;

// Only the two PIN codes get a kind of their own, so a caller can ask for a PIN or report a wrong
// one. Other codes keep the default kind and differ by their description.
webauthn::AuthenticatorError error_of(int code) {
  webauthn::AuthenticatorError error;
  if (code == FIDO_ERR_PIN_REQUIRED)
    error.kind = webauthn::AuthenticatorError::Kind::pin_required;
  else if (code == FIDO_ERR_PIN_INVALID)
    error.kind = webauthn::AuthenticatorError::Kind::pin_invalid;
  error.description = fido_strerr(code);
  return error;
}

// The library's pointers go stale when its object is freed, so results are copied out first. A
// null pointer, which means the field is absent, gives empty bytes.
webauthn::Bytes copy(const unsigned char *data, size_t size) {
  if (data == nullptr) return {};
  return webauthn::Bytes(data, data + size);
}

// libfido2 1.12 hands out an assertion's authenticator data wrapped as a CBOR byte string.
webauthn::Bytes unwrap_cbor_bytes(const webauthn::Bytes &wrapped) {
  // The top three bits of the first byte are the CBOR major type, and 2 is a byte string. Data
  // that does not fit the wrapping exactly is returned unchanged. For 0x58 0x25 followed by 37
  // bytes, info is 24, one length byte gives 37, header is 2, and the last 37 bytes are returned.
  if (wrapped.empty() || (wrapped[0] >> 5) != 2) return wrapped;
  const uint8_t info = wrapped[0] & 0x1F;
  size_t header = 1;
  uint64_t length = info;
  // Values below 24 are the length itself; 24 to 27 mean that 1, 2, 4 or 8 length bytes follow,
  // highest byte first.
  if (info >= 24 && info <= 27) {
    const size_t extra = size_t{1} << (info - 24);
    if (wrapped.size() < 1 + extra) return wrapped;
    length = 0;
    for (size_t i = 0; i < extra; ++i)
      length = (length << 8) | wrapped[1 + i];
    header += extra;
  } else if (info > 27) {
    return wrapped;
  }
  // The length must account for every remaining byte. This keeps bare authenticator data whose
  // first byte happens to look like a byte string header from being cut.
  if (wrapped.size() - header != length) return wrapped;
  return webauthn::Bytes(wrapped.begin() + static_cast<std::ptrdiff_t>(header), wrapped.end());
}

fido_opt_t uv_option(webauthn::UserVerification verification, bool built_in, bool with_pin) {
  // A PIN already verifies the user; only a key that verifies by itself is asked for it.
  if (with_pin || !built_in) return FIDO_OPT_OMIT;
  // Any setting other than `required` leaves the option out, so the key applies its own default.
  return verification == webauthn::UserVerification::required ? FIDO_OPT_TRUE : FIDO_OPT_OMIT;
}

// Owns one open device. The constructor takes over the pointer, so nothing else may close or free
// it afterwards.
class UsbKey final : public webauthn::Authenticator {
public:
  explicit UsbKey(fido_dev_t *device) : device_(device) {}
  ~UsbKey() override {
    // Closing must come before freeing, since fido_dev_free releases the object that
    // fido_dev_close works on.
    fido_dev_close(device_);
    fido_dev_free(&device_);
  }

  bool has_pin() const override { return fido_dev_has_pin(device_); }
  bool has_built_in_user_verification() const override { return fido_dev_has_uv(device_); }

  std::expected<webauthn::MadeCredential, webauthn::AuthenticatorError>
  make_credential(const webauthn::MakeCredentialRequest &request,
                  const crypto::SecretText *pin) override {
    // libfido2 asks for one algorithm at a time; a key refuses one it lacks before any touch.
    int r = FIDO_ERR_UNSUPPORTED_ALGORITHM;
    for (const int algorithm : request.algorithms) {
      auto made = make_credential_with(request, algorithm, pin, r);
      // Only an unsupported algorithm moves on to the next one. A wrong PIN ends the loop, as
      // repeating the command would use up another of the key's PIN attempts.
      if (made || r != FIDO_ERR_UNSUPPORTED_ALGORITHM) return made;
    }
    // Reached when the key lacks every algorithm asked for, or when the list is empty and `r`
    // still has its starting value.
    return std::unexpected(error_of(r));
  }

  std::expected<webauthn::Assertion, webauthn::AuthenticatorError>
  get_assertion(const webauthn::GetAssertionRequest &request,
                const crypto::SecretText *pin) override {
    OwnedAssert assertion(fido_assert_new());
    if (assertion.ptr == nullptr) return std::unexpected(error_of(FIDO_ERR_INTERNAL));
    // From here each step runs only while `r` is FIDO_OK, so the first failure skips the rest and
    // is the one reported.
    int r = fido_assert_set_clientdata_hash(assertion.ptr, request.client_data_hash.data(),
                                            request.client_data_hash.size());
    if (r == FIDO_OK) r = fido_assert_set_rp(assertion.ptr, request.rp_id.c_str());
    // With an empty list no credential is named, and the key looks for discoverable ones of this
    // relying party.
    for (const webauthn::Bytes &id : request.allow_credentials)
      if (r == FIDO_OK) r = fido_assert_allow_cred(assertion.ptr, id.data(), id.size());
    if (r == FIDO_OK) r = fido_assert_set_up(assertion.ptr, FIDO_OPT_TRUE);
    if (r == FIDO_OK)
      r = fido_assert_set_uv(
          assertion.ptr,
          uv_option(request.user_verification, has_built_in_user_verification(), pin != nullptr));
    if (r == FIDO_OK) set_timeout(request.timeout);
    if (r == FIDO_OK)
      r = fido_dev_get_assert(device_, assertion.ptr,
                              pin != nullptr ? pin->str().c_str() : nullptr);
    if (r != FIDO_OK) return std::unexpected(error_of(r));
    if (fido_assert_count(assertion.ptr) == 0)
      return std::unexpected(error_of(FIDO_ERR_NO_CREDENTIALS));

    // With several discoverable credentials the key lists them all; the first is used.
    webauthn::Assertion out;
    out.credential_id =
        copy(fido_assert_id_ptr(assertion.ptr, 0), fido_assert_id_len(assertion.ptr, 0));
    // CTAP2 lets a key leave out the credential ID when the request allowed exactly one, so that
    // one is filled in here.
    if (out.credential_id.empty() && request.allow_credentials.size() == 1)
      out.credential_id = request.allow_credentials.front();
    out.auth_data = unwrap_cbor_bytes(copy(fido_assert_authdata_ptr(assertion.ptr, 0),
                                           fido_assert_authdata_len(assertion.ptr, 0)));
    out.signature =
        copy(fido_assert_sig_ptr(assertion.ptr, 0), fido_assert_sig_len(assertion.ptr, 0));
    out.user_handle =
        copy(fido_assert_user_id_ptr(assertion.ptr, 0), fido_assert_user_id_len(assertion.ptr, 0));
    return out;
  }

private:
  // Makes one attempt with one algorithm. The library's code is also left in `r`, because the
  // caller needs it to tell an unsupported algorithm from other failures.
  std::expected<webauthn::MadeCredential, webauthn::AuthenticatorError>
  make_credential_with(const webauthn::MakeCredentialRequest &request, int algorithm,
                       const crypto::SecretText *pin, int &r) {
    OwnedCred cred(fido_cred_new());
    // Replaces the code left by the caller or an earlier attempt; otherwise a failed allocation
    // would look like an unsupported algorithm and the loop would go on.
    r = FIDO_ERR_INTERNAL;
    if (cred.ptr == nullptr) return std::unexpected(error_of(r));
    r = fido_cred_set_type(cred.ptr, algorithm);
    if (r == FIDO_OK)
      r = fido_cred_set_clientdata_hash(cred.ptr, request.client_data_hash.data(),
                                        request.client_data_hash.size());
    if (r == FIDO_OK)
      r = fido_cred_set_rp(cred.ptr, request.rp_id.c_str(), request.rp_name.c_str());
    if (r == FIDO_OK)
      r = fido_cred_set_user(cred.ptr, request.user_id.data(), request.user_id.size(),
                             request.user_name.c_str(), request.user_display_name.c_str(), nullptr);
    // A key that already holds one of these credentials refuses to make another.
    for (const webauthn::Bytes &id : request.exclude_credentials)
      if (r == FIDO_OK) r = fido_cred_exclude(cred.ptr, id.data(), id.size());
    if (r == FIDO_OK)
      r = fido_cred_set_rk(cred.ptr, request.resident_key ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
    if (r == FIDO_OK)
      r = fido_cred_set_uv(cred.ptr, uv_option(request.user_verification,
                                               has_built_in_user_verification(), pin != nullptr));
    if (r == FIDO_OK) set_timeout(request.timeout);
    if (r == FIDO_OK)
      r = fido_dev_make_cred(device_, cred.ptr, pin != nullptr ? pin->str().c_str() : nullptr);
    if (r != FIDO_OK) return std::unexpected(error_of(r));

    webauthn::MadeCredential made;
    const char *format = fido_cred_fmt(cred.ptr);
    made.format = format != nullptr ? format : "none";
    // The raw accessor gives the data without the CBOR wrapping, so unwrap_cbor_bytes is not
    // needed here.
    made.auth_data =
        copy(fido_cred_authdata_raw_ptr(cred.ptr), fido_cred_authdata_raw_len(cred.ptr));
    made.attestation_statement =
        copy(fido_cred_attstmt_ptr(cred.ptr), fido_cred_attstmt_len(cred.ptr));
    made.credential_id = copy(fido_cred_id_ptr(cred.ptr), fido_cred_id_len(cred.ptr));
    return made;
  }

  // The library takes an int of milliseconds. A missing, zero, negative or too large timeout
  // leaves the device's setting alone: 30000 is passed on, 0 is not.
  void set_timeout(const std::optional<std::chrono::milliseconds> &timeout) {
    if (timeout && timeout->count() > 0 && timeout->count() <= INT32_MAX)
      (void)fido_dev_set_timeout(device_, static_cast<int>(timeout->count()));
  }

  fido_dev_t *device_;
};

class Fido2Access final : public webauthn::UsbHidAccess {
public:
  std::expected<std::vector<std::string>, std::string> list() override {
    fido_dev_info_t *infos = fido_dev_info_new(max_listed_keys);
    if (infos == nullptr) return std::unexpected(std::string(fido_strerr(FIDO_ERR_INTERNAL)));
    size_t found = 0;
    const int r = fido_dev_info_manifest(infos, max_listed_keys, &found);
    // The paths are copied into strings because the library's pointers lead into `infos`, which is
    // freed before either return.
    std::vector<std::string> paths;
    if (r == FIDO_OK) {
      for (size_t i = 0; i < found; ++i) {
        const char *path = fido_dev_info_path(fido_dev_info_ptr(infos, i));
        if (path != nullptr) paths.emplace_back(path);
      }
    }
    fido_dev_info_free(&infos, max_listed_keys);
    if (r != FIDO_OK) return std::unexpected(std::string(fido_strerr(r)));
    return paths;
  }

  std::expected<std::unique_ptr<webauthn::Authenticator>, std::string>
  open(const std::string &path) override {
    fido_dev_t *device = fido_dev_new();
    if (device == nullptr) return std::unexpected(std::string(fido_strerr(FIDO_ERR_INTERNAL)));
    const int r = fido_dev_open(device, path.c_str());
    // No UsbKey owns the device yet, so it is freed by hand; it was not opened, so there is
    // nothing to close.
    if (r != FIDO_OK) {
      fido_dev_free(&device);
      return std::unexpected(std::string(fido_strerr(r)));
    }
    // From here on the UsbKey closes and frees the device, also on the error returns below.
    // `device` stays usable while `key` lives.
    auto key = std::make_unique<UsbKey>(device);
    if (!fido_dev_is_fido2(device)) return std::unexpected(std::string("not a CTAP2 key"));
    // The information itself is not kept; a key that cannot deliver it is refused now instead of
    // at the first command.
    OwnedCborInfo info(fido_cbor_info_new());
    if (info.ptr == nullptr || fido_dev_get_cbor_info(device, info.ptr) != FIDO_OK)
      return std::unexpected(std::string("no CTAP2 information"));
    return std::unique_ptr<webauthn::Authenticator>(std::move(key));
  }
};

} // namespace

std::expected<std::unique_ptr<webauthn::UsbHidAccess>, std::string> open_usb_hid() {
  // fido_init must run before other library calls; the flag makes it run once however often or
  // from however many threads this is called.
  static std::once_flag initialised;
  std::call_once(initialised, [] { fido_init(0); });
  return std::make_unique<Fido2Access>();
}

} // namespace client_core::fido2_usb
