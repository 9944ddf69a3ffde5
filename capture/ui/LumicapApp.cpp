/*
 * InitInstance calls RemoveStartLeftovers for the current folder and the profile path, starts an
 * empty document, and opens the first command-line argument. Only after that does it build and
 * show the main frame, so a file that fails to open leaves no window at all. Run returns 1 on that
 * failure and otherwise runs the event loop.
 */
#include "capture/ui/LumicapApp.h"

#include "capture/core/ImageFolders.h"
#include "capture/ui/MainFrm.h"
#include "widgets/MessageBoxes.h"

#include "platform/Profile.h"
#include "platform/ShowMessage.h"

#include <QApplication>
#include <QDir>

namespace lumicap {

CLumicapApp::CLumicapApp(QStringList arguments) : m_arguments(std::move(arguments)) {}
CLumicapApp::~CLumicapApp() = default;

int CLumicapApp::Run()
{
    if (!InitInstance())
        return 1;
    return QApplication::exec();
}

bool CLumicapApp::InitInstance()
{
    RemoveStartLeftovers(QDir::currentPath(), Profile::WinIniPath());
    m_doc.OnNewDocument();
    if (!m_arguments.isEmpty() && !m_doc.OnOpenDocument(m_arguments.first())) {
        platform::ShowMessage(QStringLiteral("%1 cannot be opened.").arg(m_arguments.first()), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error);
        return false;
    }
    // The frame is built only once the document is settled and gets it by pointer; m_pMainWnd is
    // declared after m_doc, so the frame is destroyed before the document.
    m_pMainWnd = std::make_unique<CMainFrame>(&m_doc);
    // Every box and window of the program belongs to the main frame.
    widgets::SetMainWindow(m_pMainWnd.get());
    m_pMainWnd->show();
    return true;
}

} // namespace lumicap
