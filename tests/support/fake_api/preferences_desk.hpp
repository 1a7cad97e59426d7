// The server's shelf of settings transfer packages, as the fake API plays it.
//
// POST "/users/me/client-preferences" takes exactly {"ciphertext","id"} (a misfit is 400
// {"error":"invalid package"}) and keeps the ciphertext under its id for 24 hours; a new package
// of the same account replaces the account's earlier one. GET and DELETE on
// "/users/me/client-preferences/{id}" answer the same object or remove it (204, known or not);
// an unknown or expired id is 410 {"error":"preferences package not found"}. Every request needs
// a bearer token of a known caller: 401 otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::fake_api {

class PreferencesDesk {
public:
  static constexpr int64_t keep_seconds = 24 * 60 * 60;

  explicit PreferencesDesk(FakeApi &api);

  // Whose a bearer token is (none for an unknown caller); without it every token is an account
  // of its own.
  using Identify = std::function<std::optional<std::string>(const std::string &token)>;
  void identify(Identify who);
  // The fake's clock for the 24 hours; the system clock until set.
  void set_now(int64_t now);
  // The ciphertext kept under `id`, none when there is none.
  std::optional<std::string> ciphertext(const std::string &id) const;
  std::size_t size() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace velmora::testing::fake_api
