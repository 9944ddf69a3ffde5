// Sumora: counting totals of banknote machines.
#include "totals/ui/SumoraApp.h"
#include "widgets/Startup.h"

int main(int argc, char** argv)
{
    return widgets::RunProgram(argc, argv, {"sumora", QStringLiteral("Sumora")}, [] {
        totals::CSumoraApp theApp;
        return theApp.Run();
    });
}
