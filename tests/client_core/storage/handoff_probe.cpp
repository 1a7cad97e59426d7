// The new process of an account switch, for the keyring test of the hand-off: reads the token
// from its standard input and checks it against the real keyring. Exit 0: accepted, 1: refused,
// 2: nothing readable on standard input.
#include <unistd.h>

#include "client_core/storage/handoff.hpp"

int main() {
  namespace handoff = client_core::storage::handoff;
  const auto token = handoff::read_token(STDIN_FILENO);
  if (!token) return 2;
  return handoff::consume(token->view()) ? 0 : 1;
}
