// The key that admits update packages, fixed at build time; nothing at run time replaces it.
#include "common/update_signature.hpp"
#include "update_public_key.hpp"

namespace common::update_signature {

std::string_view built_in_public_key() { return generated::update_public_key_text; }

} // namespace common::update_signature
