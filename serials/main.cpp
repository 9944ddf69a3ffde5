// Serimark: receives serial-number records from banknote machines and shows them.
#include "serials/SerimarkApp.h"

#include "platform/Logging.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::SetLogCategory("serimark");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Serimark"));
    CSerimarkApp theApp;
    return theApp.Run();
}
