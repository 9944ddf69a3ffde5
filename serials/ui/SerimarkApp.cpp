#include "serials/ui/SerimarkApp.h"

#include "serials/ui/SerimarkDlg.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Startup.h"

#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QApplication>
#include <QScreen>
#include <QThread>
namespace serials {

CSerimarkApp::CSerimarkApp() = default;
CSerimarkApp::~CSerimarkApp() = default;

bool CSerimarkApp::InitInstance()
{
    platform::SetMessageCaption(QStringLiteral("Serimark"));
    SerimarkDlgOptions options;
    options.readConfigFiles = true;
    m_pMainWnd = std::make_unique<CSerimarkDlg>(options);
    // Every box, start-up's included, belongs to the main window.
    widgets::SetMainWindow(m_pMainWnd.get());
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
    // A termination signal or a lost display ends the program as the window's close does;
    // an exit() from another thread at least finishes the recording.
    widgets::SetProgramFinisher(m_pMainWnd.get(), [this] {
        if (QThread::currentThread() == m_pMainWnd->thread())
            m_pMainWnd->OnClose();
        else
            m_pMainWnd->Recorder().Stop();
    });
    const int code = QApplication::exec();
    return ExitInstance() == 0 ? code : 1;
}

int CSerimarkApp::ExitInstance()
{
    if (m_pMainWnd)
        m_pMainWnd->OnClose();
    m_pMainWnd.reset();
    return 0;
}

} // namespace serials
