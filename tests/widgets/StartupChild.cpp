// A small program started by the start-up tests: one window, and a finishing step that
// writes "finished" into the file named by its first argument. It prints "ready" and the
// prefix of its temporary names once its window is shown. With "modal" as second argument it
// first runs a modal dialog, as programs that ask something at start-up do, and enters its
// main loop only after that.
#include "platform/TempFiles.h"
#include "widgets/Startup.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    const QString marker = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // The application's name differs from the program's: temporary names carry the latter.
    return widgets::RunProgram(argc, argv, {"startupchild", QStringLiteral("Start-up Test")}, [&] {
        QWidget window;
        window.show();
        widgets::SetProgramFinisher(&window, [&] {
            QFile file(marker);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write("finished\n");
        });
        QTimer::singleShot(0, [] {
            std::printf("ready, temporary names %s\n", qPrintable(platform::TemporaryPrefix()));
            std::fflush(stdout);
        });
        if (argc > 2 && QByteArray(argv[2]) == "modal") {
            QDialog question(&window);
            question.exec();
        }
        return QApplication::exec();
    });
}
