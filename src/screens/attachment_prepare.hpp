// The GIF conversion and ZIP packing a draft may need before it is sent, as the send calls it on
// its preparation thread. The converter installs itself here; until one is installed, GIFs go as
// they are and packing is refused with a clear text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "screens/attachment_draft.hpp"

namespace screens::attachment_prepare {

using Prepared = std::expected<attachment_draft::PreparedFiles, std::string>;
// (paths, one ZIP flag per path, everything in one ZIP) → the files to send or an error text.
using Implementation =
    std::function<Prepared(const std::vector<std::string> &, const std::vector<bool> &, bool)>;

inline constexpr std::string_view no_packing_text = "Packing into ZIP is not available yet.";

// Blocking; any thread. Never throws: a throwing implementation gives its text as the error.
Prepared prepare_with_options(const std::vector<std::string> &paths,
                              const std::vector<bool> &needs_zip, bool zip_all);
// Replaces the implementation (none: the built-in answer above). For any thread.
void set_implementation(Implementation implementation);

} // namespace screens::attachment_prepare
