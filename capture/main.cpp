// Lumicap: the image-capture terminal.
#include "capture/LumicapDoc.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The application name is field 0 of the document template, its window-title field.
    QApplication::setApplicationName(CLumicapDoc::kDocTemplate[0]);
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    platform::SetLogCategory("lumicap");
    platform::SetMessageCaption(QStringLiteral("Lumicap"));

    CLumicapApp theApp;
    // Only the arguments after the program's name are passed on; a failed start-up returns 1
    // before the event loop ever runs.
    if (!theApp.InitInstance(QApplication::arguments().mid(1)))
        return 1;
    return app.exec();
}
