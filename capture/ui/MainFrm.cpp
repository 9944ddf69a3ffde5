/*
 * Builds the main window around the terminal view: the constructor makes the bars first, then the
 * view that reads them, and then the menus and toolbar. Each action gets an object name and the
 * frame as parent, and later code finds actions again by that name through Action(). Because of
 * this, the File and Edit menus must be built before the toolbar and the Help menu, which look up
 * their actions by name. The Recent File submenu is rebuilt from the document's list whenever the
 * document signals a change. The View menu's bar toggles keep a hidden flag and the action's check
 * mark in step.
 */
#include "capture/ui/MainFrm.h"
#include "viewers/ui/RenameFiles.h"

#include "capture/ui/LumicapDoc.h"
#include "capture/ui/LumicapView.h"
#include "platform/ShowMessage.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace lumicap {

const char* const CMainFrame::kTitle = "Lumicap Bench For User      ver 3.4.5      ( 2009.07.30 )";

// Delegates to the full constructor with a default-constructed PortSources.
CMainFrame::CMainFrame(CLumicapDoc* doc) : CMainFrame(doc, PortSources()) {}

CMainFrame::CMainFrame(CLumicapDoc* doc, PortSources sources)
    : m_szWorkDir(QDir::currentPath().left(1000)), m_pDoc(doc)
{
    // The fixed title: the document's name never joins it.
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    setDockOptions(QMainWindow::AnimatedDocks);
    // The bars must exist before the view, which keeps a reference to them.
    m_pBars = new CLumicapBars(this, std::move(sources));
    m_pView = new CLumicapView(this, *m_pBars);
    setCentralWidget(m_pView);
    // This runs after the view is made because the File menu connects actions to the view's slots.
    CreateMenusAndToolbar();
    resize(1200, 900);
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::Action(const QString& name) const
{
    // findChild searches all descendants by object name and returns null when nothing matches.
    // Actions are found because MakeAction parents them to the frame.
    return findChild<QAction*>(name);
}

void CMainFrame::CreateMenusAndToolbar()
{
    // The menus in the menu bar's order; the toolbar takes actions of the File, Edit and Help
    // menus, and the View menu its toggle.
    CreateFileMenu();
    CreateEditMenu();
    // The toolbar looks up FileNew, EditCut, FilePrint, AppAbout and LineNumber by name, so the
    // two menus above must already have made them.
    QToolBar* toolbar = CreateToolbar();
    CreateViewMenu(toolbar);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    // The About action is made by CreateFileMenu but is placed only in the Help menu and the
    // toolbar.
    help->addAction(Action(QStringLiteral("AppAbout")));
}

QAction* CMainFrame::MakeAction(const QString& name, const QString& text, const QKeySequence& key)
{
    // Parenting to the frame makes the action findable by Action() and deletes it with the window.
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    // An empty key sequence leaves the action without a shortcut.
    if (!key.isEmpty())
        a->setShortcut(key);
    return a;
}

void CMainFrame::CreateFileMenu()
{
    QAction* fileNew = MakeAction(QStringLiteral("FileNew"), QStringLiteral("&New"), QKeySequence::New);
    QAction* fileOpen =
        MakeAction(QStringLiteral("FileOpen"), QStringLiteral("&Open..."), QKeySequence::Open);
    QAction* fileSave = MakeAction(QStringLiteral("FileSave"), QStringLiteral("&Save"), QKeySequence::Save);
    // Save As stays disabled: the document has no content, and writing it would empty the chosen file.
    QAction* fileSaveAs = MakeAction(QStringLiteral("FileSaveAs"), QStringLiteral("Save &As..."));
    fileSaveAs->setEnabled(false);
    QAction* renameAs = MakeAction(QStringLiteral("RenameAs"), QStringLiteral("Rename As..."));
    connect(renameAs, &QAction::triggered, this, &CMainFrame::OnRenameAs);
    QAction* exitAction = MakeAction(QStringLiteral("AppExit"), QStringLiteral("E&xit"));
    QAction* about = MakeAction(QStringLiteral("AppAbout"), QStringLiteral("&About Lumicap Bench"));
    QAction* lineNumber = MakeAction(QStringLiteral("LineNumber"), QStringLiteral("Line Number"));
    lineNumber->setStatusTip(QStringLiteral("Display number of line"));
    lineNumber->setToolTip(QStringLiteral("Line Number"));
    // The check mark toggles on each trigger, but OnLineNumber takes no argument, so the checked
    // state is not passed on.
    lineNumber->setCheckable(true);

    connect(fileOpen, &QAction::triggered, this, &CMainFrame::OnFileOpen);
    connect(fileSave, &QAction::triggered, m_pView, &CLumicapView::OnFileSave);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
    connect(lineNumber, &QAction::triggered, m_pView, &CLumicapView::OnLineNumber);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({fileNew, fileOpen, fileSave, fileSaveAs, renameAs});
    file->addSeparator();
    file->addActions(CreatePrintActions());
    file->addSeparator();
    m_pRecentMenu = file->addMenu(QStringLiteral("Recent File"));
    file->addSeparator();
    file->addAction(exitAction);
    // Fills the submenu at once. Without a document it stays empty and disabled, and no signal is
    // connected.
    UpdateRecentMenu();
    if (m_pDoc)
        connect(m_pDoc, &CLumicapDoc::RecentFilesChanged, this, &CMainFrame::UpdateRecentMenu);
}

QList<QAction*> CMainFrame::CreatePrintActions()
{
    // Printing renders the view as it stands on the screen.
    QAction* print =
        MakeAction(QStringLiteral("FilePrint"), QStringLiteral("&Print..."), QKeySequence::Print);
    QAction* preview = MakeAction(QStringLiteral("FilePrintPreview"), QStringLiteral("Print Pre&view"));
    QAction* setup = MakeAction(QStringLiteral("FilePrintSetup"), QStringLiteral("P&rint Setup..."));
    connect(print, &QAction::triggered, this, [this] {
        // The printer is local to each print, and if the dialog is rejected nothing is rendered.
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) {
            QPainter painter(&printer);
            // render paints the view widget at its current on-screen size onto the page.
            m_pView->render(&painter);
        }
    });
    connect(preview, &QAction::triggered, this, [this] {
        QPrintPreviewDialog dialog(this);
        // The preview can emit paintRequested more than once, and each time the view is rendered
        // anew onto the given printer.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) {
            QPainter painter(printer);
            m_pView->render(&painter);
        });
        dialog.exec();
    });
    connect(setup, &QAction::triggered, this, [this] {
        QPrinter printer;
        QPageSetupDialog dialog(&printer, this);
        dialog.exec();
    });
    return {print, preview, setup};
}

