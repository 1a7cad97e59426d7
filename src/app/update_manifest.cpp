#include "app/update_manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "client_core/protocol/http_client.hpp"
#include "client_core/url.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"

namespace app::update_manifest {
namespace {

namespace http = client_core::protocol::http_client;
namespace sj = common::strict_json;

constexpr std::string_view default_host = VELMORA_UPDATE_HOST;
constexpr std::size_t snippet_chars = 120;

// Every name the build date is published under; they all fill one field.
constexpr std::array<std::string_view, 10> build_date_names = {
    "date",       "buildAt",    "build_at",    "buildDate",    "build_date",
    "created_at", "updated_at", "released_at", "published_at", "build_created_at"};

std::string error_text(const http::TransportError &error) {
  std::string text = error.text;
  for (const auto &cause : error.causes)
    text += ": " + cause;
  return text;
}

// One row of at most `max` characters: longer texts keep max - 1 of them and "...".
std::string row_snippet(std::string_view text, std::size_t max) {
  if (common::utf8::char_count(text) <= max) return std::string(text);
  std::size_t bytes = 0;
  for (std::size_t kept = 0; kept + 1 < max; ++kept)
    bytes += common::utf8::char_length(text, bytes);
  return std::string(text.substr(0, bytes)) + "...";
}

std::expected<std::optional<std::string>, std::string> build_date_of(sj::ObjectReader &reader) {
  std::optional<std::string> found;
  bool seen = false;
  for (const std::string_view name : build_date_names) {
    if (!reader.has(name)) continue;
    if (seen) return std::unexpected(std::string("duplicate field `build_date`"));
    seen = true;
    auto value = reader.optional<std::string>(name);
    if (!value) return std::unexpected(std::move(value.error()));
    found = std::move(*value);
  }
  return found;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "2026-12-01…" or "2026.12.01…": the first ten characters when they form such a date.
std::optional<std::string_view> leading_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const char separator = text[4];
  if (separator != '-' && separator != '.') return std::nullopt;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_ascii_digit(text[i])) return std::nullopt;
  if (text[7] != separator) return std::nullopt;
  return text.substr(0, 10);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string update_manifest_url() {
  if (const char *value = std::getenv(std::string(manifest_url_variable).c_str())) {
    const std::string_view text(value);
    if (common::utf8::valid(text) && !common::utf8::is_blank(text)) return std::string(text);
  }
  return "https://" + std::string(default_host) + std::string(manifest_path);
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  auto json = sj::parse(text);
  if (!json) return std::unexpected(std::move(json.error()));
  auto reader = sj::ObjectReader::of(*json);
  if (!reader) return std::unexpected(std::move(reader.error()));

  UpdateManifest manifest;
  std::string failure;
  auto required = [&](std::string_view key, std::string &out) {
    if (!failure.empty()) return;
    auto value = reader->required<std::string>(key);
    if (value)
      out = std::move(*value);
    else
      failure = std::move(value.error());
  };
  auto optional = [&](std::string_view key, std::optional<std::string> &out) {
    if (!failure.empty()) return;
    auto value = reader->optional<std::string>(key);
    if (value)
      out = std::move(*value);
    else
      failure = std::move(value.error());
  };
  required("project", manifest.project);
  required("version", manifest.version);
  optional("build", manifest.build);
  if (failure.empty()) {
    auto date = build_date_of(*reader);
    if (date)
      manifest.build_date = std::move(*date);
    else
      failure = std::move(date.error());
  }
  optional("channel", manifest.channel);
  optional("notes", manifest.notes);
  required("download_url", manifest.download_url);
  optional("os", manifest.os);
  // Missing means no hash; null is not allowed.
  if (failure.empty() && reader->has("sha256")) required("sha256", manifest.sha256);
  optional("signature", manifest.signature);
  optional("signature_public_key", manifest.signature_public_key);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return manifest;
}

std::expected<UpdateManifest, std::string>
fetch_update_manifest(const std::string &url, std::chrono::milliseconds timeout) {
  auto client = http::Client::build({{timeout, timeout}, std::nullopt, std::nullopt});
  if (!client) return std::unexpected("Update HTTP client failed: " + client.error());

  std::string body;
  bool announced_too_large = false;
  http::BodySink sink;
  sink.start = [&](const http::Response &head) {
    if (head.status >= 400) return false;
    if (const auto length = head.header("content-length")) {
      uint64_t value = 0;
      const auto [end, ec] =
          std::from_chars(length->data(), length->data() + length->size(), value);
      if (ec == std::errc::result_out_of_range ||
          (ec == std::errc() && end == length->data() + length->size() &&
           value > max_manifest_bytes)) {
        announced_too_large = true;
        return false;
      }
    }
    return true;
  };
  // One byte past the cap is enough to know the manifest is too large.
  sink.block = [&](std::string_view block) {
    const std::size_t room = max_manifest_bytes + 1 - body.size();
    body.append(block.substr(0, room));
    return body.size() <= max_manifest_bytes;
  };

  http::Request request;
  // The address may come from the environment with blanks around it; the URL parser drops them.
  request.url = client_core::url::strip_url_input(url);
  auto response = client->stream(request, sink);
  if (!response) return std::unexpected("Could not check updates: " + error_text(response.error()));
  if (response->status >= 400)
    return std::unexpected("Update manifest returned an error: " +
                           http::status_text(response->status));
  if (announced_too_large || body.size() > max_manifest_bytes)
    return std::unexpected(std::string("Update manifest is larger than 1 MiB."));
  if (response->body_error)
    return std::unexpected("Could not read update manifest: " + error_text(*response->body_error));
  if (!common::utf8::valid(body))
    return std::unexpected(
        std::string("Could not read update manifest: stream did not contain valid UTF-8"));

  auto manifest = parse_update_manifest(body);
  if (!manifest) {
    const std::string snippet = row_snippet(common::utf8::trim(body), snippet_chars);
    if (snippet.empty()) return std::unexpected("Update manifest is invalid: " + manifest.error());
    return std::unexpected("Update manifest is invalid: " + manifest.error() +
                           "; response starts with: " + snippet);
  }
  if (manifest->project != "messenger")
    return std::unexpected(std::string("Update manifest is for a different project."));
  return manifest;
}

std::thread spawn_update_check_worker(CheckSender sender, std::string url,
                                      std::chrono::milliseconds timeout,
                                      std::function<void()> after_send) {
  return std::thread([sender = std::move(sender), url = std::move(url), timeout,
                      after_send = std::move(after_send)] {
    (void)sender.send(fetch_update_manifest(url, timeout));
    if (after_send) after_send();
  });
}

bool update_manifest_matches_current_os(const UpdateManifest &manifest) {
  if (!manifest.os || common::utf8::is_blank(*manifest.os)) return true;
  std::string_view rest(*manifest.os);
  while (!rest.empty()) {
    const auto cut = rest.find_first_of(" ,;");
    std::string piece(common::utf8::trim(rest.substr(0, cut)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (piece.empty()) continue;
    for (char &c : piece)
      c = ascii_lower(c);
    if (piece == "linux" || piece == "all" || piece == "any" || piece == "*") return true;
  }
  return false;
}

std::vector<uint32_t> semantic_version_parts(std::string_view text) {
  std::vector<uint32_t> parts;
  for (;;) {
    const auto cut = text.find_first_of(".-+");
    const std::string_view piece = text.substr(0, cut);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    const bool digits_only =
        !piece.empty() && std::all_of(piece.begin(), piece.end(), is_ascii_digit);
    parts.push_back(digits_only && ec == std::errc() && end == piece.data() + piece.size() ? value
                                                                                           : 0);
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

std::optional<std::string> update_manifest_build_date_label(const UpdateManifest &manifest) {
  std::string_view taken;
  if (manifest.build_date && !common::utf8::is_blank(*manifest.build_date)) {
    taken = common::utf8::trim(*manifest.build_date);
  } else if (manifest.build) {
    const auto date = leading_date(common::utf8::trim(*manifest.build));
    if (!date) return std::nullopt;
    taken = *date;
  } else {
    return std::nullopt;
  }
  return std::string(common::utf8::trim(taken.substr(0, taken.find('T'))));
}

std::string update_manifest_version_label(const UpdateManifest &manifest) {
  std::string label(common::utf8::trim(manifest.version));
  if (manifest.build && !common::utf8::is_blank(*manifest.build)) {
    label += " | ";
    label += common::utf8::trim(*manifest.build);
  } else if (const auto date = update_manifest_build_date_label(manifest)) {
    label += " | ";
    label += *date;
  }
  return label;
}

} // namespace app::update_manifest
