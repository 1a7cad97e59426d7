// An in-memory keyring for tests: the four keyring-client operations over a map, with a call log
// and injectable failures. Only test targets link it; programs always use the Secret Service.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client_core/secure_storage.hpp"

namespace velmora::testing {

class MemoryKeyring final : public client_core::secure_storage::KeyringBackend {
public:
  // Creates one and makes it the process-wide backend.
  static std::shared_ptr<MemoryKeyring> install();

  std::expected<void, std::string> open_entry(std::string_view service,
                                              std::string_view name) override;
  std::expected<std::optional<std::string>, std::string>
  read_password(std::string_view service, std::string_view name) override;
  std::expected<void, std::string> write_password(std::string_view service, std::string_view name,
                                                  std::string_view value) override;
  std::expected<bool, std::string> delete_credential(std::string_view service,
                                                     std::string_view name) override;

  // Direct access that bypasses the counters (what "another process" would change).
  std::optional<std::string> stored(const std::string &name) const;
  void put(const std::string &name, const std::string &value);
  void erase(const std::string &name);
  std::size_t size() const;
  // Every entry under its raw key, and their return: a forked child hands its entries back, as a
  // keyring daemon outlives the process that wrote to it.
  std::map<std::string, std::string> entries() const;
  void restore(const std::map<std::string, std::string> &entries);

  struct Calls {
    int opens = 0, reads = 0, writes = 0, deletes = 0;
  };
  Calls calls() const;

  // A set text makes every later call of that operation fail with it.
  void fail_open(std::optional<std::string> text);
  void fail_read(std::optional<std::string> text);
  void fail_write(std::optional<std::string> text);
  void fail_delete(std::optional<std::string> text);

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  Calls calls_;
  std::optional<std::string> open_failure_, read_failure_, write_failure_, delete_failure_;
};

} // namespace velmora::testing
