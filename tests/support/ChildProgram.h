#pragma once
// A program of the suite started as a child process on the offscreen platform, with a driver
// library preloaded that works its windows from inside and reports on stdout line by line.
#include "Pty.h"

#include <QProcess>
#include <QStringList>

#include <chrono>

namespace testsupport {

struct ChildProgram
{
    QProcess process;
    QByteArray pending;
    QStringList lines;

    // Starts `binary` in `folder` with `driver` preloaded and `env` added to the environment.
    void Start(const QString& binary, const QString& folder, const QString& driver,
               const QProcessEnvironment& env)
    {
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert("QT_QPA_PLATFORM", "offscreen");
        all.insert("LD_PRELOAD", driver);
        // In sanitizer builds the driver comes ahead of the sanitizer runtime. The leak check
        // at the program's exit takes the options of the test processes (AsanOptions.h).
        all.insert("ASAN_OPTIONS", all.value("ASAN_OPTIONS") + " verify_asan_link_order=0 intercept_tls_get_addr=0");
#if defined(__SANITIZE_THREAD__)
        // The program's own code is checked by the in-process tests. In the child, Qt's
        // uninstrumented thread-pool threads report races inside libQt6Core among themselves:
        // reported, but they do not end the child.
        all.insert("TSAN_OPTIONS", all.value("TSAN_OPTIONS") + " halt_on_error=0 exitcode=0");
#endif
        for (const QString& key : env.keys())
            all.insert(key, env.value(key));
        process.setProcessEnvironment(all);
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(binary, {});
    }

    ~ChildProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Takes the whole lines the driver has written so far into `lines`.
    void ReadLines()
    {
        pending += process.readAllStandardOutput();
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1))
            lines << QString::fromUtf8(pending.left(nl)).trimmed();
    }

    // Waits for a line of the driver starting with `start` and returns it; empty when none
    // came before the program ended or the deadline passed.
    QString WaitFor(const QString& start, std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        QString found;
        WaitUntil(
            [&] {
                ReadLines();
                for (const QString& l : lines)
                    if (l.startsWith(start))
                        found = l;
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            limit);
        return found;
    }
    std::string Said() const { return lines.join('\n').toStdString(); }
};

} // namespace testsupport
