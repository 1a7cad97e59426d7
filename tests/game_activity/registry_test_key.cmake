# The registry key of the tests: the key source compiled again with the checked-in test key,
# linked before the game activity library so the built-in key's archive member is never pulled in.
set(REGISTRY_PUBLIC_KEY_TEXT "${VELMORA_GAME_REGISTRY_TEST_PUBLIC_KEY}")
configure_file(${PROJECT_SOURCE_DIR}/src/game_activity/registry_public_key.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/registry_test_key/registry_public_key.hpp @ONLY)
add_library(velmora_game_registry_test_key OBJECT
  ${PROJECT_SOURCE_DIR}/src/game_activity/registry_key.cpp)
target_include_directories(velmora_game_registry_test_key PRIVATE
  ${CMAKE_CURRENT_BINARY_DIR}/registry_test_key ${PROJECT_SOURCE_DIR}/src)
