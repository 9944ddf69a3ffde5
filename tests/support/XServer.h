#pragma once
// A private X server (Xvfb) for tests of programs under X. The server picks a free display
// itself and prints its number once it accepts connections, so parallel tests never meet
// on one display and a stale socket of an earlier server is never taken for a running one.
#include "Pty.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <chrono>

namespace testsupport {

struct XServer
{
    QProcess process;
    QString display; // ":<n>" once started

    // False when Xvfb is not installed or did not come up.
    bool Start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!process.waitForStarted(30000))
            return false;
        QByteArray number;
        WaitUntil(
            [&] {
                process.waitForReadyRead(10);
                number += process.readAllStandardOutput();
                return number.contains('\n') || process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60));
        if (!number.contains('\n'))
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return true;
    }

    // Ends the server as a pulled display would: at once.
    void Kill()
    {
        process.kill();
        process.waitForFinished(30000);
    }

    ~XServer()
    {
        if (process.state() != QProcess::NotRunning)
            Kill();
    }
};

} // namespace testsupport
