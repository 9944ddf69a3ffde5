// The program's main window under the offscreen platform, with a scripted machine on the
// other end of a pseudo-terminal driving the real serial port.
#include "serials/ui/SerimarkDlg.h"
#include "Clicks.h"
#include "MessageRecorder.h"
#include "ScriptedMachine.h"
#include "SerimarkWindow.h"
#include "SniFixtures.h"
#include "TcpMachine.h"
#include "TempFolder.h"
#include "serials/core/SendToApp.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/ESSNListCtrl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace serials;

using namespace std::chrono_literals;
using testsupport::Hex;
using testsupport::HexText;
using testsupport::WaitUntil;

namespace {

// A started window connected to a scripted machine, with the information request taken.
struct Connected : serialtest::SerimarkWindow
{
    Connected() : SerimarkWindow({QString(), serialtest::FixedClockOptions(), QSize(1200, 900), true})
    {
        connected = dlg->ConnectPort(machine.PortPath(), "115200");
        request = machine.Receive(1, 10s);
    }
    // The window closes its port before the machine's end of the cable goes.
    ~Connected() { dlg.reset(); }
    testsupport::ScriptedMachine machine;
    bool connected = false;
    std::vector<testsupport::SeenFrame> request;
};

} // namespace

TEST(SerimarkDlg, StartUpMakesTheDayFolderAndShowsTheTitle)
{
    testsupport::TempWorkFolder folder;
    const auto serverPort = std::make_shared<QString>();
    const ScopedSettingSource settings(serialtest::ServerPortSettings(serverPort));
    {
        std::unique_ptr<CSerimarkDlg> started;
        QStringList shown;
        // On a port of its own: a start that could not listen would wait in its message box.
        const quint16 port = testsupport::ListenOnOwnPort([&](quint16 candidate) {
            *serverPort = QString::number(candidate);
            testsupport::MessageRecorder startUp;
            started = std::make_unique<CSerimarkDlg>(serialtest::FixedClockOptions());
            started->OnInitDialog();
            shown = startUp.Texts();
            if (serialtest::ListensOnItsOwn(*started, candidate))
                return true;
            started.reset();
            return false;
        });
        ASSERT_NE(port, 0) << "no port of its own to listen on";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
        CSerimarkDlg& dlg = *started;
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(),
                  QStringLiteral("Serimark : Korvelo Type 1 [2015.09.09] - Ver1.3.0 / Port : %1").arg(port));
        EXPECT_TRUE(QDir(folder.File("Data/20240102")).exists());
        EXPECT_EQ(dlg.DataPath(), folder.Path() + "/Data/20240102");
        EXPECT_FALSE(dlg.Control(CSerimarkDlg::IDC_TOTAL_SEARCH)->isVisible());
        EXPECT_EQ(static_cast<QPushButton*>(dlg.Control(CSerimarkDlg::IDC_CONNECT))->text(), "Connect");

        // Enter and Esc in the search edit leave the window open.
        auto* edit = dlg.Control(CSerimarkDlg::IDC_SEARCH_EDIT);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible());

        // Resizing keeps the list's right edge 30 and the scroll bar's 13 pixels from the edge.
        dlg.resize(1000, 700);
        QApplication::processEvents();
        const QRect list = dlg.Control(CSerimarkDlg::IDC_RECORD_LIST)->geometry();
        const QRect bar = dlg.Control(CSerimarkDlg::IDC_RECORD_SCROLL)->geometry();
        EXPECT_EQ(dlg.width() - (list.x() + list.width()), 30);
        EXPECT_EQ(dlg.width() - (bar.x() + bar.width()), 13);
        EXPECT_FALSE(dlg.Control(CSerimarkDlg::IDC_TOTAL_SEARCH)->isVisible());
    }
    // A second start with both folders present changes nothing (it listens nowhere, and says so).
    const auto before = QFileInfo(folder.File("Data/20240102")).lastModified();
    serverPort->clear();
    testsupport::MessageRecorder messages;
    CSerimarkDlg again(serialtest::FixedClockOptions());
    again.OnInitDialog();
    EXPECT_EQ(QDir(folder.File("Data")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"20240102"});
    EXPECT_EQ(QFileInfo(folder.File("Data/20240102")).lastModified(), before);
}

