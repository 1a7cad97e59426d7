// The frame-job fixture over a signed-in store at the default place, where the jobs open their
// own, with the loopback fake API as the endpoint; started, it waits for the first frames' jobs
// (the sync, the sweep, the cleanup and the style fetch) to answer.
#pragma once

#include "client_core/storage/sqlite_store.hpp"
#include "frame_jobs_fixture.hpp"
#include "support/account_target.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_store.hpp"

namespace velmora::testing {

class SignedInJobsFixture : public FrameJobsFixture {
protected:
  void SetUp() override {
    FrameJobsFixture::SetUp();
    env_.emplace("ORVANE_API_URL", api_.base_url());
    // The first frames' sweep and style fetch find a server with nothing set.
    api_.route("GET", "/users/me/auto-delete",
               fake_api::Reply::json(200, R"({"global_seconds":0,"chats":{}})"));
    api_.route("POST", "/users/message-styles", fake_api::Reply::json(200, "{}"));
    auto store = client_core::storage::SqliteStore::open_default();
    ASSERT_TRUE(store) << store.error().message();
    add_signed_in_account(*store, false);
    core_.emplace(std::move(*store),
                  client_core::protocol::server_endpoint::ServerEndpoint::from_env_or_default());
  }

  client_core::service::ClientCore &core() { return app_ ? *app_->core : *core_; }
  client_core::storage::SqliteStore &store() { return core().store(); }
  // A group chat with a server id.
  int64_t chat(std::string remote_id) {
    client_core::models::NewChat c;
    c.remote_id = std::move(remote_id);
    c.title = "Group";
    auto stored = store().upsert_remote_chat(c);
    EXPECT_TRUE(stored);
    return stored ? stored->id : 0;
  }

  void start_signed_in() {
    start(std::move(*core_));
    core_.reset();
    app_->language = client_core::localization::AppLanguage::English;
    ASSERT_TRUE(settle([&] { return quick_syncs_ > 0 && jobs_idle(); }));
  }
  bool jobs_idle() const {
    return !app_->remote_sync_result.running() && !app_->auto_delete.job &&
           !app_->device_storage.job && !app_->message_styles.pending_job &&
           app_->auto_delete.owner.has_value() && app_->message_styles.account.has_value();
  }
  // A job's account target on the signed-in store (see support/account_target.hpp).
  screens::account_guard::AccountTarget target_for(std::optional<int64_t> profile) {
    return velmora::testing::target_for(core(), profile);
  }
  void at(double time) { host_.headless().input().time = time; }
  double now() { return host_.now(); }

  fake_api::FakeApi api_;
  std::optional<ScopedEnv> env_;
  std::optional<client_core::service::ClientCore> core_;
};

} // namespace velmora::testing
