// Connecting to a machine over a pseudo-terminal with the program's real serial port: the
// first request of each machine kind, the watchdog, disconnecting and device loss.
#include "Clicks.h"
#include "Pty.h"
#include "totals/core/SumoraLink.h"
#include "SumoraTestKit.h"

#include "totals/core/CountRequests.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace sumoratest;
using namespace totals;
using namespace std::chrono_literals;

namespace {

const QString kCommError = "There was a communication error between the device and the program.";

struct Kind
{
    int radio;
    speed_t speed;
    QByteArray first;
};

std::vector<Kind> Kinds()
{
    const QByteArray cmd19 = MakeCountRequest(19, QByteArray(1, 1));
    return {{SumoraId::RadioKorvelo, B115200, PrintRequestTemplate(1)},
            {SumoraId::RadioQl20, B115200, cmd19},
            {SumoraId::RadioQl20n, B921600, cmd19},
            {SumoraId::RadioQl40, B921600, cmd19}};
}

// A logged-in main dialog connected over a pseudo-terminal to a machine of kind `radio`
// (0: none chosen), with its connect watchdog shortened to `watchdogMs` when given.
struct Connected
{
    explicit Connected(int radio, int watchdogMs = 0)
    {
        dlg = StartLoggedIn(folder);
        baseline = int(messages.Texts().size());
        if (watchdogMs > 0)
            dlg->SetTimerInterval(SumoraTimer::Watchdog, watchdogMs);
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        ConnectTo(*dlg, pty.SlavePath(), radio);
    }
    // The messages shown since the connection, once everything queued so far has run.
    QStringList NewMessages()
    {
        EXPECT_TRUE(DrainQueued(dlg.get()));
        return messages.Texts().mid(baseline);
    }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    testsupport::PtyPair pty;
    std::unique_ptr<CSumoraDlg> dlg;
    int baseline = 0;
};

} // namespace

TEST(SumoraConnect, EachMachineKindOpensAtItsBaudAndSendsItsFirstRequest)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    const int baseline = int(messages.Texts().size());
    for (const Kind& kind : Kinds()) {
        testsupport::PtyPair pty;
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        ASSERT_TRUE(dlg->ConnectDlg()->isVisible());
        ConnectTo(*dlg, pty.SlavePath(), kind.radio);
        EXPECT_FALSE(dlg->ConnectDlg()->isVisible());
        ASSERT_TRUE(dlg->IsConnected()) << kind.radio;
        EXPECT_EQ(dlg->MachineMode(), kind.radio == SumoraId::RadioKorvelo ? 50 : 51);
        EXPECT_EQ(pty.Read(1000ms, int(kind.first.size())).toHex(' '), kind.first.toHex(' ')) << kind.radio;
        termios t{};
        ASSERT_EQ(tcgetattr(pty.SlaveFd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), kind.speed) << kind.radio;
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
        dlg->DisconnectMachine();
        EXPECT_FALSE(dlg->Port().IsOpen());
        // Disconnecting logs out; log in again for the next kind.
        ModalScript script(*dlg);
        script.Add([](QDialog& d) { return Login(d, "alice", "pw"); });
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        dlg->ConnectDlg()->hide();
    }
    EXPECT_EQ(messages.Texts().size(), baseline);
}

TEST(SumoraConnect, RefusedChoices)
{
    Connected c(0);
    auto& dlg = c.dlg;
    auto& messages = c.messages;
    EXPECT_EQ(c.NewMessages(), QStringList{"Please select a connection machine!"});
    EXPECT_TRUE(dlg->ConnectDlg()->isVisible());
    for (const QString& port : {QString(), c.folder.File("no-such-port")}) {
        const int before = int(messages.Texts().size());
        testsupport::Click(Button(*dlg, SumoraId::Connect));
        ConnectTo(*dlg, port, SumoraId::RadioQl20);
        EXPECT_EQ(messages.Texts().mid(before), QStringList{"Fail Connect!"}) << port.toStdString();
        EXPECT_FALSE(dlg->ConnectDlg()->isVisible());
        EXPECT_FALSE(dlg->IsConnected());
    }
    EXPECT_TRUE(dlg->IsLoggedIn());
}