TEST(SerimarkDlg, MachineGetsTheInfoRequestEchoAndFileAnswers)
{
    Connected c;
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(c.request.size(), 1u);
    EXPECT_EQ(HexText(c.request[0].raw), "50 AF 00 0E 02 42 02 0C 0A 00 01 01 50 E5");
    EXPECT_EQ(static_cast<QPushButton*>(c.dlg->Control(CSerimarkDlg::IDC_CONNECT))->text(), "Dis Connect");

    // Echo with three command bytes, byte for byte; {12,2} gets nothing; {12,10} is stored.
    c.machine.Send(testsupport::MachineFrame(Hex("0A 0A 07"), "AB"));
    auto echo = c.machine.Receive(1, 10s);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(HexText(echo[0].raw), "50 AF 00 10 01 42 03 0A 0A 07 00 02 41 42 50 F9");
    c.machine.SendFrame(12, 2, "\x01");
    c.machine.SendFrame(12, 10, "KV-77 v2.1");
    ASSERT_TRUE(WaitUntil([&] { return c.dlg->MachineInfo() == "KV-77 v2.1"; }, 10s));
    // An echo after them is the first answer: neither was answered.
    c.machine.SendFrame(10, 10, "marker");
    echo = c.machine.Receive(1, 10s);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].data, "marker");

    // A file: name, three chunks, end. Five answers, the chunks in order, the list at its end.
    QByteArray header(84, '\0');
    header[0] = 2;
    const QByteArray content = header + snitest::PatternRecord(4432, 1) + snitest::PatternRecord(4432, 2);
    c.machine.SendFrame(10, 11, "T.SNI");
    c.machine.SendFrame(10, 12, content.left(3000));
    c.machine.SendFrame(10, 12, content.mid(3000, 3000));
    c.machine.SendFrame(10, 12, content.mid(6000));
    c.machine.SendFrame(10, 13, QByteArray());
    auto answers = c.machine.Receive(5, 10s);
    ASSERT_EQ(answers.size(), 5u);
    const char* expected[] = {
        "50 AF 00 0E 01 42 02 0A 0B 00 01 01 50 E1", "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6",
        "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6", "50 AF 00 0E 01 42 02 0A 0C 00 01 01 50 E6",
        "50 AF 00 0E 01 42 02 0A 0D 00 01 01 50 E7"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(HexText(answers[std::size_t(i)].raw), expected[i]);
    EXPECT_EQ(snitest::ReadFile(c.folder.File("Data/20240102/T.SNI")), content);
    ASSERT_TRUE(WaitUntil([&] { return c.dlg->RecordListCtrl()->rowCount() == 2; }, 10s));
    EXPECT_EQ(c.dlg->Records().Path(), c.folder.File("Data/20240102/T.SNI"));
    EXPECT_EQ(c.dlg->RecordListCtrl()->RecordNumberAt(1), 2);
    EXPECT_TRUE(c.messages.Texts().isEmpty()) << c.messages.Texts().join('|').toStdString();
}

TEST(SerimarkDlg, RealTimeRecordingOverThePort)
{
    Connected c;
    ASSERT_TRUE(c.connected);
    const int page = c.dlg->RecordListCtrl()->VisibleRowCount();
    ASSERT_GE(page, 3);
    c.machine.SendFrame(10, 20, snitest::V2Header());
    for (int i = 0; i < 3; ++i)
        c.machine.SendFrame(10, 21, snitest::PatternRecord(4432, i));
    ASSERT_TRUE(WaitUntil([&] { return c.dlg->RecordListCtrl()->rowCount() == 3; }, 10s));
    EXPECT_FALSE(c.dlg->Control(CSerimarkDlg::IDC_OPEN)->isEnabled());
    EXPECT_FALSE(c.dlg->Control(CSerimarkDlg::IDC_MAKE_RAW)->isEnabled());
    EXPECT_EQ(c.dlg->MachineSN(), "KV-77");
    c.machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(WaitUntil([&] { return c.dlg->Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); }, 10s));

    const QString path = c.folder.File("Data/20240102/SNData_20240102_030405.SNI");
    EXPECT_EQ(c.dlg->Records().Path(), path);
    const QByteArray file = snitest::ReadFile(path);
    ASSERT_EQ(file.size(), 84 + 3 * 4432);
    QByteArray expected = snitest::V2Header();
    snitest::PutLe(expected, 80, 3, 4);
    for (int i = 0; i < 3; ++i)
        expected += snitest::PatternRecord(4432, i);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(c.dlg->RecordListCtrl()->rowCount(), 3);
    EXPECT_FALSE(c.dlg->IsRealTime());
    // Recording frames get no answer: an echo after them is the first.
    c.machine.SendFrame(10, 10, "marker");
    const auto marker = c.machine.Receive(1, 10s);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0].data, "marker");
    EXPECT_TRUE(c.messages.Texts().isEmpty()) << c.messages.Texts().join('|').toStdString();
}

