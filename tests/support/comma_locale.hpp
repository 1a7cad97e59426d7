// A locale whose decimal point is a comma, made the numeric locale for the life of the value: what
// a Russian user's locale does to printf and strtod once the tray's GTK start has set it for the
// whole process. The locale holds only its numbers and is built in the test's folder, so no
// installed locale is needed.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace velmora::testing {

class CommaDecimalPoint {
public:
  CommaDecimalPoint() {
    const std::filesystem::path folder = test_folder() / "locales";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "comma.def") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                                           "grouping -1\nEND LC_NUMERIC\n";
    std::ofstream(folder / "comma.map") << "<code_set_name> COMMA\n<escape_char> /\n"
                                           "<mb_cur_min> 1\n<mb_cur_max> 1\nCHARMAP\n"
                                           "<U002C> /x2c COMMA\nEND CHARMAP\n";
    // Forced (-c): the categories left out are only complained about.
    const std::string build = "localedef -c -i '" + (folder / "comma.def").string() + "' -f '" +
                              (folder / "comma.map").string() + "' '" +
                              (folder / "comma").string() + "' >/dev/null 2>&1";
    (void)std::system(build.c_str());
    const ScopedEnv path("LOCPATH", folder.string());
    set_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
  }
  ~CommaDecimalPoint() { std::setlocale(LC_NUMERIC, "C"); }
  CommaDecimalPoint(const CommaDecimalPoint &) = delete;
  CommaDecimalPoint &operator=(const CommaDecimalPoint &) = delete;

  // True once printf writes a comma.
  bool active() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 37.5);
    return set_ && std::string(text) == "37,5";
  }

private:
  bool set_ = false;
};

} // namespace velmora::testing
