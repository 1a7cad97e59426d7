#include "support/dev_server/dev_server.hpp"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/clock.hpp"
#include "common/json.hpp"

#include "client_core/child_process.hpp"
#include "client_core/crypto.hpp"
#include "client_core/formatting.hpp"
#include "client_core/models.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "client_core/service/client_core.hpp"
#include "client_core/service/file_sending.hpp"
#include "client_core/service/video_variants.hpp"
#include "client_core/storage/sqlite_store.hpp"
#include "records/discussion_types.hpp"
#include "records/game_activity.hpp"
#include "records/location_types.hpp"
#include "shared/polls.hpp"
#include "support/dev_server/live_calls.hpp"
#include "support/fake_api/auth_desk.hpp"
#include "support/fake_api/body_shape.hpp"
#include "support/fake_api/chat_directory.hpp"
#include "support/fake_api/contact_desk.hpp"
#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/discussion_desk.hpp"
#include "support/fake_api/fake_api.hpp"
#include "support/fake_api/file_store.hpp"
#include "support/fake_api/location_desk.hpp"
#include "support/fake_api/map_desk.hpp"
#include "support/fake_api/media_variant_store.hpp"
#include "support/fake_api/message_extras_desk.hpp"
#include "support/fake_api/message_log.hpp"
#include "support/fake_api/preferences_desk.hpp"
#include "support/fake_api/wire_text.hpp"
#include "support/memory_keyring.hpp"
#include "support/sample_pictures.hpp"
#include "support/sfu/sfu_peer.hpp"
#include "support/test_clip.hpp"

namespace velmora::testing::dev_server {
namespace {

namespace fake = velmora::testing::fake_api;
namespace service = client_core::service;
using json = nlohmann::ordered_json;

constexpr std::string_view websocket_path = "/messenger-ws";
constexpr std::string_view chats_path = "/messenger/chats";
constexpr std::string_view message_style_path = "/users/me/message-style";
constexpr std::string_view message_styles_path = "/users/message-styles";
constexpr std::string_view auto_delete_path = "/users/me/auto-delete";
constexpr std::string_view read_path = "/messenger/messages/read";
constexpr std::string_view calls_path = "/calls";
// The release the program asks for: this build's own version, so it is up to date, or the offered
// one with its package.
constexpr std::string_view manifest_path = "/download/latest-linux.json";
constexpr std::string_view offered_version = "99.0.0";
constexpr std::string_view offered_package = "VelmoraSetup-99.0.0.run";
#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif
// How long a chat list answer waits for a new device's envelopes before it goes without them.
constexpr std::chrono::seconds seal_wait{20};
// The largest client frame read (typing, presence and pings are a few dozen bytes).
constexpr size_t max_client_frame = 4096;

// Ann's avatar: a 64 x 64 orange-to-violet PNG.
constexpr std::string_view ann_avatar =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAIAAAAlC+aJAAACR0lEQVR42tXOiU4SAAAG4P95AkEQFQQPEBAERVABRf"
    "F2tWq1Wq1arVarFnkQEuaVmrepeRMaKmlqqKSpoZLmo/Qc//cEHy4br/xrEFw0CM/rRef14r91kkSdNFErO6tNPa1J"
    "P62Rn1Qr4tXKeJXqT1XWsTv72K0+cmsOK7WHlbrfFfqDCsO+y7jvMv0qN8fKC2Nllr0y667Ttuss3nGURh32qMP501"
    "62bXdtl1Zslbo3S6o2S6p/FNduFNdt2BrWbY3frVcj1muRoutrRTdWLTdXLbdWLLfDhXfChXe/FdxbLri/bH6wZH4Y"
    "Mj0KmR5/zX8SzH8aND5bND5fMLxYMLwE9X7e8ArU+7m816Dez+a9AfV+Vu8B9X5G3wTq/bSuGdT7aV0rqPdftF5Q76"
    "e0PlDvp3LbQL2fzPWDej+hCYB6P6FpB/X+s7oD1PtxdSeo9+PqblDvx3J6QL0fzekF9X40uw/U+5HsflDvh7MGQL0f"
    "yhoE9X4ocxjU+8HMEVDvB1RjoN4PqMZBvf+knAD1vl85Cep9f8YUqPd9GdOg3vcqZkC971XMgXr/UTEP6n2PfBHU+x"
    "55ENT77vQQqPdd6Uug3nelLYN635kWBvW+I3UF1PuO1DVQ7z/IIqDet8vWQb0PpGyAeh9I2QT1/r10C9R7v3Qb1Hu/"
    "NArqfZtkB9R7n2QP1HtfcgzU+3fJ+6Dee8UHoN57xYeg3reKjkC9bxEdg3rfkhQH9b456QTU+ybhGaj3TcIEqPdvBe"
    "eg3nsEF6DeewSX/wGpghJvqrfvmwAAAABJRU5ErkJggg==";
// Bob's avatar: a 64 x 64 teal-to-blue PNG; Cara's a 64 x 64 green-to-amber one.
const std::string bob_avatar =
    std::string("data:image/png;base64,").append(velmora::testing::sample_pictures::teal_png);
const std::string cara_avatar =
    std::string("data:image/png;base64,").append(velmora::testing::sample_pictures::green_png);
// The developers' group's background photo: a 320 x 120 PNG of hills at sunset.
constexpr std::string_view team_background_photo =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAUAAAAB4CAIAAAAMrLyJAAAK7UlEQVR42u3T55ejZRnH8fvPycwkmeTpJbOTej30sktn"
    "C2zfBbay9N57770uqIioiKiIqIgdKyIqoiKiYkdEfWXOzpk52UnyZUpm3PtwnfN5kZM3z3Vf1+9n/vvRLUopS5n/fGSL"
    "UspS5t+Pb1VKWcq8/9hWpZSlzPu7tymlLGX+tXubUspS5r1HtyulLGXee2S7UspS5p8P71BKWcq8+/AOpZSlzLsP7VRK"
    "Wcr848GdSilLmb8/cKpSylJaYKVsLvDf7t+llLKU+et9u5RSljJ/vfc0pZSlzF/uPU0pZSnz53tOV0pZyvz57tOVUpYy"
    "f7rrDKWUpcw7d52hlLKUeefOM5VSljJ/vONMpZSlzB9uP0spZSktsFI2F/j3t52tlLKUefvWs5VSljJv33KOUspS5ne3"
    "nKOUspR56+ZzlVKWMm/ddK5SylLmtzeep5SylHnzxvOUUpYyb95wvlLKUuY315+vlLKU+fV1FyilLKUFVsrmAv/q2guV"
    "UpYyb1xzoVLKUuaNqy9SSlnK/PKqi5RSljKvX3WxUspS5vUrL1ZKWcr84opLlFKWMj+//BKllKXaBb5UKWUp87PLLlVK"
    "Wcq8dullSilLmdcuuUwpZSnz00suV0pZyrx68eVKKUuZVy+6QillKfOTC69QSlnKvHLhlUopS5lXLrhSKWUp8+Pzr1JK"
    "Wcr86LyrlFKWahf4aqWUpcwPz71aKWUp84NzrlFKWcp8/+xrlFKWahf4WqWUpcz3zrpWKWUp8/KZ1ymlLGVePuM6pZSl"
    "zHfPuF4tDq8uPelm1JyZ75x+vVpobkM85O+hi1KzkjXEfOe0G9SCcpvS5iF/kq5LzVDWlDbz7V03qIXjtmSCh/y96d4U"
    "y1oywXxr141qIbginTzkd9EFqn4ykSnmW6feqAbOzWQaD/m96BpVtyyTTuabO29Sg+XuJ9085Pen+1RTsv1kGvONHTep"
    "wXL3l24e8pGuVLVl+0u3doFvVgPkHiA9echHwQGii1XZAdLNfH37zWpQ3AOlHw/5KNhD1/thlh0oPZmXtt2iBsI9SICH"
    "fBRM0iV/OGUHST/mpa23qPlzDhYXechHQQdd9YdNdrAA87Wtt6r5cw4RF3nIR0EXXfiHR3aIAPPillvVPDmHSpuLPOSj"
    "oJdFeFdyqEyjt15kcqhkyLx4ym1qPpzDZIKLPOSjoI+FeE58mExJ+tO7LwI5TNoyZL568m1qPpzDZYKLPOSjAA3kFfHh"
    "0i1B6YA+rXqSw2VChsxXTrpdzZmzVKa4yEM+ClC4VObzhHip9JOgdA/NwEKQpTIlQ1rgebR3mXRykYd8FKBw0qyGj5ZJ"
    "W4wSlE7SJAy+wMtkSobMlzffoebAOUKmcZGHfBSgsAuMHR0hnWKUoHRvGolBkSOkU4bMC5vuUHPgHCnTuMhDPgpQiCIU"
    "owSlXTQV8ydHyjQZMi9svFPNlnOUdHORh3wUoBBFKEYJSnvRbMyHHCXdMmS+tPFONSvO0dKTizzkowCFKEIxSlDahyZk"
    "buRo6SlD5vkNd6lZcY6RnlzkIR8FKEQRilGC0j40IXMgx0g/GTLPr79LzZxzrPTjIg/5KEAhilCMEpT2pzmZFTlWQIbM"
    "F9fdrWbIOU6AizzkowCFKEIxSlCKNC0z1DpOBGXI5I6X59bdrWbCOV6AizzkowCFKEIxSlCKKpqrGWgdL22CMmRyy6Xt"
    "ubX3KFZeLg5ykYd8FKAQRShGCUpRZQ8bD11fLj01Bv2c1nKZIChDJrdC2r6w5h4FyiukzUEu8pCPAhSiCMUoQSmq7GHR"
    "iWsrpI4ae5vPt1orpJOgDJncSpnw+dX3qn7KK6XNQS7ykI8CFKIIxShBKapM2vePW1spE+qo0cesvtVaKd0EZcjkVskU"
    "LWrv9q6SCQ5ykYd8FKAQRShGCUpRpcM+3d5VMqWOGqj5Qc9srZJ+BGXI5E6QTp878T7VqXyCTHGQizzkowCFKEIxSlCK"
    "KnvbBy9bO0GmqaMGaqIWEpQhkztROj17wn1qSvlE6eQgF3nIRwEKUYRilKAUVfa2r122dqJ0q6MGaqIWEpQhk1st0zy7"
    "6v59QWG1TLPIA5RXyzQOcpGHfBSgEEUoRglKUaXLPpKrttpq6amOGqiJWkhQhkxujXT77Kr7/y/ya2RCARUXfsLyGunm"
    "IBd5yEcBClGEYpSgFFV6+X/lqlNtjfRTRw3URC0kKEMmt1a6PbPygUWWXyudCqg4aeHmKa+Vbg5ykYd8FKAQRShGCUpR"
    "pZfFz9U0tbUC6qiBmqiFBGXI5NZJT8+seGBx5NdJtwIq7m3gI5XXSU8OcpGHfBSgEEUoRglKUaWPRctVt+o6qaE6aqAm"
    "aiFBGTK59dLPZ5Y/uNDy66WnAir2MqiRyuulHwe5yEM+ClCIIhSjBKWo0t8i5Kpbdb201VAdNVATtZCgDJncBgFPL39w"
    "geQ3CCigYn/zGam0QcrIQS7ykI8CFKIIxShBKaqghctVT9UNMqGG6qiBmqiFBGXI5DYKGNooTx//0MCNbJQ8KqAiGp3T"
    "zKWN0lZGDnKRh3wUoBBFKEYJSlEFLUSo+qlulCk1VEcN1EQtJChDJrdJwNAenz7uoUEZ2SQT8qiAimh00gxHKm2SKWXk"
    "IBd5yEcBClGEYpSgFFXQ2EBDBaqbpFMN1VEDNVELCcqQyW0WMDTpU8c+PH8jm2VKHhVQEY126TdPabNMU0YOcpGHfBSg"
    "EEUoRglKUQWN7TGQUIHqZpmmhuqogZqohQRlyOROEjDUYV7VPUmmyaMCKqJRVEJl5CAXechHAQpRhGKUoBRV0NikBWzv"
    "SdKthuqogZqohQRlyOROFjC0t08e88gcjJws3fKogIpoFJVQGTnIRR7yUYBCFKEYJShFFTQ2aW6J+kDVk6WnGqqjBmqi"
    "FhKUIZM7RcBQl6eOfmTmRk6RfvKogIpoFJVQGTnIRR7yUYBCFKEYJShFFTTWYVaJmonqKdJPDdVRAzVRCwnKkMltETDU"
    "x1NHPcqGt8gIyqMCKqJRVEJl5CAXechHAQpRhGKUoBRV0NjePjBOM1fdIqCG6qiBmqiFBGXI5LYKGELDW+UTRz06ZXjP"
    "P1NGUB4VUBGNohIqIwe5yEM+ClCIIhSjBKWogsa6dAZpzsa3ShXVUB01UBO1kKAMmdw2AUNoGI2gPCqgIhpFJVRGDnKR"
    "h3wUoBBFKEYJSlEFjfXy5JG752N8m7RVUQ3VUQM1UQsJypDJbRcwhIbRCMqjAiqiUVRCZeQgF3nIRwEKUYRilKAUVdBY"
    "H08esXtuxrfLhCqqoTpqoCZqIUEZMrkdAobQMBpBeVRARTSKSqiMHOQiD/koQCGKUIwSlKIKGuvv48sem5XxHdKpimqo"
    "jhqoiVpIUIZMbqeAITSMRlAeFVARjaISKiMHuchDPgpQiCIUowSlqILG0JKd8sSyx2ZifKdMU0U1VEcN1EQtJChDJneq"
    "gCE0jEZQHhVQEY2iEiojB7nIQz4KUIgiFKMEpaiCxtCSSU8sfbyf8VOlpyqqoTpqoCZqIUEZMrldAobQMBpBeVRARTSK"
    "SqiMHOQiD/koQCGKUIwSlKIKGkNLunzs8MfbJn6PoyqqoTpqoCZqIUEZMrnTBAyhYTSC8qiAimgUlVAZOchFHvJRgEIU"
    "oRglKEUVNIaWoHFURTVURw3URC0kKEMmd7qAITSMRlAeFVARjaISKiMHuchDPgpQiCIUowSlqILG0BI0jqqohuqogZqo"
    "hQRl6H9yceR7ulZk/QAAAABJRU5ErkJggg==";
// A message with a bare domain, an https address and a host with a port, shown as links.
constexpr std::string_view links_message =
    "Links: velmora.app, https://velmora.app/docs and dev.velmora.app:8443/status.";
// Names in their own colours: Ann a red-to-blue gradient with fire and particles, Bob a neon
// glow, and Cara and Dana, members of the group without a device, a colour one hides and one the
// other shows: the group has four members to mention.
constexpr std::string_view ann_color =
    R"(#E0245E..#2A6BE0;fx1={"style":"fire","particles":true,"density":40})";
constexpr std::string_view bob_color = R"(#7A3FE0;fx1={"style":"neon_glow"})";
// Ann's own profile lines, as her profile window shows them.
constexpr std::string_view ann_about = "Ships the desktop builds and keeps the release notes.";
constexpr std::string_view ann_birthday = "1994-05-17";
constexpr std::string_view ann_phone = "+1 555 0142";
// Bob's message style: an orange selection and quote, a plum chip behind his name.
constexpr std::string_view bob_message_style =
    R"({"selection_border":[224,112,40],"selection_fill":[252,226,204],)"
    R"("username_background":[74,32,70]})";
constexpr std::string_view cara_hidden_color = "#00A86B";
constexpr int64_t cara_public_id = 6100;
constexpr std::string_view dana_color = "#0F9D58";
constexpr int64_t carlos_public_id = 6300;
constexpr int64_t cassia_public_id = 6400;
// The developers' group as its info panel shows it: a description with a link, its public link,
// Bob its admin, Dana a moderator who is away and Cara a member who is online.
constexpr std::string_view team_description =
    "Builds, reviews and release planning. The roadmap lives at velmora.app/roadmap.";
constexpr std::string_view team_slug = "velmora-developers";
constexpr int64_t dana_public_id = 6101;
// Cara's contact card, as Bob shares it.
constexpr std::string_view cara_card =
    R"(QIVCONTACT/1:{"public_user_id":6100,"username":"cara","display_name":"Cara Lind",)"
    R"("profile_background":"gradient2:parallel:#3A7BD5|#00D2FF"})";
// Bob's phone number and profile background, on his profile: a two-colour cone under a photo.
constexpr std::string_view bob_phone = "+1 555 0100";
constexpr std::string_view bob_background = "gradient2:cone:#D65860|#7854DA";
// The developers' group's banner: four colours in rings, and its title flowing in a palette.
constexpr std::string_view team_background =
    R"(gradient4:circle:#F4B84A|#DA5B54|#7854DA|#3EABC6;fx1={"style":"gradient_flow","count":4})";
// Ann's system chat and the server's own name in it.
constexpr std::string_view notices_chat = "dev-seed-notices";
// The group whose history is longer than a page, so scrolling up loads older pages: two days of
// builds 20 minutes apart, two of them pinned, Bob's checks unread for Ann.
constexpr std::string_view release_log_title = "Release log";
constexpr int release_log_entries = 150;
constexpr int64_t release_log_spacing = 1200;
constexpr std::string_view release_log_pins[] = {"Nightly build 75 is green.",
                                                 "Nightly build 141 is green."};
// The welcome message Ann pins in the developers' group.
constexpr std::string_view team_welcome = "Welcome to the developers' group.";
constexpr int64_t notices_author_id = 9000;

struct OfferedRelease {
  std::string package;
  std::string sha256;
  std::string signature;
};

// The installer, its digest and its signature, made with OpenSSL beside the tests' update key.
std::expected<OfferedRelease, std::string> offered_release() {
  const std::filesystem::path folder(DEV_UPDATE_DIR);
  OfferedRelease release;
  for (const auto &[name, part] : {std::pair{"dev-installer.run", &release.package},
                                   std::pair{"dev-installer.sha256", &release.sha256},
                                   std::pair{"dev-installer.sig", &release.signature}}) {
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + (folder / name).string());
    part->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return release;
}

std::vector<fake::DeskAccount> seeded_accounts() {
  return {
      fake::DeskAccount{42, 4200, "ann", "ann-dev-password", "", "Ann", "Lee", "ann@example.test",
                        std::string(ann_color), std::string(ann_avatar), std::string(ann_about),
                        std::string(ann_birthday), std::string(ann_phone)},
      fake::DeskAccount{51, 5100, "bob", "bob-dev-password", "", "Bob", "Ray", "bob@example.test",
                        std::string(bob_color), std::string(bob_avatar), {}, {}, {}},
  };
}

// One thread that owns the phones' client cores: a database connection never crosses threads.
class PhoneThread {
public:
  PhoneThread() : thread_([this] { loop(); }) {}
  PhoneThread(const PhoneThread &) = delete;
  PhoneThread &operator=(const PhoneThread &) = delete;
  ~PhoneThread() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

