/*
 * Lists the serial ports found under sysfs and orders their names. EnumerateSerialPorts keeps each
 * tty directory that has a device entry and a type other than "0". It sorts the bare names with
 * PortNameLess and only then prefixes /dev/.
 */
#include "link/PortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace machinelink {

bool PortNameLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    // Two separate indexes, because digit runs of different lengths move each string on by a
    // different amount.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare the digit runs as numbers: without leading zeros, the longer is larger.
            QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            // Leading zeros are stripped down to a single digit, so "007" against "10" compares 7
            // with 10 and is less by length. Runs of equal value, such as "01" and "1", count as
            // equal and comparison goes on.
            while (na.size() > 1 && na.front() == QLatin1Char('0'))
                na = na.mid(1);
            while (nb.size() > 1 && nb.front() == QLatin1Char('0'))
                nb = nb.mid(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name runs out first, the one with less left is smaller: "ttyS" sorts before
    // "ttyS0", and equal names give false.
    return a.size() - i < b.size() - j;
}

QStringList EnumerateSerialPorts(const QString& sysfsRoot)
{
    QStringList names;
    const QDir root(sysfsRoot);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(name);
        if (!QFileInfo::exists(dir + QStringLiteral("/device")))
            continue;
        QFile type(dir + QStringLiteral("/type"));
        // A missing or unreadable type file keeps the entry; only the content "0" drops it.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0")
            continue;
        names.append(name);
    }
    std::sort(names.begin(), names.end(), PortNameLess);
    QStringList paths;
    for (const QString& name : names)
        paths.append(QStringLiteral("/dev/") + name);
    return paths;
}

} // namespace machinelink