// A machine ends a recording and at once starts the next, all in one write: the start is
// judged after the end it follows, so both recordings land in their own files, byte for
// byte, and the list shows the second.
TEST(SerimarkDlg, ARecordingStartedRightAfterAnEndIsKept)
{
    Connected c;
    ASSERT_TRUE(c.connected);
    QList<std::pair<QString, int>> ended;
    QObject::connect(&c.dlg->Recorder(), &CRealTimeRecorder::RecordingEnded, c.dlg.get(),
                     [&](const QString& path, int count) {
                         ended.append({path, count});
                     });
    c.machine.Send(testsupport::RecordingFrames({0, 1, 2}) + testsupport::RecordingFrames({10, 11}));
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 2; }, 30s));
    const QString day = c.folder.File("Data/20240102/");
    EXPECT_EQ(ended[0], std::make_pair(day + "SNData_20240102_030405.SNI", 3));
    EXPECT_EQ(ended[1], std::make_pair(day + "SNData_20240102_030405_1.SNI", 2));
    EXPECT_EQ(snitest::ReadFile(ended[0].first), snitest::RecordedV2File({0, 1, 2}));
    EXPECT_EQ(snitest::ReadFile(ended[1].first), snitest::RecordedV2File({10, 11}));
    // The window drew the end of the first before the start of the second.
    ASSERT_TRUE(WaitUntil([&] { return c.dlg->Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); }, 10s));
    EXPECT_EQ(c.dlg->Records().Path(), ended[1].first);
    EXPECT_EQ(c.dlg->Records().Count(), 2);
    EXPECT_EQ(c.dlg->RecordListCtrl()->rowCount(), 2);
    EXPECT_TRUE(c.messages.Texts().isEmpty()) << c.messages.Texts().join('|').toStdString();
}

TEST(SerimarkDlg, RecordingKeepsTheLastPageAndTheWatchdogEndsTheBurst)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    SerimarkDlgOptions options = serialtest::FixedClockOptions();
    options.realTimeWatchdogMs = 50;
    CSerimarkDlg dlg(options);
    dlg.OnInitDialog();
    dlg.resize(1200, 900);
    dlg.show();
    QApplication::processEvents();
    const int page = dlg.RecordListCtrl()->VisibleRowCount();
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(dlg.ConnectPort(machine.PortPath(), "115200"));
    machine.SendFrame(10, 20, snitest::V2Header());
    QByteArray burst;
    for (int i = 0; i < page + 1; ++i)
        burst += testsupport::MachineFrame(10, 21, snitest::PatternRecord(4432, i));
    machine.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return dlg.Records().Count() == page + 1; }, 10s));
    ASSERT_EQ(dlg.RecordListCtrl()->rowCount(), page);
    EXPECT_EQ(dlg.RecordListCtrl()->RecordNumberAt(0), 2);
    EXPECT_EQ(dlg.RecordListCtrl()->RecordNumberAt(page - 1), page + 1);
    // No record for the watchdog's time: the flag clears, the controls stay off until the end.
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsRealTime(); }, 10s));
    EXPECT_FALSE(dlg.Control(CSerimarkDlg::IDC_OPEN)->isEnabled());
    machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(WaitUntil([&] { return dlg.Control(CSerimarkDlg::IDC_OPEN)->isEnabled(); }, 10s));
    EXPECT_EQ(dlg.RecordListCtrl()->RecordNumberAt(0), 2) << "the end shows the file's last page";
    EXPECT_EQ(dlg.Records().Count(), page + 1);
}