  // Runs `job` on the thread and waits for its result.
  template <class F> std::invoke_result_t<F> run(F job) {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(job));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

private:
  // Jobs posted before the stop still run.
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Phone {
  fake::DeskAccount account;
  std::unique_ptr<service::ClientCore> core;
};

std::string text_of(const service::CoreError &error) { return error.to_string(); }

bool set_env(const char *name, const std::filesystem::path &path) {
  return ::setenv(name, path.c_str(), 1) == 0;
}

// The process's home and XDG folders inside `folder`, so the phones never touch a user's data.
// The folder must be new or empty: the phones' old databases would need the keys of an earlier run.
std::expected<void, std::string> point_home_at(const std::filesystem::path &folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec))
    return std::unexpected("the state folder " + folder.string() + " is not empty");
  for (const char *sub : {"data", "config", "cache", "state"})
    std::filesystem::create_directories(folder / sub, ec);
  if (ec) return std::unexpected("cannot make the state folder: " + ec.message());
  ::chmod(folder.c_str(), 0700);
  if (!set_env("HOME", folder) || !set_env("XDG_DATA_HOME", folder / "data") ||
      !set_env("XDG_CONFIG_HOME", folder / "config") ||
      !set_env("XDG_CACHE_HOME", folder / "cache") || !set_env("XDG_STATE_HOME", folder / "state"))
    return std::unexpected(std::string("cannot set the home folders"));
  return {};
}

// The one path segment between `head` and `tail`, decoded: the id of "{head}{id}{tail}".
std::optional<std::string> id_between(std::string_view path, std::string_view head,
                                      std::string_view tail) {
  if (!path.starts_with(head) || !path.ends_with(tail) || path.size() <= head.size() + tail.size())
    return std::nullopt;
  const std::string_view id = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return fake::percent_decode(id);
}

// The chat id of a "/messenger/chats/{id}/messages" path.
std::optional<std::string> posted_chat(std::string_view path) {
  return id_between(path, "/messenger/chats/", "/messages");
}

// The message id of a "/messenger/messages/{id}/reactions" path.
std::optional<std::string> reacted_message(std::string_view path) {
  return id_between(path, "/messenger/messages/", "/reactions");
}

bool lists_members(std::string_view path) {
  return path.starts_with("/messenger/chats/") && path.ends_with("/members");
}

} // namespace

struct DevServer::Impl {
  explicit Impl(Settings given) : settings(std::move(given)) {
    // A route no desk serves answers at once, as the server does, so a window never waits on it.
    api->set_unmatched(fake::error_reply(404, "not found"));
    serve_account_settings();
    api->wrap(
        [this](const fake::Request &r, const fake::Handler &next) { return around(r, next); });
    api->websocket(std::string(websocket_path), [this](const fake::Request &r) {
      if (!learn(r)) return fake::Upgrade::refuse(fake::error_reply(401, "unauthorized"));
      return fake::Upgrade::accept();
    });
    desk.mail_codes([this](const fake::DeskAccount &a, const std::string &code) { mail(a, code); });
    // A chat's deletion code is "mailed" the same way: printed with the chat it deletes.
    chats.on_delete_code([this](const fake::ChatEntry &chat, const std::string &code) {
      if (!settings.print) return;
      const std::string name = chat.public_link_slug ? *chat.public_link_slug : chat.id;
      settings.print("code to delete the chat " + name + ": " + code);
    });
    // Online only while a device of the account holds the realtime channel.
    for (const fake::DeskAccount &a : seeded_accounts())
      chats.set_status(a.public_user_id, "offline");
    log.stamp_arrival_times();
    desk.serve_sessions(*api);
    collector = std::thread([this] { collect_sockets(); });
  }

  ~Impl() {
    stopping = true;
    seal_done.notify_all();
    collector.join();
    // The server first: no request is left in `around` once it is gone.
    api.reset();
    phones.run([this] {
      for (Phone &phone : phone_list)
        phone.core.reset();
    });
  }