TEST(SumoraConnect, WatchdogClosesThePortBeforeItSpeaks)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    dlg->SetTimerInterval(SumoraTimer::Watchdog, 150);
    testsupport::PtyPair pty;
    int errors = 0;
    bool openWhenShown = true;
    // The watchdog's message is posted (the machine's silence causes it, not the user).
    std::optional<platform::ScopedNoticePresenter> presenter;
    presenter.emplace([&](const platform::MessageRequest& r, std::function<void()> closed) {
        if (r.text == kCommError) {
            ++errors;
            openWhenShown = dlg->IsConnected() || dlg->Port().IsOpen();
        }
        closed();
    });
    testsupport::Click(Button(*dlg, SumoraId::Connect));
    ConnectTo(*dlg, pty.SlavePath(), SumoraId::RadioQl40);
    ASSERT_TRUE(dlg->IsConnected());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return errors > 0; }, 5000ms));
    // The watchdog is single-shot and nothing else is pending: no second message can follow.
    EXPECT_FALSE(dlg->TimerActive(SumoraTimer::Watchdog));
    ASSERT_TRUE(DrainQueued(dlg.get()));
    presenter.reset();
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(openWhenShown);
    EXPECT_EQ(dlg->MachineMode(), 0);
    EXPECT_EQ(dlg->MachineRadio(), 0);
    EXPECT_TRUE(dlg->IsLoggedIn());
    // The port is free again, and Connect opens the connect dialog without a login.
    machinelink::CComm_Port other(totals::PortConfig());
    EXPECT_TRUE(other.OpenPort(pty.SlavePath(), {.baud = 115200}));
    other.ClosePort();
    ModalScript script(*dlg);
    testsupport::Click(Button(*dlg, SumoraId::Connect));
    EXPECT_EQ(script.runs, 0);
    EXPECT_TRUE(dlg->ConnectDlg()->isVisible());
}

TEST(SumoraConnect, FirstByteOfThePrinterStreamMachineStopsTheWatchdog)
{
    Connected c(SumoraId::RadioKorvelo, 300);
    auto& dlg = c.dlg;
    ASSERT_TRUE(dlg->IsConnected());
    c.pty.Read(500ms, 13);
    c.pty.Write(QByteArray(1, '\x02'));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !dlg->TimerActive(SumoraTimer::Watchdog); }, 5000ms));
    // The watchdog was stopped, not run out: no message can come from it any more.
    EXPECT_EQ(c.NewMessages(), QStringList());
    EXPECT_TRUE(dlg->IsConnected());
}

TEST(SumoraConnect, ConnectWhileConnectedDisconnectsAndLogsOut)
{
    Connected c(SumoraId::RadioQl20, 200);
    auto& dlg = c.dlg;
    ASSERT_TRUE(dlg->IsConnected());
    dlg->EnableCustomerFields(false);
    testsupport::Click(Button(*dlg, SumoraId::Connect)); // within the watchdog's time
    EXPECT_FALSE(dlg->IsConnected());
    EXPECT_FALSE(dlg->Port().IsOpen());
    EXPECT_FALSE(dlg->IsLoggedIn());
    EXPECT_EQ(Edit(*dlg, SumoraId::TellerName)->text(), "");
    for (int id : {SumoraId::AccountNumber, SumoraId::CustomerId, SumoraId::CustomerName, SumoraId::TellerId,
                   SumoraId::TellerName})
        EXPECT_TRUE(Edit(*dlg, id)->isEnabled()) << id;
    EXPECT_EQ(Button(*dlg, SumoraId::Connect)->text(), "Connect");
    // The watchdog was stopped with the session: it can never speak.
    EXPECT_FALSE(dlg->TimerActive(SumoraTimer::Watchdog));
    EXPECT_EQ(c.NewMessages(), QStringList());
}

