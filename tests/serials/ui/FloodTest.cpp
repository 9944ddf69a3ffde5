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

#include <algorithm>
#include <functional>
#include <memory>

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

// A started window listening on a port of its own, with the program's own message box.
struct Window
{
    Window()
    {
        port = testsupport::ListenOnOwnPort([this](quint16 candidate) {
            *serverPort = QString::number(candidate);
            // A start that cannot listen says so in a box that would wait for a click: the
            // start-up's messages are answered here, and the start is made again.
            const platform::ScopedMessageHandler startUp([](const platform::MessageRequest&) {
                return platform::MessageAnswer::Ok;
            });
            dlg = std::make_unique<CSerimarkDlg>(serialtest::FixedClockOptions());
            dlg->OnInitDialog();
            if (serialtest::ListensOnItsOwn(*dlg, candidate))
                return true;
            dlg.reset();
            return false;
        });
        if (!dlg)
            return;
        dlg->resize(1200, 900);
        dlg->show();
    }
    ~Window()
    {
        CloseMessageBoxes();
        dlg.reset();
    }
    testsupport::TempWorkFolder folder;
    std::shared_ptr<QString> serverPort = std::make_shared<QString>();
    ScopedSettingSource settings{serialtest::ServerPortSettings(serverPort)};
    std::unique_ptr<CSerimarkDlg> dlg;
    quint16 port = 0; // the port of its own it listens on; 0 when it found none
};

// What a flood left, taken once every message of it was posted.
struct FloodOutcome
{
    quint64 posted = 0;      // messages posted since the flood began
    quint64 shown = 0;       // boxes opened for them
    int mostBoxesAtOnce = 0; // the most boxes visible after any batch
    int boxesAfter = 0;      // boxes visible at the end
    double rssEarly = 0;     // resident MiB once the first fifth had passed
    double rssAfter = 0;
};

// Runs a flood of `batches` batches, `batch(b)` sending batch b and waiting until the window
// has handled it, then waits until the `messages` it causes are posted and their box is open.
void RunFlood(int batches, int earlyBatch, quint64 messages, const std::function<void(int)>& batch,
              FloodOutcome& outcome)
{
    const platform::NoticeCounts before = platform::GetNoticeCounts();
    const auto posted = [&] { return platform::GetNoticeCounts().posted - before.posted; };
    for (int b = 0; b < batches; ++b) {
        batch(b);
        if (::testing::Test::HasFatalFailure())
            return;
        outcome.mostBoxesAtOnce = std::max(outcome.mostBoxesAtOnce, VisibleMessageBoxes());
        if (b == earlyBatch)
            outcome.rssEarly = testsupport::ResidentMiB();
    }
    ASSERT_TRUE(WaitUntil([&] { return posted() >= messages && platform::NoticeBoxOpen(); }, 30s))
        << posted();
    outcome.posted = posted();
    outcome.shown = platform::GetNoticeCounts().shown - before.shown;
    outcome.boxesAfter = VisibleMessageBoxes();
    outcome.rssAfter = testsupport::ResidentMiB();
}

void ExpectOneBox(const FloodOutcome& o)
{
    EXPECT_LE(o.mostBoxesAtOnce, 1);
    EXPECT_EQ(o.shown, 1u);
    EXPECT_EQ(o.boxesAfter, 1);
}

void ExpectFlatMemory(const FloodOutcome& o)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers keep freed memory for a while";
    EXPECT_LT(o.rssAfter - o.rssEarly, 32.0) << "memory grows with the messages";
}

// Sends "alive" and expects it back: the program still answers.
template <typename Machine> void ExpectEcho(Machine& machine)
{
    machine.SendFrame(10, 10, "alive");
    const auto echo = machine.Receive(1, 10s);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].data, "alive");
}

// The window a flood runs against, once for its suite, and what the flood left.
class FloodSuite : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { window.reset(); }

    static inline std::unique_ptr<Window> window;
    static inline FloodOutcome outcome;
};

} // namespace

// A machine keeps sending tiny files named like SNI files that are not: each one ends in
// "File open failed!" when the window tries to list it. The flood runs once for the suite.
class SerimarkFloodOfBadFiles : public FloodSuite
{
protected:
    static constexpr int kFiles = 10000;

