#pragma once
// The message boxes of the programs: installs the handlers of platform::ShowMessage (a
// modal box with the asked buttons) and platform::PostMessageBox (a modeless box with no
// event loop of its own). Every program installs them at start-up.
class QWidget;

namespace widgets {

void InstallMessageBoxes();

// The program's main window, which every box belongs to: a posted box is shown over it (or
// over the modal dialog open in front of it, which would otherwise block the box), never over
// whichever window happens to be active, so it can always be closed by mouse and keyboard.
// Each program sets it once its main window exists; forgotten when that window is destroyed.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

} // namespace widgets
