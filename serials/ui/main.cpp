// Serimark: receives serial-number records from banknote machines and shows them.
#include "serials/ui/SerimarkApp.h"
#include "widgets/Startup.h"

int main(int argc, char** argv)
{
    return widgets::RunProgram(argc, argv, {"serimark", QStringLiteral("Serimark")}, [] {
        serials::CSerimarkApp theApp;
        return theApp.Run();
    });
}
