#pragma once
// The bars of Lumicap's main frame: seven image-folder bars along the top (Free, Full, Part1
// to Part5), the connect bar along the bottom and the status panes (line and column, the
// progress of a transfer). The frame makes them; the view reads and drives them. The bars'
// controls carry their control ids as object names ("1000", "1033", ...); the same id can
// occur on two bars, so a control is always found through its bar (Control(bar, id)).
#include "widgets/PortCombo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QGroupBox;
class QHBoxLayout;
class QMainWindow;
class QProgressBar;

namespace lumicap {

// A toolbar or button face drawn from a short text, for the buttons without a standard icon.
QIcon TextIcon(const QString& text);

class CLumicapBars : public QObject
{
    Q_OBJECT
public:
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

    // The connect bar's controls, typed, for the view that drives them. Only the bars' builder
    // fills it in.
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

    // The Part4 bar's LOAD controls, typed, for the view. Only the bars' builder fills it in.
    struct Part4BarControls
    {
        QLineEdit* m_pChannel = nullptr;  // 1126
        QLineEdit* m_pX = nullptr;        // 1123
        QLineEdit* m_pY = nullptr;        // 1124
        QPushButton* m_pCreate = nullptr; // 1125
    };

    // Builds the bars into `frame` and fills them.
    CLumicapBars(QMainWindow* frame, PortSources sources);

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
    // The default magnifications, in the order Full, Free, Part1 .. Part5.
    static constexpr int kMagnifications = 7;
    QComboBox* MagnificationCombo(int index) const { return m_aMagn[index].m_pCombo; }
    int DefaultMagnification(int index) const { return m_aMagn[index].m_nDefault; }
    // The combo's choice becomes the default (at least 1); returns it.
    int TakeMagnificationChoice(int index);

    // The auto-save check box of an image bar.
    QCheckBox* AutoSaveBox(Bar bar) const { return m_autoSave[bar]; }

    QLabel* StatusLabel() const { return m_pStatusLabel; }
    QProgressBar* StatusProgress() const { return m_wndProgress; }
    // A message in the status bar; an empty text clears it.
    void ShowStatusMessage(const QString& text);

    void SetImageBarsVisible(bool visible);
    void SetConnectBarVisible(bool visible);

signals:
    // A Browse button of an image-folder bar, with the folder edit of the same bar.
    void BrowseClicked(int browseButton, QLineEdit* folderEdit);

private:
    struct MagnSetting
    {
        QComboBox* m_pCombo = nullptr;
        int m_nDefault = 1;
    };

    void CreateStatusPanes();
    QDockWidget* CreateImageBar(Bar bar, const QString& title, int check, const QString& checkText,
                                int folder, int browse, int magn, bool magnEnabled);
    void CreatePart4Controls(QWidget* body, QHBoxLayout* row);
    QDockWidget* CreateConnectBar();
    QHBoxLayout* CreateLinkRow(QWidget* body);
    QHBoxLayout* CreateImageSizeRow(QWidget* body);
    QLineEdit* SizeEdit(QWidget* body, int id, bool readOnly);
    QGroupBox* CreateImageSizeGroup(QWidget* body, const QString& title, QWidget* width, QWidget* height,
                                    int progressId, QWidget* extra = nullptr);
    void FillBars();
    void InitMagnificationCombos();
    QString FolderText(Bar bar, int id) const;

    QMainWindow* m_frame;
    PortSources m_sources;
    MagnSetting m_aMagn[kMagnifications];
    ConnectBarControls m_connect;
    Part4BarControls m_part4;
    QCheckBox* m_autoSave[7] = {};
    QDockWidget* m_bars[8] = {};
    QLabel* m_pStatusLabel = nullptr;
    QProgressBar* m_wndProgress = nullptr;
};

} // namespace lumicap
