/*
 * Builds the main window: an MDI area holding the IR and CF documents, the menus, the toolbar and
 * the connection whose signals bring incoming data. Serial blocks go to the receiver view, the
 * current one or else the last activated view still open, while USB blocks go only to the current
 * CF view. UpdateCommands works out which actions are enabled from the current view and the link
 * kind, and runs after each change of either. Printing and preview render the current CF view onto
 * one printer made on first use.
 */
#include "channelview/ui/MainFrm.h"

#include "channelview/core/ChannelFiles.h"
#include "channelview/ui/ChildFrm.h"
#include "channelview/ui/ComPortSettingDlg.h"
#include "channelview/ui/IRView.h"
#include "channelview/ui/SENSIPADView.h"
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"
#include "platform/D2xx.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <utility>

namespace sensipad {

const char* const kSensipadTitle = "SENSIPAD VIEWER          Ver2.0 (Rev 2007. 07. 17)";

void CreateSaveFolders()
{
    // The folders are made under the current working directory; mkpath leaves an existing one as
    // it is.
    QDir current(QDir::currentPath());
    current.mkpath(QLatin1String(channelfiles::kCfSaveFolder));
    current.mkpath(QLatin1String(channelfiles::kIrSaveFolder));
}

namespace {
// A new document numbered `number`, its view (whose readout goes to the status bar) and its
// child frame.
template <typename Doc, typename View, typename Frame>
std::pair<CChildFrame*, QWidget*> MakeDocument(CMainFrame* owner, int number, const FileChooser& chooser)
{
    auto* doc = new Doc;
    doc->OnNewDocument(number);
    doc->SetFileChooser(chooser);
    auto* view = new View(doc);
    QObject::connect(view, &View::StatusText, owner, &CMainFrame::SetStatusText);
    CChildFrame* frame = new Frame;
    // SetContents makes the frame the document's parent, so closing the frame frees the document;
    // the view becomes the frame's widget.
    frame->SetContents(doc, view);
    return {frame, view};
}
} // namespace

CMainFrame::CMainFrame(platform::D2xx* usb, QWidget* parent) : QMainWindow(parent), m_link(usb)
{
    setWindowTitle(QString::fromLatin1(kSensipadTitle));
    m_pMdi = new QMdiArea(this);
    m_pMdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_pMdi);
    resize(1000, 760);

    // The toolbar reuses the File actions, so New is passed on and Open, Save and Print must exist
    // before BuildToolBar runs; the View menu in turn needs the toolbar.
    QAction* actNew = BuildFileMenu();
    BuildEditMenu();
    QToolBar* toolBar = BuildToolBar(actNew);
    BuildStatusBar();
    BuildViewMenu(toolBar);
    BuildPortMenu();
    BuildHelpMenu();

