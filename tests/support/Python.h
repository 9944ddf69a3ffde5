#pragma once
// Finds a Python that can import a module, for checks by readers we did not write. The
// system's own python3 comes first: the distribution's packages (python3-openpyxl) are
// installed for it, while a python3 earlier on PATH may be a separate installation.
#include "ReaderProcess.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testsupport {

// The path of a python3 that imports `module`, or an empty string when none does.
inline QString PythonWith(const QString& module)
{
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString& python : candidates) {
        const ReaderRun probe =
            RunReader(python, {QStringLiteral("-c"), QStringLiteral("import ") + module}, std::chrono::minutes(1));
        if (probe.exited && probe.exitCode == 0)
            return python;
    }
    return QString();
}

} // namespace testsupport
