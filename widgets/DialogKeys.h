#pragma once
// Dialogs whose Enter and Esc keys belong to the focused control: the key goes to the
// control that has the focus and never closes the dialog or presses a default button.
class QDialog;

namespace widgets {

// Call once the dialog's buttons exist (buttons added later are made non-default when
// they first show). The dialog can still be closed by its buttons and its title bar.
void KeepDialogOpenOnEnterEsc(QDialog* dialog);

} // namespace widgets
