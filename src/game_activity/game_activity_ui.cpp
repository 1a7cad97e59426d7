/*
 * Keeps one account's game preferences, its running games and its contacts' games, and decides
 * what is shared with others. Preferences are read from JSON with strict checks and written back
 * through a temporary file. Each call of tick drives the rest: it drops expired entries, takes a
 * finished scan, turns it into running, starts the next scan and lets publish send the selected
 * game. Scan threads share no member with this object; detector and results travel by moves and a
 * channel. An owner must be set before games are detected or preferences saved, and a connection
 * before anything is published.
 */
#include "game_activity/game_activity_ui.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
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
#include "game_activity/registry.hpp"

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

// Value only needs to be constructible from a string, which lets one reader serve both the text
// maps and the path map.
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

// A missing member arrives as a null pointer and an explicit null as JSON null. Both mean no
// platform, while a value that names no known platform is an error.
std::expected<std::optional<GamePlatform>, std::string> platform_of(const json *value) {
  if (value == nullptr || value->is_null()) return std::optional<GamePlatform>{};
  auto platform = client_core::game_activity::game_platform_from_value(*value);
  if (!platform) return Failure(std::move(platform.error()));
  return std::optional<GamePlatform>(*platform);
}

// The order has two uses: it gives the places in the array form, and its first three names are the
// required ones. Reordering changes how saved files are read.
constexpr std::array<std::string_view, 5> custom_keys{"id", "name", "executable", "platform",
                                                      "automatic"};

// Accepts an entry as an object or as an array in the order of custom_keys, and brings both to the
// same row of pointers into value before reading the members. An array of id, name and executable
// is complete: platform is then none and automatic keeps its default.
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

// One bad entry rejects the list, and with it the whole preferences text.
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
  // The member is assigned only after a successful read; on failure from_value gives up the whole
  // object.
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
  // Holds a reference, so the string must outlive this object. Callers may append values to the
  // same string between calls, because this class itself only appends.
  explicit Pretty(std::string &out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // Depth falls before the line break, which puts the bracket in line with the member that opened
  // it. If first_ is still set, nothing was written inside and the bracket follows directly.
  // first_ then becomes false, because the closed list is itself a member of the level around it
  // and the next member there needs a comma. That is why one flag serves all levels.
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

// JSON carries only UTF-8 text.
bool writable(const std::filesystem::path &path) { return common::utf8::valid(path.native()); }

template <class Map> void write_map(Pretty &pretty, const Map &map) {
  pretty.open('{');
  for (const auto &[key, value] : map) {
    // The check comes before next, so that a skipped path leaves neither a key nor a comma behind.
    // Such an entry is missing from the file and is gone after the next load.
    if constexpr (std::is_same_v<typename Map::mapped_type, std::filesystem::path>) {
      if (!writable(value)) continue;
      pretty.next(key);
      jw::append_string(pretty.out(), value.native());
    } else {
      pretty.next(key);
      jw::append_string(pretty.out(), value);
    }
  }
  pretty.close('}');
}

void write_platform(std::string &out, const std::optional<GamePlatform> &platform) {
  if (platform)
    jw::append_string(out, client_core::game_activity::to_text(*platform));
  else
    out += "null";
}

// error is an errno value: on Linux, 13 gives a text ending in "Permission denied (os error 13)".
std::string os_failure(std::string_view action, const std::filesystem::path &path, int error) {
  return std::string(action) + " " + path.string() + ": " + std::strerror(error) + " (os error " +
         std::to_string(error) + ")";
}

} // namespace

// ---- preferences --------------------------------------------------------------------------------

