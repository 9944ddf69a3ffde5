// Sensipad: the channel viewer for the IR and CF sensor streams.
#include "channelview/ui/MainFrm.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Startup.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    return widgets::RunProgram(argc, argv, {"sensipad", QStringLiteral("Sensipad")}, [] {
        CMainFrame frame;
        widgets::SetMainWindow(&frame);
        frame.show();
        CreateSaveFolders();
        // As at every start: offer the two document kinds. The choice runs inside the event
        // loop, so an end signal that arrives while it is open ends the program too (a quit
        // asked before the loop runs would be forgotten by it).
        QTimer::singleShot(0, &frame, &CMainFrame::OnFileNew);
        return QApplication::exec();
    });
}
