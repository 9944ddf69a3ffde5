// The USBXpress link over the scripted bridge: call sequences, the reader's blocks, the
// watch thread's reopen and close, and teardown in every state.
#include "FakeSiUsb.h"
#include "Pty.h"
#include "link/Comm_USB_Main.h"
#include "link/HandOver.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using testsupport::FakeSiUsb;
using testsupport::WaitUntil;
using Calls = std::vector<std::string>;

namespace {

// Collects the blocks the link hands to the owner's thread.
struct Receiver
{
    explicit Receiver(machinelink::CComm_USB_Main& link)
    {
        QObject::connect(link.Relay(), &machinelink::HandOver::Block, &context,
                         [this](const QByteArray& b) { blocks.push_back(b); });
    }
    QByteArray All() const
    {
        QByteArray all;
        for (const QByteArray& b : blocks)
            all += b;
        return all;
    }
    QObject context;
    std::vector<QByteArray> blocks;
};

constexpr auto kNeverRetry = std::chrono::hours(1);

// A link opened on the one bridge present, with no retry of its own.
class UsbMainOpen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake.SetDevices({"1-2"});
        ASSERT_EQ(link.SearchAndOpen(), 0);
    }

    FakeSiUsb fake;
    machinelink::CComm_USB_Main link{fake, kNeverRetry};
};

} // namespace

TEST(UsbMain, SearchAndOpenCallSequences)
{
    struct Case
    {
        const char* label;
        std::vector<std::string> devices;
        bool firstBusy;
        int result;
        Calls calls;
    };
    const Case cases[] = {
        {"OneFree",
         {"1-2"},
         false,
         0,
         {"Count", "Count", "Open(0)", "Count", "SetLineRate(576000)", "QueueStatus"}},
        {"FirstBusy",
         {"1-2", "1-3"},
         true,
         0,
         {"Count", "Count", "Open(0)", "Open(1)", "Count", "SetLineRate(576000)", "QueueStatus"}},
        {"None", {}, false, 255, {"Count", "Count"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeSiUsb fake;
        fake.SetDevices(c.devices);
        if (c.firstBusy)
            fake.SetBusy(0, true);
        machinelink::CComm_USB_Main link(fake, kNeverRetry);
        EXPECT_EQ(link.SearchAndOpen(), c.result);
        // The first poll of the reader may already have come; the control calls are exact.
        Calls calls = fake.Calls();
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(link.IsOpen(), c.result == 0);
        EXPECT_TRUE(link.WatchRunning());
    }
}

TEST(UsbMain, NoDeviceRetriesEveryPass)
{
    FakeSiUsb fake;
    machinelink::CComm_USB_Main link(fake, 5ms);
    ASSERT_EQ(link.SearchAndOpen(), 255);
    ASSERT_TRUE(fake.WaitForCalls("Presence", 2, 60s));
    const Calls calls = fake.Calls();
    // Each pass without a device: Count, Count (the search), Count, Presence (the scan).
    const Calls pass = {"Count", "Count", "Count", "Presence"};
    EXPECT_EQ(Calls(calls.begin() + 2, calls.begin() + 6), pass);
    EXPECT_EQ(Calls(calls.begin() + 6, calls.begin() + 10), pass);
}

// A bridge comes: the next pass opens it, flushes it and scans.
TEST(UsbMain, BridgeThatComesIsOpenedOnTheNextPass)
{
    FakeSiUsb fake;
    machinelink::CComm_USB_Main link(fake, 5ms);
    ASSERT_EQ(link.SearchAndOpen(), 255);
    fake.SetDevices({"1-4"});
    ASSERT_TRUE(WaitUntil([&] { return link.IsOpen() && !link.Identity().empty(); }, 60s));
    const Calls control = fake.ControlCalls();
    const Calls reconnect = {"Count",      "Count", "Open(0)", "Count", "SetLineRate(576000)",
                             "Flush(1,1)", "Count", "Presence"};
    auto at = std::search(control.begin(), control.end(), reconnect.begin(), reconnect.end());
    EXPECT_NE(at, control.end());
    EXPECT_EQ(link.Identity(), "1-4");
}

namespace {
// A link open on bridge "1-2" whose blocks go to a receiver; a test may delete the link.
class UsbMainReceiving : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake.SetDevices({"1-2"});
        ASSERT_EQ(link->SearchAndOpen(), 0);
    }
    FakeSiUsb fake;
    std::unique_ptr<machinelink::CComm_USB_Main> link =
        std::make_unique<machinelink::CComm_USB_Main>(fake, kNeverRetry);
    Receiver rx{*link};
};
} // namespace

