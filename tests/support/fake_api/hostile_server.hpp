// The fake API turned against a chat's members: it posts messages nobody sent.
//
// It knows what every server knows: the device keys the members published. With them it plants
// one message in a chat's log, its text sealed under a chat key of its own choosing, with that key
// sealed as a sealed box for every identity key the named victims published: the envelope form
// anyone who knows a device's key can make. The message names any author, member or not. Every
// form on the wire is the one honest clients write, so the planted message reads as theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_api/device_key_directory.hpp"
#include "support/fake_api/message_log.hpp"

namespace velmora::testing::fake_api {

struct PlantedMessage {
  std::string server_message_id;
  std::string chat_key; // the key the server chose and holds
};

struct Victim {
  int64_t public_user_id = 0;
  std::string token; // the one their devices published with
};

class HostileServer {
public:
  HostileServer(MessageLog &log, const DeviceKeyDirectory &device_keys);

  // `author` is a name the log answers as "from_username"; a direct chat's text uses the direct
  // scheme, any other chat's the group one.
  PlantedMessage plant_chat_key(const std::string &chat_id, bool direct, int64_t author_id,
                                const std::string &author, const std::vector<Victim> &victims,
                                std::string_view text);

private:
  MessageLog &log_;
  const DeviceKeyDirectory &device_keys_;
};

} // namespace velmora::testing::fake_api
