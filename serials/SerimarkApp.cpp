#include "serials/SerimarkApp.h"

#include "serials/ProgramEnd.h"
#include "serials/SerimarkDlg.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>
#include <QScreen>
#include <QThread>

CSerimarkApp::CSerimarkApp() = default;
CSerimarkApp::~CSerimarkApp() = default;

bool CSerimarkApp::InitInstance()
{
    platform::SetMessageCaption(QStringLiteral("Serimark"));
    SerimarkDlgOptions options;
    options.readConfigFiles = true;
    m_pMainWnd = std::make_unique<CSerimarkDlg>(options);
    if (!m_pMainWnd->OnInitDialog())
        return false;
    // Sized to the screen first: without a window manager "maximised" alone changes nothing.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_pMainWnd->resize(screen->availableGeometry().size());
    m_pMainWnd->showMaximized();
    return true;
}

int CSerimarkApp::Run()
{
    if (!InitInstance())
        return 1;
    QObject::connect(m_pMainWnd.get(), &QDialog::finished, qApp, &QCoreApplication::quit);
    // A signal ends the program as the window's close does.
    serials::InstallEndSignals(m_pMainWnd.get(), [this](int) {
        m_pMainWnd->OnClose();
        QCoreApplication::quit();
    });
    // The display connection lost makes the platform call exit() on this thread: the window
    // still finishes its work before the static objects its threads use are destroyed.
    serials::SetExitStep([this] {
        if (QThread::currentThread() == m_pMainWnd->thread())
            m_pMainWnd->OnClose();
        else // an exit() from another thread: at least the recording is finished
            m_pMainWnd->Recorder().Stop();
    });
    const int code = QApplication::exec();
    return ExitInstance() == 0 ? code : 1;
}

int CSerimarkApp::ExitInstance()
{
    serials::SetExitStep({});
    if (m_pMainWnd)
        m_pMainWnd->OnClose();
    m_pMainWnd.reset();
    return 0;
}
