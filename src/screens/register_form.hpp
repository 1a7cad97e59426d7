// The registration form's fields over a draft: the signed-out card's registration tab draws it
// over the state's `registration_draft`, the child-account window over its own draft.
#pragma once

#include "client_core/models.hpp"
#include "ui/toolkit/ui.hpp"

namespace account_ui {

// The six fields bound to `draft` and the "Create" button (clickable only while `enabled`); true
// in the frame the enabled button was clicked. Labels and hints follow `english` alone.
bool registration_form(ui::toolkit::Ui &ui, bool english,
                       client_core::models::RegistrationDraft &draft, bool enabled);

} // namespace account_ui
