/*
 * Tests CComm_Port, mostly against pseudo-terminal pairs. It checks the write-timeout table, the
 * device path rule, and that MakeLineSettings builds a raw-mode termios record. An opened port
 * must deliver every byte in order through PortData and, where one is given, the receive queue; it
 * must write bytes unchanged and refuse a second open of the same device. Failed opens and
 * open/close cycles must leak no descriptor or thread, a closed opening must deliver nothing, and
 * a hang-up must come once through PortLost. Receiver records what the signals bring, and thread
 * counts are compared with a baseline taken after one open and close.
 */
#include "link/ByteQueue.h"
#include "upgrade/core/FlashmondLink.h"
#include "totals/core/SumoraLink.h"
#include "serials/core/SerimarkLink.h"
#include "channelview/core/SensipadLink.h"
#include "capture/core/LumicapLink.h"
#include "link/Comm_Port.h"
#include "link/LineSettings.h"
#include "link/SerialSpeed.h"

#include "MessageRecorder.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <termios.h>
#include <unistd.h>

using namespace machinelink;

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::WaitUntil;

namespace {

// Collects what a port delivers. With a receive queue it drains the queue the way the
// programs' receivers do, and checks that the signal and the queue agree.
struct Receiver
{
    // The lambdas capture this without a context object, so the Receiver must outlive any signal
    // the port can still emit.
    Receiver(CComm_Port& port, CByteQueue* queue = nullptr) : queue(queue)
    {
        QObject::connect(&port, &CComm_Port::PortData, [this](const QByteArray& block) { OnData(block); });
        QObject::connect(&port, &CComm_Port::PortLost, [this] {
            ++lost;
            // Keeps how many bytes had arrived when the loss was reported, so a test can check
            // that the loss came after the data.
            bytesAtLoss = bytes.size();
        });
    }
    void OnData(const QByteArray& block)
    {
        ++blocks;
        largest = std::max<int>(largest, int(block.size()));
        // When a block is signalled the queue must hold exactly that block's bytes; anything
        // missing or extra counts as a mismatch.
        if (queue) {
            QByteArray drained;
            std::uint8_t b = 0;
            while (queue->GetByte(&b))
                drained.append(char(b));
            if (drained != block)
                ++mismatches;
        }
        bytes.append(block);
        // Sleeping 1 ms per block lets the writer get ahead, so bytes pile up while the receiver
        // is busy.
        if (slow)
            QThread::usleep(1000);
    }
    CByteQueue* queue;
    QByteArray bytes;
    int blocks = 0;
    int largest = 0;
    int mismatches = 0;
    int lost = 0;
    // -1 until a loss is seen.
    qsizetype bytesAtLoss = -1;
    bool slow = false;
};

// A joined thread can stay listed in /proc for a moment after the join returns.
bool SettlesAt(int threads)
{
    return WaitUntil([&] { return testsupport::ThreadCount() == threads; }, 10s);
}

// The process's thread count with the port closed, after one open and close, so that
// threads the runtime starts lazily on first use (a sanitizer's, Qt's) are already counted.
int BaselineThreads(CComm_Port& port, const PtyPair& pty)
{
    // Only the baud is given; the other line fields take their defaults.
    port.OpenPort(pty.SlavePath(), {.baud = 115200});
    port.ClosePort();
    return testsupport::SettledThreadCount();
}

TEST(CommPortSettings, WriteTimeoutMultiplier)
{
    // Each row equals 230400 divided by the baud with the remainder dropped, e.g. 230400/38300 is
    // 6 and 230400/576000 is 0.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {4800, 48}, {9600, 24}, {19200, 12}, {38300, 6}, {38400, 6}, {57600, 4},
        {115200, 2}, {230400, 1}, {576000, 0}, {921600, 0}, {937500, 0}};
    for (const auto& [baud, multiplier] : table)
        EXPECT_EQ(CComm_Port::WriteTimeoutMultiplier(baud), multiplier) << baud;
}

