// The per-account client preferences file and the state bound to the signed-in account (steps 7
// to 9 of the frame), the language switch and the presence labels.
//
// A preferences file that exists but cannot be read, parsed or validated is never overwritten
// while its account stays signed in: the defaults stay in force, the reason is the panel's status
// and `unavailable` refuses every save until the next account change reads the file again.
#include "app/messenger_app.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/json.hpp"

#include "app/install_options.hpp"
#include "app/worker_start.hpp"
#include "client_core/service/client_core.hpp"
#include "screens/account_guard.hpp"
#include "common/atomic_file.hpp"
#include "common/services.hpp"
#include "common/text_case.hpp"
#include "common/utf8.hpp"
#include "ui/toolkit/context.hpp"

namespace app {
namespace {

namespace prefs = client_preferences_ui;
using client_core::localization::AppLanguage;

// Far above what the tag limits allow (1000 emojis with 20 tags of 48 characters).
constexpr std::size_t max_preferences_bytes = 8U << 20;

constexpr std::string_view transfer_interrupted_text = "Transfer interrupted / Перенос прерван";

// The whole file; none when it does not exist, else the system's text for any other failure.
std::expected<std::optional<std::string>, std::string>
read_preferences_file(const std::filesystem::path &path) {
  const auto failure = [&](int error) {
    return std::unexpected("cannot read " + path.string() + ": " + std::strerror(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return failure(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return failure(EINVAL);
  if (static_cast<std::uint64_t>(info.st_size) > max_preferences_bytes) return failure(EFBIG);
  std::string contents;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (n == 0) break;
    if (contents.size() + static_cast<std::size_t>(n) > max_preferences_bytes)
      return failure(EFBIG);
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(contents));
}

// "client-42.json.tmp" beside "client-42.json".
std::filesystem::path preferences_temporary_path(const std::filesystem::path &file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return temporary;
}

// The checks saving and loading share: the emoji tags, then the light and the dark profile.
std::expected<void, std::string> validate(const prefs::Preferences &preferences) {
  if (auto tags = prefs::EmojiSearch::validate(preferences.emoji); !tags) return tags;
  using chat_panel_styles::Profile;
  if (!Profile::valid(preferences.chat_panels.light) ||
      !Profile::valid(preferences.chat_panels.dark))
    return std::unexpected(std::string(chat_panel_styles::invalid_styles_text));
  return {};
}

// The transfer worker's one operation, on its own client core of the account it was started for.
prefs::TransferOutcome run_transfer(const screens::account_guard::AccountTarget &target,
                                    int operation, prefs::Package package, bool with_gifs,
                                    const client_core::crypto::SecretText &code) {
  auto opened = screens::account_guard::open_for(target);
  if (!opened) return std::unexpected(std::move(opened.error()));
  client_core::service::ClientCore &core = *opened;
  const int64_t account = *target.profile;
  using R = prefs::TransferResult;
  switch (operation) {
  case 0: {
    if (with_gifs) {
      auto library = core.gif_library(account);
      if (!library) return std::unexpected(library.error().to_string());
      std::vector<gif_types::Gif> saved;
      for (auto &[gif, is_saved] : *library)
        if (is_saved) saved.push_back(std::move(gif));
      package.gifs = std::move(saved);
    }
    auto published = core.publish_preferences(account, package.to_json());
    if (!published) return std::unexpected(published.error().to_string());
    return R{R::Published{std::move(*published)}};
  }
  case 1: {
    auto fetched = core.fetch_preferences(account, code.view());
    if (!fetched) return std::unexpected(fetched.error().to_string());
    auto read = prefs::Package::from_json(*fetched);
    client_core::crypto::wipe(*fetched);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto valid = prefs::Package::validate(*read); !valid)
      return std::unexpected(std::move(valid.error()));
    return R{R::Fetched{std::move(*read)}};
  }
  default: {
    auto revoked = core.revoke_preferences(account, code.view());
    if (!revoked) return std::unexpected(revoked.error().to_string());
    return R{R::Revoked{}};
  }
  }
}

std::optional<int64_t> profile_id(const std::optional<client_core::models::UserProfile> &p) {
  if (!p) return std::nullopt;
  return p->id;
}

} // namespace

// ---- the file -----------------------------------------------------------------------------------

std::filesystem::path MessengerApp::preferences_path() const {
  return services::app_data_directory() / "preferences" /
         ("client-" + std::to_string(client_preferences.account.value_or(0)) + ".json");
}

std::expected<void, std::string>
MessengerApp::save_client_preferences(const prefs::Preferences &candidate) {
  if (!client_preferences.account || client_preferences.unavailable)
    return std::unexpected(std::string(prefs::unavailable_text));
  if (auto valid = validate(candidate); !valid) return valid;
  const std::filesystem::path path = preferences_path();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  // Written beside the file under its name with ".tmp" added, flushed and renamed: a crash or a
  // failed write leaves the old file whole. A temporary that a save killed before its rename
  // left is ours to replace (and goes at the next start). Private, as every file of ours.
  const std::filesystem::path temporary = preferences_temporary_path(path);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot remove " + temporary.string() + ": " + std::strerror(errno));
  return common::atomic_file::write_via(temporary, path, candidate.to_json(), 0600);
}

// ---- step 7: the GIF picker follows the account -------------------------------------------------

void MessengerApp::bind_gif_account() {
  // The jobs open the database of the interface's own core; a new one is taken only when it
  // changed, so a frame allocates nothing here.
  const std::filesystem::path none;
  const std::filesystem::path &database = core ? core->store().path() : none;
  if (gif_picker.account.database != database)
    gif_picker.account = {database, core
                                        ? core->endpoint()
                                        : client_core::protocol::server_endpoint::ServerEndpoint{}};
}

void MessengerApp::bind_gif_picker(FrameHost &host) {
  bind_gif_account();
  if (gif_picker.owner && gif_picker.owner != profile_id(active_profile)) {
    gif_picker.reset();
    return;
  }
  if (hidden_in_tray || !gif_picker.popup || !host.ctx().is_popup_open(*gif_picker.popup))
    gif_picker.animate_hover(std::nullopt, host.ctx());
}

// ---- step 8: the preferences follow the account -------------------------------------------------

void MessengerApp::bind_client_preferences() {
  const std::optional<int64_t> account = profile_id(active_profile);
  if (client_preferences.account == account) return;
  // The old state goes whole: its transfer code is wiped and a running transfer's result is
  // never shown.
  client_preferences = prefs::PreferencesUi{};
  client_preferences.account = account;
  if (!account) return;

  const auto blocked = [this](std::string text) {
    client_preferences.status = std::move(text);
    client_preferences.unavailable = true;
  };
  auto contents = read_preferences_file(preferences_path());
  if (!contents) {
    blocked(std::move(contents.error()));
  } else if (*contents) {
    auto loaded = prefs::Preferences::from_json(**contents);
    if (!loaded) {
      blocked(std::move(loaded.error()));
    } else if (auto valid = validate(*loaded); !valid) {
      blocked(std::move(valid.error()));
    } else {
      client_preferences.preferences = std::move(*loaded);
    }
  }
  emoji_picker.switch_account(*account);
}

// ---- step 9: the settings transfer's result -----------------------------------------------------

void MessengerApp::apply_preferences_transfer_result() {
  prefs::PreferencesUi &p = client_preferences;
  if (!p.transfer.running()) return;
  auto polled = p.transfer.poll();
  if (std::holds_alternative<JobPending>(polled)) return;
  if (std::holds_alternative<JobLost>(polled)) {
    p.status = std::string(transfer_interrupted_text);
    return;
  }
  auto &outcome = std::get<prefs::TransferOutcome>(polled);
  if (!outcome) {
    p.status = std::move(outcome.error());
    return;
  }
  std::visit(
      [&](auto &result) {
        using R = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<R, prefs::TransferResult::Published>) {
          p.transfer_code = std::move(result.code);
          p.status = tr("Пакет доступен 24 часа. Скопируйте код на другой клиент.",
                        "Available for 24 hours. Copy the code to the other client.");
        } else if constexpr (std::is_same_v<R, prefs::TransferResult::Fetched>) {
          const prefs::Package &package = result.package;
          p.import_selection =
              prefs::Criteria{package.emoji.has_value(), package.recent.has_value(),
                              package.appearance.has_value(), package.gifs.has_value()};
          p.received = std::move(result.package);
          p.status = tr("Данные получены. Выберите категории и примените.",
                        "Data received. Select categories and apply.");
        } else {
          p.transfer_code = client_core::crypto::SecretText{};
          p.received.reset();
          p.import_selection.reset();
          p.status = tr("Доступ к пакету отозван", "Package access revoked");
        }
      },
      outcome->value);
}

// ---- starting a transfer and applying a package -------------------------------------------------

void MessengerApp::start_preferences_transfer(int operation) {
  prefs::PreferencesUi &p = client_preferences;
  if (!p.account || p.transfer.running() || p.unavailable) return;
  const prefs::Criteria &criteria = p.preferences.criteria;
  prefs::Package package;
  if (criteria.tags) package.emoji = p.preferences.emoji;
  if (criteria.recent) package.recent = emoji_picker.recent;
  if (criteria.appearance) package.appearance = prefs::Appearance{dark_mode, english() ? "en" : "ru"};
  client_core::crypto::SecretText code = p.transfer_code;
  p.received.reset();
  p.import_selection.reset();
  auto sender = p.transfer.start();
  const bool started = start_worker(
      *this, [sender = std::move(sender), target = screens::account_guard::target_of(*this, p.account), operation,
              package = std::move(package), with_gifs = criteria.gifs, code = std::move(code),
              wake = waker]() mutable {
        auto outcome = run_transfer(target, operation, std::move(package), with_gifs, code);
        code = client_core::crypto::SecretText{};
        (void)sender.send(std::move(outcome));
        wake.request();
      });
  if (!started) {
    // No worker: nothing may look as if it ran.
    p.transfer.clear();
    p.status = std::string(transfer_interrupted_text);
  }
}

void MessengerApp::apply_preferences_package(const prefs::Package &package,
                                             const prefs::Criteria &selection) {
  prefs::PreferencesUi &p = client_preferences;
  prefs::Package checked = package;
  if (auto valid = prefs::Package::validate(checked); !valid) {
    p.status = std::move(valid.error());
    return;
  }
  const prefs::Package chosen = prefs::Package::selected(std::move(checked), selection);
  prefs::Preferences candidate = p.preferences;
  if (chosen.emoji) candidate.emoji = *chosen.emoji;
  const client_core::emoji::RecentEmojis kept_recent = emoji_picker.recent;

  if (auto saved = save_client_preferences(candidate); !saved) {
    p.status = std::move(saved.error());
    return;
  }
  if (chosen.recent) {
    if (auto replaced = emoji_picker.replace_recent(*chosen.recent); !replaced) {
      auto restored = save_client_preferences(p.preferences);
      p.status = restored ? replaced.error()
                          : replaced.error() + "; settings rollback failed: " + restored.error();
      return;
    }
  }
  if (chosen.gifs) {
    std::string failure;
    if (!core) {
      failure = "Storage unavailable";
    } else if (!core->replace_saved_gifs(*p.account, *chosen.gifs)) {
      failure = "Could not import GIFs";
    }
    if (!failure.empty()) {
      auto recent_back = emoji_picker.replace_recent(kept_recent);
      auto settings_back = save_client_preferences(p.preferences);
      p.status = failure + "; history rollback: " + prefs::rollback_outcome_text(recent_back) +
                 "; settings rollback: " + prefs::rollback_outcome_text(settings_back);
      return;
    }
    gif_picker = gifs::GifPicker{};
  }
  p.preferences = std::move(candidate);
  if (chosen.appearance) {
    dark_mode = chosen.appearance->dark;
    install_options::save_dark_mode_preference(dark_mode);
    set_language(chosen.appearance->language == "ru" ? AppLanguage::Russian
                                                     : AppLanguage::English);
  }
  p.received.reset();
  p.import_selection.reset();
  p.status = tr("Настройки применены", "Settings applied");
}

// ---- language and presence ----------------------------------------------------------------------

void MessengerApp::set_language(AppLanguage new_language) {
  if (new_language == language) return;
  const std::string_view code = client_core::localization::app_language::code(new_language);
  if (texts) texts->ensure_loaded(code);
  language = new_language;
  // Stored for the next start; a failure here leaves the switch in memory.
  (void)install_options::update_install_options([code](install_options::Options &stored) {
    stored.insert_or_assign(std::string(install_options::key::language), std::string(code));
  });
}

std::string MessengerApp::localized_presence_label(std::string_view presence_status,
                                                   std::string_view label) const {
  if (common::text_case::to_lower_ascii(presence_status) == "online" ||
      common::text_case::to_lower_ascii(label) == "online")
    return tr("в сети", "Online");
  if (common::utf8::is_blank(label)) return {};
  if (!english() && label == "was online recently") return "был(а) недавно";
  return std::string(label);
}

} // namespace app
