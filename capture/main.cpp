// Lumicap: the image-capture terminal.
#include "capture/LumicapDoc.h"
#include "capture/MainFrm.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(CLumicapDoc::kDocTemplate[0]);
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    platform::SetLogCategory("lumicap");
    platform::SetMessageCaption(QStringLiteral("Lumicap"));

    CLumicapDoc doc;
    doc.OnNewDocument();
    // A file named on the command line is opened as File Open would.
    const QStringList args = QApplication::arguments().mid(1);
    if (!args.isEmpty() && !doc.OnOpenDocument(args.first())) {
        platform::ShowMessage(QStringLiteral("%1 cannot be opened.").arg(args.first()), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error);
        return 1;
    }
    CMainFrame frame(&doc);
    frame.show();
    return app.exec();
}
