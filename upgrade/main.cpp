// Flashmond: upgrades the boards of a banknote machine over its FTDI USB link.
#include "upgrade/FlashmondApp.h"

#include "platform/D2xx.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    platform::SetLogCategory("flashmond");
    platform::SetMessageCaption(QStringLiteral("Flashmond"));
    const std::unique_ptr<platform::D2xx> usb = platform::CreateFtdiD2xx();
    CFlashmondApp app(*usb);
    app.InitInstance();
    return 0;
}
