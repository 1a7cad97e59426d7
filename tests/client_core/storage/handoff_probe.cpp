// The processes of an account switch, for the keyring test of the hand-off. Without arguments the
// new process: reads the token from its standard input and checks it against the real keyring.
// Exit 0: accepted, 1: refused, 2: nothing readable on standard input. With "issue-killed" the
// old process killed (SIGKILL) once it has stored a token, before it could start the new one.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "client_core/storage/handoff.hpp"
#include "common/step_hook.hpp"

int main(int argc, char **argv) {
  namespace handoff = client_core::storage::handoff;
  if (argc > 1 && std::strcmp(argv[1], "issue-killed") == 0) {
    common::step_hook::set([](std::string_view step) {
      if (step == "hand-off token stored") ::raise(SIGKILL);
    });
    (void)handoff::issue();
    return 3; // the step was never reached
  }
  const auto token = handoff::read_token(STDIN_FILENO);
  if (!token) return 2;
  return handoff::consume(token->view()) ? 0 : 1;
}
