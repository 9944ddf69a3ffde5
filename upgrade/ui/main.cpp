// Flashmond: upgrades the boards of a banknote machine over its FTDI USB link.
#include "upgrade/ui/FlashmondApp.h"
#include "widgets/Startup.h"

#include "platform/D2xx.h"

int main(int argc, char* argv[])
{
    return widgets::RunProgram(argc, argv, {"flashmond", QStringLiteral("Flashmond")}, [] {
        const std::unique_ptr<platform::D2xx> usb = platform::CreateFtdiD2xx();
        flashmond::CFlashmondApp app(*usb);
        return app.InitInstance() ? 0 : 0;
    });
}
