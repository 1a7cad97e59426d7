include(GoogleTest)
find_package(GTest REQUIRED)

# GoogleTest and GoogleMock are the heaviest headers of every test source: they are precompiled
# once, here, and every suite starts its sources with them (VELMORA_PRECOMPILED_HEADERS).
# For clang, the headers the program's libraries share as well (VELMORA_SHARED_PCH).
if(VELMORA_PRECOMPILED_HEADERS AND NOT TARGET velmora_test_pch)
  set(velmora_test_pch_headers <gtest/gtest.h> <gmock/gmock.h>)
  if(VELMORA_SHARED_PCH)
    list(APPEND velmora_test_pch_headers ${VELMORA_COMMON_PCH_HEADERS})
  endif()
  velmora_pch_target(velmora_test_pch ${velmora_test_pch_headers})
  target_link_libraries(velmora_test_pch PRIVATE GTest::gtest GTest::gmock)
endif()
# Every suite uses a precompiled header and the cache launcher that goes with it.
if(TARGET velmora_test_pch AND CCACHE_PROGRAM)
  set(velmora_test_launcher ${velmora_pch_launcher})
endif()

# The suites of the application state and its screens start with the state's header as well (for
# clang): parsing it was most of their sources' compile time.
function(velmora_app_test_pch)
  if(TARGET velmora_app_test_pch)
    return()
  endif()
  velmora_pch_target(velmora_app_test_pch <gtest/gtest.h> <gmock/gmock.h>
                     ${VELMORA_COMMON_PCH_HEADERS} <app/messenger_app.hpp>)
  target_link_libraries(velmora_app_test_pch PRIVATE GTest::gtest GTest::gmock velmora_app)
endfunction()

# velmora_test_library(<name> <sources…>): test support that several suites link, compiled once
# with the suites' own flags (and their precompiled GoogleTest).
function(velmora_test_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC velmora_test_support)
  if(TARGET velmora_test_pch)
    set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM velmora_test_pch
                          CXX_COMPILER_LAUNCHER "${velmora_test_launcher}")
    target_compile_options(${name} PRIVATE -pthread)
  endif()
endfunction()

# velmora_gui_references(<suite> <reference folder>): the suite's screenshots compare with the
# folder's references, and a mismatch's images go to Testing/Temporary/gui. The harness is built
# once (velmora_gui_harness); the two folders reach it through a small source of the suite's own,
# and reach the suite's sources as VELMORA_GUI_REFERENCE_DIR and VELMORA_GUI_FAILURE_DIR.
function(velmora_gui_references suite reference_folder)
  set(failure_folder "${PROJECT_BINARY_DIR}/Testing/Temporary/gui")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${suite}_gui_folders.cpp")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [=[
#include "support/gui/gui_folders.hpp"

namespace velmora::testing::gui {

const char *reference_folder() { return R"velmora(@reference_folder@)velmora"; }
const char *failure_folder() { return R"velmora(@failure_folder@)velmora"; }

} // namespace velmora::testing::gui
]=])
  target_sources(${suite} PRIVATE "${source}")
  # Two string constants: no precompiled header, no batch.
  set_source_files_properties("${source}" TARGET_DIRECTORY ${suite} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${suite} PRIVATE velmora_gui_harness)
  target_compile_definitions(${suite} PRIVATE
    VELMORA_GUI_REFERENCE_DIR="${reference_folder}"
    VELMORA_GUI_FAILURE_DIR="${failure_folder}")
endfunction()

# A suite's tests run in a few processes (shards) rather than one process per test: starting a
# sanitizer executable costs about half a second, more than most tests.
# `-DVELMORA_TESTS_ONE_BY_ONE=ON` registers every test on its own instead (`ctest -R Suite.Name`),
# each in a process of its own.
option(VELMORA_TESTS_ONE_BY_ONE "Register every test on its own, each in a process of its own" OFF)

