#pragma once
// Lumicap's main frame: the terminal view in the middle, the bars (CLumicapBars: seven
// image-folder bars along the top, the connect bar along the bottom, the status panes), a
// toolbar and the menus.
#include "capture/ui/LumicapBars.h"

#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QMenu;
class QToolBar;
namespace viewers {
class CRenameFiles;
}

namespace lumicap {

class CLumicapView;
class CLumicapDoc;

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    static const char* const kTitle;
    using PortSources = CLumicapBars::PortSources;

    explicit CMainFrame(CLumicapDoc* doc = nullptr);
    CMainFrame(CLumicapDoc* doc, PortSources sources);
    ~CMainFrame() override;

    CLumicapView* View() const { return m_pView; }
    CLumicapBars& Bars() const { return *m_pBars; }
    QAction* Action(const QString& name) const;

public slots:
    void OnViewImageBars();
    void OnViewConnectBar();
    void OnAppAbout();
    void OnFileOpen();
    // "Rename As...": the modeless rename-and-renumber tool, made once.
    void OnRenameAs();

private:
    void CreateMenusAndToolbar();
    QAction* MakeAction(const QString& name, const QString& text, const QKeySequence& key = {});
    void CreateFileMenu();
    QList<QAction*> CreatePrintActions();
    void CreateEditMenu();
    QToolBar* CreateToolbar();
    void CreateViewMenu(QToolBar* toolbar);
    void UpdateRecentMenu();

    bool m_bImageBarsHidden = false;
    bool m_bConnectBarHidden = false;
    QString m_szWorkDir;
    CLumicapDoc* m_pDoc;
    CLumicapBars* m_pBars = nullptr;
    CLumicapView* m_pView = nullptr;
    QMenu* m_pRecentMenu = nullptr;
    QAction* m_pImageBarsAction = nullptr;
    QAction* m_pConnectBarAction = nullptr;
    QPointer<viewers::CRenameFiles> m_pRenameFiles;
};

} // namespace lumicap
