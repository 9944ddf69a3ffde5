// The real serimark program as a child process: a machine records into it over TCP, then the
// program is ended by a signal or by losing its display, and the recording must be finished
// (every record flushed, the count written) and the socket it listened on closed.
#include "ListenPort.h"
#include "ScriptedMachine.h"
#include "SniFixtures.h"
#include "TcpMachine.h"
#include "TempFolder.h"
#include "XServer.h"
#include "serials/core/SniFormat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(SERIMARK_TEST_XCB)
#include <xcb/xcb.h>
#endif

using namespace std::chrono_literals;
using testsupport::TcpMachine;
using testsupport::WaitUntil;

namespace {

constexpr int kRecords = 5;

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The program started in a folder of its own, listening on a port of its own: started again
// on another port as long as the socket listening on the one it was given is not its own
// (another test may have been handed the same number, or an outgoing connection hold it).
struct Program
{
    explicit Program(const QProcessEnvironment& env, const std::function<quint16()>& candidates = {})
    {
        WriteFile(folder.File("Config/Serimark_String.ini"), "[LANGUAGE]\r\n");
        process.setWorkingDirectory(folder.Path());
        process.setProcessEnvironment(env);
        // Its log is read (a port it cannot listen on is named there) and passed on.
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { PassOnLog(); });
        port = testsupport::ListenOnOwnPort([this](quint16 candidate) { return StartOn(candidate); }, candidates);
    }
    ~Program()
    {
        End();
        PassOnLog();
    }
    // Starts the program on `candidate`: true once the socket listening there is its own.
    bool StartOn(quint16 candidate)
    {
        WriteFile(folder.File("Config/Setting.ini"),
                  QStringLiteral("[Setting]\r\nSERVER_PORT=%1\r\n").arg(candidate).toLatin1());
        log.clear();
        listener = 0;
        process.start(QStringLiteral(SERIMARK_BINARY), {});
        if (process.waitForStarted(60000)) {
            const pid_t pid = pid_t(process.processId());
            WaitUntil(
                [&] {
                    listener = testsupport::OwnListener(pid, candidate);
                    return listener != 0 || log.contains("cannot be listened on") ||
                           process.state() == QProcess::NotRunning;
                },
                60s);
        }
        if (listener != 0)
            return true;
        End();
        return false;
    }
    void End()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void PassOnLog()
    {
        const QByteArray more = process.readAllStandardError();
        log += more;
        std::fwrite(more.constData(), 1, std::size_t(more.size()), stderr);
    }
    // A machine connects, starts a recording and sends its records; true once every record is
    // in the file on disk.
    bool Record(TcpMachine& machine)
    {
        if (port == 0 || !machine.Connect(port))
            return false;
        if (machine.Receive(1, 60s).size() != 1)
            return false;
        machine.SendFrame(10, 20, snitest::V2Header());
        for (int i = 0; i < kRecords; ++i)
            machine.SendFrame(10, 21, snitest::PatternRecord(4432, i));
        return WaitUntil([&] { return QFileInfo(RecordingPath()).size() == 84 + kRecords * 4432; }, 60s);
    }
    QString RecordingPath() const
    {
        const QDir data(folder.File("Data"));
        for (const QString& day : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(data.filePath(day)).entryList({"SNData_*.SNI"}, QDir::Files))
                return data.filePath(day + '/' + f);
        return QString();
    }
    // The recording is complete and the socket the program listened on is closed. (The port
    // itself may be another test's by now, on a socket of its own.)
    void ExpectCleanEnd()
    {
        const QByteArray file = snitest::ReadFile(RecordingPath());
        ASSERT_EQ(file.size(), 84 + kRecords * 4432);
        EXPECT_EQ(serials::ReadInt32(file, 80), kRecords) << "the count is written";
        EXPECT_EQ(file.right(4432), snitest::PatternRecord(4432, kRecords - 1));
        EXPECT_NE(testsupport::ListeningSocket(port), listener) << "the program's listening socket is still open";
    }

