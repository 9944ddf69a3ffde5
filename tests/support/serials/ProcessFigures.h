#pragma once
// What a process holds now, read from /proc: for tests that check that memory stays flat
// under a flood, and for the benchmarks that report what is left after a run. Header only,
// so that the benchmarks use it without linking the test support.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// The process's resident memory now, in MiB; 0 when it cannot be read.
inline double ResidentMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace testsupport
