// Flashmond: upgrades the boards of a banknote machine over its FTDI USB link.
#include "upgrade/ui/FlashmondApp.h"
#include "widgets/Startup.h"

int main(int argc, char* argv[])
{
    return widgets::RunProgram(argc, argv, {"flashmond", QStringLiteral("Flashmond")}, [] {
        flashmond::CFlashmondApp theApp;
        return theApp.Run();
    });
}
