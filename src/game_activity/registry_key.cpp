// The key that admits the game registry, fixed at build time; nothing at run time replaces it.
#include "game_activity/registry.hpp"
#include "registry_public_key.hpp"

namespace game_activity::registry {

std::string_view built_in_key_text() { return generated::registry_public_key_text; }

} // namespace game_activity::registry
