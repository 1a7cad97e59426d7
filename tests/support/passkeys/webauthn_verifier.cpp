#include "support/passkeys/webauthn_verifier.hpp"

#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

namespace velmora::testing::passkeys {
namespace {

struct Item {
  cbor_item_t *ptr = nullptr;
  explicit Item(cbor_item_t *p) : ptr(p) {}
  Item(const Item &) = delete;
  ~Item() {
    if (ptr != nullptr) cbor_decref(&ptr);
  }
};

std::optional<int64_t> int_of(const cbor_item_t *item) {
  if (cbor_isa_uint(item)) return static_cast<int64_t>(cbor_get_int(item));
  if (cbor_isa_negint(item)) return -1 - static_cast<int64_t>(cbor_get_int(item));
  return std::nullopt;
}

const cbor_item_t *find_int(const cbor_item_t *map, int64_t wanted) {
  const size_t size = cbor_map_size(map);
  const cbor_pair *pairs = cbor_map_handle(map);
  for (size_t i = 0; i < size; ++i)
    if (int_of(pairs[i].key) == wanted) return pairs[i].value;
  return nullptr;
}

std::optional<std::string> text_of(const cbor_item_t *item) {
  if (!cbor_isa_string(item) || !cbor_string_is_definite(item)) return std::nullopt;
  return std::string(reinterpret_cast<const char *>(cbor_string_handle(item)),
                     cbor_string_length(item));
}

std::optional<ByteString> bytes_of(const cbor_item_t *item) {
  if (item == nullptr || !cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item))
    return std::nullopt;
  const unsigned char *data = cbor_bytestring_handle(item);
  return ByteString(data, data + cbor_bytestring_length(item));
}

int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

} // namespace

std::string to_base64url(const ByteString &bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

std::optional<ByteString> from_base64url(std::string_view text) {
  for (const char c : text)
    if (b64url_value(c) < 0) return std::nullopt;
  ByteString out(text.size());
  size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(size);
  return out;
}

std::array<uint8_t, 32> sha256_of(std::string_view text) {
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char *>(text.data()), text.size());
  return out;
}

ByteString bytes_of_text(std::string_view text) { return ByteString(text.begin(), text.end()); }

std::optional<AuthData> parse_auth_data(const ByteString &bytes) {
  if (bytes.size() < 37) return std::nullopt;
  AuthData out;
  std::copy(bytes.begin(), bytes.begin() + 32, out.rp_id_hash.begin());
  out.flags = bytes[32];
  out.counter = (uint32_t{bytes[33]} << 24) | (uint32_t{bytes[34]} << 16) |
                (uint32_t{bytes[35]} << 8) | bytes[36];
  size_t at = 37;
  if ((out.flags & 0x40) != 0) {
    if (bytes.size() < at + 18) return std::nullopt;
    out.aaguid.assign(bytes.begin() + 37, bytes.begin() + 53);
    const size_t id_size = (size_t{bytes[53]} << 8) | bytes[54];
    at = 55;
    if (bytes.size() < at + id_size) return std::nullopt;
    out.credential_id.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + id_size));
    at += id_size;
    cbor_load_result result;
    Item key(cbor_load(bytes.data() + at, bytes.size() - at, &result));
    if (key.ptr == nullptr || !cbor_isa_map(key.ptr)) return std::nullopt;
    out.cose_key.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + result.read));
    at += result.read;
  }
  out.has_trailing_bytes = at != bytes.size();
  return out;
}

std::optional<AttestationObject> parse_attestation_object(const ByteString &bytes) {
  cbor_load_result result;
  Item root(cbor_load(bytes.data(), bytes.size(), &result));
  if (root.ptr == nullptr || result.read != bytes.size() || !cbor_isa_map(root.ptr))
    return std::nullopt;
  AttestationObject out;
  const size_t size = cbor_map_size(root.ptr);
  const cbor_pair *pairs = cbor_map_handle(root.ptr);
  for (size_t i = 0; i < size; ++i) {
    const auto key = text_of(pairs[i].key);
    if (!key) return std::nullopt;
    out.keys.push_back(*key);
    if (*key == "fmt") {
      const auto fmt = text_of(pairs[i].value);
      if (!fmt) return std::nullopt;
      out.fmt = *fmt;
    } else if (*key == "authData") {
      const auto data = bytes_of(pairs[i].value);
      if (!data) return std::nullopt;
      out.auth_data = *data;
    } else if (*key == "attStmt") {
      const cbor_item_t *statement = pairs[i].value;
      if (!cbor_isa_map(statement)) return std::nullopt;
      out.statement_empty = cbor_map_size(statement) == 0;
      const size_t n = cbor_map_size(statement);
      const cbor_pair *entries = cbor_map_handle(statement);
      for (size_t k = 0; k < n; ++k) {
        const auto name = text_of(entries[k].key);
        if (name == "alg") out.statement_alg = int_of(entries[k].value);
        if (name == "sig") out.statement_sig = bytes_of(entries[k].value).value_or(ByteString{});
      }
    }
  }
  return out;
}

std::optional<int64_t> cose_algorithm(const ByteString &cose_key) {
  cbor_load_result result;
  Item map(cbor_load(cose_key.data(), cose_key.size(), &result));
  if (map.ptr == nullptr || !cbor_isa_map(map.ptr)) return std::nullopt;
  const cbor_item_t *alg = find_int(map.ptr, 3);
  return alg != nullptr ? int_of(alg) : std::nullopt;
}

bool verify_with_cose_key(const ByteString &cose_key, const ByteString &message,
                          const ByteString &signature) {
  cbor_load_result result;
  Item map(cbor_load(cose_key.data(), cose_key.size(), &result));
  if (map.ptr == nullptr || !cbor_isa_map(map.ptr)) return false;
  const cbor_item_t *kty = find_int(map.ptr, 1);
  const cbor_item_t *alg = find_int(map.ptr, 3);
  if (kty == nullptr || alg == nullptr) return false;
  const auto x = bytes_of(find_int(map.ptr, -2));
  if (!x) return false;
  if (int_of(kty) == 1 && int_of(alg) == -8) {
    return x->size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       x->data()) == 0;
  }
  if (int_of(kty) != 2 || int_of(alg) != -7) return false;
  const auto y = bytes_of(find_int(map.ptr, -3));
  if (!y || x->size() != 32 || y->size() != 32) return false;
  ByteString point{0x04};
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());
  char group[] = "P-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  bool ok = false;
  EVP_PKEY_CTX *from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY *key = nullptr;
  if (from != nullptr && EVP_PKEY_fromdata_init(from) == 1 &&
      EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(from);
  return ok;
}

} // namespace velmora::testing::passkeys