    connect(m_pMdi, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
    connect(&m_link, &sensipad::CSensipadConnection::PortData, this, &CMainFrame::OnPortData);
    connect(&m_link, &sensipad::CSensipadConnection::PortLost, this, &CMainFrame::OnPortLost);
    connect(&m_link, &sensipad::CSensipadConnection::UsbRead, this, &CMainFrame::OnUsbRead);

    // m_portDialog decides whether the port dialog was confirmed; this default runs it modally.
    m_portDialog = [](CComPortSettingDlg& dlg) { return dlg.exec() == QDialog::Accepted; };
    // Runs last, once every action it touches exists.
    UpdateCommands();
}

// File: New, Open, Save, Save As, the print commands and Exit. Returns New for the toolbar.
QAction* CMainFrame::BuildFileMenu()
{
    QStyle* st = style();
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* actNew = file->addAction(st->standardIcon(QStyle::SP_FileIcon), QStringLiteral("&New"), this,
                                      &CMainFrame::OnFileNew);
    actNew->setShortcut(QKeySequence::New);
    actNew->setObjectName(QStringLiteral("FileNew"));
    m_actOpen = file->addAction(st->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("&Open..."),
                                this, &CMainFrame::OnFileOpen);
    m_actOpen->setShortcut(QKeySequence::Open);
    m_actSave = file->addAction(st->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("&Save"), this,
                                &CMainFrame::OnFileSave);
    m_actSave->setShortcut(QKeySequence::Save);
    // Save As runs the same handler as Save, so both show the save dialog.
    m_actSaveAs = file->addAction(QStringLiteral("Save &As..."), this, &CMainFrame::OnFileSave);
    file->addSeparator();
    m_actPrint = file->addAction(QStringLiteral("&Print..."), this, &CMainFrame::OnFilePrint);
    m_actPrint->setShortcut(QKeySequence::Print);
    m_actPrintPreview =
        file->addAction(QStringLiteral("Print Pre&view"), this, &CMainFrame::OnFilePrintPreview);
    file->addAction(QStringLiteral("P&rint Setup..."), this, &CMainFrame::OnFilePrintSetup);
    file->addSeparator();
    // Exit closes the window, which passes through closeEvent and so closes the link.
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    return actNew;
}

// The documents have no editing: the Edit commands stay disabled.
void CMainFrame::BuildEditMenu()
{
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    for (const char* item : {"&Undo", "Cu&t", "&Copy", "&Paste"})
        edit->addAction(QString::fromLatin1(item))->setEnabled(false);
}

QToolBar* CMainFrame::BuildToolBar(QAction* actNew)
{
    QToolBar* toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    toolBar->setObjectName(QStringLiteral("Toolbar"));
    toolBar->addAction(actNew);
    toolBar->addAction(m_actOpen);
    toolBar->addAction(m_actSave);
    toolBar->addSeparator();
    toolBar->addAction(m_actPrint);
    addToolBar(Qt::TopToolBarArea, toolBar);
    return toolBar;
}

// The message pane and the keyboard indicators.
void CMainFrame::BuildStatusBar()
{
    m_paneText = new QLabel(this);
    statusBar()->addWidget(m_paneText, 1);
    // The indicators are shown disabled, and nothing here updates them.
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* pane = new QLabel(QString::fromLatin1(indicator), this);
        pane->setEnabled(false);
        statusBar()->addPermanentWidget(pane);
    }
}

void CMainFrame::BuildViewMenu(QToolBar* toolBar)
{
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* actToolbar = toolBar->toggleViewAction();
    // The toolbar's own toggle action keeps the menu's check mark in step with the toolbar's
    // visibility.
    actToolbar->setText(QStringLiteral("&Toolbar"));
    view->addAction(actToolbar);
    QAction* actStatus = view->addAction(QStringLiteral("&Status Bar"));
    actStatus->setCheckable(true);
    actStatus->setChecked(true);
    // Starts checked because the status bar starts visible; toggling shows or hides it.
    connect(actStatus, &QAction::toggled, statusBar(), &QWidget::setVisible);
}

void CMainFrame::BuildPortMenu()
{
    QMenu* port = menuBar()->addMenu(QStringLiteral("PortSetting"));
    // The item shows its key; the key itself is the frame's shortcut below, not the item's.
    m_actOpenPort = port->addAction(QStringLiteral("Open Port\tF5"), this, &CMainFrame::OnOpenPort);
    m_actOpenPort->setObjectName(QStringLiteral("OpenPort"));
    m_actClosePort = port->addAction(QStringLiteral("Close Port"), this, &CMainFrame::OnClosePort);
    m_actClosePort->setObjectName(QStringLiteral("ClosePort"));
    // F5 opens the port dialog at any time, also while Open Port is disabled.
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, &CMainFrame::OnOpenPort);
}

void CMainFrame::BuildHelpMenu()
{
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About SENSI/PAD VIEWER..."), this, &CMainFrame::OnAppAbout)
        ->setObjectName(QStringLiteral("AppAbout"));
}

