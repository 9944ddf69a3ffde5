// The FTDI USB link over the fake bridge: open and close sequences of the three programs,
// failures at every step, closing while the reader waits, data delivery to the GUI thread,
// Flashmond's recovery from a vanished bridge; and the pieces under it (receive queue,
// event) and the libftdi backend on a machine without a bridge.
#include "FakeD2xx.h"
#include "upgrade/core/FlashmondLink.h"
#include "channelview/core/SensipadLink.h"
#include "capture/core/LumicapLink.h"
#include "Pty.h"

#include "link/Comm_USB_FTDI.h"
#include "link/HandOver.h"
#include "platform/D2xxFtdi.h"
#include "platform/D2xxQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <random>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace machinelink;

using namespace std::chrono_literals;
using platform::D2xxHandle;
using platform::kNoD2xxHandle;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testsupport::FakeD2xx;
using testsupport::ThreadCount;
using testsupport::WaitUntil;
// The three programs that use the bridge, each with its own set-up and reader.
enum class Variant
{
    Lumicap,
    Flashmond,
    Sensipad
};

FtdiSetup SetupOf(Variant variant)
{
    switch (variant) {
    case Variant::Lumicap: return lumicap::UsbSetup();
    case Variant::Flashmond: return flashmond::UsbSetup();
    case Variant::Sensipad: return sensipad::UsbSetup();
    }
    return {};
}
namespace d2xx = platform::d2xx;

namespace {

// The process's thread count once the runtime's own helper threads exist: a thread
// sanitizer starts one with the first thread the program creates.
// A joined thread can stay listed for a moment after the join returns.
int BaselineThreads()
{
    std::thread([] {}).join();
    return testsupport::SettledThreadCount();
}

// True once the process has `count` threads (ended ones can stay listed for a moment).
bool ThreadsAt(int count)
{
    return WaitUntil([count] { return ThreadCount() == count; }, 10s);
}

// One program's link over the fake bridge, with a receiver on the GUI thread. Every reader
// marks "ReaderEnded" in the fake's log when it returns, so the log shows when it ended
// relative to the calls of CloseUsb.
class UsbRig
{
public:
    explicit UsbRig(Variant variant) : UsbRig(variant, SetupOf(variant)) {}
    UsbRig(Variant variant, const FtdiSetup& setup) : m_variant(variant)
    {
        QObject::connect(&handOver, &HandOver::Block, [this](const QByteArray& block) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            EXPECT_FALSE(block.isEmpty());
            blocks.append(block);
            ++delivered;
        });
        QObject::connect(&handOver, &HandOver::Event, [this](int code) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            eventBytes += code;
            ++delivered;
        });
        link = std::make_unique<CComm_USB_FTDI>(setup, fake, Reader(), &handOver);
    }

    // What the owner does to open: Sensipad purges once more after a successful open.
    bool Open()
    {
        const bool ok = link->OpenUsb();
        if (ok && m_variant == Variant::Sensipad)
            link->PurgeUsb();
        return ok;
    }

    // The bytes the program received: posted blocks (Lumicap, Sensipad) or what the
    // reader handed to its byte consumer (Flashmond).
    QByteArray Received()
    {
        if (m_variant != Variant::Flashmond)
            return blocks;
        std::lock_guard lock(m_consumedMutex);
        return m_consumed;
    }

    FakeD2xx fake;
    HandOver handOver;
    QByteArray blocks;
    qsizetype eventBytes = 0; // Flashmond's consumer posts the size of each read as an event
    int delivered = 0;        // blocks and events that reached the GUI thread
    std::unique_ptr<CComm_USB_FTDI> link;

private:
    CComm_USB_FTDI::ReaderProc Reader()
    {
        CComm_USB_FTDI::ReaderProc reader;
        switch (m_variant) {
        case Variant::Lumicap:
            reader = lumicap::ftdi_read_thread;
            break;
        case Variant::Sensipad:
            reader = sensipad::ftdi_read_thread;
            break;
        case Variant::Flashmond:
            reader =
                flashmond::FtdiReader([this](CComm_USB_FTDI& l, const std::uint8_t* data, std::uint32_t n) {
                    {
                        std::lock_guard lock(m_consumedMutex);
                        m_consumed.append(reinterpret_cast<const char*>(data), qsizetype(n));
                    }
                    l.PostEvent(int(n));
                });
            break;
        }
        return [this, reader](CComm_USB_FTDI& l) {
            reader(l);
            fake.Mark("ReaderEnded");
        };
    }

    const Variant m_variant;
    std::mutex m_consumedMutex;
    QByteArray m_consumed;
};

