/*
 * Serves keyring calls from one map, with one mutex over the entries, the counters and the failure
 * texts. A backend operation first counts the call, then returns its injected failure if one is
 * set, and only then touches the map. The direct methods skip the counters and failures, so a test
 * can arrange or inspect entries without disturbing what it measures. install shares one object
 * between the backend and the test, so both see the same entries.
 */
#include "support/memory_keyring.hpp"

namespace velmora::testing {
namespace {
std::string key_of(std::string_view service, std::string_view name) {
  // The line break keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
  // share a key.
  return std::string(service) + "\n" + std::string(name);
}
// The direct methods look under this service only; an entry written for another service shows up
// just in size() and entries().
const std::string service(client_core::secure_storage::service_name);
} // namespace

std::shared_ptr<MemoryKeyring> MemoryKeyring::install() {
  auto keyring = std::make_shared<MemoryKeyring>();
  client_core::secure_storage::use_keyring_backend(keyring);
  return keyring;
}

// The entry itself is not looked up, so opening one that does not exist succeeds.
std::expected<void, std::string> MemoryKeyring::open_entry(std::string_view, std::string_view) {
  std::lock_guard lock(mutex_);
  ++calls_.opens;
  if (open_failure_) return std::unexpected(*open_failure_);
  return {};
}

std::expected<std::optional<std::string>, std::string>
MemoryKeyring::read_password(std::string_view service_text, std::string_view name) {
  std::lock_guard lock(mutex_);
  ++calls_.reads;
  if (read_failure_) return std::unexpected(*read_failure_);
  auto found = entries_.find(key_of(service_text, name));
  // A missing entry is a success that holds no value; the error side is kept for the injected
  // failure.
  if (found == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> MemoryKeyring::write_password(std::string_view service_text,
                                                               std::string_view name,
                                                               std::string_view value) {
  std::lock_guard lock(mutex_);
  ++calls_.writes;
  // Returning before the map is touched leaves the old value in place, as a refused write should.
  if (write_failure_) return std::unexpected(*write_failure_);
  entries_[key_of(service_text, name)] = std::string(value);
  return {};
}

std::expected<bool, std::string> MemoryKeyring::delete_credential(std::string_view service_text,
                                                                  std::string_view name) {
  std::lock_guard lock(mutex_);
  ++calls_.deletes;
  if (delete_failure_) return std::unexpected(*delete_failure_);
  // Deleting an absent entry gives false, not an error.
  return entries_.erase(key_of(service_text, name)) > 0;
}

std::optional<std::string> MemoryKeyring::stored(const std::string &name) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key_of(service, name));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void MemoryKeyring::put(const std::string &name, const std::string &value) {
  std::lock_guard lock(mutex_);
  entries_[key_of(service, name)] = value;
}

void MemoryKeyring::erase(const std::string &name) {
  std::lock_guard lock(mutex_);
  entries_.erase(key_of(service, name));
}

std::size_t MemoryKeyring::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::map<std::string, std::string> MemoryKeyring::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void MemoryKeyring::restore(const std::map<std::string, std::string> &entries) {
  std::lock_guard lock(mutex_);
  // This merges: equal keys are overwritten and entries absent from the argument stay. The keys
  // are already joined, so they must not go through key_of again.
  for (const auto &[key, value] : entries)
    entries_[key] = value;
}

MemoryKeyring::Calls MemoryKeyring::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Passing no text ends the failure; the same holds for the three setters below.
void MemoryKeyring::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}
void MemoryKeyring::fail_read(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}
void MemoryKeyring::fail_write(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}
void MemoryKeyring::fail_delete(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  delete_failure_ = std::move(text);
}

} // namespace velmora::testing