CMainFrame::~CMainFrame()
{
    // CloseLink also runs UpdateCommands, which needs the actions and the MDI area still alive.
    CloseLink();
    // The documents go first, while the frame is whole: their frames report activation
    // changes as they close.
    disconnect(m_pMdi, nullptr, this, nullptr);
    delete m_pMdi;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Closing the link here stops incoming blocks before any window goes away.
    CloseLink();
    QMainWindow::closeEvent(event);
}

QString CMainFrame::StatusText() const
{
    return m_paneText->text();
}

void CMainFrame::SetStatusText(const QString& text)
{
    m_paneText->setText(text);
}

QMdiSubWindow* CMainFrame::NewDocument(DocKind kind)
{
    // Each kind has its own counter, increased before use, so the first IR document is number 1.
    const auto [frame, view] =
        kind == DocKind::IR
            ? MakeDocument<CIRDoc, CIRView, CIRFrame>(this, ++m_nIrCount, m_fileChooser)
            : MakeDocument<CSENSIPADDoc, CSENSIPADView, CChildFrame>(this, ++m_nCfCount, m_fileChooser);
    // A QMdiSubWindow added to the area is used as it is, with no further wrapper.
    m_pMdi->addSubWindow(frame);
    // CF frames are resized here; IR frames keep the size CIRFrame gave them.
    if (kind == DocKind::CF)
        frame->resize(760, 560);
    frame->show();
    m_pMdi->setActiveSubWindow(frame);
    // The new view becomes the receiver at once, without waiting for its activation signal.
    m_recvView = view;
    UpdateCommands();
    return frame;
}

void CMainFrame::OnFileNew()
{
    // The two document kinds, as the application offers them.
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("New"));
    auto* list = new QListWidget(&dialog);
    // Row 0 is CF and row 1 IR; a double-click accepts the selected row as OK does.
    list->addItems({QStringLiteral("CF DATA"), QStringLiteral("IR DATA")});
    list->setCurrentRow(0);
    list->setObjectName(QStringLiteral("kinds"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("New"), &dialog));
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Any row other than 1, including -1 with nothing selected, makes a CF document.
    NewDocument(list->currentRow() == 1 ? DocKind::IR : DocKind::CF);
}

IChannelView* CMainFrame::CurrentView() const
{
    QMdiSubWindow* sub = m_pMdi->currentSubWindow();
    if (sub)
        return dynamic_cast<IChannelView*>(sub->widget());
    return nullptr;
}

CSENSIPADView* CMainFrame::CurrentCfView() const
{
    QMdiSubWindow* sub = m_pMdi->currentSubWindow();
    // An IR view gives null here, which keeps printing disabled.
    return sub ? qobject_cast<CSENSIPADView*>(sub->widget()) : nullptr;
}

IChannelView* CMainFrame::ReceiverView() const
{
    if (IChannelView* v = CurrentView())
        return v;
    // The last active view, while its frame is still open.
    for (QMdiSubWindow* sub : m_pMdi->subWindowList())
        if (m_recvView && sub->widget() == m_recvView.data())
            return dynamic_cast<IChannelView*>(m_recvView.data());
    return nullptr;
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window)
{
    // Deactivation passes null and leaves the remembered receiver as it was.
    if (window && window->widget())
        m_recvView = window->widget();
    UpdateCommands();
}

void CMainFrame::OnFileOpen()
{
    if (IChannelView* v = CurrentView())
        v->Document()->OnFileOpen(this);
}

void CMainFrame::OnFileSave()
{
    if (IChannelView* v = CurrentView())
        v->Document()->OnFileSave(this);
}

void CMainFrame::UpdateCommands()
{
    const bool doc = CurrentView() != nullptr;
    const bool cf = CurrentCfView() != nullptr;
    m_actOpen->setEnabled(doc);
    m_actSave->setEnabled(doc);
    m_actSaveAs->setEnabled(doc);
    m_actPrint->setEnabled(cf);
    m_actPrintPreview->setEnabled(cf);
    m_actOpenPort->setEnabled(m_link.LinkKind() == LinkNone);
    m_actClosePort->setEnabled(m_link.LinkKind() != LinkNone);
}