struct VariantCase
{
    const char* name;
    Variant variant;
    std::vector<std::string> openCalls; // OpenUsb, its reader's set-up, Sensipad's owner purge
    int openSteps;                      // calls of OpenUsb and the reader's set-up
    std::set<int> harmlessSteps;        // steps whose failure the program does not look at
    std::vector<std::string> closeCalls;
};

const VariantCase kVariants[] = {
    {"Lumicap",
     Variant::Lumicap,
     {"ListDevices(0x80000000)", "Open(0)", "Purge(3)", "Purge(3)", "SetLatencyTimer(1)",
      "SetUSBParameters(8193,8193)", "SetEventNotification(1)"},
     7,
     {5, 6}, // latency timer and transfer sizes, set by the reader
     {"ReaderEnded", "Purge(3)", "Close"}},
    {"Flashmond",
     Variant::Flashmond,
     {"ListDevices(0x80000000)", "Open(0)", "SetUSBParameters(32768,0)", "Purge(3)", "SetTimeouts(3000,3000)",
      "SetLatencyTimer(2)", "SetEventNotification(3)"},
     7,
     {7}, // the reader registers its event but never waits for it
     {"SetTimeouts(100,100)", "ReaderEnded", "Purge(3)", "Close"}},
    {"Sensipad",
     Variant::Sensipad,
     {"ListDevices(0x80000000)", "Open(0)", "Purge(3)", "Purge(3)"},
     3,
     {},
     {"ReaderEnded", "Purge(3)", "Close"}},
};

// The calls of a close. The reader may end on its own read time-out as soon as the close has
// raised its stop flag, before or after the close shortens the time-outs; only the calls the
// close makes are in a fixed order, and the reader has ended before the device is purged.
void ExpectCloseCalls(const std::vector<std::string>& calls, const std::vector<std::string>& expected)
{
    auto withoutReaderEnd = [](std::vector<std::string> v) {
        v.erase(std::remove(v.begin(), v.end(), "ReaderEnded"), v.end());
        return v;
    };
    EXPECT_EQ(withoutReaderEnd(calls), withoutReaderEnd(expected));
    const auto ended = std::find(calls.begin(), calls.end(), "ReaderEnded");
    const auto purged = std::find(calls.begin(), calls.end(), "Purge(3)");
    const bool readerExpected = std::find(expected.begin(), expected.end(), "ReaderEnded") != expected.end();
    EXPECT_EQ(ended != calls.end(), readerExpected) << testing::PrintToString(calls);
    if (readerExpected) {
        EXPECT_LT(ended - calls.begin(), purged - calls.begin()) << testing::PrintToString(calls);
    }
}