TEST(CommPortSettings, PathRule)
{
    // A bare name gets /dev/ in front; a path that already starts with a slash is kept as it is.
    EXPECT_EQ(CComm_Port::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(CComm_Port::DevicePath("ttyS12"), "/dev/ttyS12");
    EXPECT_EQ(CComm_Port::DevicePath("/dev/pts/7"), "/dev/pts/7");
}

// baud, data, stop and parity are the input; size, twoStops and parityBits are the cflag bits
// expected from it.
struct LineCase
{
    std::uint32_t baud;
    int data, stop, parity;
    tcflag_t size;
    bool twoStops;
    tcflag_t parityBits;

    machinelink::LineSettings Line() const
    {
        return {.baud = baud,
                .dataBits = std::uint8_t(data),
                .stopBits = std::uint8_t(stop),
                .parity = std::uint8_t(parity)};
    }
};

class CommPortLine : public ::testing::TestWithParam<LineCase>
{
};

void ExpectRaw(tcflag_t iflag, tcflag_t oflag, tcflag_t cflag, tcflag_t lflag, int vmin, int vtime)
{
    // Expects modem lines ignored with the receiver on, no hardware or software flow control, no
    // line editing, echo, signals or input and output translation, and reads that return on one
    // byte with no timer.
    EXPECT_EQ(cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(cflag & CRTSCTS, 0u);
    EXPECT_EQ(lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP), 0u);
    EXPECT_EQ(oflag & OPOST, 0u);
    EXPECT_EQ(vmin, 1);
    EXPECT_EQ(vtime, 0);
}

TEST_P(CommPortLine, TermiosRecordCarriesTheSetting)
{
    const LineCase c = GetParam();
    termios tio{};
    // The record starts cooked, with flow control, parity and two stop bits set, so the test sees
    // that MakeLineSettings clears bits as well as sets them.
    tio.c_iflag = ICRNL | IXON;
    tio.c_oflag = OPOST;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_cflag = CRTSCTS | CS8 | PARENB | CSTOPB;
    // custom starts true, so a false result must really have been written.
    bool custom = true;
    ASSERT_TRUE(MakeLineSettings(&tio, c.Line(), &custom));
    // In this table only 937500 and 38300 count as custom speeds.
    EXPECT_EQ(custom, c.baud == 937500 || c.baud == 38300);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    ExpectRaw(tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag, tio.c_cc[VMIN], tio.c_cc[VTIME]);
}

TEST_P(CommPortLine, SlaveShowsTheSettingInRawMode)
{
    const LineCase c = GetParam();
    PtyPair pty;
    CComm_Port port(lumicap::PortConfig());
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), c.Line()));
    machinelink::LineState s;
    // Reads back the state from the slave side, which is what the device actually took.
    ASSERT_TRUE(machinelink::ReadLineState(pty.SlaveFd(), &s));
    EXPECT_EQ(s.ospeed, c.baud);
    EXPECT_EQ(s.ispeed, c.baud);
    EXPECT_EQ((s.cflag & CSTOPB) != 0, c.twoStops);
    // A pseudo-terminal forces CS8 and clears PARENB whatever was set; the bits it keeps
    // must still be the setting's.
    EXPECT_EQ(s.cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
    ExpectRaw(s.iflag, s.oflag, s.cflag, s.lflag, s.vmin, s.vtime);
}

TEST(CommPortSettings, DataBitsOutsideFiveToEightAreRefused)
{
    termios tio{};
    bool custom = false;
    EXPECT_FALSE(MakeLineSettings(&tio, {.baud = 115200, .dataBits = 9}, &custom));
    EXPECT_FALSE(MakeLineSettings(&tio, {.baud = 115200, .dataBits = 4}, &custom));
}

// The rows show the mapping: stop 2 gives two stop bits and 0, 1 or 3 give one; parity 1 is odd, 2
// is even, 3 adds CMSPAR to odd, and 0, 4 or 7 give no parity bits.
INSTANTIATE_TEST_SUITE_P(
    Table, CommPortLine,
    ::testing::Values(LineCase{115200, 8, 1, 0, CS8, false, 0}, LineCase{937500, 8, 1, 0, CS8, false, 0},
                      LineCase{38300, 7, 2, 2, CS7, true, PARENB}, LineCase{921600, 6, 0, 1, CS6, false, PARENB | PARODD},
                      LineCase{9600, 5, 3, 3, CS5, false, PARENB | PARODD | CMSPAR},
                      LineCase{4800, 8, 2, 4, CS8, true, 0}, LineCase{576000, 8, 1, 7, CS8, false, 0}));

// Which program's port, with or without its receive queue.
struct ProgramCase
{
    const char* name;
    CommPortConfig (*config)();
    int queueSlots; // 0: the program takes blocks directly
};

