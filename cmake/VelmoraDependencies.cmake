# System libraries, found once for every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(CURL 7.85 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
find_package(OpenSSL 3 REQUIRED)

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
