// Lumicap: the image-capture terminal.
#include "capture/ui/LumicapApp.h"
#include "widgets/Startup.h"

#include <QApplication>

// The application object lives inside the lambda given to RunProgram and receives every argument
// after the first.
int main(int argc, char** argv)
{
    return widgets::RunProgram(argc, argv, {"lumicap", lumicap::CLumicapDoc::kDocTemplate[0]}, [] {
        lumicap::CLumicapApp theApp(QApplication::arguments().mid(1));
        return theApp.Run();
    });
}