TEST(SerimarkDlg, ClosingDuringARecordingFinishesTheFile)
{
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    auto dlg = std::make_unique<CSerimarkDlg>(serialtest::FixedClockOptions());
    dlg->OnInitDialog();
    dlg->show();
    testsupport::ScriptedMachine machine;
    ASSERT_TRUE(dlg->ConnectPort(machine.PortPath(), "115200"));
    machine.SendFrame(10, 20, snitest::V2Header());
    machine.SendFrame(10, 21, snitest::PatternRecord(4432, 0));
    ASSERT_TRUE(WaitUntil([&] { return dlg->Records().Count() == 1; }, 10s));
    // Records still waiting in the queue when the window closes are written too.
    for (int i = 1; i < 300; ++i) {
        serials::FrameBuffer frame;
        const QByteArray r = snitest::PatternRecord(4432, i);
        frame.dataLength = int(r.size());
        std::memcpy(frame.data, r.constData(), std::size_t(r.size()));
        dlg->RecordQueue().Push(serials::RealTimeItem::FromFrame(2, frame));
    }
    dlg->close();
    dlg.reset();
    const QByteArray file = snitest::ReadFile(folder.File("Data/20240102/SNData_20240102_030405.SNI"));
    ASSERT_EQ(file.size(), 84 + 300 * 4432);
    EXPECT_EQ(serials::ReadInt32(file, 80), 300);
    EXPECT_EQ(file.right(4432), snitest::PatternRecord(4432, 299));
    EXPECT_FALSE(QFile::exists(folder.File("Data/20240102/SNData_20240102_030405_.SNI")));
}

TEST(SerimarkDlg, ExportsWithoutAnOpenFileDoNothing)
{
    // The row of buttons in view.
    serialtest::SerimarkWindow w({QString(), serialtest::FixedClockOptions(), QSize(1200, 300), true});
    ASSERT_NE(w.ownPort, 0);
    const testsupport::TempWorkFolder& folder = w.folder;
    testsupport::MessageRecorder& messages = w.messages;
    CSerimarkDlg& dlg = *w.dlg;
    testsupport::Click(dlg.Control(CSerimarkDlg::IDC_MAKE_JPG));
    testsupport::Click(dlg.Control(CSerimarkDlg::IDC_MAKE_RAW));
    EXPECT_EQ(messages.Texts(), QStringList{"Serial image data empty!"});
    // A failed open: reported, no file held, and the exports still do nothing.
    EXPECT_FALSE(dlg.OpenSniFile(folder.File("missing.SNI")));
    ASSERT_TRUE(WaitUntil([&] { return messages.Texts().size() == 2; }, 10s));
    EXPECT_EQ(messages.Texts()[1], "DataBindListCtrl() :: File open failed!");
    EXPECT_FALSE(dlg.Records().IsOpen());
    testsupport::Click(dlg.Control(CSerimarkDlg::IDC_MAKE_JPG));
    testsupport::Click(dlg.Control(CSerimarkDlg::IDC_MAKE_RAW));
    EXPECT_EQ(messages.Texts().size(), 3);
}

TEST(SerimarkDlg, UnknownVersionStartIsReportedAndTheEndGivesTheControlsBack)
{
    Connected c;
    ASSERT_TRUE(c.connected);
    QByteArray header(84, '\0');
    header[0] = 4;
    c.machine.SendFrame(10, 20, header);
    c.machine.SendFrame(10, 21, snitest::PatternRecord(4432, 1));
    ASSERT_TRUE(WaitUntil([&] { return c.messages.Texts().size() == 1; }, 10s));
    EXPECT_EQ(c.messages.Texts()[0], "RealTimeSNISendStart() ::File version error!");
    EXPECT_TRUE(c.dlg->IsRealTime());
    // The end: no file was made, and with no earlier file the window says so.
    c.machine.SendFrame(10, 22, QByteArray());
    ASSERT_TRUE(WaitUntil([&] { return c.messages.Texts().size() == 2; }, 10s));
    EXPECT_EQ(c.messages.Texts()[1], "FileOpenAndMoveToEnd():: File Path Empty!");
    EXPECT_FALSE(c.dlg->IsRealTime());
    EXPECT_TRUE(c.dlg->Control(CSerimarkDlg::IDC_OPEN)->isEnabled());
    EXPECT_EQ(QDir(c.folder.File("Data/20240102")).entryList(QDir::Files).size(), 0);
}

