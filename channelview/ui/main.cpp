// Sensipad: the channel viewer for the IR and CF sensor streams.
#include "channelview/ui/MainFrm.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    return widgets::RunProgram(argc, argv, {"sensipad", QStringLiteral("Sensipad")}, [] {
        sensipad::CMainFrame frame;
        widgets::SetMainWindow(&frame);
        frame.show();
        sensipad::CreateSaveFolders();
        // As at every start: offer the two document kinds.
        frame.OnFileNew();
        return QApplication::exec();
    });
}