# velmora_test_suite(<name> SOURCES <files…> [LIBRARIES <targets…>] [LABELS <labels…>] [KEYRING]
#                    [GUI] [BUS] [UNBATCHED] [ONE_BY_ONE] [TIMEOUT <seconds>] [SHARDS <count>]
#                    [OWN_PROCESS <gtest filters…>])
# One executable per subsystem. KEYRING runs every test of the suite (and its discovery) inside
# a private session bus with a real gnome-keyring Secret Service, and labels it `keyring`. GUI
# runs each on an Xvfb server of its own with Mesa's llvmpipe, and labels it `gui`. BUS gives
# each a private session bus of its own. The sources compile in batches (velmora_batch_sources)
# unless UNBATCHED: a suite whose sources' private names still clash with each other. A source
# that keeps its helpers and its `using namespace` in a namespace named after the file (around
# its anonymous one) never meets a neighbour's in a batch.
# A suite without KEYRING, GUI or BUS runs in SHARDS processes (two unless it names another);
# OWN_PROCESS names tests that need a fresh process (state read once per process), each run alone;
# ONE_BY_ONE gives every test of the suite a process of its own.
# Every test of KEYRING, GUI and BUS suites keeps its own process with its own server.
# RESOURCE_LOCK names what the suite's tests may not share with others' at the same time.
# GAME_PROCESSES: "watch" for suites whose signed-in programs scan the machine's processes for
# games, "run" for suites that start stand-in games, whose proposal would show in a watcher's
# window. Watchers run side by side; a suite that runs games runs with none of them. (The slots
# are those of tests/resources.json, which the test presets hand to ctest.)
function(velmora_test_suite name)
  cmake_parse_arguments(ARG "KEYRING;GUI;BUS;UNBATCHED;ONE_BY_ONE"
                        "TIMEOUT;SHARDS;RESOURCE_LOCK;GAME_PROCESSES"
                        "SOURCES;LIBRARIES;LABELS;OWN_PROCESS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmora_test_support ${ARG_LIBRARIES})
  if(TARGET velmora_test_pch)
    set(pch velmora_test_pch)
    if(VELMORA_SHARED_PCH AND ARG_LIBRARIES MATCHES "(^|;)velmora_(app|screens)(;|$)")
      velmora_app_test_pch()
      set(pch velmora_app_test_pch)
    endif()
    set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${pch}
                          CXX_COMPILER_LAUNCHER "${velmora_test_launcher}")
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  if(NOT ARG_UNBATCHED)
    velmora_batch_sources(${name})
  endif()
  set(labels ${ARG_LABELS})
  if(ARG_KEYRING)
    # One label each: the discovered tests' properties cannot carry a list of them.
    if(NOT ARG_GUI)
      list(APPEND labels keyring)
    endif()
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/support/run-with-keyring.sh")
  endif()
  set(emulator "")
  if(ARG_GUI)
    list(APPEND labels gui)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh")
    # Both: the X server outside, the private bus with its keyring inside.
    if(ARG_KEYRING)
      list(APPEND emulator "${PROJECT_SOURCE_DIR}/tests/support/run-with-keyring.sh")
    endif()
  endif()
  # A private session bus (inside the X server's wrapper when both are asked for); the keyring's
  # runner already brings one.
  if(ARG_BUS AND NOT ARG_KEYRING)
    # One label per test: the discovery script splits a list of them apart.
    if(NOT ARG_GUI)
      list(APPEND labels bus)
    endif()
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/tests/support/run-with-session-bus.sh")
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  # Each test's limit: 120 seconds unless the suite names another (whole runs of the program).
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_GAME_PROCESSES STREQUAL "watch")
    list(APPEND properties RESOURCE_GROUPS "game_processes:1")
  elseif(ARG_GAME_PROCESSES STREQUAL "run")
    list(APPEND properties RESOURCE_GROUPS "game_processes:8")
  elseif(ARG_GAME_PROCESSES)
    message(FATAL_ERROR "GAME_PROCESSES is watch or run, not ${ARG_GAME_PROCESSES}")
  endif()
  if(NOT VELMORA_TESTS_ONE_BY_ONE AND NOT ARG_ONE_BY_ONE AND NOT emulator AND NOT ARG_KEYRING)
    velmora_shard_tests(${name} "${ARG_SHARDS}" "${ARG_OWN_PROCESS}" "${labels}"
                        "${properties}")
    return()
  endif()
  # Listing the tests of a GUI suite starts an X server first: on a busy machine that takes
  # longer than the default five seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${properties})
endfunction()

# The suite's tests in `shards` processes through GoogleTest's own sharding, which runs every test
# in exactly one of them; the tests named in `own` run each in a process of its own instead.
function(velmora_shard_tests name shards own labels suite_properties)
  if(NOT shards)
    set(shards 2)
  endif()
  # A shard holds many tests: its limit is that of a whole run, not of one test.
  set(properties ${suite_properties})
  list(REMOVE_AT properties 0 1)
  list(PREPEND properties TIMEOUT 900)
  set(filter "")
  if(own)
    string(JOIN ":" excluded ${own})
    set(filter "--gtest_filter=-${excluded}")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test "${name}[${number}/${shards}]")
    add_test(NAME ${test} COMMAND ${name} ${filter})
    set_tests_properties(${test} PROPERTIES ${properties}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
  foreach(pattern IN LISTS own)
    set(test "${name}[${pattern}]")
    add_test(NAME ${test} COMMAND ${name} --gtest_filter=${pattern})
    set_tests_properties(${test} PROPERTIES ${properties})
  endforeach()
endfunction()

# Tests whose players read over HTTP: a leak inside libsoup is recognised by its library only with
# full allocation stacks (glib has no frame pointers), which cost too much for every test.
function(velmora_full_leak_stacks)
  foreach(test IN LISTS ARGN)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0")
  endforeach()
endfunction()
