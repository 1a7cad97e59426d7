/*
 * Keeps a list of device transfers that a test and the fake API's routes work on together. The
 * start route and open() both create a transfer through open_transfer; the other four routes find
 * it by the id in the path, check the caller's proof and then read or change its status. Handlers
 * run on the server's connection threads while the test calls in from its own, so one mutex guards
 * the list. The route lambdas hold their own shared_ptr to the state and go on working after the
 * desk object itself is gone.
 */
#include "support/fake_api/device_transfer_desk.hpp"
#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/wire_text.hpp"

#include <cstdio>
#include <mutex>

#include "common/json.hpp"

namespace velmora::testing::fake_api {

struct DeviceTransferDesk::State {
  // Guards both fields below. It is not recursive: open_transfer takes it itself, so its callers
  // must not hold it.
  mutable std::mutex lock;
  std::vector<OpenTransfer> transfers;
  // Raised before use, so the first transfer is number 1. Id, secret and code all derive from it,
  // which makes them repeatable from run to run but equal across two desks.
  unsigned counter = 0;
};

namespace {

using json = nlohmann::json;

// Both proof keys present, each a text or null; none when the body is malformed.
struct Proof {
  std::optional<std::string> secret;
  std::optional<std::string> display_code;
};

// The outer optional separates a malformed body from an empty proof:
// {"secret":null,"display_code":"587940"} gives a Proof without a secret, while leaving "secret"
// out gives nullopt and so a 400.
std::optional<Proof> proof_of(const Request &request) {
  const auto body = object_body(request);
  if (!body) return std::nullopt;
  Proof proof;
  // Each key is paired with a pointer to its field in `proof`, so one loop checks and fills both.
  for (auto [key, out] :
       {std::pair{"secret", &proof.secret}, std::pair{"display_code", &proof.display_code}}) {
    const auto it = body->find(key);
    if (it == body->end() || !(it->is_null() || it->is_string())) return std::nullopt;
    if (it->is_string()) *out = it->get<std::string>();
  }
  return proof;
}

// A new transfer with a fresh id, secret and six-digit code, kept by the desk.
OpenTransfer open_transfer(DeviceTransferDesk::State &state, std::string device_name,
                           std::string device_os, std::optional<std::string> location) {
  std::lock_guard guard(state.lock);
  const unsigned n = ++state.counter;
  OpenTransfer transfer;
  char id[40];
  // The number is padded to twelve digits, so n = 1 ends in 000000000001 and the id has the 36
  // characters of a UUID, which fit the buffer with its terminator.
  std::snprintf(id, sizeof id, "6f1c2a3b-4d5e-4f60-8a7b-%012u", n);
  transfer.transfer_id = id;
  transfer.secret = "dts_" + std::to_string(n) + "_Zq8wK3vN1pR7sT2u";
  char code[8];
  // n = 1 gives 587940; n = 2 gives 1071151, cut to 071151, where the padding keeps the leading
  // zero. The arithmetic is unsigned, so a large n wraps without harm.
  std::snprintf(code, sizeof code, "%06u", (n * 483211u + 104729u) % 1000000u);
  transfer.display_code = code;
  transfer.device_name = std::move(device_name);
  transfer.device_os = std::move(device_os);
  transfer.location = std::move(location);
  state.transfers.push_back(transfer);
  // A copy, because the list may reallocate or change as soon as the lock is released.
  return transfer;
}

Reply start(DeviceTransferDesk::State &state, const Request &request) {
  if (request.header("Authorization")) return error_reply(400, "a new device is not signed in");
  const auto body = object_body(request);
  if (!body) return error_reply(400, "invalid JSON body");
  const auto name = body->find("device_name");
  const auto os = body->find("device_os");
  const auto location = body->find("location");
  // The end checks come first, so a missing key is never dereferenced. "location" may be null but
  // must be present.
  if (name == body->end() || !name->is_string() || os == body->end() || !os->is_string() ||
      location == body->end() || !(location->is_null() || location->is_string()))
    return error_reply(400, "invalid transfer request");
  const OpenTransfer transfer = open_transfer(
      state, name->get<std::string>(), os->get<std::string>(),
      location->is_string() ? std::optional(location->get<std::string>()) : std::nullopt);
  // An ordered_json writes the keys in the order given here.
  const nlohmann::ordered_json answer{
      {"transfer_id", transfer.transfer_id},
      {"secret", transfer.secret},
      {"display_code", transfer.display_code},
      {"qr_uri", "velmora://device-transfer/" + transfer.transfer_id},
      {"expires_in_seconds", transfer.expires_in_seconds}};
  return Reply::json(201, answer.dump());
}

// The caller must hold the lock and keep it while using the pointer, since a new transfer may move
// the list's elements. Null means that no transfer has the id.
OpenTransfer *find(DeviceTransferDesk::State &state, const Request &request) {
  for (OpenTransfer &transfer : state.transfers)
    if (!request.wildcards.empty() && transfer.transfer_id == request.wildcards[0])
      return &transfer;
  return nullptr;
}

// Who is calling: it decides whether a token is required or refused, and which half of the proof
// counts.
enum class Side { trusted, new_device };

// The order of the checks decides which error wins: sign-in state, body shape, unknown id, wrong
// proof, then status. A wrong code on a cancelled transfer is therefore 403, not 409.
Reply act(DeviceTransferDesk::State &state, const Request &request, std::string_view action) {
  const Side side = action == "inspect" || action == "approve" ? Side::trusted : Side::new_device;
  const auto token = bearer_token(request);
  if (side == Side::trusted && !token) return error_reply(401, "sign in required");
  if (side == Side::new_device && request.header("Authorization"))
    return error_reply(400, "a new device is not signed in");
  const auto proof = proof_of(request);
  if (!proof) return error_reply(400, "invalid transfer proof");
  std::lock_guard guard(state.lock);
  OpenTransfer *transfer = find(state, request);
  if (transfer == nullptr) return error_reply(404, "transfer not found");
  // A proof sent as null is an empty optional, which never equals a string, so it ends in 403.
  const bool proven = side == Side::trusted ? proof->display_code == transfer->display_code
                                            : proof->secret == transfer->secret;
  if (!proven) return error_reply(403, "transfer code is not valid");
  // This holds for all four actions, so a second cancel is a 409 as well.
  if (transfer->status == "cancelled") return error_reply(409, "transfer was cancelled");
  if (action == "inspect") {
    nlohmann::ordered_json details{{"transfer_id", transfer->transfer_id},
                                   {"device_name", transfer->device_name},
                                   {"device_os", transfer->device_os}};
    if (transfer->location) details["location"] = *transfer->location;
    details["requested_at"] = "2026-12-15T22:00:00Z";
    details["expires_at"] = "2026-12-15T22:10:00Z";
    details["status"] = transfer->status;
    return Reply::json(200, details.dump());
  }
  if (action == "approve") {
    // Also turns down a second approval and any status a test has set, such as "expired".
    if (transfer->status != "pending") return error_reply(409, "transfer is not pending");
    transfer->status = "approved";
    transfer->approved_with = token;
    return Reply::json(200, R"({"ok":true})");
  }
  if (action == "status")
    return Reply::json(200,
                       nlohmann::ordered_json{{"status", transfer->status},
                                              {"expires_in_seconds", transfer->expires_in_seconds}}
                           .dump());
  // What is left is cancel, which also ends a transfer that is already approved.
  transfer->status = "cancelled";
  return Reply::status_only(204);
}

} // namespace

DeviceTransferDesk::DeviceTransferDesk(FakeApi &api) : state_(std::make_shared<State>()) {
  auto state = state_;
  api.route("POST", "/auth/device-transfer",
            [state](const Request &request) { return start(*state, request); });
  for (const char *action : {"inspect", "approve", "status", "cancel"}) {
    // The wildcard stands for the transfer id, which `find` reads as wildcards[0]. The lambda
    // keeps its own copy of the action name.
    const std::string name = action;
    api.route_matching(
        "POST", "/auth/device-transfer/*/" + name,
        [state, name](const Request &request) { return act(*state, request, name); });
  }
}

std::vector<OpenTransfer> DeviceTransferDesk::transfers() const {
  std::lock_guard guard(state_->lock);
  return state_->transfers;
}

OpenTransfer DeviceTransferDesk::open(std::string device_name, std::string device_os,
                                      std::optional<std::string> location) {
  return open_transfer(*state_, std::move(device_name), std::move(device_os), std::move(location));
}

// An unknown id changes nothing, and the status text is stored as given.
void DeviceTransferDesk::set_status(std::string_view transfer_id, std::string status) {
  std::lock_guard guard(state_->lock);
  for (OpenTransfer &transfer : state_->transfers)
    if (transfer.transfer_id == transfer_id) transfer.status = status;
}

// Changes just the number that the start and status answers report; the transfer's status stays as
// it was.
void DeviceTransferDesk::set_expires_in(std::string_view transfer_id, int64_t seconds) {
  std::lock_guard guard(state_->lock);
  for (OpenTransfer &transfer : state_->transfers)
    if (transfer.transfer_id == transfer_id) transfer.expires_in_seconds = seconds;
}

} // namespace velmora::testing::fake_api
