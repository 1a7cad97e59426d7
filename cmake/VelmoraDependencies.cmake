# System libraries, found once for every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
find_package(CURL 7.85 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(FIDO2 REQUIRED IMPORTED_TARGET libfido2)
# The development server's passkey checks decode attestation objects with it.
pkg_check_modules(CBOR REQUIRED IMPORTED_TARGET libcbor)
# Game detection: the active window over xcb, Xbox package configs through pugixml.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)

# Test and benchmark oracle only: never linked into the program.
if(VELMORA_BUILD_TESTS OR VELMORA_BUILD_BENCHMARKS)
  find_package(md4c CONFIG REQUIRED)
endif()
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET hunspell)
# The spelling dictionaries compiled into the program (Debian's hunspell-ru and hunspell-en-us).
foreach(dictionary ru_RU.aff ru_RU.dic en_US.aff en_US.dic)
  string(MAKE_C_IDENTIFIER "VELMORA_HUNSPELL_${dictionary}" variable)
  string(TOUPPER "${variable}" variable)
  find_file(${variable} ${dictionary} PATHS /usr/share/hunspell NO_DEFAULT_PATH REQUIRED)
endforeach()
# Their licences, shown by the spelling menu.
find_file(VELMORA_HUNSPELL_RU_COPYRIGHT copyright PATHS /usr/share/doc/hunspell-ru NO_DEFAULT_PATH
          REQUIRED)
find_file(VELMORA_HUNSPELL_EN_COPYRIGHT copyright PATHS /usr/share/doc/hunspell-en-us
          NO_DEFAULT_PATH REQUIRED)

# SQLCipher 4.6.1, built once by scripts/sqlcipher.sh (scripts/install-deps.sh runs it) into a
# folder named after the script's hash, and linked statically so that a plain libsqlite3 pulled
# into the process by another library (GStreamer's plugins) can never stand in for it. Only the
# store links this target.
set(VELMORA_SQLCIPHER_CACHE "$ENV{VELMORA_SQLCIPHER_CACHE}")
if(NOT VELMORA_SQLCIPHER_CACHE)
  set(VELMORA_SQLCIPHER_CACHE /var/cache/velmora-sqlcipher)
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/scripts/sqlcipher.sh")
file(SHA256 "${PROJECT_SOURCE_DIR}/scripts/sqlcipher.sh" sqlcipher_script_hash)
string(SUBSTRING "${sqlcipher_script_hash}" 0 16 sqlcipher_build_key)
set(SQLCIPHER_PREFIX "${VELMORA_SQLCIPHER_CACHE}/${sqlcipher_build_key}")
# Plain variables, never cached: a new build of the script is found at once.
set(SQLCIPHER_INCLUDE_DIR "${SQLCIPHER_PREFIX}/include/sqlcipher")
set(SQLCIPHER_STATIC_LIBRARY "${SQLCIPHER_PREFIX}/lib/libsqlcipher.a")
if(NOT EXISTS "${SQLCIPHER_STATIC_LIBRARY}" OR NOT EXISTS "${SQLCIPHER_INCLUDE_DIR}/sqlite3.h")
  message(FATAL_ERROR "SQLCipher is not built at ${SQLCIPHER_PREFIX}: run scripts/install-deps.sh "
                      "(or scripts/sqlcipher.sh build)")
endif()
find_package(ZLIB REQUIRED)
add_library(velmora_sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(velmora_sqlcipher PROPERTIES
  IMPORTED_LOCATION "${SQLCIPHER_STATIC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${SQLCIPHER_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads;m;${CMAKE_DL_LIBS}")

# The interface toolkit's platform: SDL2 windows, OpenGL through libepoxy, Dear ImGui 1.86 (a
# static library with its backends), Xlib for the few X11 window properties SDL leaves out.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# velmora_imgui: ImGui for our libraries. With shared libraries (the sanitizer build) the
# archive's objects go into one shared library of their own: pulled from the archive into two of
# ours, ImGui's globals (its current context) would exist twice and each copy see its own.
if(BUILD_SHARED_LIBS)
  find_library(VELMORA_IMGUI_ARCHIVE NAMES libimgui.a imgui HINTS ${IMGUI_LIBRARY_DIRS} REQUIRED)
  set(imgui_members imgui.o imgui_draw.o imgui_tables.o imgui_widgets.o imgui_impl_sdl.o
      imgui_impl_opengl3.o)
  set(imgui_objects_dir "${CMAKE_BINARY_DIR}/imgui_objects")
  file(MAKE_DIRECTORY "${imgui_objects_dir}")
  # Taken out again only when the archive changes, so that configuring relinks nothing.
  if("${VELMORA_IMGUI_ARCHIVE}" IS_NEWER_THAN "${imgui_objects_dir}/imgui.o")
    execute_process(COMMAND ${CMAKE_AR} x "${VELMORA_IMGUI_ARCHIVE}" ${imgui_members}
                    WORKING_DIRECTORY "${imgui_objects_dir}" RESULT_VARIABLE imgui_extracted)
    if(NOT imgui_extracted EQUAL 0)
      message(FATAL_ERROR "Could not take ImGui's objects out of ${VELMORA_IMGUI_ARCHIVE}")
    endif()
    file(TOUCH "${imgui_objects_dir}/imgui.o")
  endif()
  list(TRANSFORM imgui_members PREPEND "${imgui_objects_dir}/")
  add_library(velmora_imgui SHARED ${imgui_members})
  set_target_properties(velmora_imgui PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(velmora_imgui SYSTEM INTERFACE ${IMGUI_INCLUDE_DIRS})
  target_link_libraries(velmora_imgui PRIVATE PkgConfig::SDL2 ${CMAKE_DL_LIBS} m)
else()
  add_library(velmora_imgui INTERFACE)
  target_link_libraries(velmora_imgui INTERFACE PkgConfig::IMGUI)
endif()
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# The X shape extension: the desktop widget window that lets clicks through.
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
if(VELMORA_BUILD_TESTS)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
endif()
