# What keeps a cold build cheap: a cold sanitizer build spends most of its time generating the
# same JSON and Beast template code in every source, so the heaviest libraries compile in small
# batches of sources, and the many large sanitizer executables link with lld when it is there.
#
# Every source still compiles on its own: `-DVELMORA_UNITY_BUILD=OFF` builds them one by one.
#
# The sanitizer preset compiles with clang 19 at -O0: this code's template-heavy sources compile in
# a third to a half of the time g++ takes at -Og (the websocket session 55 s instead of 200 s),
# AddressSanitizer checks the same and more (clang's also finds a stack frame used after its
# function returned; UBSan's object-size check needs optimisation, and AddressSanitizer finds those
# accesses anyway), and the tests take about a fifth longer. JSON's heavy members are compiled
# once (common/json.hpp).
option(VELMORA_UNITY_BUILD "Compile the heaviest libraries in small batches of sources" ON)
option(VELMORA_FAST_LINKER "Link with lld when it is installed" ON)

# Batches of eight: every batch instantiates and compiles the same library templates (the
# standard library's, GoogleTest's, JSON's) again, and a batch of eight costs about a sixth less
# than two of four (g++ -O2 and clang -O0 alike). A new source joins the last batch or shifts a
# few files into the next, and a change rebuilds its batch, not the target.
set(VELMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a batched target")

# velmora_batch_sources(<target>…): compile the target's sources in batches. A source whose
# private names clash with a neighbour's is left out with SKIP_UNITY_BUILD_INCLUSION.
function(velmora_batch_sources)
  if(NOT VELMORA_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
  endforeach()
endfunction()

# The headers nearly every source of a target starts with are parsed once per target: the
# application state's header costs the screens' and the program shell's sources most of their
# compile time. `-DVELMORA_PRECOMPILED_HEADERS=OFF` checks that every source includes what it uses.
option(VELMORA_PRECOMPILED_HEADERS "Precompile the headers most sources of a target need" ON)

# ccache caches sources that use a precompiled header only when told to ignore what the header
# cannot change. The launcher is one list: unquoted, its words would be read as further
# properties, and the sources would compile without the cache.
set(velmora_pch_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
# clang writes the time into a precompiled header, and ccache then finds every user changed.
set(velmora_pch_options)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(velmora_pch_options "SHELL:-Xclang -fno-pch-timestamp")
endif()

# velmora_precompile(<target> <header>…): the target's sources start with the headers, precompiled.
function(velmora_precompile target)
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  target_compile_options(${target} PRIVATE ${velmora_pch_options})
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${velmora_pch_launcher}")
  endif()
endfunction()

# velmora_precompile_like(<target> <other>): the target's sources start with the headers the other
# target precompiled, and use its precompiled header instead of building the same one again. The
# two must compile with the same flags; both targets must exist.
function(velmora_precompile_like target other)
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${other})
  target_compile_options(${target} PRIVATE ${velmora_pch_options})
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${velmora_pch_launcher}")
  endif()
endfunction()

# velmora_pch_target(<name> <header>…): an empty library that only precompiles the headers, for
# targets that reuse them (PRECOMPILE_HEADERS_REUSE_FROM). GLib's and SDL's flags bring -pthread
# (`_REENTRANT`) to many targets, so the header and every user are compiled with it.
function(velmora_pch_target name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/${name}.cpp)
  target_precompile_headers(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -pthread ${velmora_pch_options})
  if(CCACHE_PROGRAM)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${velmora_pch_launcher}")
  endif()
endfunction()

# The standard library and nlohmann's JSON, precompiled once for the program's libraries and once
# for the tests (cmake/VelmoraTesting.cmake). With clang, parsing them is half of a typical
# library source's compile time, and one header serves every library: they differ only in macros
# it does not read. g++ gained nothing measurable from it, so only clang builds use it.
set(VELMORA_COMMON_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <bit> <charconv> <chrono> <cmath> <compare> <concepts>
  <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <exception>
  <expected> <filesystem> <fstream> <functional> <initializer_list> <iterator> <limits> <list>
  <map> <memory> <mutex> <new> <numbers> <optional> <random> <set> <span> <string>
  <string_view> <system_error> <thread> <tuple> <type_traits> <unordered_map> <unordered_set>
  <utility> <variant> <vector> <nlohmann/json.hpp>)
set(VELMORA_SHARED_PCH OFF)
if(VELMORA_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VELMORA_SHARED_PCH ON)
endif()

# velmora_precompile_program(<folder>…): every position-independent C++ library defined in the
# folders (and below) starts its sources with the shared header, unless it has its own.
function(velmora_precompile_program)
  if(NOT VELMORA_SHARED_PCH)
    return()
  endif()
  if(NOT TARGET velmora_program_pch)
    velmora_pch_target(velmora_program_pch ${VELMORA_COMMON_PCH_HEADERS})
    set_target_properties(velmora_program_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders folder)
    get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      if(NOT own)
        get_target_property(own ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      endif()
      get_target_property(sources ${target} SOURCES)
      if(NOT (type STREQUAL "SHARED_LIBRARY" OR (type MATCHES "STATIC_LIBRARY|OBJECT_LIBRARY" AND pic))
         OR own OR NOT sources MATCHES "\\.cpp")
        continue()
      endif()
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM velmora_program_pch)
      target_compile_options(${target} PRIVATE -pthread)
      if(CCACHE_PROGRAM)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${velmora_pch_launcher}")
      endif()
    endforeach()
  endwhile()
endfunction()

# The sanitizer preset builds the program's libraries as shared libraries: each of the many test
# executables then links in about a second instead of copying most of the program into itself, and
# a changed source relinks its own library only (its users load the new one when they start).
if(BUILD_SHARED_LIBS)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
endif()

if(VELMORA_FAST_LINKER AND NOT VELMORA_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
  if(VELMORA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