class CommPortStream : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(CommPortStream, EveryByteArrivesInOrderEvenWithASlowReceiver)
{
    const ProgramCase c = GetParam();
    PtyPair pty;
    // A slot count of 0 gives no queue, and the port then hands blocks straight to the signal.
    std::unique_ptr<CByteQueue> queue(c.queueSlots ? new CByteQueue(c.queueSlots) : nullptr);
    CComm_Port port(c.config(), queue.get());
    Receiver rx(port, queue.get());
    rx.slow = true;
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 921600}));

    // 1 MiB of random bytes with every byte a cooked tty would act on.
    std::mt19937 random(1234);
    // 1 << 20 is 1048576 bytes.
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (auto& b : data)
        b = char(random() & 0xFF);
    const char specials[] = {0x00, 0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, char(0xFF)};
    // Overwrites 4000 random positions, cycling through the ten special bytes.
    for (int i = 0; i < 4000; ++i)
        data[int(random() % data.size())] = specials[i % sizeof specials];

    // Writes in chunks of 1 to 9000 bytes from its own seeded generator; the last chunk is cut to
    // what remains.
    std::thread writer([&] {
        std::mt19937 sizes(99);
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype n = std::min<qsizetype>(1 + sizes() % 9000, data.size() - at);
            pty.Write(data.mid(at, n));
            at += n;
        }
    });
    // Waits for at least the full size; the equality check below then catches extra or reordered
    // bytes.
    const bool all = WaitUntil([&] { return rx.bytes.size() >= data.size(); }, 60s);
    writer.join();
    ASSERT_TRUE(all) << rx.bytes.size();
    EXPECT_TRUE(rx.bytes == data);
    // No single PortData block may exceed the configuration's readBlock.
    EXPECT_LE(rx.largest, c.config().readBlock);
    EXPECT_EQ(rx.mismatches, 0);
    // Nothing may be echoed back to the machine: the first thing it reads is a marker the
    // program writes after the whole stream.
    ASSERT_EQ(port.WriteComm(QByteArray("#")), 1u);
    QByteArray back;
    // Reads in 10 ms slices until the marker turns up, keeping whatever came before it.
    WaitUntil([&] { back += pty.Read(10ms); return back.contains('#'); }, 10s);
    EXPECT_EQ(back, QByteArray("#")) << "nothing may be echoed back to the machine";
    EXPECT_EQ(rx.lost, 0);
}

// The name becomes the test's suffix; Lumicap and Sensipad run without a receive queue.
INSTANTIATE_TEST_SUITE_P(Programs, CommPortStream,
                         ::testing::Values(ProgramCase{"Lumicap", &lumicap::PortConfig, 0},
                                           ProgramCase{"Serimark", &serials::PortConfig, serials::kQueueSlots},
                                           ProgramCase{"Sumora", &totals::PortConfig, totals::kQueueSlots},
                                           ProgramCase{"Flashmond", &flashmond::PortConfig, flashmond::kQueueSlots},
                                           ProgramCase{"Sensipad", &sensipad::PortConfig, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommPort, WritesReachTheMachineUnchanged)
{
    PtyPair pty;
    CComm_Port port(totals::PortConfig());
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    EXPECT_EQ(port.WriteComm(QByteArray("a", 1)), 1u);
    EXPECT_EQ(pty.Read(1s, 1), QByteArray("a"));
    // The frame includes NUL, LF, CR, XON, XOFF and 0xFF, bytes that output processing or flow
    // control would change or swallow.
    const QByteArray frame("\x02\xFD\x00\x0A\x0D\x11\x13\x03\xFF", 9);
    EXPECT_EQ(port.WriteComm(frame), 9u);
    EXPECT_EQ(pty.Read(1s, 9), frame);
}

TEST(CommPort, SecondOpenOfTheSamePortFailsWhileTheFirstKeepsWorking)
{
    PtyPair pty;
    CComm_Port first(lumicap::PortConfig()), second(lumicap::PortConfig());
    Receiver rx(first);
    ASSERT_TRUE(first.OpenPort(pty.SlavePath(), {.baud = 115200}));
    // The second port is refused while the first holds the device, and the first must still
    // receive afterwards.
    EXPECT_FALSE(second.OpenPort(pty.SlavePath(), {.baud = 115200}));
    EXPECT_FALSE(second.IsOpen());
    pty.Write("still here");
    EXPECT_TRUE(WaitUntil([&] { return rx.bytes == "still here"; }, 10s));
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort(pty.SlavePath(), {.baud = 115200})) << "the port is free after the first closes";
}

TEST(CommPort, FailedOpensLeaveNothingOpen)
{
    PtyPair pty;
    QTemporaryDir dir;
    const QString plainFile = dir.filePath("plain");
    QFile f(plainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    CComm_Port port(flashmond::PortConfig());
    const int threads = BaselineThreads(port, pty);
    // Taken after the baseline open and close, so descriptors opened on first use are already
    // counted.
    const int fds = testsupport::OpenFdCount();
    struct
    {
        QString path;
        std::uint8_t dataBits;
    } failing[] = {{"/dev/does-not-exist", 8}, {"ttyNoSuchPort99", 8}, {plainFile, 8}, {"/dev/null", 8},
                   {pty.SlavePath(), 9},       {pty.SlavePath(), 4}};
    for (const auto& c : failing) {
        EXPECT_FALSE(port.OpenPort(c.path, {.baud = 115200, .dataBits = c.dataBits})) << c.path.toStdString();
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(testsupport::OpenFdCount(), fds) << c.path.toStdString();
        EXPECT_TRUE(SettlesAt(threads));
    }
    // After all the failures the same object still opens.
    EXPECT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
}

TEST(CommPort, OpenCloseCyclesLeakNothing)
{
    PtyPair pty;
    CComm_Port port(serials::PortConfig());
    const int threads = BaselineThreads(port, pty);
    const int fds = testsupport::OpenFdCount();
    const std::uint32_t bauds[] = {115200, 921600, 937500, 9600};
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = bauds[i % 4]})) << i;
        // Odd rounds open again while already open, at the next baud, without closing first.
        if (i % 2) {
            ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = bauds[(i + 1) % 4]}))
                << "reopen at another baud, " << i;
        }
        port.ClosePort();
    }
    // A second ClosePort on a closed port must be harmless to the counts below.
    port.ClosePort();
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
    EXPECT_TRUE(SettlesAt(threads));
}