bool Preferences::is_hidden(std::string_view game_id,
                            const std::optional<std::filesystem::path> &executable) const {
  // Either list is enough. Hiding by id also covers a game whose path is unknown. The path list is
  // searched by its values, and its keys play no part here.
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

// Starts from the defaults and overwrites what the value holds. An object may leave members out,
// and names outside preference_fields are not looked at. A member of the wrong kind fails the
// whole read instead of leaving a mix.
std::expected<Preferences, std::string> Preferences::from_value(const json &value) {
  Preferences p;
  // An array is matched by position against preference_fields, and a shorter one leaves the
  // remaining members at their defaults. Moving a row of that table would therefore give saved
  // arrays another meaning.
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

// Writes the members in the order of preference_fields, each in a form its reader there accepts,
// so a new preference needs a row in the table and a step here.
std::string Preferences::to_text() const {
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
    if (!writable(path)) continue;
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
    // A game left out here stays in memory until the preferences are next loaded.
    if (!writable(game.executable)) continue;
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

// Puts the temporary file in the target's own folder, so that replacing the target stays within
// one folder, and gives it a random name, so that two writers do not meet on the same file. The
// folder is made first, since an account's first save may find none.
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
  // A value of 255 becomes .game-00000000000000ff.tmp, 26 characters and the closing zero, which
  // fits into name. remove_stale_temporaries recognises exactly this form, so the two must change
  // together.
  std::snprintf(name, sizeof name, ".game-%016" PRIx64 ".tmp", random);
  return common::atomic_file::write_via(folder / name, target, bytes, std::nullopt);
}

std::size_t remove_stale_temporaries(const std::filesystem::path &folder,
                                     std::chrono::seconds age) {
  constexpr std::string_view prefix = ".game-", suffix = ".tmp";
  return common::atomic_file::remove_own_files(
      folder,
      [&](std::string_view name) {
        // The length is tested first, which keeps the cut of 16 digits inside the name. Only
        // lowercase hex is accepted, as write_atomic prints it, so files with other names are left
        // alone.
        return name.size() == prefix.size() + 16 + suffix.size() && name.starts_with(prefix) &&
               name.ends_with(suffix) &&
               std::ranges::all_of(name.substr(prefix.size(), 16), [](char c) {
                 return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
      },
      age);
}

// ---- the state ----------------------------------------------------------------------------------

std::filesystem::path GameActivityUi::preferences_path(int64_t user_id) {
  // Each account has its own file: user 42 gets game-activity/42.json.
  return services::app_data_directory() / "game-activity" / (std::to_string(user_id) + ".json");
}

// Nothing of one account may show under the next, so the whole object is replaced by a new one and
// only the hooks are carried over. Setting the same owner again is no change and keeps everything.
// If no stored preferences can be read, the defaults stay.
void GameActivityUi::set_owner(std::optional<int64_t> next) {
  if (next == owner) return;
  GameActivityHooks hooks = std::move(hooks_);
  *this = GameActivityUi(std::move(hooks));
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
    // An unreadable copy is passed over, so a damaged main file still leaves the backup to try.
    if (!loaded) continue;
    // The copy is then written to the account's own file, which is read first next time. A failed
    // write is ignored, because the old copy is not removed here and can be taken again.
    preferences = std::move(*loaded);
    (void)write_atomic(file, preferences.to_text());
    return;
  }
}

void GameActivityUi::save() {
  if (!owner) {
    save_error.reset();
    return;
  }
  // A failed write changes only save_error; the preferences in memory stay in force.
  const auto written = write_atomic(preferences_path(*owner), preferences.to_text());
  if (written)
    save_error.reset();
  else
    save_error = written.error();
}

// Changing or losing the connection voids what was sent on it: with published and sent_at empty,
// publish sends the current game again without waiting. Contacts' games survive a change from one
// id to another and are dropped only when the connection is gone.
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
  // Clearing the old id holds publish back until set_connection brings the one for the new socket.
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
  // Noted for a cleared game too, so that receive_profile can tell a possibly older reply from
  // this newer word.
  heard_at[contact] = at;
  const auto key = std::pair{contact, connection_id};
  if (!activity) {
    // Only this connection's entry goes; the contact may still be playing on another one.
    remote.erase(key);
    return std::nullopt;
  }
  // Must run before the insert below, which would make the game look already shown. A second
  // device starting the same game, or a refresh of a live entry, is thus not announced, while a
  // return after expiry is.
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

// ---- contacts' activities -----------------------------------------------------------------------

namespace {

using client_core::game_activity::GameState;

// Foreground beats anything else; otherwise equal.
int state_rank(GameState state) { return state == GameState::foreground ? 1 : 0; }

// Adds in 64 bits, so the sum cannot wrap before the cap is applied. Fractions are cut and a
// negative span counts as zero: a base of 30 and a span of 90.8 s give 120.
uint32_t whole_seconds_capped(Instant::duration span, std::optional<uint32_t> base) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  const auto total = static_cast<int64_t>(base.value_or(0)) + std::max<int64_t>(secs, 0);
  return static_cast<uint32_t>(
      std::min<int64_t>(total, client_core::game_activity::max_elapsed_secs));
}

// The identity of an activity for re-sending: a different elapsed value alone is no change.
bool same_activity(const GameActivity &a, const GameActivity &b) {
  return a.game_id == b.game_id && a.name == b.name && a.state == b.state &&
         a.platform == b.platform && a.automatic == b.automatic && a.is_public == b.is_public &&
         a.elapsed_secs.has_value() == b.elapsed_secs.has_value();
}

double seconds_of(Instant::duration span) { return std::chrono::duration<double>(span).count(); }

} // namespace

// Replaces a contact's entries with a fetched list, provided the list is still current. The early
// returns drop a reply fetched for another account, and one whose request was no later than the
// last live message, since the reply may be the older of the two.
void GameActivityUi::receive_profile(
    std::optional<int64_t> fetched_for, int64_t contact, Instant requested_at,
    const std::vector<client_core::game_activity::ActiveGame> &games) {
  if (!owner || fetched_for != owner) return;
  if (const auto heard = heard_at.find(contact);
      heard != heard_at.end() && heard->second >= requested_at)
    return;
  std::erase_if(remote, [&](const auto &entry) { return entry.first.first == contact; });
  const Instant at = now();
  for (const auto &game : games) {
    // The cap is applied before the cast, so a huge ttl cannot overflow the signed type.
    const auto ttl = std::chrono::seconds(static_cast<int64_t>(std::min<uint64_t>(
        game.ttl_secs, static_cast<uint64_t>(remote_activity_lifetime.count()))));
    // Counted from the request, so a slow reply does not stretch the lifetime: a ttl of 30 s, if
    // below the cap, has 26 s left when the reply took 4 s.
    const Instant expires_at = requested_at + ttl;
    if (expires_at <= at || !GameActivity::valid(game.activity) ||
        !client_core::game_activity::valid_connection_id(game.connection_id))
      continue;
    remote.insert_or_assign(std::pair{contact, game.connection_id},
                            RemoteGame{game.activity, at, expires_at});
  }
}

std::optional<GameActivity> GameActivityUi::remote_activity(int64_t contact) const {
  const Instant at = now();
  const RemoteGame *best = nullptr;
  // The map runs by connection id, and only a strictly better entry replaces the best: a full
  // tie goes to the smallest connection id, the same on every frame.
  for (auto entry = remote.lower_bound(std::pair{contact, std::string()});
       entry != remote.end() && entry->first.first == contact; ++entry) {
    const RemoteGame &game = entry->second;
    if (game.expires_at <= at) continue;
    if (best == nullptr) {
      best = &game;
      continue;
    }
    const int rank = state_rank(game.activity.state);
    const int best_rank = state_rank(best->activity.state);
    // Foreground beats the rest; within one rank the later expiry wins.
    if (rank > best_rank || (rank == best_rank && game.expires_at > best->expires_at)) best = &game;
  }
  if (best == nullptr) return std::nullopt;
  GameActivity shown = best->activity;
  // The elapsed time runs on locally from the moment of arrival: 100 s received 25 s ago shows as
  // 125, up to the cap. A game sent without it stays without.
  if (shown.elapsed_secs)
    shown.elapsed_secs = whole_seconds_capped(at - best->received_at, shown.elapsed_secs);
  return shown;
}

// ---- the own games ------------------------------------------------------------------------------

const RunningGame *GameActivityUi::selected() const {
  const auto shown = [&](const RunningGame &game) {
    return !preferences.is_hidden(game.game.id, game.exe);
  };
  // The user's choice beats even a foreground game, but only while it runs and is not hidden;
  // otherwise the general rule below applies.
  if (preferences.preferred)
    if (const auto found = running.find(*preferences.preferred);
        found != running.end() && shown(found->second))
      return &found->second;
  const RunningGame *best = nullptr;
  // Ascending ids, and a tie replaces: the id that sorts last wins what remains.
  for (const auto &[id, game] : running) {
    if (!shown(game)) continue;
    if (best == nullptr) {
      best = &game;
      continue;
    }
    const int rank = state_rank(game.state);
    const int best_rank = state_rank(best->state);
    // Within one rank the game started last wins, so of two background games started at 5 s and 9
    // s the second is taken.
    if (rank > best_rank || (rank == best_rank && game.started >= best->started)) best = &game;
  }
  // Points into running, so it holds only until that map is next changed. It is null when nothing
  // runs or what runs is hidden.
  return best;
}

// Adds a program to the user's catalog, or updates the entry with the same path, then ends the
// current scan and saves. executable must not refer into proposal, which may be reset before the
// path is used again.
void GameActivityUi::add_game(std::string name, const std::filesystem::path &executable,
                              std::optional<GamePlatform> platform, bool automatic) {
  if (proposal && same_path(proposal->path.native(), executable.native())) proposal.reset();
  const auto entry = std::ranges::find_if(preferences.custom, [&](const CustomGame &game) {
    return same_path(game.executable.native(), executable.native());
  });
  if (entry != preferences.custom.end()) {
    // The entry found keeps its id, and its platform too when the caller gives none.
    entry->name = std::move(name);
    if (platform) entry->platform = platform;
    entry->automatic = automatic;
  } else {
    std::array<uint64_t, 2> random{};
    std::size_t filled = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(random.data());
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes
    // on after the bytes already filled.
    while (filled < sizeof random) {
      const ssize_t got = ::getrandom(bytes + filled, sizeof random - filled, 0);
      if (got > 0)
        filled += static_cast<std::size_t>(got);
      else if (errno != EINTR)
        break;
    }
    char id[40];
    std::snprintf(id, sizeof id, "local_%016" PRIx64 "%016" PRIx64, random[0], random[1]);
    preferences.custom.push_back(CustomGame{id, std::move(name), executable, platform, automatic});
  }
  // A cycle scans with the old catalog: end it, and scan with the new one at once.
  scan.reset();
  // With scan_seen empty, the new cycle sends its first result whatever it holds; with
  // scan_started_at empty, tick starts it without waiting.
  scan_seen.reset();
  scan_started_at.reset();
  save();
}

void GameActivityUi::accept_candidates(std::vector<Candidate> candidates) {
  // Confident candidates come first. The sort is stable, so among equals the scan order holds and
  // the foreground program leads.
  std::ranges::stable_sort(candidates, std::greater<>{}, &Candidate::confident);
  for (Candidate &candidate : candidates) {
    // A full catalog stops proposals as well as automatic additions.
    if (preferences.custom.size() >= max_catalog_games) continue;
    const auto same = [&](const std::filesystem::path &path) {
      return same_path(path.native(), candidate.path.native());
    };
    if (std::ranges::any_of(preferences.dismissed, same)) continue;
    // This looks at the live list, so a program repeated in the same batch is not added twice.
    if (std::ranges::any_of(preferences.custom,
                            [&](const CustomGame &game) { return same(game.executable); }))
      continue;
    if (preferences.auto_add && candidate.confident) {
      if (proposal && same(proposal->path)) proposal.reset();
      add_game(candidate.name, candidate.path, candidate.platform, true);
    } else if (!proposal) {
      // There is one proposal at a time: an open one is not replaced, and further candidates are
      // not queued.
      proposal = std::move(candidate);
    }
  }
}

std::optional<ProposalWidget> GameActivityUi::proposal_widget(const ui::toolkit::Context &ctx,
                                                              bool english) const {
  if (!preferences.detect || !proposal) return std::nullopt;
  return ProposalWidget{proposal->name, proposal->path.string(), english ? "en" : "ru",
                        ctx.style().visuals.dark_mode};
}

void GameActivityUi::resolve_proposal(ui::toolkit::Context &ctx, const std::filesystem::path &path,
                                      bool accept) {
  // An answer can arrive for a proposal that has since been replaced; the path tells them apart.
  if (!proposal || !same_path(proposal->path.native(), path.native())) return;
  // Moved out before the reset, so that add_game gets a path that does not vanish with the
  // proposal.
  Candidate answered = std::move(*proposal);
  proposal.reset();
  if (accept) {
    add_game(std::move(answered.name), answered.path, answered.platform, true);
  } else {
    preferences.dismissed.push_back(std::move(answered.path));
    save();
  }
  ctx.request_repaint();
}

// Puts detection back to its beginning, and may be repeated freely: tick calls it each time while
// detection is off. With scan_started_at empty, the first tick after detection is switched on
// starts a scan at once.
void GameActivityUi::stop_detection() {
  scan.reset(); // a running scan finishes and its result is dropped
  scan_seen.reset();
  scan_started_at.reset();
  games_updated_at.reset();
  detector = Detector{};
  running.clear();
  proposal.reset();
}

void GameActivityUi::start_scan(Instant at) {
  auto [sender, receiver] = common::channel::Channel<ScanResult>::unbounded();
  Detector moving = std::move(detector);
  detector = Detector{};
  scan.emplace(std::move(receiver));
  // Set even if starting fails, because tick measures the next attempt from it.
  scan_started_at = at;
  bool started = false;
  if (hooks_.start_scan) {
    started = hooks_.start_scan(std::move(sender), std::move(moving), preferences.custom);
  } else {
    // A copy for the thread, which may outlive this object and must not reach back into it.
    auto wake = hooks_.wake;
    started =
        game_activity::start_scan_cycle(std::move(sender), std::move(moving), preferences.custom,
                                        scan_seen, scan_interval, [wake = std::move(wake)] {
                                          if (wake) wake();
                                        });
  }
  // No thread: nothing will come; the next attempt waits for the usual interval.
  if (!started) scan.reset();
}

// Builds the new map from the scan and works out when each game started, falling back on the
// earlier map when the age is unknown. Games the scan did not list drop out.
void GameActivityUi::rebuild_running(std::vector<DetectedGame> games, Instant at) {
  std::map<std::string, RunningGame> previous = std::move(running);
  std::map<std::string, RunningGame> next;
  for (DetectedGame &found : games) {
    Instant started = at;
    const auto old = previous.extract(found.game.id);
    // A usable age gives the start directly: 90 s at clock time 1000 s means 910 s. The checks
    // keep the start from falling after the present or before the clock's zero point.
    if (found.running_for && *found.running_for >= std::chrono::nanoseconds::zero() &&
        at.time_since_epoch() >= *found.running_for) {
      started = at - std::chrono::duration_cast<Instant::duration>(*found.running_for);
    } else if (!old.empty() && std::ranges::any_of(found.pids, [&](uint32_t pid) {
                 return std::ranges::find(old.mapped().pids, pid) != old.mapped().pids.end();
               })) {
      // One shared pid shows that it is the same run, so the earlier start stays; with none in
      // common the game counts as started now.
      started = old.mapped().started;
    }
    // Copied before the call, because found.game is moved from in the same statement.
    std::string id = found.game.id;
    next.insert_or_assign(std::move(id), RunningGame{std::move(found.game), std::move(found.pids),
                                                     std::move(found.exe), found.running_for,
                                                     found.state, started});
  }
  running = std::move(next);
}

std::optional<GameActivity> GameActivityUi::activity_to_share(Instant at) const {
  if (!preferences.share || !preferences.detect) return std::nullopt;
  const RunningGame *game = selected();
  if (game == nullptr) return std::nullopt;
  GameActivity activity;
  activity.game_id = game->game.id;
  activity.name = game->game.name;
  if (preferences.share_elapsed)
    activity.elapsed_secs = whole_seconds_capped(at - game->started, 0);
  activity.automatic = game->game.automatic;
  activity.is_public = preferences.share_all;
  activity.state = game->state;
  activity.platform = game->game.platform;
  // An activity that fails the check is treated like no game, so publish withdraws what was shared
  // before.
  if (!GameActivity::valid(activity)) return std::nullopt;
  return activity;
}

// Sends the selected game, its withdrawal or nothing, and asks for a repaint when something must
// wait. published holds what was last sent on this connection and sent_at the time; both are set
// only after a successful send, so a failed one is tried again at the next tick.
void GameActivityUi::publish(ui::toolkit::Context &ctx, const RealtimeCommands *commands,
                             Instant at) {
  if (commands == nullptr || !connection) return;
  using client_core::realtime::RealtimeCommand;
  auto activity = activity_to_share(at);
  if (!activity) {
    // A withdrawal goes out without waiting for the spacing, and only when there is something to
    // withdraw. It still sets sent_at, so a game started right after it has to wait.
    if (!published) return;
    if (commands->send(RealtimeCommand{RealtimeCommand::GameActivity{std::nullopt, *connection}})) {
      published.reset();
      sent_at = at;
    }
    return;
  }
  if (sent_at) {
    const bool changed = !published || !same_activity(*activity, *published);
    if (!changed && at - *sent_at < resend_interval) {
      // Nothing else wakes the window for the resend.
      ctx.request_repaint_after(seconds_of(*sent_at + resend_interval - at) + 0.001);
      return;
    }
    // The change is not stored: the next tick works out the activity afresh, so several changes
    // within the spacing lead to one message with the latest. The extra millisecond puts the wake
    // past the limit, where equality still counts as too early.
    if (at - *sent_at <= send_spacing) {
      ctx.request_repaint_after(seconds_of(*sent_at + send_spacing - at) + 0.001);
      return;
    }
  }
  if (commands->send(RealtimeCommand{RealtimeCommand::GameActivity{*activity, *connection}})) {
    published = std::move(activity);
    sent_at = at;
  }
}

// The order matters: a finished scan is taken before a new one may start, and publish comes last,
// so a game found now can be shared in the same call.
void GameActivityUi::tick(ui::toolkit::Context &ctx, const RealtimeCommands *commands) {
  const Instant at = now();
  std::erase_if(remote, [&](const auto &entry) { return entry.second.expires_at <= at; });
  // Entries past this age no longer hold back a fetched profile, and the map does not fill up with
  // old contacts.
  std::erase_if(heard_at,
                [&](const auto &entry) { return at - entry.second >= remote_activity_lifetime; });

  // publish still runs in this branch, so a game shared earlier is withdrawn now that running is
  // empty.
  if (!preferences.detect || !owner) {
    stop_detection();
    publish(ctx, commands, at);
    return;
  }
  if (hooks_.refresh_registry)
    hooks_.refresh_registry();
  else
    (void)registry::refresh();

  if (scan) {
    auto result = scan->try_recv();
    if (result) {
      scan.reset();
      // Copied before the moves below empty the result. It must also come before
      // accept_candidates, since add_game clears scan_seen to make the next cycle scan at once.
      scan_seen = ScanSeen{result->games, result->candidates};
      detector = std::move(result->detector);
      accept_candidates(std::move(result->candidates));
      // Without a process list the earlier games stay until they go stale.
      if (result->games) {
        games_updated_at = at;
        rebuild_running(std::move(*result->games), at);
      }
    } else if (result.error() == common::channel::TryRecvError::disconnected) {
      scan.reset();
    }
  }
  // Without a live cycle that lists them, the running games go stale (a frame is due then).
  const bool listed = scan && scan_seen && scan_seen->games;
  // A live cycle that stays silent has found nothing new, so it keeps the games alive although
  // games_updated_at does not move.
  if (games_updated_at && !listed && !running.empty()) {
    if (at - *games_updated_at >= running_games_lifetime)
      running.clear();
    else
      ctx.request_repaint_after(seconds_of(*games_updated_at + running_games_lifetime - at));
  }
  // After a result the system's cycle starts at once: it waits the interval itself. A test's
  // scan hook scans once a call, so that waits here.
  const bool due = !scan_started_at || at - *scan_started_at >= scan_interval ||
                   (scan_seen && !hooks_.start_scan);
  // When due is false, scan_started_at is set, so the last branch may read it.
  if (!scan && due)
    start_scan(at);
  else if (!scan)
    ctx.request_repaint_after(seconds_of(*scan_started_at + scan_interval - at) + 0.001);
  publish(ctx, commands, at);
}

} // namespace game_activity
