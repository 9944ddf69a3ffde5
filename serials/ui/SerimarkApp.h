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
    // Creates, starts and shows the main window; false when the program cannot start.
    bool InitInstance();
    // Runs the event loop until the main window closes; returns the exit code.
    int Run();
    int ExitInstance();

    CSerimarkDlg* MainWindow() const { return m_pMainWnd.get(); }

private:
    std::unique_ptr<CSerimarkDlg> m_pMainWnd;
};

} // namespace serials
