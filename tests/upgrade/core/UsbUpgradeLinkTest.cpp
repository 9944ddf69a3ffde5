// Flashmond's USB link over the fake bridge: packets framed on the reader thread reach the
// GUI thread with their data in order, a large backlog is read in 32768-byte passes, a
// vanished bridge is reopened and reading goes on, and nothing arrives after a close.
#include "FakeD2xx.h"
#include "Pty.h"

#include "upgrade/core/UsbUpgradeLink.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using namespace flashmond;
using testsupport::FakeD2xx;
using testsupport::WaitUntil;

namespace {

struct LinkRig
{
    LinkRig()
    {
        QObject::connect(&link, &CUsbUpgradeLink::UsbAck, [this](int event, const QByteArray& data) {
            events.push_back(event);
            lastData = data;
        });
        QObject::connect(&link, &CUsbUpgradeLink::AnswerMessage,
                         [this](const QString& text, bool) { messages.append(text); });
    }
    FakeD2xx fake;
    CUsbUpgradeLink link{fake};
    std::vector<int> events;
    QByteArray lastData;
    QStringList messages;
};

TEST(UsbUpgradeLink, BacklogIsReadInBufferSizedPassesAndPacketsSurviveTheSplit)
{
    LinkRig rig;
    // 40000 bytes waiting before the reader's first look: a 32768-byte read, then the rest.
    QByteArray backlog;
    while (backlog.size() + 17 <= 40000 - 29)
        backlog += MakePacket(13, 2, QByteArray(9, '\x01')); // Program Step, 17 bytes
    backlog += MakePacket(10, 2, QByteArray(21, 'Y'));       // SYS Check, 29 bytes
    backlog += QByteArray(40000 - backlog.size(), '\0');
    ASSERT_EQ(backlog.size(), 40000);
    rig.fake.OnCall("SetEventNotification", 1, [&] { ASSERT_TRUE(rig.fake.Arrive(backlog)); });
    ASSERT_TRUE(rig.link.OpenUsb());
    const std::size_t steps = std::size_t((40000 - 29) / 17);
    ASSERT_TRUE(WaitUntil([&] { return rig.events.size() == steps + 1; }, 60s));
    EXPECT_EQ(rig.events.back(), ACK_SYS_CHECK);
    EXPECT_EQ(rig.lastData, QByteArray(21, 'Y'));

    std::vector<std::string> reads;
    for (const std::string& call : rig.fake.Calls()) {
        if (call.rfind("Read(", 0) == 0)
            reads.push_back(call);
    }
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0], "Read(32768)");
    EXPECT_EQ(reads[1], "Read(7232)");
}

TEST(UsbUpgradeLink, VanishedBridgeIsReopenedAndNothingArrivesAfterClose)
{
    LinkRig rig;
    ASSERT_TRUE(rig.link.OpenUsb());
    rig.fake.FailNextReadDeviceGone();
    rig.fake.Arrive(MakePacket(30, 2, QByteArray(1, '\x01')));
    ASSERT_TRUE(rig.fake.WaitForCalls("Open", 2, 60s)); // closed and opened again
    ASSERT_TRUE(WaitUntil([&] { return rig.link.IsOpen(); }, 60s));
    rig.fake.Arrive(MakePacket(30, 2, QByteArray(1, '\x01')));
    ASSERT_TRUE(WaitUntil([&] { return !rig.events.empty(); }, 60s));
    EXPECT_EQ(rig.events.back(), ACK_BOARD_CHECK);

    // A packet read but not yet handed over when the link closes is dropped.
    const std::size_t before = rig.events.size();
    rig.fake.Arrive(MakePacket(14, 2, QByteArray(1, '\x01')));
    // Wait without running the event loop, so the packet is read (and posted when the reader
    // has framed it) but not handed over; the close joins the reader.
    for (int i = 0; i < 60000 && rig.fake.Pending() != 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(rig.fake.Pending(), 0u);
    rig.link.CloseUsb();
    // The hand-over wakes the GUI thread with a queued call; a marker queued after the close
    // runs after anything the link had posted.
    bool marker = false;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return marker; }, 60s));
    EXPECT_EQ(rig.events.size(), before);
    const std::uint8_t byte = 1;
    EXPECT_EQ(rig.link.Link().WriteUsb(1, &byte), 0u);
    EXPECT_FALSE(rig.link.MakePacketAndSend(14, 1, QByteArray(1, '\x01')));
}

} // namespace
