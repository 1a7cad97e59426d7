#include "client_core/protocol/url_handle.hpp"

namespace client_core::protocol::url_handle {

std::string part(CURLU *url, CURLUPart which, unsigned flags) {
  char *value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

} // namespace client_core::protocol::url_handle
