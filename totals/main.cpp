// Sumora: counting totals of banknote machines.
#include "platform/Logging.h"
#include "platform/ShowMessage.h"
#include "totals/SumoraApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::SetLogCategory("sumora");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sumora"));
    platform::SetMessageCaption(QStringLiteral("Sumora"));
    CSumoraApp theApp;
    // InitInstance's return value becomes the process exit status; app and theApp live until main
    // returns, theApp being destroyed first.
    return theApp.InitInstance();
}