TEST(SumoraConnect, BlocksAreDroppedOutsideASession)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    dlg->OnPortData(QByteArray("\x50\xAF\x00\x17\x02\x42\x02\x0C", 8));
    EXPECT_FALSE(dlg->IsConnected());
    EXPECT_EQ(dlg->MachineMode(), 0);
}

TEST(SumoraConnect, DeviceLossDisconnectsOnceAndLeavesNothingBehind)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = StartLoggedIn(folder);
    dlg->SetTimerInterval(SumoraTimer::Watchdog, 5000);
    const int baseline = int(messages.Texts().size());
    auto pty = std::make_unique<testsupport::PtyPair>();
    // The dialog shown and a warm-up open, so threads that the first show and the runtime
    // start lazily are in the baseline.
    testsupport::ShowWindowOf(dlg.get());
    QThreadPool::globalInstance()->waitForDone();
    {
        machinelink::CComm_Port warm(totals::PortConfig());
        warm.OpenPort(pty->SlavePath(), {.baud = 115200});
        warm.ClosePort();
    }
    const int threads = testsupport::ThreadCount();
    // A path longer than 12 characters: a symlink to the slave in the working folder.
    const QString link = folder.File("machine-port-link");
    ASSERT_TRUE(QFile::link(pty->SlavePath(), link));
    testsupport::Click(Button(*dlg, SumoraId::Connect));
    ConnectTo(*dlg, link, SumoraId::RadioQl20n);
    ASSERT_TRUE(dlg->IsConnected());
    EXPECT_EQ(dlg->PortName(), link);
    pty->CloseMaster();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !dlg->IsConnected(); }, 5000ms));
    // Everything the port queued before it was closed has been handled.
    ASSERT_TRUE(DrainQueued(dlg.get()));
    EXPECT_EQ(messages.Texts().mid(baseline), QStringList{kCommError});
    EXPECT_FALSE(dlg->IsLoggedIn());
    EXPECT_FALSE(dlg->Port().IsOpen());
    // Qt's pooled threads (painting, image work) come and go on their own: ended first. A
    // joined thread can stay listed for a moment.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            QThreadPool::globalInstance()->waitForDone();
            return testsupport::ThreadCount() == threads;
        },
        10s))
        << testsupport::ThreadCount() << " threads, " << threads << " before";
}

TEST(SumoraConnect, PortListIsRebuiltOnEveryDropDown)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    int calls = 0;
    SumoraServices services;
    services.listPorts = [&] {
        ++calls;
        return QStringList{QStringLiteral("/dev/ttyUSB%1").arg(calls), "/dev/ttyS0"};
    };
    auto dlg = StartLoggedIn(folder, services);
    auto* combo = dlg->ConnectDlg()->findChild<QComboBox*>(IdName(SumoraId::PortCombo));
    EXPECT_EQ(combo->currentText(), "/dev/ttyUSB1");
    combo->showPopup();
    combo->hidePopup();
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "/dev/ttyUSB2");
}

TEST(SumoraConnect, ClosingWhileTheMachineKeepsSendingLeavesNothingRunning)
{
    Connected c(SumoraId::RadioKorvelo);
    auto& dlg = c.dlg;
    auto& pty = c.pty;
    ASSERT_TRUE(dlg->IsConnected());
    std::atomic<bool> stop{false};
    // The machine writes without waiting: once the program stops reading, its bytes are dropped.
    ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
    std::thread machine([&] {
        const char chunk[64] = {};
        while (!stop) {
            if (::write(pty.Master(), chunk, sizeof chunk) < 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    // The machine's first bytes have reached the program (they stop the watchdog).
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !dlg->TimerActive(SumoraTimer::Watchdog); }, 5000ms));
    dlg->show();
    dlg->close(); // the close box
    EXPECT_FALSE(dlg->Port().IsOpen());
    dlg.reset();
    QObject marker;
    ASSERT_TRUE(DrainQueued(&marker));
    stop = true;
    machine.join();
    EXPECT_EQ(c.messages.Texts().mid(c.baseline), QStringList());
}