  // The stand-in media server on 127.0.0.1 and the call desk whose sessions it accepts.
  std::expected<void, std::string> start_calls() {
    auto started = velmora::testing::SfuPeer::start_room(velmora::testing::room_secret);
    if (!started)
      return std::unexpected("the stand-in media server did not start: " + started.error());
    media.emplace(std::move(*started));
    LiveCallsSettings live;
    live.caller = [this](const fake::Request &r) -> std::optional<CallPerson> {
      const auto account = learn(r);
      if (!account) return std::nullopt;
      return person_of(account->public_user_id);
    };
    live.chat_members = [this](const std::string &chat_id,
                               int64_t caller) -> std::optional<std::vector<CallPerson>> {
      const auto chat = chats.find(chat_id);
      if (!chat || !is_member(*chat, caller)) return std::nullopt;
      std::vector<CallPerson> members;
      for (const fake::ChatMemberEntry &m : chat->members)
        if (auto person = person_of(m.public_user_id)) members.push_back(std::move(*person));
      return members;
    };
    live.person = [this](int64_t user_id) { return person_of(user_id); };
    live.owns_channel = [this](const std::string &chat_id, int64_t user) {
      const auto chat = chats.find(chat_id);
      return chat && chat->created_by_public_user_id == user;
    };
    live.media_endpoint = "ws://127.0.0.1:" + std::to_string(media->port());
    live.media_token = [](const std::string &identity, const std::string &room) {
      return velmora::testing::room_token(identity, velmora::testing::room_secret, room);
    };
    live.changed = [this](const std::vector<int64_t> &users) { announce_calls(users); };
    calls.emplace(*api, std::move(live));
    return {};
  }

  std::optional<CallPerson> person_of(int64_t public_user_id) const {
    const auto known = chats.person(public_user_id);
    if (!known) return std::nullopt;
    return CallPerson{public_user_id, known->username, known->avatar, known->username_color};
  }

  // Tells the users' devices that their calls state changed, so they ask for it at once.
  void announce_calls(const std::vector<int64_t> &users) {
    const std::string event = R"({"type":"call_changed"})";
    std::lock_guard guard(socket_lock);
    std::erase_if(listeners, [&](Listener &listener) {
      const int64_t user = listener.owner.public_user_id;
      return std::find(users.begin(), users.end(), user) != users.end() &&
             !listener.socket.send_text(event);
    });
  }

  std::string api_url() const { return api->base_url(); }
  std::string ws_url() const {
    return "ws://127.0.0.1:" + std::to_string(api->port()) + std::string(websocket_path);
  }

  // ---- codes ----------------------------------------------------------------------------------

  void mail(const fake::DeskAccount &a, const std::string &code) {
    std::lock_guard guard(lock);
    if (seeding) {
      seed_codes[a.login] = code;
      return;
    }
    if (settings.print) settings.print("code for " + a.email + ": " + code);
  }

  std::optional<std::string> take_seed_code(const std::string &login) {
    std::lock_guard guard(lock);
    const auto found = seed_codes.find(login);
    if (found == seed_codes.end()) return std::nullopt;
    std::string code = std::move(found->second);
    seed_codes.erase(found);
    return code;
  }

  // ---- who a token is -------------------------------------------------------------------------

  // The account of the request's bearer token, made known to the chats and the message log on
  // first sight; none for a token no live session has (any more).
  std::optional<fake::DeskAccount> learn(const fake::Request &r) {
    const auto token = fake::bearer_token(r);
    if (!token) return std::nullopt;
    auto account = desk.account_of_token(*token);
    if (!account) return std::nullopt;
    {
      std::lock_guard guard(lock);
      if (owners.contains(*token)) return account;
    }
    chats.add_user(*token, account->public_user_id, account->login);
    chats.set_names(account->public_user_id, account->first_name, account->last_name);
    log.add_user(*token, account->public_user_id, account->login);
    std::lock_guard guard(lock);
    owners.emplace(*token, *account);
    return account;
  }

  // ---- device keys ----------------------------------------------------------------------------

  // Every chat lists the latest key of each (member, device, algorithm); true when a key is
  // listed that never was before.
  bool relist_device_keys() {
    std::lock_guard guard(lock);
    std::map<std::tuple<int64_t, std::string, std::string>, std::string> latest;
    for (const fake::PublishedDeviceKey &key : device_keys.keys()) {
      const auto owner = owners.find(key.token);
      if (owner == owners.end()) continue;
      const int64_t user = owner->second.public_user_id;
      latest[{user, key.device_id, key.algorithm}] = fake::device_key_json(user, key);
    }
    bool fresh = false;
    for (const auto &[id, record] : latest)
      fresh = listed.insert(record).second || fresh;
    for (const fake::ChatEntry &chat : chats.chats()) {
      std::vector<std::string> keys;
      for (const auto &[id, record] : latest) {
        const int64_t user = std::get<0>(id);
        if (std::any_of(chat.members.begin(), chat.members.end(),
                        [&](const fake::ChatMemberEntry &m) { return m.public_user_id == user; }))
          keys.push_back(record);
      }
      chats.set_device_keys(chat.id, std::move(keys));
    }
    return fresh;
  }

  // Ann's phone seals the seeded chats' keys for every listed device, on its own thread.
  void request_seal() {
    {
      std::lock_guard guard(seal_lock);
      ++seal_wanted;
    }
    phones.post([this] {
      uint64_t target = 0;
      {
        std::lock_guard guard(seal_lock);
        target = seal_wanted;
        if (seal_finished >= target) return;
      }
      seal_chat_keys();
      {
        std::lock_guard guard(seal_lock);
        seal_finished = std::max(seal_finished, target);
      }
      seal_done.notify_all();
    });
  }

  void wait_for_seal() {
    std::unique_lock guard(seal_lock);
    seal_done.wait_for(guard, seal_wait,
                       [this] { return stopping.load() || seal_finished >= seal_wanted; });
  }

  void seal_chat_keys() {
    service::ClientCore &core = *phone_list.front().core;
    auto token = core.auth_token();
    if (!token) {
      std::cerr << "dev server: Ann's phone has no session: " << text_of(token.error()) << "\n";
      return;
    }
    for (const std::string &remote : seeded_chats) {
      auto chat = core.store().chat_by_remote_id(remote);
      if (!chat || !*chat) continue;
      if (auto sealed = core.upload_current_chat_key_with_retry(*token, remote, (*chat)->id);
          !sealed)
        std::cerr << "dev server: sealing a chat key failed: " << text_of(sealed.error()) << "\n";
    }
    client_core::crypto::wipe(*token);
  }

  // ---- the account's own settings -------------------------------------------------------------

  // Each account's message style and auto-delete rules, as it saved them (only Bob has a style
  // at first).
  void serve_account_settings() {
    {
      std::lock_guard guard(lock);
      styles.emplace("bob", json::parse(bob_message_style));
    }
    api->route("POST", std::string(message_style_path), [this](const fake::Request &r) {
      const auto caller = learn(r);
      const json style = json::parse(r.body, nullptr, false);
      if (!caller) return fake::error_reply(401, "unauthorized");
      if (!style.is_object()) return fake::error_reply(400, "a style is an object");
      std::lock_guard guard(lock);
      styles[caller->login] = style;
      return fake::Reply::json(200, "{}");
    });
    api->route("POST", std::string(message_styles_path), [this](const fake::Request &r) {
      const json names = json::parse(r.body, nullptr, false);
      if (!names.is_array()) return fake::error_reply(400, "the names are an array");
      json answer = json::object();
      std::lock_guard guard(lock);
      for (const json &name : names)
        if (name.is_string())
          if (const auto found = styles.find(name.get<std::string>()); found != styles.end())
            answer[found->first] = found->second;
      return fake::Reply::json(200, answer.dump());
    });
    api->route("GET", std::string(auto_delete_path), [this](const fake::Request &r) {
      const auto caller = learn(r);
      if (!caller) return fake::error_reply(401, "unauthorized");
      std::lock_guard guard(lock);
      const auto found = auto_delete.find(caller->login);
      return fake::Reply::json(200, found != auto_delete.end()
                                        ? found->second.dump()
                                        : R"({"global_seconds":0,"chats":{}})");
    });
    api->route("POST", std::string(auto_delete_path), [this](const fake::Request &r) {
      const auto caller = learn(r);
      const json rules = json::parse(r.body, nullptr, false);
      if (!caller) return fake::error_reply(401, "unauthorized");
      if (!rules.is_object() || !rules.contains("global_seconds") ||
          !rules["global_seconds"].is_number_integer() || !rules.contains("chats") ||
          !rules["chats"].is_object())
        return fake::error_reply(400, "auto-delete rules are global_seconds and chats");
      std::lock_guard guard(lock);
      auto_delete[caller->login] = rules;
      return fake::Reply::json(200, "{}");
    });
  }

  // ---- the glue around every request ----------------------------------------------------------

