// Abuse reports about a chat: file one, and list the ones this account has filed.
//
// Two `ServerEndpoint` members declared in server_endpoint.hpp and defined in reports.cpp:
// `submit_report` answers the server's id of the stored report, `my_reports` the account's
// reports with their state on the server. Nothing is stored locally.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace client_core::protocol::reports {

inline constexpr std::string_view my_reports_path = "/reports/mine";

// One report as the report window fills it; the body keys are "id", "category", "comment".
struct Report {
  std::string id;       // the client's id of the report (a UUID in lower-case hex, no dashes)
  std::string category; // the chosen category path as shown
  std::string comment;  // possibly empty, never left out

  std::string to_json() const;
};

// The answer to a report: the server's id; other keys skipped.
struct ReportResponse {
  std::string id;
  static std::expected<ReportResponse, std::string> from_json(const nlohmann::json &value);
};

struct ReportReceipt {
  std::string id;
  std::string category;
  std::string status;
  int64_t created_at = 0; // Unix seconds; a text, a fraction or null fails the whole answer

  bool operator==(const ReportReceipt &) const = default;

  static std::expected<ReportReceipt, std::string> from_json(const nlohmann::json &value);
};

} // namespace client_core::protocol::reports
