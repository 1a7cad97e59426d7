// The desktop's notification service on the test's session bus: it announces `capabilities` and
// answers every "Notify" with id 7 (and who it is, for `notify-send`); the calls are read from the
// returned service.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/fake_bus_service.hpp"

namespace velmora::testing {

inline constexpr const char *notification_server_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// None when the bus or the name cannot be had.
inline std::unique_ptr<FakeBusService>
start_notification_server(std::vector<std::string> capabilities) {
  auto server = std::make_unique<FakeBusService>(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", notification_server_xml,
      [capabilities](const FakeBusService::Call &call) -> GVariant * {
        if (call.method == "GetCapabilities") {
          GVariantBuilder names;
          g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
          for (const auto &c : capabilities)
            g_variant_builder_add(&names, "s", c.c_str());
          return g_variant_new("(as)", &names);
        }
        // The notification tool asks who serves before it sends.
        if (call.method == "GetServerInformation")
          return g_variant_new("(ssss)", "fake", "tests", "1", "1.2");
        return g_variant_new("(u)", 7u);
      });
  if (!server->start()) return nullptr;
  return server;
}

} // namespace velmora::testing
