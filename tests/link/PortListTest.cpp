/*
 * Tests serial port listing over a fake sysfs tty tree built in a temporary folder, and the name
 * comparison that orders the result. MakeTty creates a tty folder, optionally with a device
 * subfolder and a type file. The listing test expects only ttys that have a device and whose type
 * is not 0, sorted with digit runs compared as numbers.
 */
#include "link/PortList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace machinelink;

namespace {

// A small /sys/class/tty: ttys with and without a device, and UART slots of type 0 and 4.
void MakeTty(const QDir& root, const QString& name, bool device, const char* type = nullptr)
{
    ASSERT_TRUE(root.mkpath(name));
    if (device) {
        ASSERT_TRUE(root.mkpath(name + "/device"));
    }
    if (type) {
        QFile f(root.filePath(name + "/type"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(type);
    }
}

TEST(PortList, ListsRealDevicesInNumericOrder)
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    MakeTty(root, "ttyS0", true, "4\n");
    MakeTty(root, "ttyS1", true, "0\n"); // an empty UART slot
    MakeTty(root, "ttyS2", false);
    MakeTty(root, "ttyUSB10", true);
    MakeTty(root, "ttyUSB2", true);
    MakeTty(root, "ttyACM0", true);
    MakeTty(root, "tty0", false);
    MakeTty(root, "ptmx", false);

    // ttyS2, tty0 and ptmx lack a device, and ttyS1's type 0 drops it; ttyUSB2 precedes ttyUSB10
    // because 2 < 10.
    EXPECT_EQ(EnumerateSerialPorts(dir.path()),
              QStringList({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

TEST(PortList, MissingFolderGivesNoPorts)
{
    EXPECT_TRUE(EnumerateSerialPorts("/nonexistent/sys/class/tty").isEmpty());
}

TEST(PortList, NamesCompareNumbersAsNumbers)
{
    EXPECT_TRUE(PortNameLess("ttyUSB2", "ttyUSB10"));
    EXPECT_FALSE(PortNameLess("ttyUSB10", "ttyUSB2"));
    EXPECT_TRUE(PortNameLess("ttyS9", "ttyUSB0"));
    // Digit runs 1 and 01 compare equal, so the shorter name sorts first.
    EXPECT_TRUE(PortNameLess("ttyS1", "ttyS01a"));
    // A name is not less than itself, as a strict ordering requires.
    EXPECT_FALSE(PortNameLess("ttyS1", "ttyS1"));
}

} // namespace
