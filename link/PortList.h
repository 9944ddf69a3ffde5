#pragma once
// The serial ports of this machine, for the programs' port lists.
#include <QString>
#include <QStringList>

namespace machinelink {

// Device paths (/dev/ttyS0, /dev/ttyUSB0, /dev/ttyACM0, ...) of the ttys that have a real
// device behind them, sorted by name with numbers compared as numbers (ttyUSB2 before
// ttyUSB10). Legacy UART slots that the kernel lists without hardware (type 0) are left
// out; pseudo-terminals have no device and are never listed (their paths can be typed in).
QStringList EnumerateSerialPorts(const QString& sysfsRoot = QStringLiteral("/sys/class/tty"));

// Orders two port names the way the list does: text parts as text, digit runs as numbers.
bool PortNameLess(const QString& a, const QString& b);

} // namespace machinelink