void PrintTo(const VariantCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string CaseName(const testing::TestParamInfo<VariantCase>& info)
{
    return info.param.name;
}

std::vector<std::string> Tail(const std::vector<std::string>& calls, std::size_t from)
{
    return {calls.begin() + std::ptrdiff_t(std::min(from, calls.size())), calls.end()};
}

QByteArray Chunk(std::mt19937& random, int size)
{
    QByteArray chunk(size, Qt::Uninitialized);
    for (char& c : chunk)
        c = char(random());
    return chunk;
}

// ---------------------------------------------------------------------------------------
class UsbFtdiOpenClose : public testing::TestWithParam<VariantCase>
{
};

TEST_P(UsbFtdiOpenClose, CallSequencesWithExactlyOneReader)
{
    const VariantCase& c = GetParam();
    const int baseline = BaselineThreads();
    UsbRig rig(c.variant);

    ASSERT_TRUE(rig.Open());
    EXPECT_THAT(rig.fake.ControlCalls(), ElementsAreArray(c.openCalls));
    EXPECT_TRUE(rig.link->IsOpen());
    EXPECT_TRUE(rig.link->HasReader());
    EXPECT_TRUE(ThreadsAt(baseline + 1));

    // A second open keeps the device and the one reader.
    EXPECT_TRUE(rig.link->OpenUsb());
    EXPECT_EQ(rig.fake.ControlCalls().size(), c.openCalls.size());
    EXPECT_TRUE(ThreadsAt(baseline + 1));

    const std::size_t before = rig.fake.ControlCalls().size();
    EXPECT_TRUE(rig.link->CloseUsb());
    ExpectCloseCalls(Tail(rig.fake.ControlCalls(), before), c.closeCalls);
    EXPECT_FALSE(rig.link->IsOpen());
    EXPECT_FALSE(rig.fake.IsOpen());
    EXPECT_TRUE(ThreadsAt(baseline));

    // A closed link writes nothing and purges nothing; closing again is harmless.
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(rig.link->WriteUsb(3, bytes), 0u);
    EXPECT_FALSE(rig.link->PurgeUsb());
    EXPECT_TRUE(rig.link->CloseUsb());
    EXPECT_TRUE(rig.fake.Written().isEmpty());
}

TEST_P(UsbFtdiOpenClose, FailureAtEveryStepLeavesNothingOpen)
{
    const VariantCase& c = GetParam();
    const int baseline = BaselineThreads();
    for (int step = 1; step <= c.openSteps; ++step) {
        SCOPED_TRACE("failing step " + std::to_string(step));
        UsbRig rig(c.variant);
        rig.fake.FailStep(step);
        const bool opened = rig.link->OpenUsb();
        const std::vector<std::string> calls = rig.fake.ControlCalls();
        ASSERT_GE(calls.size(), std::size_t(step));
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + step),
                  std::vector<std::string>(c.openCalls.begin(), c.openCalls.begin() + step));
        if (c.harmlessSteps.count(step) != 0) {
            EXPECT_TRUE(opened);
            EXPECT_TRUE(rig.link->HasReader());
            rig.link->CloseUsb();
            continue;
        }
        EXPECT_FALSE(opened);
        if (step > 2) { // Open succeeded
            EXPECT_EQ(calls.back(), "Close");
        } else {
            EXPECT_EQ(calls.size(), std::size_t(step));
        }
        EXPECT_FALSE(rig.link->IsOpen());
        EXPECT_FALSE(rig.fake.IsOpen());
        EXPECT_FALSE(rig.link->HasReader());
        EXPECT_TRUE(ThreadsAt(baseline));

        rig.fake.ClearFailures();
        EXPECT_TRUE(rig.link->OpenUsb());
        EXPECT_TRUE(rig.link->CloseUsb());
    }

    UsbRig none(c.variant);
    none.fake.SetDeviceCount(0);
    EXPECT_FALSE(none.link->OpenUsb());
    EXPECT_THAT(none.fake.ControlCalls(), ElementsAre("ListDevices(0x80000000)"));
    EXPECT_TRUE(ThreadsAt(baseline));
}

INSTANTIATE_TEST_SUITE_P(Programs, UsbFtdiOpenClose, testing::ValuesIn(kVariants), CaseName);

// ---------------------------------------------------------------------------------------
// Closing while the reader waits: Lumicap on its event without a limit, Flashmond in a read
// given a time-out far beyond the deadline below, Sensipad in its pause between polls (on the
// same reader event as Lumicap, so Lumicap's case shows the pause is cut short too).

// Watches a CloseUsb on the GUI thread. A close that does not wake the reader stays in the
// join; after a generous deadline the watch releases the reader itself, so that the test
// ends and reports the fault instead of hanging.
class CloseWatch
{
public:
    explicit CloseWatch(std::function<void()> release)
        : m_thread([this, release = std::move(release)] {
              std::unique_lock lock(m_mutex);
              if (!m_changed.wait_for(lock, 30s, [this] { return m_closed; })) {
                  m_released = true;
                  lock.unlock();
                  release();
              }
          })
    {
    }
    // True when the close returned without the watch's help.
    bool Finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
        return !m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_released = false;
    std::thread m_thread;
};

class UsbFtdiCloseWhileReading : public testing::TestWithParam<VariantCase>
{
};