TEST_F(UsbMainReceiving, ReaderHandsEveryBlockInOrder)
{
    QByteArray expected;
    for (const QByteArray& chunk : {QByteArray("first "), QByteArray(70000, 'x'), QByteArray("third")}) {
        fake.Arrive(chunk);
        expected += chunk;
    }
    ASSERT_TRUE(WaitUntil([&] { return rx.All().size() >= expected.size(); }, 60s));
    EXPECT_EQ(rx.All(), expected);
    for (const QByteArray& b : rx.blocks) {
        EXPECT_FALSE(b.isEmpty());
        EXPECT_LE(b.size(), qsizetype(machinelink::CComm_USB_Main::kMaxRead));
    }
}

// Bytes read but not yet handed over when the link is deleted never reach the receiver (the
// event loop does not run between the read and the delete).
TEST_F(UsbMainReceiving, BytesNotHandedOverWhenTheLinkIsDeletedNeverArrive)
{
    fake.Arrive("late");
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return fake.Pending() == 0; }, 60s));
    link.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(rx.blocks.empty());
}

TEST_F(UsbMainOpen, CloseJoinsTheReaderBeforeTheDeviceCloses)
{
    ASSERT_TRUE(fake.WaitForCalls("QueueStatus", 5, 60s)); // the reader waits on an empty queue
    EXPECT_EQ(link.Close_USB(), 1);
    EXPECT_FALSE(link.ReaderRunning());
    EXPECT_FALSE(fake.IsOpen());
    fake.Mark("after close");
    const Calls calls = fake.Calls();
    auto close = std::find(calls.begin(), calls.end(), "Close");
    ASSERT_NE(close, calls.end());
    // Nothing polls the device once it is closed.
    EXPECT_EQ(std::count(close, calls.end(), "QueueStatus"), 0);
    EXPECT_EQ(*(close + 1), "after close");
    EXPECT_EQ(link.Write_USB(3, reinterpret_cast<const std::uint8_t*>("abc")), 0u);
    EXPECT_FALSE(link.Flush_USB());
}

namespace {
// A link on bridge "1-2" whose watch passes every 5 ms.
class UsbMainWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake.SetDevices({"1-2"});
        ASSERT_EQ(link.SearchAndOpen(), 0);
        ASSERT_TRUE(WaitUntil([&] { return link.Identity() == "1-2"; }, 60s));
    }
    FakeSiUsb fake;
    machinelink::CComm_USB_Main link{fake, 5ms};
};
} // namespace

TEST_F(UsbMainWatch, GoneBridgeIsClosedAndReopenedWithOneReader)
{
    // Gone from the presence list: closed.
    fake.SetPresence({});
    ASSERT_TRUE(WaitUntil([&] { return !fake.IsOpen(); }, 60s));
    // Back: reopened with exactly one reader.
    fake.SetPresence({"1-2"});
    ASSERT_TRUE(WaitUntil([&] { return fake.IsOpen() && link.Identity() == "1-2"; }, 60s));
    EXPECT_TRUE(link.ReaderRunning());
    fake.Arrive("once");
    EXPECT_TRUE(testsupport::WaitUntilNoEvents([&] { return fake.Pending() == 0; }, 60s));
}

