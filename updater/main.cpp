// The update installer: a thin entry over the updater library, with the built-in update key.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/update_signature.hpp"
#include "updater/updater.hpp"

int main(int argc, char **argv) {
  // Whatever the main program left open (its database, sockets, listener) is not ours to pass on.
  (void)::syscall(SYS_close_range, 3U, ~0U, 0U);
  // A closed standard stream would otherwise be the next file we open.
  for (int stream = 0; stream <= 2; ++stream)
    if (::fcntl(stream, F_GETFD) < 0) (void)::open("/dev/null", O_RDWR);
  ::signal(SIGPIPE, SIG_IGN);
  updater::Updater updater(
      std::vector<std::string>(argv, argv + argc),
      updater::system_seams(std::string(common::update_signature::built_in_public_key())));
  return updater.main();
}