TEST_P(UsbFtdiCloseWhileReading, ReaderEndsBeforePurgeAndClose)
{
    const VariantCase& c = GetParam();
    const int baseline = BaselineThreads();
    FtdiSetup setup = SetupOf(c.variant);
    if (setup.tuned)
        setup.timeoutMs = 120000; // only the close's short time-out ends a waiting read
    UsbRig rig(c.variant, setup);
    ASSERT_TRUE(rig.Open());

    switch (c.variant) {
    case Variant::Lumicap:
        break;
    case Variant::Sensipad: {
        // Right after a queue query the reader starts its pause.
        const int polls = rig.fake.CallCount("GetQueueStatus");
        ASSERT_TRUE(rig.fake.WaitForCalls("GetQueueStatus", polls + 1, 10s));
        break;
    }
    case Variant::Flashmond:
        rig.fake.SetPhantomBytes(5); // reported waiting, never arriving: the read waits
        ASSERT_TRUE(rig.fake.WaitForCalls("Read", 1, 10s));
        break;
    }

    const std::size_t before = rig.fake.ControlCalls().size();
    CloseWatch watch([&rig] {
        rig.link->ReaderEvent()->Set();
        rig.fake.Arrive(QByteArray(5, 'x')); // the bytes Flashmond's read waits for
    });
    EXPECT_TRUE(rig.link->CloseUsb());
    EXPECT_TRUE(watch.Finish()) << "CloseUsb did not wake the reader";
    ExpectCloseCalls(Tail(rig.fake.ControlCalls(), before), c.closeCalls);
    EXPECT_TRUE(ThreadsAt(baseline));
    rig.link.reset(); // the owner deletes the link at once
}

INSTANTIATE_TEST_SUITE_P(Programs, UsbFtdiCloseWhileReading, testing::ValuesIn(kVariants), CaseName);

// ---------------------------------------------------------------------------------------
class UsbFtdiData : public testing::TestWithParam<VariantCase>
{
};

// Chunks arrive at awkward moments: between the reader's wake and its status call
// (Lumicap), between the status call and the read, and while the GUI thread is busy. All
// bytes arrive in order, none stay behind, and no empty block is handed over.
TEST_P(UsbFtdiData, ArriveInOrderNoneStranded)
{
    const VariantCase& c = GetParam();
    UsbRig rig(c.variant);
    std::mt19937 random(7);
    QByteArray sent;
    std::atomic<int> hooksFired{0};
    int hooks = 0;
    const auto arriveDuring = [&](const std::string& call) {
        const QByteArray chunk = Chunk(random, 17);
        rig.fake.OnCall(call, 1, [&rig, &hooksFired, chunk] {
            rig.fake.Arrive(chunk);
            ++hooksFired;
        });
        ++hooks;
        return chunk;
    };
    ASSERT_TRUE(rig.Open());

    const QByteArray first = Chunk(random, 40);
    QByteArray duringStatus;
    if (c.variant == Variant::Lumicap)
        duringStatus = arriveDuring("GetStatus");
    const QByteArray duringRead = arriveDuring("Read");
    ASSERT_TRUE(rig.fake.Arrive(first));
    ASSERT_TRUE(WaitUntil([&] { return hooksFired.load() == hooks; }, 10s));
    sent += first + duringStatus + duringRead;

    // The GUI thread takes the blocks as they come.
    for (int i = 0; i < 10; ++i) {
        const QByteArray chunk = Chunk(random, 1 + int(random() % 300));
        ASSERT_TRUE(rig.fake.Arrive(chunk));
        sent += chunk;
        WaitUntil([] { return false; }, std::chrono::milliseconds(random() % 3));
    }
    // The GUI thread is busy: the reader goes on reading and hands over without waiting.
    for (int i = 0; i < 10; ++i) {
        const QByteArray chunk = Chunk(random, 1 + int(random() % 300));
        ASSERT_TRUE(rig.fake.Arrive(chunk));
        sent += chunk;
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
    }
    // Waiting without the event loop: the reader hands over without the GUI thread's help.
    EXPECT_TRUE(testsupport::WaitUntilNoEvents([&] { return rig.fake.Pending() == 0; }, 10s));

    EXPECT_TRUE(WaitUntil([&] { return rig.Received().size() >= sent.size(); }, 10s));
    EXPECT_EQ(rig.Received(), sent);
    if (c.variant == Variant::Flashmond) {
        EXPECT_TRUE(WaitUntil([&] { return rig.eventBytes == sent.size(); }, 10s));
    }
    rig.link->CloseUsb();
}

