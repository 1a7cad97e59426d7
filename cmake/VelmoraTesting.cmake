include(GoogleTest)
find_package(GTest REQUIRED)

# velmora_test_suite(<name> SOURCES <files…> [LIBRARIES <targets…>] [LABELS <labels…>] [KEYRING]
#                    [GUI])
# One executable per subsystem. KEYRING runs every test of the suite (and its discovery) inside
# a private session bus with a real gnome-keyring Secret Service, and labels it `keyring`. GUI
# runs each on an Xvfb server of its own with Mesa's llvmpipe, and labels it `gui`.
function(velmora_test_suite name)
  cmake_parse_arguments(ARG "KEYRING;GUI" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmora_test_support ${ARG_LIBRARIES})
  set(labels ${ARG_LABELS})
  if(ARG_KEYRING)
    # One label each: the discovered tests' properties cannot carry a list of them.
    if(NOT ARG_GUI)
      list(APPEND labels keyring)
    endif()
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/support/run-with-keyring.sh")
  endif()
  if(ARG_GUI)
    list(APPEND labels gui)
    set(emulator "${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh")
    # Both: the X server outside, the private bus with its keyring inside.
    if(ARG_KEYRING)
      list(APPEND emulator "${PROJECT_SOURCE_DIR}/tests/support/run-with-keyring.sh")
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  set(properties TIMEOUT 120)
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  # Listing the tests of a GUI suite starts an X server first: on a busy machine that takes
  # longer than the default five seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${properties})
endfunction()