    testsupport::TempWorkFolder folder;
    quint16 port = 0;      // its own; 0 when it found none
    quint64 listener = 0;  // the inode of the socket it listens on
    QByteArray log;        // its standard error since its last start
    QProcess process;
};

QProcessEnvironment ProgramEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if defined(__SANITIZE_THREAD__)
    // The program's own code is checked by the in-process tests. In the child, Qt 6.4.2's
    // uninstrumented thread-pool threads report races inside libQt6Core among themselves
    // (no frame of the program in either stack): reported, but they do not end the child.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " halt_on_error=0 exitcode=0");
#endif
    return env;
}

QProcessEnvironment OffscreenEnv()
{
    QProcessEnvironment env = ProgramEnv();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// The program on the X server at `display`.
QProcessEnvironment DisplayEnv(const QString& display)
{
    QProcessEnvironment env = ProgramEnv();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    return env;
}

} // namespace

TEST(SerimarkProgram, EachEndSignalFinishesTheRecordingAndFreesThePort)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Program program(OffscreenEnv());
        ASSERT_NE(program.port, 0) << "no port of its own to listen on";
        TcpMachine machine;
        ASSERT_TRUE(program.Record(machine));
        ::kill(pid_t(program.process.processId()), sig);
        // Waits for the child's exit itself; the deadline only bounds a hung program.
        ASSERT_TRUE(program.process.waitForFinished(60000)) << "the program ends";
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);
        program.ExpectCleanEnd();
    }
}

namespace {

// A socket of the test's own on a port the kernel picks: listening, or only bound to it (as an
// outgoing connection's socket is to its local port).
struct HeldPort
{
    explicit HeldPort(bool listen) : listening(listen)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && (!listening || ::listen(fd, 8) == 0))
            port = ntohs(addr.sin_port);
    }
    ~HeldPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    // Whether a connection waits to be accepted (none can reach a socket that only is bound).
    bool Reached() const
    {
        pollfd p{fd, POLLIN, 0};
        return listening && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    bool listening;
    int fd = -1;
    quint16 port = 0;
};

} // namespace

// Another socket holds the port first picked for the program (another test was handed the
// same number): a listener, which the machines would reach instead of the program, or a socket
// merely bound to it. The program cannot listen there (it says so in its log) and is started
// again on a port of its own; the machine reaches it, and nothing reaches the other socket.
TEST(SerimarkProgram, APickedPortHeldByAnotherSocketIsLeftForAPortOfItsOwn)
{
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "held by a listener" : "held by a bound socket");
        HeldPort held(listening);
        ASSERT_NE(held.port, 0);
        int picks = 0;
        Program program(OffscreenEnv(), [&, next = testsupport::CandidatesFrom(held.port)]() mutable {
            ++picks;
            return next();
        });
        ASSERT_NE(program.port, 0) << "no port of its own to listen on";
        EXPECT_NE(program.port, held.port);
        EXPECT_GE(picks, 2) << "the held port was tried first";
        EXPECT_FALSE(program.log.contains("cannot be listened on")) << program.log.toStdString();
        TcpMachine machine;
        ASSERT_TRUE(program.Record(machine));
        EXPECT_FALSE(held.Reached()) << "nothing reached the other socket";
        ::kill(pid_t(program.process.processId()), SIGTERM);
        ASSERT_TRUE(program.process.waitForFinished(60000)) << "the program ends";
        program.ExpectCleanEnd();
    }
}

TEST(SerimarkProgram, LosingTheDisplayFinishesTheRecordingAndFreesThePort)
{
    testsupport::XServer server;
    if (!server.Start())
        GTEST_SKIP() << "no X server (Xvfb) to lose";
    Program program(DisplayEnv(server.display));
    ASSERT_NE(program.port, 0) << "no port of its own to listen on";
    TcpMachine machine;
    ASSERT_TRUE(program.Record(machine));
    server.Kill();
    ASSERT_TRUE(program.process.waitForFinished(60000)) << "the program ends";
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    program.ExpectCleanEnd();
}