// Another bridge first in the list: closed, then reopened on the next pass.
TEST_F(UsbMainWatch, ChangedBridgeIsClosedAndTheNewOneOpened)
{
    const int opens = fake.OpenCount();
    const int closes = fake.CallCount("Close");
    fake.SetPresence({"1-7"});
    ASSERT_TRUE(WaitUntil([&] { return fake.OpenCount() > opens && link.Identity() == "1-7"; }, 60s));
    EXPECT_GT(fake.CallCount("Close"), closes);
    EXPECT_TRUE(link.IsOpen());
}

TEST_F(UsbMainOpen, WriteAndFlush)
{
    EXPECT_EQ(link.Write_USB(3, reinterpret_cast<const std::uint8_t*>("abc")), 3u);
    EXPECT_EQ(fake.Written(), "abc");
    EXPECT_TRUE(link.Flush_USB());
    fake.FailCall("Flush", 2);
    EXPECT_FALSE(link.Flush_USB());
}

TEST_F(UsbMainOpen, SecondSearchKeepsTheOpenDevice)
{
    // A second SearchAndOpen on an open link keeps the device open without opening it
    // again. (A reader that cannot start is refused only by the system: not provoked here.)
    EXPECT_EQ(link.SearchAndOpen(), 0);
    EXPECT_EQ(fake.OpenCount(), 1);
}

TEST_F(UsbMainOpen, EmptyQueueIsPolledAboutOncePerMillisecond)
{
    const auto start = std::chrono::steady_clock::now();
    const int before = fake.CallCount("QueueStatus");
    testsupport::WaitUntilNoEvents([] { return false; }, 200ms); // the window being measured
    const int polls = fake.CallCount("QueueStatus") - before;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A spinning reader makes hundreds of thousands of calls here.
    EXPECT_LE(polls, 2 * int(ms.count()) + 20);
}

TEST(UsbMain, DeletedInEveryStateLeavesNoThread)
{
    {
        // One cycle first: runtimes (the race checker's among them) start helper threads of
        // their own the first time a thread is made.
        FakeSiUsb fake;
        fake.SetDevices({"1-2"});
        machinelink::CComm_USB_Main link(fake, 1ms);
        ASSERT_EQ(link.SearchAndOpen(), 0);
    }
    const int threads = testsupport::SettledThreadCount();
    {
        // No device, the watch thread waiting out its interval.
        FakeSiUsb fake;
        auto link = std::make_unique<machinelink::CComm_USB_Main>(fake, kNeverRetry);
        ASSERT_EQ(link->SearchAndOpen(), 255);
        link.reset();
    }
    {
        // Open and reading.
        FakeSiUsb fake;
        fake.SetDevices({"1-2"});
        auto link = std::make_unique<machinelink::CComm_USB_Main>(fake, kNeverRetry);
        ASSERT_EQ(link->SearchAndOpen(), 0);
        fake.Arrive("bytes");
        link.reset();
        EXPECT_FALSE(fake.IsOpen());
    }
    {
        // In the middle of a reopen on the watch thread.
        FakeSiUsb fake;
        auto link = std::make_unique<machinelink::CComm_USB_Main>(fake, 1ms);
        std::atomic<bool> inOpen{false};
        fake.OnCall("Open", 1, [&] {
            inOpen = true;
            testsupport::WaitUntilNoEvents([] { return false; }, 20ms); // widen the window
        });
        ASSERT_EQ(link->SearchAndOpen(), 255);
        fake.SetDevices({"1-2"});
        ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return inOpen.load(); }, 60s));
        link.reset();
        EXPECT_FALSE(fake.IsOpen());
    }
    // Twenty connects and disconnects.
    for (int i = 0; i < 20; ++i) {
        FakeSiUsb fake;
        fake.SetDevices({"1-2"});
        machinelink::CComm_USB_Main link(fake, 1ms);
        ASSERT_EQ(link.SearchAndOpen(), 0);
        fake.Arrive("x");
    }
    EXPECT_EQ(testsupport::SettledThreadCount(), threads);
}