void CMainFrame::CreateEditMenu()
{
    // The document has nothing to edit: the commands are there, disabled.
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* cut = MakeAction(QStringLiteral("EditCut"), QStringLiteral("Cu&t"));
    QAction* copy = MakeAction(QStringLiteral("EditCopy"), QStringLiteral("&Copy"));
    QAction* paste = MakeAction(QStringLiteral("EditPaste"), QStringLiteral("&Paste"));
    QAction* undo = MakeAction(QStringLiteral("EditUndo"), QStringLiteral("&Undo"));
    // These actions are shared with the toolbar, so their buttons are disabled too.
    for (QAction* a : {undo, cut, copy, paste})
        a->setEnabled(false);
    edit->addActions({undo, cut, copy, paste});
}

QToolBar* CMainFrame::CreateToolbar()
{
    auto* toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setIconSize(QSize(24, 24));
    const struct
    {
        const char* action;
        // SP_CustomBase only fills the field when a text face is given, because the face takes
        // precedence below.
        QStyle::StandardPixmap standard; // or a text face when there is none
        const char* face;
        bool separatorAfter;
    } buttons[] = {{"FileNew", QStyle::SP_FileIcon, nullptr, false},
                   {"FileOpen", QStyle::SP_DialogOpenButton, nullptr, false},
                   {"FileSave", QStyle::SP_DialogSaveButton, nullptr, true},
                   {"EditCut", QStyle::SP_CustomBase, "Cut", false},
                   {"EditCopy", QStyle::SP_CustomBase, "Cpy", false},
                   {"EditPaste", QStyle::SP_CustomBase, "Pst", true},
                   {"FilePrint", QStyle::SP_CustomBase, "Prn", true},
                   {"AppAbout", QStyle::SP_CustomBase, "?", true},
                   {"LineNumber", QStyle::SP_CustomBase, "#", false}};
    for (const auto& b : buttons) {
        QAction* a = Action(QString::fromLatin1(b.action));
        // Entries with a face get a text icon built from that face, and the others get the style's
        // standard icon.
        a->setIcon(b.face ? TextIcon(QString::fromLatin1(b.face)) : style()->standardIcon(b.standard));
        toolbar->addAction(a);
        if (b.separatorAfter)
            toolbar->addSeparator();
    }
    return toolbar;
}

