// Sensipad: the channel viewer for the IR and CF sensor streams.
#include "channelview/MainFrm.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    platform::SetLogCategory("sensipad");
    platform::SetMessageCaption(QStringLiteral("Sensipad"));
    QApplication::setApplicationName(QStringLiteral("Sensipad"));
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    CMainFrame frame;
    frame.show();
    CreateSaveFolders();
    // As at every start: offer the two document kinds.
    frame.OnFileNew();
    return app.exec();
}
