#include "engine/engine.hpp"

namespace engine {

std::expected<void, std::string> run(startup::Runtime &, startup::EngineArgs) {
  // Failing before anything is joined is how a call that cannot start ends: the main program
  // shows the text and the call closes.
  return std::unexpected(std::string(no_media_text));
}

} // namespace engine
