// The security page of the settings window. For now this holds only the masked display form of
// the sign-in address, which the page's "Login email" row and the e-mail change window share.
#pragma once

#include <string>
#include <string_view>

namespace screens::security_page {

// The trimmed address with its local part cut to two characters and 3 to 8 stars after them
// (two fewer than the local part's characters, at least 3); "***" when there is no "@". The
// domain is everything after the first "@".
std::string mask_email_for_ui(std::string_view address);

} // namespace screens::security_page
