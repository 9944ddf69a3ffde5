/*
 * Builds and shows the main frame, prepares the save folders and the current folder's start
 * leftovers, opens the first new document, then runs the event loop.
 */
#include "channelview/ui/SensipadApp.h"

#include "channelview/core/ChannelFiles.h"
#include "channelview/ui/MainFrm.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDir>

namespace sensipad {

int CSensipadApp::Run()
{
    CMainFrame frame;
    widgets::SetMainWindow(&frame);
    frame.show();
    CreateSaveFolders();
    channelfiles::RemoveStartLeftovers(QDir::currentPath());
    frame.OnFileNew();
    return QApplication::exec();
}

} // namespace sensipad