// What the reader handed over but the GUI thread had not yet taken when the link closed
// never arrives; after a reopen only the new opening's bytes do.
TEST_P(UsbFtdiData, NothingOfAnOpeningAfterItsClose)
{
    const VariantCase& c = GetParam();
    UsbRig rig(c.variant);
    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.fake.Arrive("old"));
    ASSERT_TRUE(testsupport::WaitUntilNoEvents([&] { return rig.fake.Pending() == 0; }, 10s));
    rig.link->CloseUsb(); // joins the reader: whatever it read is posted by now
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.delivered, 0);

    ASSERT_TRUE(rig.Open());
    ASSERT_TRUE(rig.fake.Arrive("new"));
    EXPECT_TRUE(WaitUntil([&] { return rig.Received().endsWith("new"); }, 10s));
    EXPECT_FALSE(rig.blocks.contains("old"));
    rig.link->CloseUsb();
}

INSTANTIATE_TEST_SUITE_P(Programs, UsbFtdiData, testing::ValuesIn(kVariants), CaseName);

// ---------------------------------------------------------------------------------------
// Flashmond's reader when a read fails, by the last error it finds: 31 (the bridge went
// away) closes and reopens until the bridge is back; 6 closes and reopens once; anything
// else leaves the device alone.
struct ReadFailureCase
{
    const char* name;
    std::uint32_t lastError;
    bool closes;
    bool retries;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbFtdiDeviceError : public testing::TestWithParam<ReadFailureCase>
{
};

TEST_P(UsbFtdiDeviceError, ReaderRecoversByLastError)
{
    const ReadFailureCase& c = GetParam();
    const int baseline = BaselineThreads();
    UsbRig rig(Variant::Flashmond);
    ASSERT_TRUE(rig.Open());
    const std::size_t before = rig.fake.ControlCalls().size();

    rig.fake.SetDeviceCount(0); // the bridge stays away for a while
    if (c.lastError == d2xx::kErrorDeviceNotFunctioning)
        rig.fake.FailNextReadDeviceGone();
    else
        rig.fake.FailNextRead(c.lastError);
    ASSERT_TRUE(rig.fake.Arrive("lost"));

    if (!c.closes) {
        ASSERT_TRUE(rig.fake.WaitForCalls("Read", 1, 10s));
        // The failed read took nothing: the bytes come with the next one. Once they are
        // here, the reader is past the failure and would have touched the device by now.
        ASSERT_TRUE(rig.fake.Arrive("more"));
        EXPECT_TRUE(WaitUntil([&] { return rig.Received() == "lostmore"; }, 10s));
        EXPECT_THAT(Tail(rig.fake.ControlCalls(), before), ElementsAre());
    } else if (c.retries) {
        ASSERT_TRUE(rig.fake.WaitForCalls("ListDevices", 4, 10s)); // the open's and three attempts
        rig.fake.SetDeviceCount(1);
        ASSERT_TRUE(WaitUntil([&] { return rig.link->IsOpen(); }, 10s));
        const std::vector<std::string> calls = Tail(rig.fake.ControlCalls(), before);
        ASSERT_GE(calls.size(), 9u);
        EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                    ElementsAre("Purge(3)", "Close", "ListDevices(0x80000000)"));
        EXPECT_THAT(Tail(calls, calls.size() - 6),
                    ElementsAre("ListDevices(0x80000000)", "Open(0)", "SetUSBParameters(32768,0)", "Purge(3)",
                                "SetTimeouts(3000,3000)", "SetLatencyTimer(2)"));
        // The same reader goes on with the reopened device.
        ASSERT_TRUE(rig.fake.Arrive("back"));
        EXPECT_TRUE(WaitUntil([&] { return rig.Received() == "back"; }, 10s));
    } else {
        ASSERT_TRUE(rig.fake.WaitForCalls("ListDevices", 2, 10s));
        // A reader that retried would stay in its reopen loop and poll no more; polls after
        // the one reopen show it went back to its loop without the device.
        const int polls = rig.fake.CallCount("GetStatus");
        ASSERT_TRUE(rig.fake.WaitForCalls("GetStatus", polls + 3, 10s));
        EXPECT_THAT(Tail(rig.fake.ControlCalls(), before),
                    ElementsAre("Purge(3)", "Close", "ListDevices(0x80000000)"));
        EXPECT_FALSE(rig.link->IsOpen());
    }
    EXPECT_TRUE(rig.link->HasReader());
    EXPECT_TRUE(ThreadsAt(baseline + 1));
    rig.link->CloseUsb();
    EXPECT_TRUE(ThreadsAt(baseline));
}