    static void SetUpTestSuite()
    {
        window = std::make_unique<Window>();
        ASSERT_NE(window->port, 0) << "no port of its own to listen on";
        machine = std::make_unique<testsupport::ScriptedMachine>();
        ASSERT_TRUE(window->dlg->ConnectPort(machine->PortPath(), "115200"));
        ASSERT_EQ(machine->Receive(1, 10s).size(), 1u); // the information request
        const QByteArray transfer =
            MachineFrame(10, 11, "x.SNI") + MachineFrame(10, 12, "abc") + MachineFrame(10, 13, {});
        constexpr int kBatch = 100;
        RunFlood(
            kFiles / kBatch, 19, kFiles,
            [&](int b) {
                ASSERT_TRUE(machine->Send(transfer.repeated(kBatch)));
                // Three answers per file: every transfer of the batch has been handled.
                ASSERT_EQ(machine->Receive(3 * kBatch, 60s).size(), std::size_t(3 * kBatch)) << "batch " << b;
            },
            outcome);
    }
    static void TearDownTestSuite()
    {
        machine.reset();
        FloodSuite::TearDownTestSuite();
    }

    static inline std::unique_ptr<testsupport::ScriptedMachine> machine;
};

TEST_F(SerimarkFloodOfBadFiles, EveryMessageIsCounted)
{
    EXPECT_EQ(outcome.posted, quint64(kFiles));
}

TEST_F(SerimarkFloodOfBadFiles, OneBoxIsOpen)
{
    ExpectOneBox(outcome);
}

TEST_F(SerimarkFloodOfBadFiles, MemoryDoesNotGrowWithTheMessages)
{
    ExpectFlatMemory(outcome);
}

TEST_F(SerimarkFloodOfBadFiles, TheProgramStillAnswers)
{
    ExpectEcho(*machine);
}

// A hundred machines are held; machines beyond them keep connecting and are refused. The
// flood runs once for the suite.
class SerimarkFloodOfRefusals : public FloodSuite
{
protected:
    static constexpr int kRefusals = 10000;

    static void SetUpTestSuite()
    {
        window = std::make_unique<Window>();
        ASSERT_NE(window->port, 0) << "no port of its own to listen on";
        const quint16 port = window->port;
        for (int i = 0; i < 100; ++i) {
            auto m = std::make_unique<TcpMachine>();
            ASSERT_TRUE(m->Connect(port));
            ASSERT_EQ(m->Receive(1, 10s).size(), 1u);
            held.push_back(std::move(m));
        }
        constexpr int kBatch = 50;
        RunFlood(
            kRefusals / kBatch, 39, kRefusals,
            [&](int b) {
                std::vector<std::unique_ptr<TcpMachine>> extra;
                for (int i = 0; i < kBatch; ++i) {
                    extra.push_back(std::make_unique<TcpMachine>());
                    ASSERT_TRUE(extra.back()->Connect(port));
                }
                for (auto& m : extra)
                    ASSERT_TRUE(m->WaitClosedByPeer(30s)) << "batch " << b;
            },
            outcome);
    }
    static void TearDownTestSuite()
    {
        held.clear();
        FloodSuite::TearDownTestSuite();
    }

    static inline std::vector<std::unique_ptr<TcpMachine>> held;
};

TEST_F(SerimarkFloodOfRefusals, EveryRefusalIsCounted)
{
    EXPECT_EQ(outcome.posted, quint64(kRefusals));
}

TEST_F(SerimarkFloodOfRefusals, OneBoxIsOpen)
{
    ExpectOneBox(outcome);
}

TEST_F(SerimarkFloodOfRefusals, TheHeldMachinesStayConnected)
{
    EXPECT_EQ(window->dlg->ListenSocket()->ClientCount(), 100);
}

TEST_F(SerimarkFloodOfRefusals, MemoryDoesNotGrowWithTheMessages)
{
    ExpectFlatMemory(outcome);
}

TEST_F(SerimarkFloodOfRefusals, TheProgramStillAnswers)
{
    ExpectEcho(*held[17]);
}
