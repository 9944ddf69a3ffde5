#pragma once
// Sensipad's main frame: a multiple-document window with the menu, toolbar and status bar,
// the link to the machine (a serial port or an FTDI USB bridge) and the choice of the view
// that receives the serial data.
#include "channelview/core/SensipadConnection.h"
#include "channelview/ui/ChannelDoc.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QPrinter;
class QToolBar;

namespace platform {
class D2xx;
}

namespace sensipad {

class CComPortSettingDlg;
class IChannelView;

extern const char* const kSensipadTitle;

// Creates "CF_SaveFile" and "IR_SaveFile" in the current folder (existing ones are fine).
void CreateSaveFolders();

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    enum class DocKind
    {
        CF,
        IR
    };
    enum LinkKind : int
    {
        LinkNone = sensipad::CSensipadConnection::LinkNone,
        LinkSerial = sensipad::CSensipadConnection::LinkSerial,
        LinkUsb = sensipad::CSensipadConnection::LinkUsb
    };
    // Runs the port dialog; true on OK. Tests replace it.
    using PortDialogRunner = std::function<bool(CComPortSettingDlg&)>;

    // `usb` is the FTDI backend (null: the libftdi one, made when USB is first opened).
    explicit CMainFrame(platform::D2xx* usb = nullptr, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // A new document of the kind in its child frame; returns the frame.
    QMdiSubWindow* NewDocument(DocKind kind);
    QMdiArea* MdiArea() const { return m_pMdi; }
    QString StatusText() const;
    int LinkKind() const { return m_link.LinkKind(); }
    machinelink::CComm_Port* Port() const { return m_link.Port(); }
    void SetPortDialogRunner(PortDialogRunner runner) { m_portDialog = std::move(runner); }
    // The chooser that documents made from now on use for File Open and File Save (empty: the
    // file dialog).
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }
    // The view that serial data goes to now (null when there is none).
    IChannelView* ReceiverView() const;

public slots:
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnOpenPort();
    void OnClosePort();
    void OnAppAbout();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnFilePrintSetup();
    void SetStatusText(const QString& text);

    // Received blocks of the serial port and of the USB reader.
    void OnPortData(const QByteArray& block);
    void OnUsbRead(const QByteArray& block);
    // The serial device went away (unplugged, hung up): the link ends and the status bar
    // says which port, once.
    void OnPortLost(const QString& device);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* BuildFileMenu();
    void BuildEditMenu();
    QToolBar* BuildToolBar(QAction* actNew);
    void BuildStatusBar();
    void BuildViewMenu(QToolBar* toolBar);
    void BuildPortMenu();
    void BuildHelpMenu();
    void CloseLink();
    void UpdateCommands();
    void OnSubWindowActivated(QMdiSubWindow* window);
    class CSENSIPADView* CurrentCfView() const;
    IChannelView* CurrentView() const;

    QMdiArea* m_pMdi;
    QLabel* m_paneText;
    // The serial port or USB bridge in use.
    sensipad::CSensipadConnection m_link;
    // The view that last became active: received blocks go there when no sub-window is current.
    QPointer<QWidget> m_recvView;
    PortDialogRunner m_portDialog;
    FileChooser m_fileChooser;
    // The documents of each kind made so far; each new one is numbered in its title.
    int m_nIrCount = 0;
    int m_nCfCount = 0;
    std::unique_ptr<QPrinter> m_printer;

    QAction* m_actOpenPort;
    QAction* m_actClosePort;
    QAction* m_actSave;
    QAction* m_actSaveAs;
    QAction* m_actOpen;
    QAction* m_actPrint;
    QAction* m_actPrintPreview;
};

} // namespace sensipad
