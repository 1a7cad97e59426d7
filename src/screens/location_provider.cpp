/*
 * Talks to GeoClue2 over D-Bus and turns its answer into a checked position or an error text.
 * `current` wraps `platform_current`, which opens a `Bus`, asks the manager for a client object,
 * sets that client's properties, starts it and hands it to `wait_for_fix`. The order matters:
 * properties come before Start, and Stop goes out on the same connection once the wait is over.
 * Errors travel back as text in `std::expected`, and every GVariant reply is held by a `Variant`,
 * so an early return releases it.
 */
#include "screens/location_provider.hpp"

#include <gio/gio.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "common/clock.hpp"

namespace location_provider {
namespace {

constexpr const char *service = "org.freedesktop.GeoClue2";
constexpr const char *manager_path = "/org/freedesktop/GeoClue2/Manager";
constexpr const char *manager_interface = "org.freedesktop.GeoClue2.Manager";
constexpr const char *client_interface = "org.freedesktop.GeoClue2.Client";
constexpr const char *location_interface = "org.freedesktop.GeoClue2.Location";
constexpr const char *properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char *desktop_id = "velmora";
constexpr uint32_t exact_accuracy_level = 8;
// GDBus's own default: the program sets no time-out of its own on these calls.
constexpr int default_timeout = -1;

using Result = std::expected<Coordinates, std::string>;

// Takes ownership: the error is freed here, so the caller must not touch it afterwards. The text
// is copied out first because it lives inside the error.
std::string take_message(GError *error) {
  std::string text = error != nullptr ? error->message : "unknown D-Bus error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Owns one reference and gives it back once. As it can be neither copied nor moved, `call` and
// `get` hand it out in a `unique_ptr`.
struct Variant {
  GVariant *value = nullptr;
  explicit Variant(GVariant *v) : value(v) {}
  Variant(const Variant &) = delete;
  Variant &operator=(const Variant &) = delete;
  ~Variant() {
    if (value != nullptr) g_variant_unref(value);
  }
};

// One private connection to the system bus, closed when it goes.
class Bus {
public:
  static std::expected<Bus, std::string> open() {
    GError *error = nullptr;
    // Read on every call, so DBUS_SYSTEM_BUS_ADDRESS is honoured.
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) return std::unexpected(take_message(error));
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Freed before the connection is tested, so both outcomes release the address.
    g_free(address);
    if (connection == nullptr) return std::unexpected(take_message(error));
    // With exit-on-close set, GDBus would end the whole process when the bus goes away; without
    // it, only the calls fail.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return Bus(connection);
  }
  // Leaves the source without a connection, so its destructor returns early and the connection is
  // closed once.
  Bus(Bus &&other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;
  Bus &operator=(Bus &&) = delete;
  ~Bus() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // The reply of a method call; `arguments` is consumed when floating.
  std::expected<std::unique_ptr<Variant>, std::string> call(const std::string &path,
                                                            const char *interface,
                                                            const char *method, GVariant *arguments,
                                                            const GVariantType *reply) const {
    GError *error = nullptr;
    // With a reply type given, GDBus turns a reply of another shape into an error, so callers can
    // unpack with the matching format string. A null type accepts whatever comes.
    GVariant *value = g_dbus_connection_call_sync(connection_, service, path.c_str(), interface,
                                                  method, arguments, reply, G_DBUS_CALL_FLAGS_NONE,
                                                  default_timeout, nullptr, &error);
    if (value == nullptr) return std::unexpected(take_message(error));
    return std::make_unique<Variant>(value);
  }

  // A property's value, checked against its type.
  std::expected<std::unique_ptr<Variant>, std::string> get(const std::string &path,
                                                           const char *interface, const char *name,
                                                           const GVariantType *type) const {
    auto reply = call(path, properties_interface, "Get", g_variant_new("(ss)", interface, name),
                      G_VARIANT_TYPE("(v)"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    GVariant *inner = nullptr;
    g_variant_get((*reply)->value, "(v)", &inner);
    // Unpacking "v" yields a new reference. It is wrapped before the type check so that the
    // mismatch path releases it too, and it outlives the outer reply.
    auto value = std::make_unique<Variant>(inner);
    // The typed getters used by the callers require exactly this type. In the text below, the
    // expected type is built with its length because a GVariantType string is not null-terminated.
    if (!g_variant_is_of_type(inner, type))
      return std::unexpected(
          "GeoClue property " + std::string(name) + " has the type " +
          g_variant_get_type_string(inner) + ", not " +
          std::string(g_variant_type_peek_string(type), g_variant_type_get_string_length(type)));
    return value;
  }

  std::expected<void, std::string> set(const std::string &path, const char *interface,
                                       const char *name, GVariant *value) const {
    auto reply = call(path, properties_interface, "Set",
                      g_variant_new("(ssv)", interface, name, value), nullptr);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
  }

private:
  explicit Bus(GDBusConnection *connection) : connection_(connection) {}
  GDBusConnection *connection_ = nullptr;
};

// Presence of the accuracy is tested before it is dereferenced. With `now` at 1000 and an
// `oldest_age` of 10, timestamps 990 to 1060 pass, both ends included.
bool passes(const Coordinates &fix, int64_t now, int64_t oldest_age) {
  return std::isfinite(fix.latitude) && std::fabs(fix.latitude) <= 90 &&
         std::isfinite(fix.longitude) && std::fabs(fix.longitude) <= 180 && fix.accuracy &&
         std::isfinite(*fix.accuracy) && *fix.accuracy >= 0 && fix.timestamp >= now - oldest_age &&
         fix.timestamp <= now + ahead_limit;
}

std::expected<double, std::string> read_double(const Bus &bus, const std::string &path,
                                               const char *name) {
  auto value = bus.get(path, location_interface, name, G_VARIANT_TYPE_DOUBLE);
  if (!value) return std::unexpected(std::move(value.error()));
  return g_variant_get_double((*value)->value);
}

// One fix object, read in the order Timestamp, Latitude, Longitude, Accuracy.
Result read_fix(const Bus &bus, const std::string &path) {
  auto stamp = bus.get(path, location_interface, "Timestamp", G_VARIANT_TYPE("(tt)"));
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  guint64 seconds = 0;
  guint64 micros = 0;
  g_variant_get((*stamp)->value, "(tt)", &seconds, &micros);
  // The value is unsigned on the bus; beyond this limit the cast below would turn it negative. The
  // microseconds are dropped, so 1000 s and 900000 µs become 1000.
  if (seconds > static_cast<guint64>(std::numeric_limits<int64_t>::max()))
    return std::unexpected(std::string("GeoClue timestamp is out of range"));
  Coordinates fix;
  fix.timestamp = static_cast<int64_t>(seconds);
  auto latitude = read_double(bus, path, "Latitude");
  if (!latitude) return std::unexpected(std::move(latitude.error()));
  auto longitude = read_double(bus, path, "Longitude");
  if (!longitude) return std::unexpected(std::move(longitude.error()));
  auto accuracy = read_double(bus, path, "Accuracy");
  if (!accuracy) return std::unexpected(std::move(accuracy.error()));
  fix.latitude = *latitude;
  fix.longitude = *longitude;
  fix.accuracy = *accuracy;
  return fix;
}

// The candidate must have gone through `passes`, since its accuracy is read unchecked. A best fix
// that has grown too old loses to any candidate; otherwise the smaller accuracy radius wins, and
// the newer timestamp on a tie. Reading the same fix again therefore changes nothing.
bool better(const Coordinates &candidate, const std::optional<Coordinates> &best, int64_t now) {
  if (!best || !passes(*best, now, kept_age)) return true;
  if (*candidate.accuracy < *best->accuracy) return true;
  return *candidate.accuracy == *best->accuracy && candidate.timestamp > best->timestamp;
}

Result wait_for_fix(const Bus &bus, const std::string &client, const Wait &wait) {
  // Measured on the steady clock, so setting the system time neither stretches nor cuts the wait;
  // the age of a fix uses the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + wait.deadline;
  std::optional<Coordinates> best;
  for (;;) {
    auto location = bus.get(client, client_interface, "Location", G_VARIANT_TYPE_OBJECT_PATH);
    if (!location) return std::unexpected(std::move(location.error()));
    const std::string path = g_variant_get_string((*location)->value, nullptr);
    // The path "/" stands for no location yet, so this round only waits.
    if (path != "/") {
      auto fix = read_fix(bus, path);
      if (!fix) return std::unexpected(std::move(fix.error()));
      // Qualified because the new variable already hides the function's name in its own
      // initialiser.
      const int64_t now = location_provider::now();
      // `passes` must come first, as it guarantees the accuracy that `better` reads. Fixes of 80
      // m, 40 m and 20 m each replace the one before, and the third ends the wait.
      if (passes(*fix, now, fresh_age) && better(*fix, best, now)) best = *fix;
      if (best && *best->accuracy <= precise_metres) return *best;
    }
    // Tested after the look, so even a zero deadline gets one look. A sleep begun just before the
    // deadline runs out in full and is followed by a last look.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(wait.poll);
  }
  // The best fix may have aged during the wait, so it is checked again, against the longer limit.
  if (best && passes(*best, location_provider::now(), kept_age)) return *best;
  return std::unexpected(std::string("GeoClue did not provide a fresh location"));
}

} // namespace

Result platform_current(const Wait &wait) {
  auto bus = Bus::open();
  if (!bus) return std::unexpected(std::move(bus.error()));
  auto reply =
      bus->call(manager_path, manager_interface, "GetClient", nullptr, G_VARIANT_TYPE("(o)"));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const gchar *path = nullptr;
  // "&o" borrows the path from the reply, so nothing is freed here; `client` keeps its own copy.
  g_variant_get((*reply)->value, "(&o)", &path);
  const std::string client = path;
  // GeoClue wants the desktop id before Start. A failure up to and including Start returns
  // directly, as there is no running client to stop.
  if (auto set = bus->set(client, client_interface, "DesktopId", g_variant_new_string(desktop_id));
      !set)
    return std::unexpected(std::move(set.error()));
  if (auto set = bus->set(client, client_interface, "RequestedAccuracyLevel",
                          g_variant_new_uint32(exact_accuracy_level));
      !set)
    return std::unexpected(std::move(set.error()));
  if (auto started = bus->call(client, client_interface, "Start", nullptr, nullptr); !started)
    return std::unexpected(std::move(started.error()));
  Result fix = wait_for_fix(*bus, client, wait);
  // Stopped whatever the wait found; a refused stop changes nothing for the caller.
  (void)bus->call(client, client_interface, "Stop", nullptr, nullptr);
  return fix;
}

// Only errors of the GeoClue conversation get the prefix and the advice to pick a point; those of
// the two checks below go out without them.
Result current(const Wait &wait) {
  Result fix = platform_current(wait);
  if (!fix)
    return std::unexpected("GeoClue: " + fix.error() +
                           ". Choose a point manually if the service is unavailable.");
  if (auto valid = fix->validate(); !valid) return std::unexpected(std::move(valid.error()));
  // Time has passed since the wait chose this fix, at least the Stop round trip, so its age is
  // tested against a new reading. With `at` at 1000, timestamps 880 to 1060 are accepted.
  const int64_t at = now();
  if (fix->timestamp < at - kept_age || fix->timestamp > at + ahead_limit)
    return std::unexpected(
        std::string("System location is out of date. Try again or choose a point on the map."));
  return fix;
}

int64_t now() { return common::clock::now_unix(); }

} // namespace location_provider
