#pragma once
// The application: one document, one main frame.
#include "capture/ui/LumicapDoc.h"

#include <QStringList>

#include <memory>

namespace lumicap {

class CMainFrame;

class CLumicapApp
{
public:
    // `arguments`: the command line after the program's name.
    explicit CLumicapApp(QStringList arguments = {});
    ~CLumicapApp();
    // Opens a file named on the command line as File Open would, shows the main frame and
    // runs the event loop until the program ends; returns the exit code. A file that cannot
    // be opened ends the start-up with a message, no window and exit code 1.
    int Run();
    CMainFrame* MainWindow() const { return m_pMainWnd.get(); }
    CLumicapDoc& Document() { return m_doc; }

private:
    bool InitInstance();

    QStringList m_arguments;
    CLumicapDoc m_doc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
};

} // namespace lumicap
