// libcurl's URL handle with its owner, and one part of it as text. For the sources that parse
// addresses with curl's URL API; it brings only curl's own C header.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace client_core::protocol::url_handle {

struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The part as curl gives it, or empty when the URL has none.
std::string part(CURLU *url, CURLUPart which, unsigned flags = 0);

} // namespace client_core::protocol::url_handle
