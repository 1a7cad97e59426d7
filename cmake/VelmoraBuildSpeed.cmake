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
# accesses anyway), and the tests take about a fifth longer. JSON's heavy members
# are compiled once (common/json.hpp).
option(VELMORA_UNITY_BUILD "Compile the heaviest libraries in small batches of sources" ON)
option(VELMORA_FAST_LINKER "Link with lld when it is installed" ON)

# Small batches: a new source joins the last one or shifts a few files into the next, so two
# sources' private helpers rarely meet, and a change rebuilds a few sources, not the target.
set(VELMORA_UNITY_BATCH_SIZE 4 CACHE STRING "Sources per batch of a batched target")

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

# velmora_precompile(<target> <header>…): the target's sources start with the headers, precompiled.
# ccache caches such sources only when told to ignore what the header cannot change.
function(velmora_precompile target)
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  endif()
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
