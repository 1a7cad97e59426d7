#include "game_activity/game_activity_ui.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/random.h>
#include <system_error>

#include "app/install_options.hpp"
#include "common/atomic_file.hpp"
#include "common/json_writer.hpp"
#include "common/services.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "game_activity/proposal_widget.hpp"

namespace game_activity {

using client_core::game_activity::GameActivity;
using client_core::game_activity::GamePlatform;

namespace {

namespace sj = common::strict_json;
namespace jw = common::json_writer;
using nlohmann::json;
using Failure = std::unexpected<std::string>;

// ---- reading the file ---------------------------------------------------------------------------

std::expected<std::string, std::string> text_of(const json &value, std::string_view name) {
  return sj::as<std::string>(value, name);
}

std::expected<std::vector<std::filesystem::path>, std::string> paths_of(const json &value,
                                                                        std::string_view name) {
  if (!value.is_array())
    return Failure("invalid type: " + std::string(sj::kind_name(value)) +
                   ", expected a sequence for `" + std::string(name) + "`");
  std::vector<std::filesystem::path> out;
  for (const auto &item : value) {
    auto text = text_of(item, name);
    if (!text) return Failure(std::move(text.error()));
    out.emplace_back(std::move(*text));
  }
  return out;
}

template <class Value>
std::expected<std::map<std::string, Value>, std::string> map_of(const json &value,
                                                                std::string_view name) {
  if (!value.is_object())
    return Failure("invalid type: " + std::string(sj::kind_name(value)) + ", expected a map for `" +
                   std::string(name) + "`");
  std::map<std::string, Value> out;
  for (const auto &[key, item] : value.items()) {
    auto text = text_of(item, name);
    if (!text) return Failure(std::move(text.error()));
    out.emplace(key, Value(std::move(*text)));
  }
  return out;
}

std::expected<std::optional<GamePlatform>, std::string> platform_of(const json *value) {
  if (value == nullptr || value->is_null()) return std::optional<GamePlatform>{};
  auto platform = client_core::game_activity::game_platform_from_value(*value);
  if (!platform) return Failure(std::move(platform.error()));
  return std::optional<GamePlatform>(*platform);
}

constexpr std::array<std::string_view, 5> custom_keys{"id", "name", "executable", "platform",
                                                      "automatic"};

std::expected<CustomGame, std::string> custom_game_of(const json &value) {
  std::array<const json *, custom_keys.size()> fields{};
  if (value.is_array()) {
    if (value.size() < 3 || value.size() > fields.size())
      return Failure("invalid length " + std::to_string(value.size()) +
                     ", expected struct CustomGame with 5 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      fields[i] = &value[i];
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (const auto found = value.find(std::string(custom_keys[i])); found != value.end())
        fields[i] = &*found;
  } else {
    return Failure("invalid type: " + std::string(sj::kind_name(value)) +
                   ", expected struct CustomGame");
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (fields[i] == nullptr) return Failure("missing field `" + std::string(custom_keys[i]) + "`");
  CustomGame game;
  auto id = text_of(*fields[0], "id");
  if (!id) return Failure(std::move(id.error()));
  auto name = text_of(*fields[1], "name");
  if (!name) return Failure(std::move(name.error()));
  auto executable = text_of(*fields[2], "executable");
  if (!executable) return Failure(std::move(executable.error()));
  auto platform = platform_of(fields[3]);
  if (!platform) return Failure(std::move(platform.error()));
  game.id = std::move(*id);
  game.name = std::move(*name);
  game.executable = std::move(*executable);
  game.platform = *platform;
  if (fields[4] != nullptr) {
    auto automatic = sj::as<bool>(*fields[4], "automatic");
    if (!automatic) return Failure(std::move(automatic.error()));
    game.automatic = *automatic;
  }
  return game;
}

std::expected<bool, std::string> flag_of(const json &value, std::string_view name) {
  return sj::as<bool>(value, name);
}

std::expected<std::optional<std::string>, std::string> preferred_of(const json &value,
                                                                    std::string_view name) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = text_of(value, name);
  if (!text) return Failure(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<CustomGame>, std::string> custom_of(const json &value,
                                                              std::string_view name) {
  if (!value.is_array())
    return Failure("invalid type: " + std::string(sj::kind_name(value)) +
                   ", expected a sequence for `" + std::string(name) + "`");
  std::vector<CustomGame> games;
  for (const auto &item : value) {
    auto game = custom_game_of(item);
    if (!game) return Failure(std::move(game.error()));
    games.push_back(std::move(*game));
  }
  return games;
}

using FieldReader = std::expected<void, std::string> (*)(const json &, Preferences &,
                                                         std::string_view name);

// Reads one member with `Read` into `Member`.
template <auto Member, auto Read>
std::expected<void, std::string> field(const json &value, Preferences &p, std::string_view name) {
  auto read = Read(value, name);
  if (!read) return Failure(std::move(read.error()));
  p.*Member = std::move(*read);
  return {};
}

// The members in file order with their readers.
constexpr std::array<std::pair<std::string_view, FieldReader>, 12> preference_fields{{
    {"detect", &field<&Preferences::detect, flag_of>},
    {"share", &field<&Preferences::share, flag_of>},
    {"share_elapsed", &field<&Preferences::share_elapsed, flag_of>},
    {"share_all", &field<&Preferences::share_all, flag_of>},
    {"notify_contacts_playing", &field<&Preferences::notify_contacts_playing, flag_of>},
    {"auto_add", &field<&Preferences::auto_add, flag_of>},
    {"dismissed", &field<&Preferences::dismissed, paths_of>},
    {"android_games", &field<&Preferences::android_games, map_of<std::string>>},
    {"preferred", &field<&Preferences::preferred, preferred_of>},
    {"hidden", &field<&Preferences::hidden, map_of<std::string>>},
    {"hidden_executables", &field<&Preferences::hidden_executables, map_of<std::filesystem::path>>},
    {"custom", &field<&Preferences::custom, custom_of>},
}};

// ---- writing the file ---------------------------------------------------------------------------

// The pretty form: one member a line, two spaces a level, empty lists and maps as "[]" and "{}".
class Pretty {
public:
  explicit Pretty(std::string &out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  // Starts the next member (with its key) or element (without).
  void next(std::optional<std::string_view> key = std::nullopt) {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
    if (key) {
      jw::append_string(out_, *key);
      out_ += ": ";
    }
  }
  std::string &out() { return out_; }

private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  std::string &out_;
  int depth_ = 0;
  bool first_ = true;
};

template <class Map> void write_map(Pretty &pretty, const Map &map) {
  pretty.open('{');
  for (const auto &[key, value] : map) {
    pretty.next(key);
    if constexpr (std::is_same_v<typename Map::mapped_type, std::filesystem::path>)
      jw::append_string(pretty.out(), value.native());
    else
      jw::append_string(pretty.out(), value);
  }
  pretty.close('}');
}

void write_platform(std::string &out, const std::optional<GamePlatform> &platform) {
  if (platform)
    jw::append_string(out, client_core::game_activity::to_text(*platform));
  else
    out += "null";
}

bool paths_are_text(const Preferences &p) {
  const auto text = [](const std::filesystem::path &path) {
    return common::utf8::valid(path.native());
  };
  return std::ranges::all_of(p.dismissed, text) &&
         std::ranges::all_of(p.hidden_executables, [&](const auto &e) { return text(e.second); }) &&
         std::ranges::all_of(p.custom, [&](const CustomGame &g) { return text(g.executable); });
}

std::string os_failure(std::string_view action, const std::filesystem::path &path, int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error) + " (os error " +
         std::to_string(error) + ")";
}

} // namespace

// ---- preferences --------------------------------------------------------------------------------

bool Preferences::is_hidden(std::string_view game_id,
                            const std::optional<std::filesystem::path> &executable) const {
  if (hidden.contains(std::string(game_id))) return true;
  if (!executable) return false;
  return std::ranges::any_of(hidden_executables, [&](const auto &entry) {
    return same_path(entry.second.native(), executable->native());
  });
}

std::expected<Preferences, std::string> Preferences::from_text(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return Failure(std::move(value.error()));
  return from_value(*value);
}

std::expected<Preferences, std::string> Preferences::from_value(const json &value) {
  Preferences p;
  if (value.is_array()) {
    if (value.size() > preference_fields.size())
      return Failure("invalid length " + std::to_string(value.size()) +
                     ", expected struct Preferences with 12 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = preference_fields[i].second(value[i], p, preference_fields[i].first); !read)
        return Failure(std::move(read.error()));
    return p;
  }
  if (!value.is_object())
    return Failure("invalid type: " + std::string(sj::kind_name(value)) +
                   ", expected struct Preferences");
  for (const auto &[name, read] : preference_fields)
    if (const auto found = value.find(std::string(name)); found != value.end())
      if (auto result = read(*found, p, name); !result) return Failure(std::move(result.error()));
  return p;
}

std::optional<std::string> Preferences::to_text() const {
  if (!paths_are_text(*this)) return std::nullopt;
  std::string out;
  Pretty pretty(out);
  pretty.open('{');
  for (const auto &[name, value] : {std::pair{"detect", detect},
                                    {"share", share},
                                    {"share_elapsed", share_elapsed},
                                    {"share_all", share_all},
                                    {"notify_contacts_playing", notify_contacts_playing},
                                    {"auto_add", auto_add}}) {
    pretty.next(name);
    jw::append_bool(out, value);
  }
  pretty.next("dismissed");
  pretty.open('[');
  for (const auto &path : dismissed) {
    pretty.next();
    jw::append_string(out, path.native());
  }
  pretty.close(']');
  pretty.next("android_games");
  write_map(pretty, android_games);
  pretty.next("preferred");
  if (preferred)
    jw::append_string(out, *preferred);
  else
    out += "null";
  pretty.next("hidden");
  write_map(pretty, hidden);
  pretty.next("hidden_executables");
  write_map(pretty, hidden_executables);
  pretty.next("custom");
  pretty.open('[');
  for (const auto &game : custom) {
    pretty.next();
    pretty.open('{');
    pretty.next("id");
    jw::append_string(out, game.id);
    pretty.next("name");
    jw::append_string(out, game.name);
    pretty.next("executable");
    jw::append_string(out, game.executable.native());
    pretty.next("platform");
    write_platform(out, game.platform);
    pretty.next("automatic");
    jw::append_bool(out, game.automatic);
    pretty.close('}');
  }
  pretty.close(']');
  pretty.close('}');
  return out;
}

bool valid_name(std::string_view text) {
  return client_core::game_activity::valid_shown_name(text);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path &target,
                                              std::string_view bytes) {
  const std::filesystem::path folder = target.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Failure(os_failure("cannot create", folder, error.value()));
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return Failure(os_failure("cannot name a temporary file in", folder, errno));
  char name[32];
  std::snprintf(name, sizeof name, ".game-%016" PRIx64 ".tmp", random);
  return common::atomic_file::write_via(folder / name, target, bytes, std::nullopt);
}

// ---- the state ----------------------------------------------------------------------------------

std::filesystem::path GameActivityUi::preferences_path(int64_t user_id) {
  return services::app_data_directory() / "game-activity" / (std::to_string(user_id) + ".json");
}

void GameActivityUi::set_owner(std::optional<int64_t> next) {
  if (next == owner) return;
  Clock clock = std::move(clock_);
  *this = GameActivityUi(std::move(clock));
  owner = next;
  if (!next) return;

  const std::filesystem::path file = preferences_path(*next);
  if (const auto text = common::atomic_file::read(file, max_preferences_bytes))
    if (auto loaded = Preferences::from_text(*text)) {
      preferences = std::move(*loaded);
      return;
    }
  // The copy an older version kept in the install options: the main file's, then the backup's.
  const std::string member = std::string(install_options_member_prefix) + std::to_string(*next);
  for (const auto &options_file : {app::install_options::install_options_path(),
                                   app::install_options::install_options_backup_path()}) {
    const auto options = app::install_options::read_json_options_from_path(options_file);
    const auto found = options.find(member);
    if (found == options.end()) continue;
    auto loaded = Preferences::from_value(found->second);
    if (!loaded) continue;
    preferences = std::move(*loaded);
    if (const auto text = preferences.to_text()) (void)write_atomic(file, *text);
    return;
  }
}

void GameActivityUi::save() {
  if (!owner) {
    save_error.reset();
    return;
  }
  const auto text = preferences.to_text();
  if (!text) {
    // Writing nothing and saying nothing would lose the change unseen.
    save_error = "a game's executable path is not valid UTF-8";
    return;
  }
  const auto written = write_atomic(preferences_path(*owner), *text);
  if (written)
    save_error.reset();
  else
    save_error = written.error();
}

void GameActivityUi::set_connection(std::optional<uint64_t> next) {
  if (!next) socket_connected_at.reset();
  if (next == connection) return;
  connection = next;
  published.reset();
  sent_at.reset();
  if (!next) remote.clear();
}

void GameActivityUi::socket_connected() {
  socket_connected_at.reset();
  if (connection) {
    connection.reset();
    published.reset();
    sent_at.reset();
    remote.clear();
  }
  socket_connected_at = now();
}

std::optional<GameActivity> GameActivityUi::receive(int64_t contact,
                                                    const std::string &connection_id,
                                                    std::optional<GameActivity> activity) {
  const Instant at = now();
  heard_at[contact] = at;
  const auto key = std::pair{contact, connection_id};
  if (!activity) {
    remote.erase(key);
    return std::nullopt;
  }
  const bool shown_already = std::ranges::any_of(remote, [&](const auto &entry) {
    return entry.first.first == contact && entry.second.expires_at > at &&
           entry.second.activity.game_id == activity->game_id;
  });
  const bool announce =
      preferences.notify_contacts_playing && owner && *owner != contact && !shown_already;
  remote.insert_or_assign(key, RemoteGame{*activity, at, at + remote_activity_lifetime});
  if (!announce) return std::nullopt;
  return activity;
}

} // namespace game_activity
