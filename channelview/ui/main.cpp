// Sensipad: the channel viewer for the IR and CF sensor streams.
#include "channelview/ui/SensipadApp.h"
#include "widgets/Startup.h"

int main(int argc, char* argv[])
{
    return widgets::RunProgram(argc, argv, {"sensipad", QStringLiteral("Sensipad")}, [] {
        sensipad::CSensipadApp theApp;
        return theApp.Run();
    });
}
