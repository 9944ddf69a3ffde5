// A small program started by the start-up tests: one window, and a finishing step that
// writes "finished" into the file named by its first argument. It prints "ready" and the
// prefix of its temporary names once its window is shown. With "modal" as second argument it
// first runs a modal dialog, as programs that ask something at start-up do, and enters its
// main loop only after that. With a file named in STARTUP_CHILD_WRITE it then writes 64 KiB
// into that file and prints how the write ended ("written: <bytes>" or "write failed: <errno
// text>"), and goes on.
#include "platform/Files.h"
#include "platform/TempFiles.h"
#include "widgets/Startup.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void WriteFile(const QString& path)
{
    const QByteArray data(64 * 1024, 'x');
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && platform::WriteAll(fd, data))
        std::printf("written: %lld\n", static_cast<long long>(data.size()));
    else
        std::printf("write failed: %s\n", std::strerror(errno));
    std::fflush(stdout);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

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
            if (qEnvironmentVariableIsSet("STARTUP_CHILD_WRITE"))
                WriteFile(qEnvironmentVariable("STARTUP_CHILD_WRITE"));
        });
        if (argc > 2 && QByteArray(argv[2]) == "modal") {
            QDialog question(&window);
            question.exec();
        }
        return QApplication::exec();
    });
}