void CMainFrame::CreateViewMenu(QToolBar* toolbar)
{
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // Qt's own toggle action shows or hides the toolbar and keeps its check mark matching the
    // toolbar's visibility.
    QAction* toolbarToggle = toolbar->toggleViewAction();
    toolbarToggle->setText(QStringLiteral("&Toolbar"));
    QAction* statusToggle = MakeAction(QStringLiteral("ViewStatusBar"), QStringLiteral("&Status Bar"));
    statusToggle->setCheckable(true);
    statusToggle->setChecked(true);
    // Starts checked to match the status bar, which is shown by default.
    connect(statusToggle, &QAction::toggled, statusBar(), &QWidget::setVisible);
    m_pConnectBarAction = MakeAction(QStringLiteral("ViewConnectBar"), QStringLiteral("Connect Bar"));
    m_pConnectBarAction->setCheckable(true);
    m_pConnectBarAction->setChecked(true);
    // This uses triggered, not toggled, so only user clicks reach the handler, which then sets the
    // check mark itself.
    connect(m_pConnectBarAction, &QAction::triggered, this, &CMainFrame::OnViewConnectBar);
    m_pImageBarsAction = MakeAction(QStringLiteral("ViewImageBars"), QStringLiteral("Image Folder Bar"));
    m_pImageBarsAction->setCheckable(true);
    m_pImageBarsAction->setChecked(true);
    connect(m_pImageBarsAction, &QAction::triggered, this, &CMainFrame::OnViewImageBars);
    view->addActions({toolbarToggle, statusToggle, m_pConnectBarAction, m_pImageBarsAction});
}

void CMainFrame::UpdateRecentMenu()
{
    // clear deletes the previous entries the menu owns, along with their connections.
    m_pRecentMenu->clear();
    const QStringList files = m_pDoc ? m_pDoc->RecentFiles() : QStringList();
    m_pRecentMenu->setEnabled(!files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        // The label's ampersand makes the number a mnemonic; the first file becomes "&1 " plus its
        // path.
        QAction* a = m_pRecentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
        // The path is copied into the lambda because files is a local list.
        const QString path = files[i];
        connect(a, &QAction::triggered, this, [this, path] {
            // A failed open shows an error box; without a document the click does nothing.
            if (m_pDoc && !m_pDoc->OnOpenDocument(path))
                platform::ShowMessage(QStringLiteral("%1 cannot be opened.").arg(path), QString(),
                                      platform::MessageButtons::Ok, platform::MessageIcon::Error, this);
        });
    }
}

void CMainFrame::OnFileOpen()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Lumic Files (*.raw)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty() || !m_pDoc)
        return;
    if (!m_pDoc->OnOpenDocument(path))
        platform::ShowMessage(QStringLiteral("%1 cannot be opened.").arg(path), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error, this);
}

void CMainFrame::OnViewImageBars()
{
    // The flag starts false, so the first click hides the image bars and clears the check mark. A
    // second click shows them again.
    m_bImageBarsHidden = !m_bImageBarsHidden;
    m_pBars->SetImageBarsVisible(!m_bImageBarsHidden);
    m_pImageBarsAction->setChecked(!m_bImageBarsHidden);
}

void CMainFrame::OnViewConnectBar()
{
    m_bConnectBarHidden = !m_bConnectBarHidden;
    m_pBars->SetConnectBarVisible(!m_bConnectBarHidden);
    m_pConnectBarAction->setChecked(!m_bConnectBarHidden);
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg dialog(this);
    dialog.exec();
}

void CMainFrame::OnRenameAs()
{
    // The rename dialog is made once, parented to the frame, and reused on later calls.
    if (!m_pRenameFiles)
        m_pRenameFiles = new viewers::CRenameFiles(this);
    // Each opening starts again at the working directory captured when the frame was built.
    m_pRenameFiles->SetStartFolder(m_szWorkDir);
    // show, raise and activate together bring an already open, non-modal dialog to the front.
    m_pRenameFiles->show();
    m_pRenameFiles->raise();
    m_pRenameFiles->activateWindow();
}

} // namespace lumicap
