/*
 * Simulates a location service whose fixes follow a script. The bus callbacks and the FakeGeoClue
 * object share one State, guarded by its lock because the callbacks run on the service's thread.
 * Each read of "Location" advances through the script and yields the path of a location object,
 * whose number leads later property reads back to the same script entry. The log of the underlying
 * bus service is turned into short text lines for the test.
 */
#include "support/fake_geoclue.hpp"

#include <ctime>
#include <mutex>

#include "support/fake_bus_service.hpp"

namespace velmora::testing {
namespace {

constexpr const char *manager_path = "/org/freedesktop/GeoClue2/Manager";
constexpr const char *client_path = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char *location_prefix = "/org/freedesktop/GeoClue2/Location/";

constexpr const char *manager_xml = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
  </interface>
</node>)xml";

constexpr const char *client_xml = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Client">
    <property name="Location" type="o" access="read"/>
    <property name="DistanceThreshold" type="u" access="readwrite"/>
    <property name="TimeThreshold" type="u" access="readwrite"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <property name="Active" type="b" access="read"/>
    <method name="Start"/>
    <method name="Stop"/>
  </interface>
</node>)xml";

constexpr const char *location_xml = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Altitude" type="d" access="read"/>
    <property name="Speed" type="d" access="read"/>
    <property name="Heading" type="d" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

} // namespace

// Held by shared_ptr from both the owner and the bus callbacks, so it lives as long as either.
// Null or false from its methods becomes a D-Bus error reply.
struct FakeGeoClue::State {
  Script script;
  mutable std::mutex lock;
  size_t location_reads = 0;
  bool active = false;
  std::string desktop_id;
  uint32_t level = 0;

  GVariant *get(const std::string &path, const std::string &name) {
    const std::lock_guard guard(lock);
    if (path == client_path) {
      if (name == "Location") {
        // Needs a non-empty script, which the constructor ensures, as size() - 1 would wrap around
        // otherwise. With polls {none, fix} the reads give "/", then Location/1, then Location/1
        // again.
        const size_t index = std::min(location_reads, script.polls.size() - 1);
        // Reads that find no fix count as well, and so does a GetAll on the client, since GDBus
        // fetches each readable property through this getter.
        ++location_reads;
        if (!script.polls[index]) return g_variant_new_object_path("/");
        return g_variant_new_object_path((location_prefix + std::to_string(index)).c_str());
      }
      if (name == "DesktopId") return g_variant_new_string(desktop_id.c_str());
      if (name == "RequestedAccuracyLevel") return g_variant_new_uint32(level);
      if (name == "Active") return g_variant_new_boolean(active);
      // What remains are the two thresholds, which read as 0 whatever was written to them.
      return g_variant_new_uint32(0);
    }
    if (!path.starts_with(location_prefix)) return nullptr;
    // Location objects are registered under their index in polls, so the rest of the path is a
    // number: ".../Location/1" gives 1.
    const size_t index = std::stoul(path.substr(std::string_view(location_prefix).size()));
    if (index >= script.polls.size() || !script.polls[index]) return nullptr;
    const Fix &fix = *script.polls[index];
    // The path was still handed out by "Location"; only reading the fix behind it fails.
    if (fix.unreadable) return nullptr;
    if (name == "Latitude") return g_variant_new_double(fix.latitude);
    if (name == "Longitude") return g_variant_new_double(fix.longitude);
    if (name == "Accuracy") return g_variant_new_double(fix.accuracy);
    if (name == "Timestamp") {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      // Worked out afresh at each read, so a fix keeps its age however long the test runs: with
      // age_seconds 30 it is always stamped 30 seconds ago. The casts matter because "(tt)" takes
      // 64-bit values through variadic arguments.
      const auto seconds = static_cast<uint64_t>(now.tv_sec - fix.age_seconds);
      return g_variant_new("(tt)", seconds, static_cast<uint64_t>(now.tv_nsec / 1000));
    }
    // Description is the one remaining text; the others are doubles, and each value must have the
    // type that location_xml declares.
    if (name == "Description") return g_variant_new_string("");
    return g_variant_new_double(0);
  }

  bool set(const std::string &path, const std::string &name, GVariant *value) {
    const std::lock_guard guard(lock);
    if (path != client_path) return false;
    // GDBus has already checked the value's type against client_xml, so it can be unpacked
    // directly.
    if (name == "DesktopId") desktop_id = g_variant_get_string(value, nullptr);
    if (name == "RequestedAccuracyLevel") level = g_variant_get_uint32(value);
    // The thresholds are accepted too, though their values are not kept.
    return true;
  }

  // An empty tuple is a successful reply without values, whereas null refuses the call. A refused
  // Start leaves active unchanged.
  GVariant *call(const FakeBusService::Call &call) {
    const std::lock_guard guard(lock);
    if (call.method == "GetClient")
      return script.refuse_get_client ? nullptr : g_variant_new("(o)", client_path);
    if (call.method == "Start") {
      if (script.refuse_start) return nullptr;
      active = true;
      return g_variant_new("()");
    }
    if (call.method == "Stop") {
      active = false;
      return g_variant_new("()");
    }
    return nullptr;
  }
};

FakeGeoClue::FakeGeoClue(Script script) : state_(std::make_shared<State>()) {
  // An empty script becomes a single entry without a fix, so "Location" keeps answering "/" and
  // get has an entry to clamp to.
  if (script.polls.empty()) script.polls.push_back(std::nullopt);
  state_->script = std::move(script);
  auto state = state_;
  bus_ = std::make_unique<FakeBusService>(
      "org.freedesktop.GeoClue2", manager_path, manager_xml,
      [state](const FakeBusService::Call &call) { return state->call(call); });
  bus_->add_object(client_path, client_xml);
  // Only entries with a fix get an object, numbered by position: {none, fix, none, fix} registers
  // Location/1 and Location/3.
  for (size_t i = 0; i < state_->script.polls.size(); ++i)
    if (state_->script.polls[i])
      bus_->add_object(location_prefix + std::to_string(i), location_xml);
  bus_->use_property_hooks(
      [state](const std::string &path, const std::string &name) { return state->get(path, name); },
      [state](const std::string &path, const std::string &name, GVariant *value) {
        return state->set(path, name, value);
      });
}

// Defined here because destroying bus_ needs the complete FakeBusService, which the header only
// declares.
FakeGeoClue::~FakeGeoClue() = default;

bool FakeGeoClue::start() { return bus_->start(); }

std::vector<std::string> FakeGeoClue::calls() const {
  std::vector<std::string> out;
  for (const FakeBusService::Call &call : bus_->calls()) {
    // Property accesses carry the property's name in their arguments, so they need unpacking;
    // other calls are listed by method name alone.
    if (call.method != "Get" && call.method != "Set") {
      out.push_back(call.method);
      continue;
    }
    const gchar *name = nullptr;
    GVariant *value = nullptr;
    std::string line = call.method + " ";
    if (call.method == "Get") {
      g_variant_get(call.arguments, "(&s)", &name);
      line += name;
    } else {
      g_variant_get(call.arguments, "(&sv)", &name, &value);
      // Printing with types keeps a number's type visible, as in "uint32 8", while a string is
      // simply quoted.
      gchar *printed = g_variant_print(value, TRUE);
      line += std::string(name) + " " + printed;
      g_free(printed);
      g_variant_unref(value);
    }
    out.push_back(std::move(line));
  }
  return out;
}

size_t FakeGeoClue::location_reads() const {
  const std::lock_guard guard(state_->lock);
  return state_->location_reads;
}

} // namespace velmora::testing
