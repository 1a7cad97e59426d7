// A later start of the program as the single-instance tests see it, in a process of its own:
//   instance_client send <socket> <message>   exit 0 when the message was written, else 1
//   instance_client peer <socket> <message>   exit 0 once connected (whatever becomes of the write),
//                                             3 when it cannot connect
//   instance_client listen <socket>           binds there, prints "ready" and waits to be killed
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <string_view>
#include <unistd.h>

#include "app/single_instance.hpp"

int main(int argc, char **argv) {
  if (argc != 4 && argc != 3) return 2;
  const std::string_view mode = argv[1];
  namespace instance = app::single_instance;
  if (mode == "send" && argc == 4) return instance::send_to_instance(argv[2], argv[3]) ? 0 : 1;
  if (mode == "peer" && argc == 4) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return 3;
    (void)::send(fd, argv[3], std::strlen(argv[3]), MSG_NOSIGNAL);
    ::close(fd);
    return 0;
  }
  if (mode == "listen" && argc == 3) {
    auto listener = instance::bind_listener_at(argv[2]);
    if (!listener) {
      std::fprintf(stderr, "%s\n", listener.error().c_str());
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
      ::pause();
  }
  return 2;
}