#if defined(SERIMARK_TEST_XCB)
namespace {

// A small X client that finds the program's main window by its title and asks it to close,
// as a window manager's close button does (WM_DELETE_WINDOW).
class XClient
{
public:
    explicit XClient(const QString& display)
    {
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XClient() { xcb_disconnect(m_connection); }
    bool Ok() const { return m_root != 0; }

    // The mapped top-level window whose title starts with `prefix`; 0 when there is none.
    xcb_window_t FindWindow(const QByteArray& prefix)
    {
        xcb_window_t found = 0;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (mapped && Title(children[i]).startsWith(prefix))
                found = children[i];
        }
        free(tree);
        return found;
    }
    // The mapped top-level windows other than `main` that are not marked as belonging to it
    // (WM_TRANSIENT_FOR), by title.
    QByteArrayList NotOwnedBy(xcb_window_t main)
    {
        QByteArrayList stray;
        for (xcb_window_t w : Mapped()) {
            if (w == main)
                continue;
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                nullptr);
            const bool owned = reply && xcb_get_property_value_length(reply) == 4 &&
                               *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) == main;
            free(reply);
            if (!owned)
                stray << Title(w);
        }
        return stray;
    }
    int CountMapped() { return int(Mapped().size()); }

private:
    std::vector<xcb_window_t> Mapped()
    {
        std::vector<xcb_window_t> mapped;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return mapped;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                mapped.push_back(children[i]);
            free(attributes);
        }
        free(tree);
        return mapped;
    }

public:
    void Close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    QByteArray Title(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        QByteArray title;
        if (reply)
            title = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return title;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

} // namespace

TEST(SerimarkProgram, ClosingTheMainWindowEndsItWhateverElseIsOpen)
{
    testsupport::XServer server;
    if (!server.Start())
        GTEST_SKIP() << "no X server (Xvfb)";
    XClient x(server.display);
    ASSERT_TRUE(x.Ok());
    Program program(DisplayEnv(server.display));
    ASSERT_NE(program.port, 0) << "no port of its own to listen on";
    TcpMachine machine;
    ASSERT_TRUE(program.Record(machine));
    // What machines open beside the main window: a second machine's file transfer shows the
    // progress dialog, and a connection past the hundredth posts a message box.
    TcpMachine sender;
    ASSERT_TRUE(sender.Connect(program.port));
    ASSERT_EQ(sender.Receive(1, 60s).size(), 1u);
    sender.SendFrame(10, 11, QByteArray("Open.SNI"));
    ASSERT_EQ(sender.Receive(1, 60s).size(), 1u);
    std::vector<std::unique_ptr<TcpMachine>> others;
    for (int i = 0; i < 99; ++i) {
        others.push_back(std::make_unique<TcpMachine>());
        ASSERT_TRUE(others.back()->Connect(program.port)) << i;
    }
    xcb_window_t main = 0;
    ASSERT_TRUE(
        WaitUntil([&] { return (main = x.FindWindow("Serimark : ")) != 0 && x.CountMapped() >= 3; }, 60s))
        << x.CountMapped() << " windows mapped";
    EXPECT_EQ(x.NotOwnedBy(main), QByteArrayList{});

    QElapsedTimer closing;
    closing.start();
    x.Close(main);
    ASSERT_TRUE(program.process.waitForFinished(60000)) << "the program ends";
    const qint64 took = closing.elapsed();
    RecordProperty("msToEnd", int(took));
    std::printf("The program ended %lld ms after its main window was asked to close\n",
                static_cast<long long>(took));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
#if !defined(__SANITIZE_ADDRESS__)
    // (Under the address checker the X platform's system libraries, D-Bus and fontconfig,
    // leave allocations that the leak check reports at exit, which sets the exit code.)
    EXPECT_EQ(program.process.exitCode(), 0);
#endif
    program.ExpectCleanEnd();
    server.Kill();
}
#endif
