// The bodies of the auto-delete run and the device storage job, each on its own thread with its
// own store connection; the frame side is in storage_jobs.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "screens/account_guard.hpp"
#include "screens/device_storage_ui.hpp"
#include "ui/auto_delete_ui.hpp"

namespace app::storage_jobs {

// Sets the chosen policy (server, then store), then takes the policy (from the server when
// `refresh`, else the store) and always runs the expiry. An expiry failure is reported first,
// then a failure to take the policy; "Account changed" when `target` is no longer signed in.
auto_delete_ui::SweepResult
run_auto_delete(const screens::account_guard::AccountTarget &target,
                const std::optional<client_core::models::AutoDeletePolicy> &policy, bool refresh);

// Performs the request on the store at `database`; the usage and the stored policy.
device_storage_ui::StorageResult
run_device_storage(const std::filesystem::path &database,
                   const device_storage_ui::DeviceStorageRequest &request);

} // namespace app::storage_jobs