TEST(CommPort, NothingOfAClosedOpeningIsDelivered)
{
    PtyPair pty;
    CComm_Port port(lumicap::PortConfig());
    Receiver rx(port);
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    pty.Write("old bytes");
    // Let the watch thread read and post them (the slave's input queue empties), but close
    // before the event loop runs.
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return pty.SlaveInputPending() == 0; }, 10s));
    port.ClosePort();

    // Whatever of the old opening was still queued would arrive before the new bytes.
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    pty.Write("new");
    EXPECT_TRUE(WaitUntil([&] { return rx.bytes.endsWith("new"); }, 10s));
    // Equality rather than endsWith proves no byte of "old bytes" was delivered.
    EXPECT_EQ(rx.bytes, QByteArray("new"));
}

TEST(CommPort, HangUpIsReportedOnceAfterTheData)
{
    PtyPair pty;
    CComm_Port port(totals::PortConfig());
    const int threads = BaselineThreads(port, pty);
    Receiver rx(port);
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    // The open adds exactly one thread, the one that watches the port.
    ASSERT_EQ(testsupport::ThreadCount(), threads + 1);
    pty.Write("last words");
    EXPECT_TRUE(WaitUntil([&] { return rx.bytes.size() == 10; }, 10s));
    // Closing the master end hangs up the slave the port has open.
    pty.CloseMaster();

    EXPECT_TRUE(WaitUntil([&] { return rx.lost > 0; }, 10s));
    EXPECT_TRUE(SettlesAt(threads)) << "the watch thread ends instead of spinning";
    // The watch thread has ended: everything it posted is in the event queue now.
    QCoreApplication::processEvents();
    EXPECT_EQ(rx.lost, 1);
    // All ten bytes had arrived before the loss was reported.
    EXPECT_EQ(rx.bytesAtLoss, 10);
    EXPECT_TRUE(port.IsLost());
    // A lost port writes nothing until it is closed.
    EXPECT_EQ(port.WriteComm(QByteArray("x")), 0u);
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
}

TEST(CommPort, WritesOnAClosedPortTouchNoDescriptor)
{
    CComm_Port never(lumicap::PortConfig());
    EXPECT_EQ(never.WriteComm(QByteArray("x")), 0u);
    char buf[4];
    // A port that was never opened reads nothing as well.
    EXPECT_EQ(never.ReadComm(buf, sizeof buf), 0u);

    PtyPair pty;
    QTemporaryDir dir;
    CComm_Port port(lumicap::PortConfig());
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    port.ClosePort();
    // The scratch file takes the descriptor number the port just freed.
    const QByteArray scratch = QFile::encodeName(dir.filePath("scratch"));
    const int fd = ::open(scratch.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(port.WriteComm(QByteArray("must not land")), 0u);
    // An empty file shows the write went to no descriptor.
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), 0);
    ::close(fd);
}

TEST(CommPort, ReadCommReturnsAtOnceWhenNothingWaits)
{
    PtyPair pty;
    CComm_Port port(sensipad::PortConfig());
    ASSERT_TRUE(port.OpenPort(pty.SlavePath(), {.baud = 115200}));
    char buf[16];
    // Nothing was written to the master, so ReadComm must return 0 instead of waiting.
    EXPECT_EQ(port.ReadComm(buf, sizeof buf), 0u);
}

} // namespace
