// Floods of machine-caused messages through the program's real paths, with the real message
// box (no recorder): the program lives, at most one box is open, every message is counted,
// and memory does not grow with the number of messages.
#include "ProcessFigures.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "TcpMachine.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"

#include "platform/ShowMessage.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace serials;

using namespace std::chrono_literals;
using testsupport::MachineFrame;
using testsupport::TcpMachine;
using testsupport::WaitUntil;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers keep freed memory for a while
#else
constexpr bool kSanitized = false;
#endif

int VisibleMessageBoxes()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

void CloseMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->done(0);
    QApplication::processEvents();
}

// A started window listening on a free port, with the program's own message box.
struct Window
{
    Window()
    {
        dlg = std::make_unique<CSerimarkDlg>(serialtest::FixedClockOptions());
        dlg->OnInitDialog();
        dlg->resize(1200, 900);
        dlg->show();
    }
    ~Window()
    {
        CloseMessageBoxes();
        dlg.reset();
    }
    testsupport::TempWorkFolder folder;
    QString port = QString::number(testsupport::FreeLoopbackPort());
    ScopedSettingSource settings{serialtest::ServerPortSettings(port)};
    std::unique_ptr<CSerimarkDlg> dlg;
};

} // namespace

// A machine keeps sending tiny files named like SNI files that are not: each one ends in
// "File open failed!" when the window tries to list it.
TEST(SerimarkFlood, TenThousandBadFilesOverSerialOpenOneBox)
{
    Window w;
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(w.dlg->ConnectPort(machine.PortPath(), "115200"));
    ASSERT_EQ(machine.Receive(1, 10s).size(), 1u); // the information request
    const QByteArray transfer =
        MachineFrame(10, 11, "x.SNI") + MachineFrame(10, 12, "abc") + MachineFrame(10, 13, {});
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    constexpr int kFiles = 10000, kBatch = 100;
    double rssEarly = 0;
    for (int b = 0; b < kFiles / kBatch; ++b) {
        QByteArray batch;
        for (int i = 0; i < kBatch; ++i)
            batch += transfer;
        ASSERT_TRUE(machine.Send(batch));
        // Three answers per file: every transfer of the batch has been handled.
        ASSERT_EQ(machine.Receive(3 * kBatch, 60s).size(), std::size_t(3 * kBatch)) << "batch " << b;
        ASSERT_LE(VisibleMessageBoxes(), 1);
        if (b == 19)
            rssEarly = testsupport::ResidentMiB();
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return platform::GetNoticeCounts().posted - before.posted >= kFiles && platform::NoticeBoxOpen();
        },
        30s))
        << platform::GetNoticeCounts().posted - before.posted;
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    EXPECT_EQ(after.posted - before.posted, quint64(kFiles));
    EXPECT_EQ(after.shown - before.shown, 1u);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    if (!kSanitized) {
        EXPECT_LT(testsupport::ResidentMiB() - rssEarly, 32.0) << "memory grows with the messages";
    }
    // The program still answers.
    machine.SendFrame(10, 10, "alive");
    const auto echo = machine.Receive(1, 10s);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].data, "alive");
}

// A hundred machines are held; machines beyond them keep connecting and are refused.
TEST(SerimarkFlood, TenThousandRefusalsOpenOneBox)
{
    Window w;
    ASSERT_TRUE(w.dlg->IsListening());
    const quint16 port = quint16(w.port.toUInt());
    std::vector<std::unique_ptr<TcpMachine>> held;
    for (int i = 0; i < 100; ++i) {
        auto m = std::make_unique<TcpMachine>();
        ASSERT_TRUE(m->Connect(port));
        ASSERT_EQ(m->Receive(1, 10s).size(), 1u);
        held.push_back(std::move(m));
    }
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    constexpr int kRefusals = 10000, kBatch = 50;
    double rssEarly = 0;
    for (int b = 0; b < kRefusals / kBatch; ++b) {
        std::vector<std::unique_ptr<TcpMachine>> extra;
        for (int i = 0; i < kBatch; ++i) {
            extra.push_back(std::make_unique<TcpMachine>());
            ASSERT_TRUE(extra.back()->Connect(port));
        }
        for (auto& m : extra)
            ASSERT_TRUE(m->WaitClosedByPeer(30s)) << "batch " << b;
        ASSERT_LE(VisibleMessageBoxes(), 1);
        if (b == 39)
            rssEarly = testsupport::ResidentMiB();
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return platform::GetNoticeCounts().posted - before.posted >= kRefusals &&
                   platform::NoticeBoxOpen();
        },
        30s));
    const platform::NoticeCounts after = platform::GetNoticeCounts();
    EXPECT_EQ(after.posted - before.posted, quint64(kRefusals));
    EXPECT_EQ(after.shown - before.shown, 1u);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    EXPECT_EQ(w.dlg->ListenSocket()->ClientCount(), 100);
    if (!kSanitized) {
        EXPECT_LT(testsupport::ResidentMiB() - rssEarly, 32.0) << "memory grows with the messages";
    }
    held[17]->SendFrame(10, 10, "alive");
    const auto echo = held[17]->Receive(1, 10s);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].data, "alive");
}
