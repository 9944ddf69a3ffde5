#pragma once
// The message boxes of the programs: installs the handlers of platform::ShowMessage (a
// modal box with the asked buttons) and platform::PostMessageBox (a modeless box with no
// event loop of its own). Every program installs them at start-up.
#include "platform/ShowMessage.h"

class QWidget;

namespace widgets {

void InstallMessageBoxes();

// The message boxes while it lives; the handlers in place before it come back when it goes.
// For tests, which must not leave the boxes behind for the rest of their process.
class ScopedMessageBoxes
{
public:
    ScopedMessageBoxes();

private:
    platform::ScopedMessageHandler m_handler;
    platform::ScopedNoticePresenter m_presenter;
};

// The program's main window, which every box belongs to: a posted box is shown over it (or
// over the modal dialog open in front of it, which would otherwise block the box), never over
// whichever window happens to be active, so it can always be closed by mouse and keyboard.
// Each program sets it once its main window exists; forgotten when that window is destroyed.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

} // namespace widgets
