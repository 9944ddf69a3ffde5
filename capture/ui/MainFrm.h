#pragma once
// Lumicap's main frame: the terminal view in the middle, seven image-folder bars along the
// top (Free, Full, Part1 to Part5), the connect bar along the bottom, a toolbar, a status
// bar with a progress pane, and the menus. The bars' controls carry their control ids as
// object names ("1000", "1033", ...); the same id can occur on two bars, so a control is
// always found through its bar (Control(bar, id)).
#include "widgets/PortCombo.h"

#include <QComboBox>
#include <QDockWidget>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>

class QAction;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QLineEdit;
class QPushButton;
class QToolBar;
namespace viewers {
class CRenameFiles;
}

namespace lumicap {

class CLumicapView;
class CLumicapDoc;

// The port list: rebuilt every time it drops down.

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    static const char* const kTitle;

    struct MagnSetting
    {
        QComboBox* m_pCombo = nullptr;
        int m_nDefault = 1;
    };
    enum Bar
    {
        FreeBar = 0,
        FullBar,
        Part1Bar,
        Part2Bar,
        Part3Bar,
        Part4Bar,
        Part5Bar,
        ConnectBar
    };

    // Where the port list looks: the tty class folder of sysfs and the FTDI bridge count.
    struct PortSources
    {
        QString sysfsRoot = QStringLiteral("/sys/class/tty");
        std::function<std::uint32_t()> ftdiCount;
    };

    // The connect bar's controls, typed, for the view that drives them.
    struct ConnectBarControls
    {
        CPortCombo* m_pPort = nullptr;           // 1000
        QComboBox* m_pBaud = nullptr;            // 1001
        QComboBox* m_pDataBits = nullptr;        // 1002
        QComboBox* m_pStopBits = nullptr;        // 1003
        QComboBox* m_pParity = nullptr;          // 1004
        QLineEdit* m_pFreeWidth = nullptr;       // 1005
        QLineEdit* m_pFreeHeight = nullptr;      // 1006
        QPushButton* m_pFreeMode = nullptr;      // 1007
        QPushButton* m_pConnect = nullptr;       // 1008
        QPushButton* m_pReset = nullptr;         // 1010
        QPushButton* m_pReport = nullptr;        // 1011
        QLabel* m_pLamp = nullptr;               // 1012
        std::map<int, QLineEdit*> m_sizeEdits;   // by control id
        std::map<int, QProgressBar*> m_progress; // by control id
    };

    // The Part4 bar's LOAD controls, typed, for the view.
    struct Part4BarControls
    {
        QLineEdit* m_pChannel = nullptr;  // 1126
        QLineEdit* m_pX = nullptr;        // 1123
        QLineEdit* m_pY = nullptr;        // 1124
        QPushButton* m_pCreate = nullptr; // 1125
    };

    explicit CMainFrame(CLumicapDoc* doc = nullptr);
    CMainFrame(CLumicapDoc* doc, PortSources sources);
    ~CMainFrame() override;

    CLumicapView* View() const { return m_pView; }
    const ConnectBarControls& ConnectControls() const { return m_connect; }
    const Part4BarControls& Part4Controls() const { return m_part4; }
    QDockWidget* BarWidget(Bar bar) const { return m_bars[bar]; }
    // The control with control id `id` on `bar`.
    template <class T = QWidget> T* Control(Bar bar, int id) const
    {
        return m_bars[bar] ? m_bars[bar]->findChild<T*>(QString::number(id)) : nullptr;
    }

    void FillPortList();
    void ResetImageSizeEdits();
    QString GetFreeImageFolder() const { return FolderText(FreeBar, 1053); }
    QString GetWorkingFolder() const { return FolderText(FullBar, 1029); }
    QString GetPart1ImageFolder() const { return FolderText(Part1Bar, 1041); }
    QString GetPart2ImageFolder() const { return FolderText(Part2Bar, 1045); }
    QString GetPart3ImageFolder() const { return FolderText(Part3Bar, 1103); }
    QString GetPart4ImageFolder() const { return FolderText(Part4Bar, 1115); }
    QString GetPart5ImageFolder() const { return FolderText(Part5Bar, 1119); }
    QString GetFullMagnification() const { return m_aMagn[0].m_pCombo->currentText(); }
    QString GetFreeMagnification() const { return m_aMagn[1].m_pCombo->currentText(); }
    QString GetPart1Magnification() const { return m_aMagn[2].m_pCombo->currentText(); }
    QString GetPart2Magnification() const { return m_aMagn[3].m_pCombo->currentText(); }
    QString GetPart3Magnification() const { return m_aMagn[4].m_pCombo->currentText(); }
    QString GetPart4Magnification() const { return m_aMagn[5].m_pCombo->currentText(); }
    QString GetPart5Magnification() const { return m_aMagn[6].m_pCombo->currentText(); }
    const MagnSetting* Magnifications() const { return m_aMagn; }
    MagnSetting* Magnifications() { return m_aMagn; }
    // The auto-save check box of an image bar.
    QCheckBox* AutoSaveBox(Bar bar) const { return m_autoSave[bar]; }

    QLabel* StatusLabel() const { return m_pStatusLabel; }
    QProgressBar* StatusProgress() const { return m_wndProgress; }
    QAction* Action(const QString& name) const;

    bool m_bImageBarsHidden = false;
    bool m_bConnectBarHidden = false;
    QString m_szWorkDir;

public slots:
    void OnViewImageBars();
    void OnViewConnectBar();
    void OnAppAbout();
    void OnFileOpen();
    // "Rename As...": the modeless rename-and-renumber tool, made once.
    void OnRenameAs();

private:
    QDockWidget* CreateImageBar(Bar bar, const QString& title, int check, const QString& checkText,
                                int folder, int browse, int magn, bool magnEnabled);
    QDockWidget* CreateConnectBar();
    QHBoxLayout* CreateLinkRow(QWidget* body);
    QHBoxLayout* CreateImageSizeRow(QWidget* body);
    QLineEdit* SizeEdit(QWidget* body, int id, bool readOnly);
    QGroupBox* CreateImageSizeGroup(QWidget* body, const QString& title, QWidget* width, QWidget* height,
                                    int progressId, QWidget* extra = nullptr);
    void CreateMenusAndToolbar();
    QAction* MakeAction(const QString& name, const QString& text, const QKeySequence& key = {});
    void CreateFileMenu();
    QList<QAction*> CreatePrintActions();
    void CreateEditMenu();
    QToolBar* CreateToolbar();
    void CreateViewMenu(QToolBar* toolbar);
    void FillBars();
    void InitMagnificationCombos();
    void UpdateRecentMenu();
    QString FolderText(Bar bar, int id) const;

    CLumicapDoc* m_pDoc;
    PortSources m_sources;
    MagnSetting m_aMagn[7];
    ConnectBarControls m_connect;
    Part4BarControls m_part4;
    QCheckBox* m_autoSave[7] = {};
    QDockWidget* m_bars[8] = {};
    CLumicapView* m_pView = nullptr;
    QLabel* m_pStatusLabel = nullptr;
    QProgressBar* m_wndProgress = nullptr;
    QMenu* m_pRecentMenu = nullptr;
    QAction* m_pImageBarsAction = nullptr;
    QAction* m_pConnectBarAction = nullptr;
    QPointer<viewers::CRenameFiles> m_pRenameFiles;
};

} // namespace lumicap
