// `Tembrix`, the call worker: the main program starts one per call.
#include "engine/engine.hpp"
#include "engine/startup.hpp"

int main() { return engine::startup::worker_main(&engine::run); }