INSTANTIATE_TEST_SUITE_P(
    LastError, UsbFtdiDeviceError,
    testing::Values(ReadFailureCase{"DeviceGone31", d2xx::kErrorDeviceNotFunctioning, true, true},
                    ReadFailureCase{"InvalidHandle6", d2xx::kErrorInvalidHandle, true, false},
                    ReadFailureCase{"Other", 5, false, false}),
    [](const testing::TestParamInfo<ReadFailureCase>& info) { return info.param.name; });

TEST(UsbFtdiFlashmond, ReopenWhileTheReaderRunsKeepsDeviceAndReader)
{
    const int baseline = BaselineThreads();
    UsbRig rig(Variant::Flashmond);
    ASSERT_TRUE(rig.Open());
    const std::vector<std::string> calls = rig.fake.ControlCalls();
    EXPECT_TRUE(rig.link->ReopenUsb());
    EXPECT_EQ(rig.fake.ControlCalls(), calls);
    EXPECT_TRUE(ThreadsAt(baseline + 1));
    rig.link->CloseUsb();
}

// The owner writes while the reader closes and reopens a bridge that keeps going away.
TEST(UsbFtdiFlashmond, WritesDuringDeviceErrorsNeverCrash)
{
    const int baseline = BaselineThreads();
    UsbRig rig(Variant::Flashmond);
    ASSERT_TRUE(rig.Open());
    const std::uint8_t packet[4] = {0xFB, 0x04, 30, 1};
    int written = 0;
    for (int round = 0; round < 15; ++round) {
        const int opens = rig.fake.CallCount("Open");
        rig.fake.FailNextReadDeviceGone();
        rig.fake.Arrive("x");
        const auto until = std::chrono::steady_clock::now() + 10ms;
        while (std::chrono::steady_clock::now() < until) {
            const std::uint32_t n = rig.link->WriteUsb(4, packet);
            EXPECT_TRUE(n == 0 || n == 4) << n;
            written += int(n);
        }
        // The reader meets the vanished device, closes it and opens it again.
        ASSERT_TRUE(WaitUntil(
            [&] { return rig.fake.CallCount("Open") > opens && rig.fake.IsOpen() && rig.link->IsOpen(); }, 10s));
    }
    // The device is back and nothing fails any more: a write goes through whole.
    const std::uint32_t last = rig.link->WriteUsb(4, packet);
    EXPECT_EQ(last, 4u);
    written += int(last);
    EXPECT_EQ(rig.fake.Written().size(), written);
    EXPECT_TRUE(rig.link->HasReader());
    EXPECT_TRUE(ThreadsAt(baseline + 1));
    rig.link->CloseUsb();
    EXPECT_TRUE(ThreadsAt(baseline));
}

// ---------------------------------------------------------------------------------------
// The receive queue both backends share.
TEST(FtdiReceiveQueue, BoundedNeverDropsAndReportsArrival)
{
    platform::D2xxReceiveQueue rx(8);
    auto event = std::make_shared<platform::D2xxEvent>();
    ASSERT_EQ(rx.SetNotification(d2xx::kEventRxChar, event), d2xx::kOk);
    const std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(rx.Append(bytes, 10), 8u); // takes what fits, the filler keeps the rest
    EXPECT_TRUE(event->Wait(0ms));
    EXPECT_FALSE(event->Wait(0ms)); // auto-reset

    std::uint32_t count = 0;
    std::uint32_t events = 0;
    EXPECT_EQ(rx.Status(&count, &events), d2xx::kOk);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(events, d2xx::kEventRxChar);
    EXPECT_EQ(rx.Status(&count, &events), d2xx::kOk);
    EXPECT_EQ(events, 0u); // cleared by the previous call

    auto filler = std::async(std::launch::async, [&] {
        EXPECT_GT(rx.WaitForSpace(), 0u); // waits until the reader makes room
        return rx.Append(bytes + 8, 2);
    });
    std::uint8_t out[10] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(rx.Read(out, 5, &got), d2xx::kOk);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(filler.get(), 2u);
    EXPECT_EQ(rx.Read(out + 5, 5, &got), d2xx::kOk);
    EXPECT_EQ(got, 5u);
    EXPECT_TRUE(std::equal(out, out + 10, bytes));
}

