// The key that admits update packages, fixed at build time; nothing at run time replaces it.
#include "app/update_package.hpp"
#include "update_public_key.hpp"

namespace app::update_package {

std::string_view built_in_update_public_key() { return generated::update_public_key_text; }

} // namespace app::update_package
