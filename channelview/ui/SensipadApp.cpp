#include "channelview/ui/SensipadApp.h"

#include "channelview/ui/MainFrm.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>

namespace sensipad {

int CSensipadApp::Run()
{
    CMainFrame frame;
    widgets::SetMainWindow(&frame);
    frame.show();
    CreateSaveFolders();
    frame.OnFileNew();
    return QApplication::exec();
}

} // namespace sensipad
