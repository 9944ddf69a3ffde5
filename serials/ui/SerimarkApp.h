#pragma once
// The application: runs the main window for the whole life of the process.
#include <memory>
namespace serials {

class CSerimarkDlg;

class CSerimarkApp
{
public:
    CSerimarkApp();
    ~CSerimarkApp();
    // Starts and shows the main window, runs the event loop until it closes and returns the
    // exit code (1 when the program cannot start).
    int Run();

    CSerimarkDlg* MainWindow() const { return m_pMainWnd.get(); }

private:
    // Creates, starts and shows the main window; false when the program cannot start.
    bool InitInstance();
    int ExitInstance();

    std::unique_ptr<CSerimarkDlg> m_pMainWnd;
};

} // namespace serials
