#pragma once
// The started main window the window tests work with: in a temporary working folder of its
// own, with the test's settings installed for its lifetime and every message box recorded.
#include "Clicks.h"
#include "ListenPort.h"
#include "MessageRecorder.h"
#include "SniTestSupport.h"
#include "TempFolder.h"
#include "serials/core/SerimarkTexts.h"
#include "serials/ui/SerimarkDlg.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QSize>

#include <functional>
#include <memory>
#include <unistd.h>

namespace serialtest {

// The local time the window's clock gives in the tests that fix it.
inline QDateTime FixedNow()
{
    return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5));
}

inline serials::SerimarkDlgOptions FixedClockOptions()
{
    serials::SerimarkDlgOptions options;
    options.clock = [] { return FixedNow(); };
    return options;
}

// Settings with only SERVER_PORT set; an empty port leaves every setting empty, so nothing
// listens.
inline serials::SettingSource ServerPortSettings(const QString& port)
{
    return [port](const QString& key) { return key == "SERVER_PORT" ? port : QString(); };
}

// Settings whose SERVER_PORT is what `port` holds when the window asks.
inline serials::SettingSource ServerPortSettings(std::shared_ptr<const QString> port)
{
    return [port](const QString& key) { return key == "SERVER_PORT" ? *port : QString(); };
}

// The window (this process) holds the socket listening on `port`.
inline bool ListensOnItsOwn(const serials::CSerimarkDlg& dlg, quint16 port)
{
    return dlg.IsListening() && testsupport::OwnListener(::getpid(), port) != 0;
}

struct WindowSetup
{
    QString serverPort; // empty: nothing listens (unless ownPort)
    serials::SerimarkDlgOptions options;
    // Small enough that no image of the window is large enough for Qt to convert or scale it
    // on its thread pool, whose threads the race checker cannot follow.
    QSize size{400, 300};
    // Listens on a port of its own: started again on another candidate port until the socket
    // listening on it is the window's (serverPort is not used then).
    bool ownPort = false;
    // The candidates of an own port (by default the kernel's picks).
    std::function<quint16()> candidates = {};
};

class SerimarkWindow
{
public:
    explicit SerimarkWindow(const WindowSetup& setup = {})
        : serverPort(std::make_shared<QString>(setup.serverPort)), settings(ServerPortSettings(serverPort))
    {
        if (!setup.ownPort) {
            Start(setup);
            return;
        }
        ownPort = testsupport::ListenOnOwnPort(
            [&](quint16 port) {
                *serverPort = QString::number(port);
                Start(setup);
                if (ListensOnItsOwn(*dlg, port))
                    return true;
                // Given up: what its start showed goes with it.
                dlg.reset();
                messages.Clear();
                return false;
            },
            setup.candidates);
        EXPECT_NE(ownPort, 0) << "no port of its own to listen on";
    }
    ~SerimarkWindow() { dlg.reset(); }
    SerimarkWindow(const SerimarkWindow&) = delete;
    SerimarkWindow& operator=(const SerimarkWindow&) = delete;

    // Writes a file into the working folder; its path.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.File(name);
        EXPECT_TRUE(snitest::WriteFile(path, bytes)) << qPrintable(path);
        return path;
    }
    void Click(int id) { testsupport::Click(dlg->Control(id)); }
    // Makes the window's day folder a regular file: nothing can be created in it, even by root.
    void BlockDayFolder()
    {
        const QString day = dlg->DataPath();
        ASSERT_TRUE(QDir(day).removeRecursively());
        ASSERT_TRUE(snitest::WriteFile(day, "x"));
    }

    // Declared in the order they are needed: the window goes first, the folder last.
    testsupport::TempWorkFolder folder;
    testsupport::MessageRecorder messages;
    std::shared_ptr<QString> serverPort; // what the settings give as SERVER_PORT
    serials::ScopedSettingSource settings;
    std::unique_ptr<serials::CSerimarkDlg> dlg;
    quint16 ownPort = 0; // the port of its own it listens on (setup.ownPort)

private:
    void Start(const WindowSetup& setup)
    {
        dlg = std::make_unique<serials::CSerimarkDlg>(setup.options);
        dlg->OnInitDialog();
        dlg->resize(setup.size);
        dlg->show();
        QApplication::processEvents();
    }
};

} // namespace serialtest