// A read waiting for bytes is released by a shortened time-out, a purge, a close and a
// vanished device, each the way the readers expect.
TEST(FtdiReceiveQueue, WaitingReadIsReleased)
{
    struct Case
    {
        const char* name;
        std::function<void(platform::D2xxReceiveQueue&)> release;
        platform::D2xxStatus status;
        std::uint32_t lastError;
    };
    const Case cases[] = {
        {"shorter time-out", [](auto& rx) { rx.SetReadTimeout(30); }, d2xx::kOk, 0},
        {"purge", [](auto& rx) { rx.Clear(); }, d2xx::kOk, 0},
        {"close", [](auto& rx) { rx.Shut(platform::D2xxReceiveQueue::Shutdown::Closed); },
         d2xx::kInvalidHandle, d2xx::kErrorInvalidHandle},
        {"device gone", [](auto& rx) { rx.Shut(platform::D2xxReceiveQueue::Shutdown::DeviceGone); },
         d2xx::kIoError, d2xx::kErrorDeviceNotFunctioning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::D2xxReceiveQueue rx;
        rx.SetReadTimeout(120000); // far beyond the deadline below: only the release ends the read
        auto reader = std::async(std::launch::async, [&] {
            platform::SetD2xxLastError(0);
            std::uint8_t buffer[4];
            std::uint32_t got = 99;
            const platform::D2xxStatus status = rx.Read(buffer, 4, &got);
            return std::make_tuple(status, got, platform::D2xxLastError());
        });
        // The reader may not be waiting yet when the release comes; releasing again until it
        // returns keeps the case about a waiting read.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            c.release(rx);
        } while (reader.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(reader.wait_for(0ms), std::future_status::ready);
        const auto [status, got, lastError] = reader.get();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(lastError, c.lastError);
    }
}

TEST(FtdiEvent, SetFromAnotherThreadReleasesOneWait)
{
    platform::D2xxEvent event;
    EXPECT_FALSE(event.Wait(5ms));
    auto setter = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(10ms);
        event.Set();
    });
    event.Wait(); // without a limit
    setter.get();
    event.Set();
    event.Set(); // sets do not count up
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_FALSE(event.Wait(0ms));
}

// ---------------------------------------------------------------------------------------
// The libftdi backend on a machine without a bridge.
TEST(FtdiBackendWithoutHardware, FindsNothingAndFailsCleanly)
{
    const std::unique_ptr<platform::D2xx> usb = platform::CreateFtdiD2xx();
    std::uint32_t count = 99;
    const platform::D2xxStatus listed = usb->ListDevices(&count, d2xx::kListNumberOnly);
    if (listed == d2xx::kOk && count > 0)
        GTEST_SKIP() << "an FTDI bridge is attached";
    EXPECT_EQ(count, 0u);

    D2xxHandle handle = 42;
    EXPECT_NE(usb->Open(0, &handle), d2xx::kOk);
    EXPECT_EQ(handle, kNoD2xxHandle);
    std::uint8_t buffer[4];
    std::uint32_t got = 0;
    EXPECT_NE(usb->Read(7, buffer, 4, &got), d2xx::kOk);
    EXPECT_EQ(platform::D2xxLastError(), d2xx::kErrorInvalidHandle);

    const int baseline = BaselineThreads();
    CComm_USB_FTDI link(lumicap::UsbSetup(), *usb, lumicap::ftdi_read_thread);
    EXPECT_FALSE(link.OpenUsb());
    EXPECT_TRUE(ThreadsAt(baseline));
}

TEST(FtdiBackendWithoutHardware, TransferSizesKeepUsableChunks)
{
    struct Case
    {
        std::uint32_t in, out;
    };
    for (const Case c : {Case{32768, 0}, Case{8193, 8193}, Case{100, 64}}) {
        SCOPED_TRACE(std::to_string(c.in) + "," + std::to_string(c.out));
        const platform::FtdiChunkSizes sizes = platform::FtdiChunkSizesAfter(c.in, c.out);
        EXPECT_EQ(sizes.status, d2xx::kOk);
        EXPECT_GT(sizes.readChunk, 0u);
        EXPECT_EQ(sizes.readChunk % 64, 0u);
        EXPECT_GE(sizes.readChunk, std::min<std::uint32_t>(c.in, 16384));
        EXPECT_NE(sizes.writeChunk, 0u);
        if (c.out != 0) {
            EXPECT_EQ(sizes.writeChunk, c.out);
        }
    }
    EXPECT_EQ(platform::FtdiChunkSizesAfter(8193, 8193).readChunk, 8256u);
}

} // namespace