void CMainFrame::CloseLink()
{
    m_link.CloseLink();
    // The link kind is now none, so the port items are refreshed.
    UpdateCommands();
}

void CMainFrame::OnOpenPort()
{
    CComPortSettingDlg dlg(this);
    if (!m_portDialog(dlg))
        return;
    if (m_link.LinkKind() != LinkNone) {
        // Only reachable through F5: confirming the dialog closes the link in use.
        CloseLink();
        return;
    }
    // Each failure shows its own message, and the frame carries on in every case.
    switch (m_link.Open(dlg.Port(), dlg.Baud(), dlg.DataBits(), dlg.StopBits(), dlg.Parity())) {
    case sensipad::CSensipadConnection::OpenResult::Opened:
        break;
    case sensipad::CSensipadConnection::OpenResult::NoUsbDevice:
        platform::ShowMessage(QStringLiteral("There is no USB Device"), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::None, this);
        break;
    case sensipad::CSensipadConnection::OpenResult::PortNotOpened:
        platform::ShowMessage(QStringLiteral("The Port that you selected is already used \n\nOr you can't "
                                             "use the Port that you selected "),
                              QString(), platform::MessageButtons::Ok, platform::MessageIcon::Error, this);
        break;
    }
    // Runs after every outcome so that Open Port and Close Port follow the link's kind.
    UpdateCommands();
}

void CMainFrame::OnClosePort()
{
    CloseLink();
}

void CMainFrame::OnPortData(const QByteArray& block)
{
    // Blocks that arrive with no document open are dropped.
    if (IChannelView* v = ReceiverView())
        v->OnPortData(block);
}

void CMainFrame::OnPortLost(const QString& device)
{
    // The connection has closed the link before emitting PortLost, so this only refreshes the
    // commands and names the device.
    UpdateCommands();
    SetStatusText(QStringLiteral("Connection lost: %1").arg(device));
}

void CMainFrame::OnUsbRead(const QByteArray& block)
{
    // The bytes are not used; the current CF view repaints.
    if (CSENSIPADView* v = CurrentCfView())
        v->OnUsbRead(block);
}

void CMainFrame::OnAppAbout()
{
    QDialog about(this);
    about.setWindowTitle(QStringLiteral("SENSI/PAD VIEWER INFORMATION"));
    auto* icon = new QLabel(&about);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto* text = new QLabel(QStringLiteral("SENSI/PAD VIEWER   Ver 2.0"), &about);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    ok->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    connect(ok, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(&about);
    layout->addLayout(row);
    layout->addWidget(ok);
    about.exec();
}

void CMainFrame::OnFilePrint()
{
    CSENSIPADView* v = CurrentCfView();
    if (!v)
        return;
    // The printer is made on first use and kept, so settings from Print Setup or an earlier print
    // dialog carry over to later prints and previews.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    QPrintDialog dialog(m_printer.get(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The painter begins the print job on the chosen printer and ends it when it is destroyed at
    // the end of the method.
    QPainter painter(m_printer.get());
    const QRect page = painter.viewport();
    // The view is drawn over the whole printable viewport of the page.
    v->Render(painter, page.width(), page.height());
}

void CMainFrame::OnFilePrintPreview()
{
    CSENSIPADView* v = CurrentCfView();
    if (!v)
        return;
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    QPrintPreviewDialog preview(m_printer.get(), this);
    // The guarded pointer makes a paint request that comes after the view is gone do nothing.
    QPointer<CSENSIPADView> target(v);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [target](QPrinter* printer) {
        if (!target)
            return;
        QPainter painter(printer);
        const QRect page = painter.viewport();
        target->Render(painter, page.width(), page.height());
    });
    // The preview emits paintRequested whenever it needs the pages, each time drawing the view as
    // it is then.
    preview.exec();
}

void CMainFrame::OnFilePrintSetup()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    QPageSetupDialog dialog(m_printer.get(), this);
    // The page settings stay in the shared printer for later printing.
    dialog.exec();
}

} // namespace sensipad