TEST(SerimarkDlg, FileThatCannotBeCreatedIsAnsweredReportedOnceAndNotListed)
{
    Connected c;
    ASSERT_TRUE(c.connected);
    c.BlockDayFolder();
    const QString before = c.dlg->Records().Path();
    c.machine.SendFrame(10, 11, "T.SNI");
    c.machine.SendFrame(10, 12, "abc");
    c.machine.SendFrame(10, 12, "def");
    c.machine.SendFrame(10, 13, QByteArray());
    EXPECT_EQ(c.machine.Receive(4, 10s).size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return !c.messages.Texts().isEmpty(); }, 10s));
    // An echo after the transfer, then a queued step after its answer: every step of the
    // transfer the window had to take has run.
    c.machine.SendFrame(10, 10, "marker");
    ASSERT_EQ(c.machine.Receive(1, 10s).size(), 1u);
    bool turned = false;
    QMetaObject::invokeMethod(
        c.dlg.get(), [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return turned; }, 10s));
    EXPECT_EQ(c.messages.Texts(), QStringList{"OpenReceivedFile() :: File open failed!"});
    EXPECT_EQ(c.dlg->RecordListCtrl()->rowCount(), 0);
    EXPECT_EQ(c.dlg->Records().Path(), before);
}

namespace {

// Counts the window state changes a widget is told of.
struct StateChanges : QObject
{
    explicit StateChanges(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == QEvent::WindowStateChange;
        return false;
    }
    int count = 0;
};

// Runs the event loop for `n` turns: zero-time steps queued `n` deep have run.
bool Turns(QObject* context, int n)
{
    int done = 0;
    std::function<void()> step = [&] {
        if (++done < n)
            QTimer::singleShot(0, context, step);
    };
    QTimer::singleShot(0, context, step);
    return WaitUntil([&] { return done == n; }, 10s);
}

// The window shown, with a recording's start drawn: the window is recording from then on.
struct RecordingWindow
{
    RecordingWindow() : dlg(serialtest::FixedClockOptions())
    {
        dlg.OnInitDialog();
        dlg.show();
        QApplication::processEvents();
        serials::FrameBuffer start;
        const QByteArray header = snitest::V2Header();
        start.dataLength = int(header.size());
        std::memcpy(start.data, header.constData(), std::size_t(header.size()));
        started = dlg.RecordQueue().PushStart(
                      serials::RealTimeItem::FromFrame(serials::RealTimeItem::kStart, start)) &&
                  WaitUntil([&] { return dlg.IsRealTime(); }, 10s);
    }
    // Maximises the window and waits until the change is undone.
    bool MaximiseIsUndone()
    {
        dlg.setWindowState(Qt::WindowMaximized);
        return WaitUntil([&] { return dlg.windowState() == Qt::WindowNoState; }, 10s);
    }
    // Ends the recording and waits until the window has drawn the end.
    bool End()
    {
        dlg.RecordQueue().Push(serials::RealTimeItem::End());
        return WaitUntil([&] { return !dlg.IsRealTime(); }, 10s);
    }

    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    CSerimarkDlg dlg;
    bool started = false;
};

} // namespace

TEST(SerimarkDlg, WindowStateChangesAreUndoneWhileRecording)
{
    RecordingWindow w;
    ASSERT_TRUE(w.started);
    EXPECT_TRUE(w.MaximiseIsUndone());
    ASSERT_TRUE(w.End());
}

// The undo of a change while recording is itself a change: it must not be undone in turn,
// or the window flips between the two states for as long as the recording lasts.
TEST(SerimarkDlg, UndoneWindowStateStaysUndoneWhileRecording)
{
    RecordingWindow w;
    ASSERT_TRUE(w.started);
    StateChanges changes(&w.dlg);
    ASSERT_TRUE(w.MaximiseIsUndone());
    // The platform's own late report of the change may be undone once more; after that the
    // window is left alone.
    ASSERT_TRUE(Turns(&w.dlg, 6));
    const int settled = changes.count;
    ASSERT_TRUE(Turns(&w.dlg, 6));
    EXPECT_TRUE(w.dlg.IsRealTime());
    EXPECT_EQ(w.dlg.windowState(), Qt::WindowNoState);
    EXPECT_EQ(changes.count, settled);
    ASSERT_TRUE(w.End());
}

TEST(SerimarkDlg, WindowStateChangesStandAfterTheRecordingEnds)
{
    RecordingWindow w;
    ASSERT_TRUE(w.started);
    ASSERT_TRUE(w.MaximiseIsUndone());
    ASSERT_TRUE(w.End());
    // Undo steps queued while recording, and the platform's answers to them, have run.
    ASSERT_TRUE(Turns(&w.dlg, 2));
    w.dlg.setWindowState(Qt::WindowMaximized);
    // The undo would be a zero-time step queued by the change: two turns later it has run.
    ASSERT_TRUE(Turns(&w.dlg, 2));
    EXPECT_EQ(w.dlg.windowState(), Qt::WindowMaximized);
}
