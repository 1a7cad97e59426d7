/*
 * Writes a report as compact JSON, reads the two kinds of answer and ties them to the endpoint
 * calls. Filing a report hands the record to the shared POST loop, which writes it and reads the
 * answer; listing fetches a bare array through a wrapper record. Failures come back as error text.
 */
#include "client_core/protocol/reports.hpp"

#include <vector>

#include "common/record_reader.hpp"
#include "client_core/protocol/request_helpers.hpp"
#include "common/json_writer.hpp"

namespace client_core::protocol::reports {

namespace jw = common::json_writer;
using request_helpers::FieldReader;
namespace sj = common::strict_json;

// Keys stand in record order, and an empty comment is still written as "comment":"".
std::string Report::to_json() const {
  std::string out = "{\"id\":";
  jw::append_string(out, id);
  out += ",\"category\":";
  jw::append_string(out, category);
  out += ",\"comment\":";
  jw::append_string(out, comment);
  out += '}';
  return out;
}

std::expected<ReportResponse, std::string> ReportResponse::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  ReportResponse out;
  FieldReader f(*reader);
  f.required("id", out.id);
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

std::expected<ReportReceipt, std::string> ReportReceipt::from_json(const nlohmann::json &value) {
  auto reader = sj::ObjectReader::of(value);
  if (!reader) return std::unexpected(std::move(reader.error()));
  ReportReceipt out;
  FieldReader f(*reader);
  f.required("id", out.id);
  f.required("category", out.category);
  f.required("status", out.status);
  f.required("created_at", out.created_at);
  // One check after the last field is enough, since `FieldReader` keeps the first failure and
  // skips later reads. It must come before `out` is returned: if "status" fails, `created_at` is
  // still 0.
  if (f.error) return std::unexpected(std::move(*f.error));
  return out;
}

namespace {

// The answer of `my_reports`: a bare JSON array of receipts.
struct ReceiptList {
  // std::vector has no `from_json`, which the JSON loop demands of an answer type, so the list is
  // wrapped here and taken out again in `my_reports`.
  std::vector<ReportReceipt> receipts;
  static std::expected<ReceiptList, std::string> from_json(const nlohmann::json &value) {
    auto receipts = common::record_reader::read_list<ReportReceipt>(value, "", &ReportReceipt::from_json);
    if (!receipts) return std::unexpected(std::move(receipts.error()));
    return ReceiptList{std::move(*receipts)};
  }
};

} // namespace
} // namespace client_core::protocol::reports

namespace client_core::protocol::server_endpoint {

std::expected<std::string, std::string>
ServerEndpoint::submit_report(std::string_view token, std::string_view chat_id,
                              const reports::Report &report) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto segment = path_segment(chat_id);
  if (!segment) return std::unexpected(std::move(segment.error()));
  // The segment 42 gives /chats/42/report. The answer type cannot be deduced from the arguments,
  // so both types are named. After a transport failure the report is not sent again, and the
  // caller cannot tell whether the server stored it.
  auto answer = post_json_with_fallback<reports::Report, reports::ReportResponse>(
      *client, "/chats/" + *segment + "/report", report);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // This is the server's id, not the client's `report.id`.
  return std::move(answer->id);
}

std::expected<std::vector<reports::ReportReceipt>, std::string>
ServerEndpoint::my_reports(std::string_view token) const {
  auto client = authenticated_client(token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = get_json_with_fallback<reports::ReceiptList>(*client, reports::my_reports_path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->receipts);
}

} // namespace client_core::protocol::server_endpoint