  fake::Reply around(const fake::Request &r, const fake::Handler &next) {
    const auto caller = learn(r);
    // A token whose session ended opens nothing, whichever desk serves the route.
    if (!caller && fake::bearer_token(r)) return fake::error_reply(401, "unauthorized");
    if (r.method == "GET" && r.path == manifest_path) {
      fake::Reply manifest;
      manifest.headers.emplace_back("Content-Type", "application/json");
      manifest.body = release ? json{{"project", "messenger"},
                                     {"version", offered_version},
                                     {"download_url", offered_package},
                                     {"sha256", release->sha256},
                                     {"signature", release->signature}}
                                    .dump()
                              : json{{"project", "messenger"},
                                     {"version", VELMORA_VERSION},
                                     {"download_url", "download/none"}}
                                    .dump();
      return manifest;
    }
    if (release && r.method == "GET" && r.path == "/download/" + std::string(offered_package))
      return fake::Reply::text(200, release->package, "application/octet-stream");
    if (r.method == "GET" && r.path == chats_path) wait_for_seal();
    if (r.method == "POST" && r.path == calls_path && caller) {
      const json body = json::parse(r.body, nullptr, false);
      const bool action = body.is_object() && body.contains("action");
      if (action && body["action"] == "room_rules") return keep_room_rules(*caller, body, r, next);
      if (action && body["action"] == "room_save") return keep_room(*caller, body, r, next);
      if (action && body["action"] == "room_delete") return drop_room(*caller, body, r, next);
    }
    fake::Reply reply = next(r);
    if ((r.method == "PUT" || r.method == "DELETE") && reply.status / 100 == 2)
      if (const auto message = reacted_message(r.path)) announce_reaction(*message, reply.body);
    if (r.method != "POST" || reply.status / 100 != 2) return reply;
    if (r.path == "/users/me/device-key" || r.path == chats_path || lists_members(r.path)) {
      if (relist_device_keys() && !seeding) request_seal();
    } else if (const auto chat = posted_chat(r.path); chat && caller) {
      announce_message(*chat, *caller, reply.body);
    } else if (r.path == read_path && caller) {
      announce_read(*caller, r.body);
    } else if (r.path == "/users/me/profile" && caller) {
      // A saved colour reaches the member lists the others read.
      const json body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("username_color") && body["username_color"].is_string())
        chats.set_username_color(caller->public_user_id, body["username_color"].get<std::string>(),
                                 true);
    }
    return reply;
  }

  // A channel owner's voice-room rules become part of the calls state that every later answer
  // holds, so a refresh shows them; nobody else may set them.
  fake::Reply keep_room_rules(const fake::DeskAccount &caller, const json &body,
                              const fake::Request &r, const fake::Handler &next) {
    if (!body.contains("chat_id") || !body["chat_id"].is_string()) return next(r);
    const std::string chat_id = body["chat_id"].get<std::string>();
    const auto chat = chats.find(chat_id);
    if (!chat) return fake::error_reply(404, "chat not found");
    if (chat->created_by_public_user_id != caller.public_user_id)
      return fake::error_reply(403, "only the channel owner can change room rules");
    fake::Reply reply = next(r); // the desk checks the body's form
    if (reply.status / 100 != 2 || !calls) return reply;
    reply.body = calls->edit_shared(caller.public_user_id, [&](std::string &text) {
      json state = json::parse(text, nullptr, false);
      if (!state.is_object()) return;
      state["room_rules"][chat_id] = body["rules"];
      text = state.dump();
    });
    return reply;
  }

  // A saved voice room joins the calls state (in place of one with its id): the channel's owner
  // may save one, and its admins and moderators when the channel's rules let them create rooms.
  fake::Reply keep_room(const fake::DeskAccount &caller, const json &body, const fake::Request &r,
                        const fake::Handler &next) {
    if (!body.contains("room") || !body["room"].is_object() || !calls) return next(r);
    const json &room = body["room"];
    if (!room.contains("chat_id") || !room["chat_id"].is_string() || !room.contains("id"))
      return next(r);
    const std::string chat_id = room["chat_id"].get<std::string>();
    const auto chat = chats.find(chat_id);
    if (!chat) return fake::error_reply(404, "chat not found");
    bool allowed = chat->created_by_public_user_id == caller.public_user_id;
    if (!allowed) {
      // Only read here: the rules the owner saved.
      (void)calls->edit_shared(caller.public_user_id, [&](std::string &text) {
        const json state = json::parse(text, nullptr, false);
        const bool may_create = state.is_object() && state.contains("room_rules") &&
                                state["room_rules"].contains(chat_id) &&
                                state["room_rules"][chat_id].value("create", false);
        for (const fake::ChatMemberEntry &m : chat->members)
          if (m.public_user_id == caller.public_user_id &&
              (m.role == "admin" || m.role == "moderator"))
            allowed = allowed || may_create;
      });
    }
    if (!allowed) return fake::error_reply(403, "you may not create rooms in this channel");
    fake::Reply reply = next(r); // the desk checks the body's form
    if (reply.status / 100 != 2) return reply;
    reply.body = calls->edit_shared(caller.public_user_id, [&](std::string &text) {
      json state = json::parse(text, nullptr, false);
      if (!state.is_object()) return;
      json &rooms = state["voice_rooms"];
      if (!rooms.is_array()) rooms = json::array();
      json kept = json::array();
      for (const json &other : rooms)
        if (!other.is_object() || !other.contains("id") || other["id"] != room["id"])
          kept.push_back(other);
      kept.push_back(room);
      rooms = std::move(kept);
      text = state.dump();
    });
    return reply;
  }

  // A deleted voice room leaves the calls state: the channel's owner may delete one, and its
  // admins and moderators when the channel's rules let them delete rooms.
  fake::Reply drop_room(const fake::DeskAccount &caller, const json &body, const fake::Request &r,
                        const fake::Handler &next) {
    if (!body.contains("room_id") || !body["room_id"].is_string() || !calls) return next(r);
    const std::string room_id = body["room_id"].get<std::string>();
    std::optional<std::string> chat_id;
    bool may_delete = false;
    (void)calls->edit_shared(caller.public_user_id, [&](std::string &text) {
      const json state = json::parse(text, nullptr, false);
      if (!state.is_object() || !state.contains("voice_rooms") || !state["voice_rooms"].is_array())
        return;
      for (const json &room : state["voice_rooms"])
        if (room.is_object() && room.value("id", "") == room_id && room.contains("chat_id") &&
            room["chat_id"].is_string())
          chat_id = room["chat_id"].get<std::string>();
      may_delete = chat_id && state.contains("room_rules") && state["room_rules"].is_object() &&
                   state["room_rules"].contains(*chat_id) &&
                   state["room_rules"][*chat_id].value("delete", false);
    });
    if (!chat_id) return fake::error_reply(404, "voice room not found");
    const auto chat = chats.find(*chat_id);
    if (!chat) return fake::error_reply(404, "chat not found");
    bool allowed = chat->created_by_public_user_id == caller.public_user_id;
    for (const fake::ChatMemberEntry &m : chat->members)
      if (m.public_user_id == caller.public_user_id &&
          (m.role == "admin" || m.role == "moderator"))
        allowed = allowed || may_delete;
    if (!allowed) return fake::error_reply(403, "you may not delete rooms in this channel");
    fake::Reply reply = next(r); // the desk checks the body's form
    if (reply.status / 100 != 2) return reply;
    reply.body = calls->edit_shared(caller.public_user_id, [&](std::string &text) {
      json state = json::parse(text, nullptr, false);
      if (!state.is_object() || !state.contains("voice_rooms")) return;
      json kept = json::array();
      for (const json &room : state["voice_rooms"])
        if (!room.is_object() || room.value("id", "") != room_id) kept.push_back(room);
      state["voice_rooms"] = std::move(kept);
      text = state.dump();
    });
    return reply;
  }

  // Ann's channel holds a public, a private (Bob invited) and a locked room, and rules that let
  // its staff create and lock rooms.
  void seed_voice_rooms(const std::string &channel, int64_t bob_id) {
    if (!calls) return;
    (void)calls->edit_shared(0, [&](std::string &text) {
      json state = json::parse(text, nullptr, false);
      if (!state.is_object()) return;
      state["room_rules"][channel] = {{"create", true},   {"delete", false}, {"block", true},
                                      {"privacy", false}, {"rename", false}};
      const auto room = [&](std::string id, std::string name, bool closed, json allowed,
                            int64_t until) {
        return json{{"id", std::move(id)},        {"chat_id", channel},
                    {"name", std::move(name)},    {"private", closed},
                    {"allowed", std::move(allowed)}, {"blocked_until", until},
                    {"can_join", true}};
      };
      // Locked until 1 January 2100, 00:00 UTC: locked on any day a run shows it, and its end
      // reads the same in every run's pictures.
      constexpr int64_t until = 4102444800;
      json &rooms = state["voice_rooms"];
      if (!rooms.is_array()) rooms = json::array();
      rooms.push_back(room("00000000-0000-4000-8000-0000000000a1", "Lobby", false, json::array(), 0));
      rooms.push_back(
          room("00000000-0000-4000-8000-0000000000a2", "Backstage", true, json::array({bob_id}), 0));
      rooms.push_back(
          room("00000000-0000-4000-8000-0000000000a3", "Quiet room", false, json::array(), until));
      text = state.dump();
    });
  }

  // ---- realtime -------------------------------------------------------------------------------

  void announce_message(const std::string &chat_id, const fake::DeskAccount &from,
                        const std::string &receipt_text) {
    const json receipt = json::parse(receipt_text, nullptr, false);
    if (!receipt.is_object() || !receipt.contains("server_message_id")) return;
    json event = json::object();
    event["type"] = "message";
    event["chat_id"] = chat_id;
    event["server_message_id"] = receipt["server_message_id"];
    event["from_public_user_id"] = from.public_user_id;
    event["from_username"] = from.login;
    event["client_message_id"] = receipt.value("client_message_id", json(nullptr));
    const auto chat = chats.find(chat_id);
    if (!chat) return;
    std::lock_guard guard(socket_lock);
    send_to_members(*chat, event.dump(), std::nullopt);
  }

  // A changed reaction: the message's chat hears its new version, the reacting user's own
  // devices too.
  void announce_reaction(const std::string &message_id, const std::string &snapshot_text) {
    const json snapshot = json::parse(snapshot_text, nullptr, false);
    if (!snapshot.is_object() || !snapshot.contains("version") ||
        !snapshot["version"].is_number_integer())
      return;
    for (const fake::ChatEntry &chat : chats.chats()) {
      const auto logged = log.messages(chat.id);
      if (std::none_of(logged.begin(), logged.end(), [&](const fake::LoggedMessage &m) {
            return m.server_message_id == message_id;
          }))
        continue;
      json event = json::object();
      event["type"] = "message.reaction.updated";
      event["chat_id"] = chat.id;
      event["server_message_id"] = message_id;
      event["version"] = snapshot["version"];
      std::lock_guard guard(socket_lock);
      send_to_members(chat, event.dump(), std::nullopt);
      return;
    }
  }

  // Read receipts the server took: the chats they belong to are named to their other members,
  // whose devices then ask again which of their messages were read.
  void announce_read(const fake::DeskAccount &reader, const std::string &body_text) {
    const json body = json::parse(body_text, nullptr, false);
    if (!body.is_object() || !body.contains("message_ids") || !body["message_ids"].is_array())
      return;
    std::set<std::string> read;
    for (const json &id : body["message_ids"])
      if (id.is_string()) read.insert(id.get<std::string>());
    for (const fake::ChatEntry &chat : chats.chats()) {
      if (!is_member(chat, reader.public_user_id)) continue;
      const auto logged = log.messages(chat.id);
      if (std::none_of(logged.begin(), logged.end(), [&](const fake::LoggedMessage &m) {
            return read.contains(m.server_message_id);
          }))
        continue;
      json event = json::object();
      event["type"] = "messages_read";
      event["chat_id"] = chat.id;
      std::lock_guard guard(socket_lock);
      send_to_members(chat, event.dump(), reader.public_user_id);
    }
  }

  static bool is_member(const fake::ChatEntry &chat, int64_t user) {
    return std::any_of(chat.members.begin(), chat.members.end(),
                       [&](const fake::ChatMemberEntry &m) { return m.public_user_id == user; });
  }

  // To every socket of the chat's members but `except`'s; a socket that fails is let go. Under
  // `socket_lock`.
  void send_to_members(const fake::ChatEntry &chat, const std::string &text,
                       std::optional<int64_t> except) {
    std::erase_if(listeners, [&](Listener &listener) {
      const int64_t user = listener.owner.public_user_id;
      return user != except && is_member(chat, user) && !listener.socket.send_text(text);
    });
  }

  // A typing frame of a member, passed on to the chat's other members as the server's event.
  // Under `socket_lock`.
  void relay_typing(const fake::DeskAccount &from, const std::string &frame) {
    if (frame.size() > max_client_frame) return;
    const json sent = json::parse(frame, nullptr, false);
    if (!sent.is_object() || sent.value("type", "") != "typing") return;
    const auto chat_id = sent.find("chat_id");
    const auto typing = sent.find("is_typing");
    if (chat_id == sent.end() || !chat_id->is_string() || typing == sent.end() ||
        !typing->is_boolean())
      return;
    const auto chat = chats.find(chat_id->get<std::string>());
    if (!chat || !is_member(*chat, from.public_user_id)) return;
    json event = json::object();
    event["type"] = "typing";
    event["chat_id"] = *chat_id;
    event["from_public_user_id"] = from.public_user_id;
    event["from_username"] = from.login;
    event["is_typing"] = *typing;
    send_to_members(*chat, event.dump(), from.public_user_id);
  }

  // A device's game (or null when it stopped), passed on to everyone who shares a chat with its
  // user, named by the sending socket. The clients check the activity. Under `socket_lock`.
  void relay_game_activity(const fake::DeskAccount &from, const std::string &connection_id,
                           const std::string &frame) {
    if (frame.size() > max_client_frame) return;
    const json sent = json::parse(frame, nullptr, false);
    if (!sent.is_object() || sent.value("type", "") != "game_activity") return;
    const auto activity = sent.find("activity");
    if (activity == sent.end() || !(activity->is_object() || activity->is_null())) return;
    json event = json::object();
    event["type"] = "game_activity";
    event["public_user_id"] = from.public_user_id;
    event["connection_id"] = connection_id;
    event["activity"] = *activity;
    const std::string text = event.dump();
    std::erase_if(listeners, [&](Listener &listener) {
      const int64_t user = listener.owner.public_user_id;
      if (user == from.public_user_id) return false;
      const bool contact = std::ranges::any_of(chats.chats(), [&](const fake::ChatEntry &chat) {
        return is_member(chat, user) && is_member(chat, from.public_user_id);
      });
      return contact && !listener.socket.send_text(text);
    });
  }

  // Bob's phone's game to every socket of his contacts: once to a socket that is new to it, and
  // to all of them every 15 seconds, with the time played so far. Under `socket_lock`.
  void play_on_phone() {
    const auto now = std::chrono::steady_clock::now();
    const bool due = !phone_game_sent_at || now - *phone_game_sent_at >= std::chrono::seconds(15);
    const std::vector<fake::DeskAccount> accounts = seeded_accounts();
    const auto bob =
        std::ranges::find_if(accounts, [](const fake::DeskAccount &a) { return a.login == "bob"; });
    if (bob == accounts.end()) return;
    client_core::game_activity::GameActivity game;
    game.game_id = "terraria";
    game.name = "Terraria";
    game.state = client_core::game_activity::GameState::foreground;
    game.platform = client_core::game_activity::GamePlatform::steam;
    game.elapsed_secs = static_cast<uint32_t>(std::min<std::chrono::seconds::rep>(
        std::chrono::duration_cast<std::chrono::seconds>(now - phone_game_started).count(),
        client_core::game_activity::max_elapsed_secs));
    std::string activity;
    client_core::game_activity::append_json(activity, game);
    json event = json::object();
    event["type"] = "game_activity";
    event["public_user_id"] = bob->public_user_id;
    event["connection_id"] = std::string(bob_phone_connection);
    event["activity"] = json::parse(activity);
    const std::string text = event.dump();
    std::erase_if(listeners, [&](Listener &listener) {
      const int64_t user = listener.owner.public_user_id;
      if (user == bob->public_user_id || (!due && listener.heard_phone_game)) return false;
      const bool contact = std::ranges::any_of(chats.chats(), [&](const fake::ChatEntry &chat) {
        return is_member(chat, user) && is_member(chat, bob->public_user_id);
      });
      if (!contact) return false;
      listener.heard_phone_game = true;
      return !listener.socket.send_text(text);
    });
    if (due) phone_game_sent_at = now;
  }

  // A UUID-shaped name for a new socket: the counter in the last group.
  std::string next_connection_id() {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(++connections_made));
    return id;
  }

  // Takes each accepted websocket under its user and reads what the clients send: typing and
  // game activity are passed on, the rest (presence, pings) dropped, so nothing piles up; a socket
  // whose client went away is let go.
  void collect_sockets() {
    while (!stopping) {
      if (auto socket = api->next_socket(std::chrono::milliseconds(250))) {
        const auto owner = learn(socket->upgrade());
        std::lock_guard guard(socket_lock);
        if (owner) {
          // Game activity is supported on every socket, as the server confirms.
          if (socket->send_text(R"({"type":"game_activity_ready"})"))
            listeners.push_back(Listener{*owner, std::move(*socket), next_connection_id()});
        }
      }
      std::lock_guard guard(socket_lock);
      struct Sent {
        fake::DeskAccount from;
        std::string connection_id;
        std::string frame;
      };
      std::vector<Sent> typed;
      std::erase_if(listeners, [&](Listener &listener) {
        while (auto frame = listener.socket.next_frame(std::chrono::milliseconds(0))) {
          if (frame->kind == fake::SocketFrame::Kind::closed) return true;
          if (frame->kind == fake::SocketFrame::Kind::text)
            typed.push_back({listener.owner, listener.connection_id, std::move(frame->data)});
        }
        return false;
      });
      for (const Sent &sent : typed) {
        relay_typing(sent.from, sent.frame);
        relay_game_activity(sent.from, sent.connection_id, sent.frame);
      }
      if (settings.phone_game) play_on_phone();
      announce_presence();
    }
  }

  // Who holds a realtime channel now, told to the members of their chats when it changed. Under
  // `socket_lock`.
  void announce_presence() {
    std::set<int64_t> now;
    for (const Listener &listener : listeners)
      now.insert(listener.owner.public_user_id);
    if (now == present) return;
    std::set<int64_t> changed;
    std::set_symmetric_difference(now.begin(), now.end(), present.begin(), present.end(),
                                  std::inserter(changed, changed.end()));
    present = std::move(now);
    for (const int64_t user : changed) {
      const std::string status = present.contains(user) ? "online" : "offline";
      chats.set_status(user, status);
      json event = json::object();
      event["type"] = "presence";
      event["public_user_id"] = user;
      event["status"] = status;
      for (const fake::ChatEntry &chat : chats.chats())
        if (is_member(chat, user)) send_to_members(chat, event.dump(), user);
    }
  }

  // ---- the seeded state, made by the phones ---------------------------------------------------

  std::expected<void, std::string> sign_in(Phone &phone) {
    // Under "accounts/{id}", so each phone has a keyring namespace of its own.
    const std::filesystem::path path = settings.state_folder / (phone.account.login + "-phone") /
                                       "accounts" / std::to_string(phone.account.public_user_id) /
                                       "messenger.sqlite3";
    auto store = client_core::storage::SqliteStore::open(path);
    if (!store)
      return std::unexpected("cannot open a phone's database: " + store.error().message());
    phone.core = std::make_unique<service::ClientCore>(
        std::move(*store),
        client_core::protocol::server_endpoint::ServerEndpoint{api_url(), ws_url()});
    auto challenge = phone.core->request_login_code({phone.account.login, phone.account.password});
    if (!challenge) return std::unexpected("phone sign-in: " + text_of(challenge.error()));
    const auto code = take_seed_code(phone.account.login);
    if (!code) return std::unexpected(std::string("phone sign-in: no code was mailed"));
    auto profile = phone.core->verify_login_code(challenge->challenge_id, *code);
    if (!profile) return std::unexpected("phone sign-in: " + text_of(profile.error()));
    return {};
  }

  std::expected<client_core::models::Chat, std::string>
  make_chat(Phone &phone, std::string title, client_core::models::ChatKind kind,
            const fake::DeskAccount &other, std::optional<std::string> public_link = std::nullopt,
            std::string description = "") {
    service::NewChatForm form;
    form.title = std::move(title);
    form.description = std::move(description);
    form.kind = kind;
    form.public_link = std::move(public_link);
    client_core::models::UserSearchResult member;
    member.public_user_id = other.public_user_id;
    member.username = other.login;
    member.first_name = other.first_name;
    member.last_name = other.last_name;
    member.email = other.email;
    form.members.push_back(std::move(member));
    auto chat = phone.core->create_local_chat(std::move(form));
    if (!chat) return std::unexpected("making a chat: " + text_of(chat.error()));
    if (!chat->remote_id) return std::unexpected(std::string("making a chat: no server id"));
    seeded_chats.push_back(*chat->remote_id);
    log.describe_chat(*chat->remote_id, chat->title, std::string(client_core::models::as_db(kind)));
    return std::move(*chat);
  }

  std::expected<void, std::string> post(Phone &phone, const std::string &remote_chat,
                                        std::string text) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + phone.account.login + " lacks the chat");
    auto row = phone.core->send_local_text_reply_with_forward((*chat)->id, std::move(text),
                                                              std::nullopt, std::nullopt);
    if (!row) return std::unexpected("posting: " + text_of(row.error()));
    auto stored = phone.core->store().message(row->id);
    if (!stored || !*stored || (*stored)->status != client_core::models::MessageStatus::synced)
      return std::unexpected(std::string("posting: the message was not delivered"));
    return {};
  }

  // A location message of the phone's; a live one is opened on the server for 8 hours.
  std::expected<void, std::string> post_location(Phone &phone, const std::string &remote_chat,
                                                 location_ui::location_types::Location place) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + phone.account.login + " lacks the chat");
    const bool live = place.type == "location_live";
    auto row = phone.core->send_location((*chat)->id, place, std::nullopt);
    if (!row) return std::unexpected("posting a location: " + text_of(row.error()));
    if (live) {
      if (!row->server_message_id)
        return std::unexpected(std::string("posting a location: no server id"));
      locations.open_live_message(*row->server_message_id, *place.expires_at, "");
    }
    return {};
  }

  // Bob's live position in a chat, for 8 hours.
  std::expected<void, std::string> share_position(Phone &phone, const std::string &remote_chat,
                                                  location_ui::location_types::Location place) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("sharing: " + phone.account.login + " lacks the chat");
    auto state = phone.core->publish_participant_location((*chat)->id, "dev-seed-live", "start",
                                                          8 * 3600, place);
    if (!state) return std::unexpected("sharing a position: " + text_of(state.error()));
    return {};
  }

  // An open public poll of Ann's in the group that Bob has voted in (opened on the poll routes
  // as it is posted).
  std::expected<void, std::string> post_poll(Phone &phone, const std::string &remote_chat) {
    shared::polls::PollDefinition poll{"Which release name do we pick?",
                                       "Voting ends on Friday.",
                                       {"Aurora", "Borealis", "Cirrus"},
                                       {}};
    poll.rules.option_count = 3;
    poll.rules.public_votes = true;
    poll.rules.allow_change = true;
    if (auto done = post(phone, remote_chat, poll.encode()); !done) return done;
    for (const fake::LoggedMessage &m : log.messages(remote_chat))
      if (m.poll) {
        extras.vote_as(m.server_message_id, "bob", {1});
        return {};
      }
    return std::unexpected(std::string("posting a poll: the server kept no rules"));
  }

  // The local id of the newest message of the chat with that text.
  std::expected<std::pair<int64_t, int64_t>, std::string>
  find_message(Phone &phone, const std::string &remote_chat, std::string_view text) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("finding: " + phone.account.login + " lacks the chat");
    auto page = phone.core->messages_page((*chat)->id, 200);
    if (!page) return std::unexpected("finding: " + text_of(page.error()));
    for (auto m = page->rbegin(); m != page->rend(); ++m)
      if (m->body == text) return std::pair{(*chat)->id, m->id};
    return std::unexpected("finding: no message \"" + std::string(text) + "\"");
  }

  // Makes `thread` the discussion of the post with this text: its record says so, and the
  // discussion routes open it and count its messages.
  std::expected<void, std::string> open_discussion(Phone &owner, const std::string &channel,
                                                   std::string_view text,
                                                   const std::string &thread) {
    auto found = find_message(owner, channel, text);
    if (!found) return std::unexpected(found.error());
    auto post = owner.core->store().message(found->second);
    if (!post || !*post || !(*post)->server_message_id)
      return std::unexpected(std::string("opening a discussion: the post has no server id"));
    auto channel_chat = owner.core->store().chat(found->first);
    discussions_ui::discussion_types::DiscussionInfo info;
    info.channel_id = channel;
    info.channel_name = channel_chat && *channel_chat ? (*channel_chat)->title : "";
    info.message_id = *(*post)->server_message_id;
    chats.set_discussion(thread, info.to_json());
    // The server makes discussions with plain records: the title the group was made with under
    // its own key would no longer read under the channel's.
    chats.set_encrypted_metadata(thread, std::nullopt);
    discussions.add_thread(channel, info.message_id, thread);
    discussions.serve_threads_with(
        [this](const std::string &token, const std::string &chat) {
          return chats.chat_record(chat, token);
        },
        [this](const std::string &chat) { return static_cast<int64_t>(log.messages(chat).size()); });
    return {};
  }

  std::expected<void, std::string> reply(Phone &phone, const std::string &remote_chat,
                                         std::string_view quoted, std::string text) {
    auto found = find_message(phone, remote_chat, quoted);
    if (!found) return std::unexpected(found.error());
    auto row = phone.core->send_local_text_reply_with_forward(found->first, std::move(text),
                                                              found->second, std::nullopt);
    if (!row) return std::unexpected("replying: " + text_of(row.error()));
    return {};
  }

  std::expected<void, std::string> forward(Phone &phone, const std::string &from_chat,
                                           std::string_view text, const std::string &to_chat) {
    auto found = find_message(phone, from_chat, text);
    if (!found) return std::unexpected(found.error());
    auto target = phone.core->store().chat_by_remote_id(to_chat);
    if (!target || !*target)
      return std::unexpected("forwarding: " + phone.account.login + " lacks the chat");
    auto row = phone.core->forward_message(found->second, (*target)->id);
    if (!row) return std::unexpected("forwarding: " + text_of(row.error()));
    return {};
  }

  // Ann's system chat with a sign-in notice whose button ends a session of hers that the server
  // started for it.
  void post_security_notice(const Phone &ann) {
    const fake::DeskTokens other = desk.start_session(ann.account.user_id);
    fake::ChatEntry notices;
    notices.id = std::string(notices_chat);
    notices.title = "Velmora";
    notices.kind = "direct";
    notices.is_system = true;
    notices.members = {fake::ChatMemberEntry{ann.account.public_user_id, "member"}};
    chats.add_chat(std::move(notices));
    json event = json::object();
    event["kind"] = "new_sign_in";
    event["title_ru"] = "Новый вход в аккаунт";
    event["title_en"] = "New sign-in to your account";
    event["body_ru"] =
        "Выполнен вход на **новом устройстве**. Если это были не вы, завершите сеанс.";
    event["body_en"] =
        "Someone signed in on a **new device**. If it was not you, end that session.";
    event["code"] = "482913";
    event["session_id"] = other.session_id;
    event["action_ru"] = "Завершить сеанс";
    event["action_en"] = "End that session";
    log.post_notice(std::string(notices_chat), notices_author_id, "velmora",
                    "VELMORA_EVENT:" + event.dump());
  }

  // Each account's personal notes chat, which "Save to Saved messages" forwards into.
  void add_saved_messages(const Phone &phone) {
    fake::ChatEntry saved;
    saved.id = "dev-seed-saved-" + phone.account.login;
    saved.title = "Saved messages";
    saved.kind = "direct";
    saved.is_system = true;
    saved.members = {fake::ChatMemberEntry{phone.account.public_user_id, "owner"}};
    chats.add_chat(std::move(saved));
  }

  // The release log: Ann and Bob take turns over the last days, one entry every half hour,
  // oldest first in both the server's order and time.
  std::expected<void, std::string> post_release_log(Phone &ann, Phone &bob,
                                                    const std::string &remote_chat) {
    for (int n = 1; n <= release_log_entries; ++n) {
      log.backdate_next_post(int64_t{release_log_entries + 1 - n} * release_log_spacing);
      const bool anns = n % 2 == 1;
      std::string text =
          anns ? "Nightly build " + std::to_string(n) + " is green."
               : "Checked build " + std::to_string(n - 1) + " on the test machines: all fine.";
      if (auto posted = post(anns ? ann : bob, remote_chat, std::move(text)); !posted)
        return posted;
    }
    for (const std::string_view pinned : release_log_pins)
      if (auto done = pin(ann, remote_chat, pinned); !done) return done;
    return {};
  }

  std::expected<void, std::string> pin(Phone &phone, const std::string &remote_chat,
                                       std::string_view text) {
    auto found = find_message(phone, remote_chat, text);
    if (!found) return std::unexpected(found.error());
    if (auto pinned = phone.core->pin_message(found->first, found->second); !pinned)
      return std::unexpected("pinning: " + text_of(pinned.error()));
    // The chat's record names it too, as the server's chat list does after a pin.
    auto stored = phone.core->store().message(found->second);
    if (stored && *stored && (*stored)->server_message_id)
      chats.set_pinned_message(remote_chat, (*stored)->server_message_id);
    return {};
  }

  // A reaction of the phone's user on the oldest message the others sent in the chat, set on the
  // server as that user's (no notice: nobody listens while seeding).
  std::expected<void, std::string> react_to_oldest(Phone &phone, const std::string &remote_chat,
                                                   const std::string &emoji) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("reacting: " + phone.account.login + " lacks the chat");
    auto page = phone.core->messages_page((*chat)->id, 200);
    if (!page) return std::unexpected("reacting: " + text_of(page.error()));
    std::optional<client_core::models::Message> oldest;
    for (const auto &m : *page)
      if (!m.outgoing && m.server_message_id &&
          (!oldest || std::pair(m.sent_at, m.id) < std::pair(oldest->sent_at, oldest->id)))
        oldest = m;
    if (!oldest) return std::unexpected(std::string("reacting: nobody else wrote in the chat"));
    extras.react_as(*oldest->server_message_id, phone.account.login, emoji);
    return {};
  }

  // A four-second clip from ffmpeg's test sources, sent with the quality chosen from its height,
  // so the server holds a real encrypted streaming variant. Without ffmpeg the seeding goes on.
  std::expected<void, std::string> post_clip(Phone &phone, const std::string &remote_chat) {
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + phone.account.login + " lacks the chat");
    const std::filesystem::path clip = settings.state_folder / "test-pattern.mp4";
    if (auto made = velmora::testing::make_test_clip(clip, "640x360", 25, 4); !made) {
      std::cerr << "dev server: no video is seeded, ffmpeg could not make one: " << made.error()
                << "\n";
      return {};
    }
    const std::vector<client_core::service::LocalFile> files{{clip, false}};
    auto row = phone.core->send_local_files_with_options(
        (*chat)->id, files, "The test pattern, streamed.", std::nullopt,
        client_core::service::VideoSendQuality::Range480To1080);
    if (!row) return std::unexpected("posting a video: " + text_of(row.error()));
    return {};
  }

  // A file made by an outside program (ffmpeg, gst-launch-1.0) in the state folder; none when
  // the program is missing or fails, and the seeding goes on without that file.
  std::optional<std::filesystem::path> made_file(const std::string &name,
                                                 std::vector<std::string> argv) {
    const std::filesystem::path path = settings.state_folder / "seed-files" / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    for (std::string &arg : argv)
      if (const size_t at = arg.find("{}"); at != std::string::npos)
        arg.replace(at, 2, path.string());
    auto ran = client_core::child_process::run_captured(argv, {}, 0, 4096);
    if (!ran || !ran->exit.success() || !std::filesystem::is_regular_file(path, error)) {
      std::cerr << "dev server: " << name << " is not seeded, " << argv[0]
                << " could not make it: " << (ran ? ran->error : ran.error()) << "\n";
      return std::nullopt;
    }
    return path;
  }

  std::filesystem::path written_file(const std::string &name, std::string_view bytes) {
    const std::filesystem::path path = settings.state_folder / "seed-files" / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }

  // A one-page PDF that says one line.
  static std::string small_pdf(std::string_view line) {
    const std::string stream = "BT /F1 18 Tf 72 720 Td (" + std::string(line) + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
      std::string number = std::to_string(offset);
      pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  }

  std::expected<void, std::string> post_files(Phone &phone, const std::string &remote_chat,
                                              std::vector<client_core::service::LocalFile> files,
                                              std::string caption) {
    std::erase_if(files, [](const auto &file) { return file.path.empty(); });
    if (files.empty()) return {};
    auto chat = phone.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + phone.account.login + " lacks the chat");
    auto row = phone.core->send_local_files_with_options(
        (*chat)->id, files, caption, std::nullopt,
        client_core::service::VideoSendQuality::NoVariants);
    if (!row) return std::unexpected("posting files: " + text_of(row.error()));
    return {};
  }

  // Bob's post and article, each a document as the composer sends them.
  std::expected<void, std::string> post_field_notes(Phone &bob, const std::string &chat) {
    namespace f = client_core::formatting;
    const auto post_doc = f::Document::parse(field_notes_post, f::Mode::post);
    const auto article = f::Document::parse(field_notes_article, f::Mode::article);
    if (!post_doc || !article) return std::unexpected(std::string("field notes do not parse"));
    const auto picture = [&](const std::string &name, const std::string &source) {
      return made_file(name, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                              "-i", source, "-frames:v", "1", "{}"})
          .value_or(std::filesystem::path());
    };
    // Sent with its cover picture: a text message goes out as its Markdown source, while a
    // caption keeps its document.
    if (auto posted = post_files(bob, chat,
                                 {{picture("cover.png", "testsrc2=size=480x200"), false}},
                                 post_doc->encode());
        !posted)
      return posted;
    return post_files(bob, chat,
                      {{picture("build-chart.png", "testsrc2=size=480x270"), false},
                       {picture("team.jpg", "smptebars=size=360x270"), false},
                       {picture("party.jpg", "mandelbrot=size=320x320"), false}},
                      article->encode());
  }

  // The files a new device's first sync brings, all in the group: two pictures (one under a
  // spoiler) and a test tone from Ann, a log and a PDF from Bob.
  std::expected<void, std::string> post_attachments(Phone &ann, Phone &bob,
                                                    const std::string &team) {
    const auto picture = [&](const std::string &name, const std::string &source) {
      return made_file(name, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                              "-i", source, "-frames:v", "1", "{}"})
          .value_or(std::filesystem::path());
    };
    if (auto posted = post_files(ann, team,
                                 {{picture("build-status.png", "testsrc2=size=480x270"), false},
                                  {picture("release-party.jpg", "smptebars=size=480x270"), true}},
                                 "Today's build, and a surprise.");
        !posted)
      return posted;
    std::string log;
    for (int line = 1; line <= 20; ++line)
      log += "2026-12-19 09:00:" + std::string(line < 10 ? "0" : "") + std::to_string(line) +
             " build step " + std::to_string(line) + " of 20 finished\n";
    if (auto posted = post_files(
            bob, team,
            {{written_file("build.log", log), false},
             {written_file("release-notes.pdf", small_pdf("Velmora release notes")), false}},
            "The build log and the notes.");
        !posted)
      return posted;
    const auto tone =
        made_file("test-tone.ogg",
                  {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "!", "audioconvert",
                   "!", "opusenc", "!", "oggmux", "!", "filesink", "location={}"});
    return post_files(ann, team, {{tone.value_or(std::filesystem::path()), false}}, "A test tone.");
  }

  // Bob's files for the design group, made of what the group's seeding made already (nothing new
  // to encode): the two pictures as one grid, the test pattern as a video that plays muted in the
  // timeline, and an archive as a file card. What is missing is left out.
  std::expected<void, std::string> post_review_files(Phone &bob, const std::string &design) {
    const std::filesystem::path seeded = settings.state_folder / "seed-files";
    const auto existing = [](std::filesystem::path path) {
      std::error_code error;
      return std::filesystem::is_regular_file(path, error) ? path : std::filesystem::path();
    };
    if (auto posted = post_files(bob, design,
                                 {{existing(seeded / "build-status.png"), false},
                                  {existing(seeded / "release-party.jpg"), false}},
                                 "Both sidebar mock-ups.");
        !posted)
      return posted;
    if (auto posted =
            post_files(bob, design, {{existing(settings.state_folder / "test-pattern.mp4"), false}},
                       "The walkthrough.");
        !posted)
      return posted;
    return post_files(
        bob, design,
        {{written_file("sidebar-sources.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')),
          false}},
        "The sources.");
  }

  // Bob's voice note in the direct chat, six seconds of a test tone with its transcript; none
  // when gst-launch-1.0 cannot make the file.
  std::expected<void, std::string> post_voice_note(Phone &bob, const std::string &remote_chat) {
    const auto note =
        made_file("voice-note.ogg", {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine",
                                     "freq=330", "num-buffers=282", "!", "audioconvert", "!",
                                     "opusenc", "!", "oggmux", "!", "filesink", "location={}"});
    if (!note) return {};
    auto chat = bob.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + bob.account.login + " lacks the chat");
    const client_core::service::LocalFile file{*note, false};
    auto row =
        bob.core->send_local_files_typed((*chat)->id, std::span(&file, 1), "", std::nullopt,
                                         client_core::service::VideoSendQuality::P1080,
                                         client_core::models::MessageKind::voice, std::nullopt);
    if (!row) return std::unexpected("posting a voice note: " + text_of(row.error()));
    constexpr int64_t duration_ms = 6000; // 282 buffers of 1024 samples at 48 kHz
    auto saved = bob.core->save_voice_transcription(
        row->id, "Running ten minutes late, start the review without me.", "en", duration_ms);
    if (!saved) return std::unexpected("transcribing a voice note: " + text_of(saved.error()));
    // The desk took the update; the log serves it with the message.
    if (const auto updates = extras.transcriptions(); !updates.empty() && saved->server_message_id)
      log.set_voice_transcription(*saved->server_message_id, updates.back());
    return {};
  }

  // Bob's round video message in the direct chat, three seconds of a test picture with a tone;
  // none when gst-launch-1.0 cannot make the file.
  std::expected<void, std::string> post_video_note(Phone &bob, const std::string &remote_chat) {
    const auto note =
        made_file("video-note.webm", {"gst-launch-1.0",
                                      "-q",
                                      "videotestsrc",
                                      "pattern=ball",
                                      "num-buffers=90",
                                      "!",
                                      "video/x-raw,width=480,height=480,framerate=30/1",
                                      "!",
                                      "videoconvert",
                                      "!",
                                      "vp8enc",
                                      "deadline=1",
                                      "!",
                                      "queue",
                                      "!",
                                      "mux.video_0",
                                      "audiotestsrc",
                                      "freq=440",
                                      "num-buffers=141",
                                      "!",
                                      "audioconvert",
                                      "!",
                                      "audioresample",
                                      "!",
                                      "opusenc",
                                      "!",
                                      "queue",
                                      "!",
                                      "mux.audio_0",
                                      "webmmux",
                                      "name=mux",
                                      "!",
                                      "filesink",
                                      "location={}"});
    if (!note) return {};
    auto chat = bob.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + bob.account.login + " lacks the chat");
    auto row = bob.core->send_local_video_note((*chat)->id, *note, std::nullopt);
    if (!row) return std::unexpected("posting a video note: " + text_of(row.error()));
    return {};
  }

  // Ann's voice note in her channel, three seconds of a tone (141 buffers of 1024 samples at
  // 48 kHz) and no transcript yet, for Bob to ask for one.
  std::expected<void, std::string> post_untranscribed_voice_note(Phone &ann,
                                                                 const std::string &remote_chat) {
    const auto note =
        made_file("ann-voice-note.ogg", {"gst-launch-1.0", "-q", "audiotestsrc", "wave=sine",
                                         "freq=523", "num-buffers=141", "!", "audioconvert", "!",
                                         "opusenc", "!", "oggmux", "!", "filesink", "location={}"});
    if (!note) return {};
    auto chat = ann.core->store().chat_by_remote_id(remote_chat);
    if (!chat || !*chat)
      return std::unexpected("posting: " + ann.account.login + " lacks the chat");
    const client_core::service::LocalFile file{*note, false};
    auto row =
        ann.core->send_local_files_typed((*chat)->id, std::span(&file, 1), "", std::nullopt,
                                         client_core::service::VideoSendQuality::P1080,
                                         client_core::models::MessageKind::voice, std::nullopt);
    if (!row) return std::unexpected("posting a voice note: " + text_of(row.error()));
    return {};
  }

  // Three pictures in one message of Ann's, so the group shows tiles in two rows.
  std::expected<void, std::string> post_three_pictures(Phone &ann, const std::string &remote_chat) {
    const auto picture = [&](const std::string &name, const std::string &source) {
      return made_file(name, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                              "-i", source, "-frames:v", "1", "{}"})
          .value_or(std::filesystem::path());
    };
    return post_files(ann, remote_chat,
                      {{picture("office-morning.png", "testsrc=size=360x240"), false},
                       {picture("office-noon.png", "rgbtestsrc=size=360x240"), false},
                       {picture("office-evening.png", "mandelbrot=size=360x240"), false}},
                      "The office through the day.");
  }

  std::expected<void, std::string> sync(Phone &phone) {
    if (auto synced = phone.core->sync_remote_state_from(true); !synced)
      return std::unexpected("phone sync: " + text_of(synced.error()));
    return {};
  }

  std::expected<void, std::string> seed() {
    transfers.identify([this](const std::string &token) -> std::optional<std::string> {
      if (auto account = desk.account_of_token(token)) return account->login;
      return std::nullopt;
    });
    // Poll voters by their user names, whichever session they vote from.
    extras.set_caller_names([this](const std::string &token) -> std::optional<std::string> {
      if (auto account = desk.account_of_token(token)) return account->login;
      return std::nullopt;
    });
    // A poll posted by anyone opens on the poll routes with the rules it was sent with.
    log.on_poll_posted([this](const std::string &message_id, const std::string &rules) {
      try {
        extras.open_poll_with_rules(message_id, rules);
      } catch (const std::exception &error) {
        std::fprintf(stderr, "a poll's rules were not opened: %s\n", error.what());
      }
    });
    service::file_sending::set_video_variant_encoder(service::video_variants::encode_variant);
    for (const fake::DeskAccount &account : seeded_accounts())
      phone_list.push_back(Phone{account, nullptr});
    Phone &ann = phone_list[0];
    Phone &bob = phone_list[1];
    for (Phone *phone : {&ann, &bob})
      if (auto signed_in = sign_in(*phone); !signed_in) return signed_in;
    using Kind = client_core::models::ChatKind;
    auto direct = make_chat(ann, bob.account.first_name + " " + bob.account.last_name, Kind::direct,
                            bob.account);
    if (!direct) return std::unexpected(direct.error());
    auto group = make_chat(ann, "Velmora developers", Kind::group, bob.account,
                           std::string(team_slug), std::string(team_description));
    if (!group) return std::unexpected(group.error());
    // A channel of Ann's and a public group: the sidebar's Channels tab and a chat link to open.
    auto channel = make_chat(ann, "Velmora news", Kind::channel, bob.account);
    if (!channel) return std::unexpected(channel.error());
    auto open_group = make_chat(ann, "Design corner", Kind::group, bob.account, "design-corner");
    if (!open_group) return std::unexpected(open_group.error());
    auto release_log = make_chat(ann, std::string(release_log_title), Kind::group, bob.account);
    if (!release_log) return std::unexpected(release_log.error());
    // The discussion of the channel's first post: a chat of the server's that holds the comments.
    auto thread = make_chat(ann, "Velmora news · Comments", Kind::group, bob.account);
    if (!thread) return std::unexpected(thread.error());
    const std::string &comments = *thread->remote_id;
    const std::string &dm = *direct->remote_id;
    const std::string &releases = *release_log->remote_id;
    const std::string &team = *group->remote_id;
    const std::string &news = *channel->remote_id;
    const std::string &design = *open_group->remote_id;
    for (auto step : std::vector<std::function<std::expected<void, std::string>()>>{
             // Bob on his way, the place to meet and his round video message, the chat's oldest
             // messages: a device of Bob's opens at Ann's first message below them, with the
             // newest in view.
             [&] { return sync(bob); },
             [&] { return post_location(bob, dm, seed_place(true)); },
             [&] { return post_location(bob, dm, seed_place(false)); },
             [&] { return post_video_note(bob, dm); },
             [&] { return post(ann, dm, "Hi Bob! This chat is end-to-end encrypted."); },
             [&] { return sync(bob); },
             [&] { return post(bob, dm, "Hi Ann! Only our devices can read it."); },
             [&] { return post(ann, team, std::string(team_welcome)); },
             [&] { return pin(ann, team, team_welcome); },
             [&] { return post_clip(ann, team); },
             [&] { return post_attachments(ann, bob, team); },
             [&] { return post(bob, team, "Glad to be here."); },
             [&] { return post(bob, team, std::string(links_message)); },
             [&] { return post_poll(ann, team); },
             [&] { return post(ann, news, "Release notes go here first."); },
             [&] { return post(ann, news, std::string(rich_text_message)); },
             [&] { return post_untranscribed_voice_note(ann, news); },
             // The phones learn the chat is the post's discussion before anyone comments, so
             // the comments are written under the channel's key, as every discussion's are.
             [&] { return open_discussion(ann, news, "Release notes go here first.", comments); },
             [&] { return sync(ann); },
             [&] { return sync(bob); },
             [&] { return post(bob, comments, "Will the notes cover the new sidebar?"); },
             [&] { return post(ann, comments, "Yes, with a picture of each step."); },
             [&] { return post(bob, comments, "Great, I will read them tonight."); },
             // Two days old, so the group shows an older day above today.
             [&] {
               log.backdate_next_post(2 * 86400);
               return post(ann, design, "Mock-ups for the new sidebar are in.");
             },
             // Bob's field notes: a post with its cover, and an article.
             [&] { return post_field_notes(bob, design); },
             // Read by Ann's phone below: the group's unread count stays Bob's later messages.
             [&] { return post_review_files(bob, design); },
             [&] { return sync(ann); },
             // Ann's thumbs-up on Bob's place, the chat's oldest message.
             [&] { return react_to_oldest(ann, dm, "\U0001F44D"); },
             // Unread for Ann: written after her phone last read the chats.
             [&] { return sync(bob); },
             [&] { return post(bob, design, "The folder list looks great."); },
             [&] { return post(bob, design, "Can we pin this chat?"); },
             [&] { return post(bob, dm, "Are you free for a call later?"); },
             [&] { return post_voice_note(bob, dm); },
             [&] { return post_three_pictures(ann, team); },
             [&] { return share_position(bob, team, seed_place(true)); },
             // A reply, a forward from the channel and a contact card, unread for Ann too.
             [&] {
               return reply(bob, design, "Mock-ups for the new sidebar are in.",
                            "The new sidebar reads much better.");
             },
             [&] { return forward(bob, news, "Release notes go here first.", design); },
             [&] { return post(bob, design, std::string(cara_card)); },
             [&] { return sync(bob); },
             [&] { return post_release_log(ann, bob, releases); },
         })
      if (auto done = step(); !done) return done;
    // Bob reads the channel as a guest now: its comment buttons wait for him to subscribe.
    chats.set_member_role(news, bob.account.public_user_id, "guest");
    for (const Phone *phone : {&ann, &bob})
      chats.set_username_color(phone->account.public_user_id, phone->account.username_color, true);
    chats.add_user("dev-seed-cara", cara_public_id, "cara");
    chats.add_member(team, fake::ChatMemberEntry{cara_public_id, "member"});
    chats.set_username_color(cara_public_id, std::string(cara_hidden_color), false);
    for (const Phone *phone : {&ann, &bob})
      chats.set_avatar(phone->account.public_user_id, phone->account.avatar_path);
    chats.set_avatar(cara_public_id, std::string(cara_avatar));
    chats.set_names(cara_public_id, "Cara", "Lind");
    chats.add_user("dev-seed-dana", dana_public_id, "dana");
    chats.set_names(dana_public_id, "Dana", "Petrova");
    chats.set_status(dana_public_id, "offline");
    chats.add_member(team, fake::ChatMemberEntry{dana_public_id, "moderator"});
    chats.set_username_color(dana_public_id, std::string(dana_color), true);
    chats.set_member_role(team, bob.account.public_user_id, "admin");
    chats.set_profile_background(team, std::string(team_background));
    chats.set_profile_background_photo(team, std::string(team_background_photo));
    seed_voice_rooms(news, bob.account.public_user_id);
    post_security_notice(ann);
    for (const Phone *phone : {&ann, &bob})
      add_saved_messages(*phone);
    // People and a channel the sidebar's server search finds for "ca" (Cara is one of them).
    chats.add_user("dev-seed-carlos", carlos_public_id, "carlos");
    chats.set_names(carlos_public_id, "Carlos", "Mendes");
    chats.add_user("dev-seed-cassia", cassia_public_id, "cassia");
    chats.set_names(cassia_public_id, "Cassia", "Reed");
    chats.set_status(cassia_public_id, "offline");
    fake::ChatEntry cafes;
    cafes.id = "chat-local-cafes";
    cafes.title = "Local cafes";
    cafes.kind = "channel";
    cafes.description = "Where to get coffee near the office.";
    cafes.created_by_public_user_id = cara_public_id;
    cafes.members = {fake::ChatMemberEntry{cara_public_id, "owner"}};
    chats.add_chat(std::move(cafes));
    seed_people(ann.account.public_user_id, bob.account.public_user_id);
    seed_reports(ann.account.public_user_id, design);
    return {};
  }

  // One report of Ann's about the design group, filed on the first of December and reviewed since:
  // "My reports" lists it (a fixed day, so its label reads the same on every run).
  void seed_reports(int64_t ann, const std::string &chat) {
    fake::FiledReport report;
    report.reporter = ann;
    report.chat_id = chat;
    report.client_id = "6f1c2a9e4b7d4c0e9a3f5b8d2e6c1a47";
    report.category = "Spam";
    report.comment = "Ads for a casino in every thread.";
    report.server_id = "report-0001";
    report.status = "resolved";
    report.created_at = 1'796'126'400; // 2026-12-01 12:00 UTC
    people.add_report(std::move(report));
  }

  // Cafe Pushkin as a named place, or Bob a few streets from it as a live location of 8 hours.
  location_ui::location_types::Location seed_place(bool live) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    locations.set_now(now);
    // Shared positions name their people, never their tokens.
    locations.identify(
        [this](const std::string &token) -> std::optional<std::pair<int64_t, std::string>> {
          const auto account = desk.account_of_token(token);
          if (!account) return std::nullopt;
          return std::pair{account->public_user_id, account->login};
        });
    location_ui::location_types::Location place;
    if (live) {
      place.type = "location_live";
      place.coordinates = {55.7580, 37.6135, 18.0, now};
      place.expires_at = now + 8 * 3600;
    } else {
      place.type = "location_static";
      place.coordinates = {55.7539, 37.6208, std::nullopt, now};
      place.name = "Cafe Pushkin";
      place.address = "Tverskoy Boulevard 26A, Moscow";
    }
    return place;
  }

  // Everyone else the server knows is a contact of Ann's, in the order they came; Bob's profile
  // shows a phone, an about line and a background.
  void seed_people(int64_t ann, int64_t bob) {
    for (const int64_t contact :
         {bob, cara_public_id, dana_public_id, carlos_public_id, cassia_public_id})
      people.add_contact(ann, contact);
    fake::ProfileExtras extras;
    extras.phone = std::string(bob_phone);
    extras.show_phone = true;
    extras.about = "Reviews the builds and plans the releases.";
    extras.profile_background = std::string(bob_background);
    extras.profile_background_photo = std::string(team_background_photo);
    people.set_profile(bob, std::move(extras));
  }

  Settings settings;
  std::optional<OfferedRelease> release;
  std::unique_ptr<fake::FakeApi> api =
      std::make_unique<fake::FakeApi>(fake::Options{"", false, false});
  fake::AuthDesk desk{*api, seeded_accounts()};
  fake::ChatDirectory chats{*api};
  // Contacts, blocks and profiles: Ann's contacts are everyone else the server knows.
  fake::ContactDesk people{*api, chats};
  fake::DeviceKeyDirectory device_keys{*api};
  fake::MessageLog log{*api};
  fake::FileStore files{*api};
  fake::MediaVariantStore variants{*api};
  // Reactions, polls, GIFs and voice transcriptions; calls; channel discussions; live locations.
  fake::MessageExtrasDesk extras{*api};
  // The GIF providers' media host: loopback HTTPS under a certificate of its own, which the
  // run script hands the windows as their development root.
  fake::FakeApi gif_host{fake::Options{"", true, false}};
  // The calls: a live desk over the stand-in media server, both made once the server runs.
  std::optional<velmora::testing::SfuPeer> media;
  std::optional<LiveCalls> calls;
  fake::DiscussionDesk discussions{*api};
  fake::LocationDesk locations{*api};
  // The place search and routing services the location window asks.
  fake::MapDesk maps{*api};
  // The settings transfer packages, one per account, by the login of the caller's session.
  fake::PreferencesDesk transfers{*api};

  std::mutex lock; // the maps below
  std::atomic<bool> seeding{true};
  std::map<std::string, std::string> seed_codes;   // login → the code mailed while seeding
  std::map<std::string, fake::DeskAccount> owners; // token → its account
  std::set<std::string> listed;                    // every device key record listed so far
  std::map<std::string, json> styles;              // login → the saved message style
  std::map<std::string, json> auto_delete;         // login → the saved rules

  std::mutex seal_lock;
  std::condition_variable seal_done;
  uint64_t seal_wanted = 0;
  uint64_t seal_finished = 0;

  std::atomic<bool> stopping{false};
  struct Listener {
    fake::DeskAccount owner;
    fake::Socket socket;
    std::string connection_id; // names the device's socket in game activity events
    bool heard_phone_game = false;
  };
  // The phone's game: the name of its connection, when it started and was last sent.
  static constexpr std::string_view bob_phone_connection = "00000000-0000-4000-8000-00000000b0b5";
  std::chrono::steady_clock::time_point phone_game_started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> phone_game_sent_at;
  std::mutex socket_lock;
  std::vector<Listener> listeners;
  std::set<int64_t> present; // the users with a realtime channel, as last announced
  std::uint64_t connections_made = 0;
  std::thread collector;

  std::vector<Phone> phone_list;         // the phones' thread alone touches them
  std::vector<std::string> seeded_chats; // server ids
  PhoneThread phones;

  // The GIF search's catalogue: two-second animations of GStreamer's test patterns with PNG
  // previews of their first frame, made at start; a missing one is left out.
  void seed_gif_catalogue() {
    struct Entry {
      const char *id, *provider, *title, *pattern;
      // The colours of the patterns that have them (the ball); videotestsrc's own by default.
      const char *background = "0xff000000";
      const char *foreground = "0xffffffff";
    };
    const Entry entries[] = {
        {"cat-jumps", "internal", "Cat jumps", "snow"},
        // A yellow ball on blue: a cell that plays it can be told from a black one.
        {"happy-cat", "internal", "Happy cat", "ball", "0xff2f6fb5", "0xffffd23f"},
        {"dog-wave", "giphy", "Dog wave", "smpte"},
        {"party-time", "gifsru", "Party time", "colors"},
        {"thumbs-up", "internal", "Thumbs up", "pinwheel"},
        {"laughing", "giphy", "Laughing cat", "spokes"},
    };
    std::vector<std::string> catalogue;
    for (const Entry &e : entries) {
      const std::string pattern = std::string("pattern=") + e.pattern;
      const std::string background = std::string("background-color=") + e.background;
      const std::string foreground = std::string("foreground-color=") + e.foreground;
      const auto clip =
          made_file(std::string("gif-") + e.id + ".webm",
                    {"gst-launch-1.0", "-q", "videotestsrc", pattern, background, foreground,
                     "num-buffers=48", "!", "video/x-raw,width=240,height=160,framerate=24/1", "!",
                     "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", "location={}"});
      const auto still = made_file(
          std::string("gif-") + e.id + ".png",
          {"gst-launch-1.0", "-q", "videotestsrc", pattern, background, foreground, "num-buffers=1",
           "!", "video/x-raw,width=240,height=160", "!", "pngenc", "!", "filesink", "location={}"});
      if (!clip || !still) continue;
      const auto read = [](const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      };
      // In ranges, as a media host serves them: a hover's loop seeks back to the start.
      gif_host.route("GET", std::string("/media/") + e.id + ".webm",
                     [body = read(*clip)](const fake::Request &request) {
                       return fake::Reply::ranged(request, body, "video/webm");
                     });
      gif_host.route("GET", std::string("/preview/") + e.id + ".png",
                     fake::Reply::text(200, read(*still), "image/png"));
      json gif = json::object();
      gif["id"] = e.id;
      gif["provider"] = e.provider;
      gif["title"] = e.title;
      gif["preview_url"] = gif_host.base_url() + "/preview/" + e.id + ".png";
      gif["media_url"] = gif_host.base_url() + "/media/" + e.id + ".webm";
      gif["width"] = 240;
      gif["height"] = 160;
      gif["duration_ms"] = 2000;
      gif["tags"] = json::array({"test", e.pattern});
      catalogue.push_back(gif.dump());
    }
    extras.set_gif_catalogue(std::move(catalogue));
  }
};

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevServer::~DevServer() = default;

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(Settings settings) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to start"));
  if (auto home = point_home_at(settings.state_folder); !home)
    return std::unexpected(std::move(home.error()));
  static const std::shared_ptr<MemoryKeyring> keyring = MemoryKeyring::install();
  auto impl = std::make_unique<Impl>(std::move(settings));
  if (impl->settings.offer_update) {
    auto release = offered_release();
    if (!release) return std::unexpected(std::move(release.error()));
    impl->release = std::move(*release);
  }
  if (auto calls = impl->start_calls(); !calls) return std::unexpected(std::move(calls.error()));
  impl->seed_gif_catalogue();
  auto seeded = impl->phones.run([&] { return impl->seed(); });
  if (!seeded) return std::unexpected(std::move(seeded.error()));
  impl->seeding = false;
  impl->files.delay_chunk_uploads(impl->settings.upload_chunk_delay);
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

std::vector<std::string> DevServer::environment_lines() const {
  return {"export ORVANE_API_URL=" + impl_->api_url(),
          "export ORVANE_WS_URL=" + impl_->ws_url(),
          "export ORVANE_UPDATE_MANIFEST_URL=" + impl_->api_url() + std::string(manifest_path),
          "export QIV_GEOCODER_URL=" + impl_->api_url(),
          "export QIV_ROUTER_URL=" + impl_->api_url(),
          "export QIV_TILE_URL=" + impl_->api_url() + fake::MapDesk::tile_prefix,
          "export VELMORA_DEV_TRUST_ROOT=" + impl_->gif_host.ca_file()};
}

std::vector<std::string> DevServer::account_lines() const {
  std::vector<std::string> lines;
  for (const fake::DeskAccount &a : seeded_accounts())
    lines.push_back(a.email + " (username " + a.login + "), password " + a.password);
  return lines;
}

} // namespace velmora::testing::dev_server
