#pragma once
// The message boxes of the programs: installs the handlers of platform::ShowMessage (a
// modal box with the asked buttons) and platform::PostMessageBox (a modeless box with no
// event loop of its own). Every program installs them at start-up.
namespace widgets {

void InstallMessageBoxes();

} // namespace widgets
