#pragma once
// Flashmond's main dialog: the link list and baud list, File Load, Connect, Sys Check and
// Upgrade Start, the part check boxes, the part list, the machine's serial number and
// versions, and the five progress rows. It owns the USB link with its packet state, the
// loaded upgrade (a .DAT image, or later a package) and the upgrade procedure.
#include "widgets/PortCombo.h"
#include "upgrade/core/DatFile.h"
#include "upgrade/core/UpgradeRun.h"
#include "upgrade/core/UsbUpgradeLink.h"

#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {
class D2xx;
}

// A port list that refills itself each time it drops down.

class CFlashmondDlg : public QDialog, public flashmond::UpgradeRunView
{
    Q_OBJECT
public:
    // Link kinds (m_nLinkKind).
    static constexpr int kLinkUsb = 100;
    static constexpr int kLinkSerial = 101;
    // Timers of the board check: one second after a connect, then three for the answer.
    static constexpr int kBoardCheckDelayMs = 1000;  // timer 1035
    static constexpr int kBoardCheckAnswerMs = 3000; // timer 1034

    explicit CFlashmondDlg(platform::D2xx& usb, QWidget* parent = nullptr);
    ~CFlashmondDlg() override;

    // File Load without its file dialog.
    void load(const QString& path);
    // Tests shorten the board-check timers and the procedure's pauses.
    void SetBoardCheckTimers(int delayMs, int answerMs);
    flashmond::CUpgradeRun& Run() { return m_run; }
    flashmond::CUsbUpgradeLink& UsbLink() { return m_usb; }

    // Controls.
    CPortCombo* m_portCombo = nullptr;
    QComboBox* m_baudCombo = nullptr;
    QPushButton* m_btnFileLoad = nullptr;
    QPushButton* m_btnConnect = nullptr;
    QPushButton* m_btnSysCheck = nullptr;
    QPushButton* m_btnUpgradeStart = nullptr;
    // ALL, MAIN, CIS M (CDM in a type 2 package), CIS S, CF, IR.
    std::array<QCheckBox*, 6> m_checkBoxes{};
    QLabel* m_boardVersion = nullptr;
    QLineEdit* m_serialEdit = nullptr;
    QTreeWidget* m_partList = nullptr;
    struct ProgressRow
    {
        QLabel* label = nullptr;
        QProgressBar* bar = nullptr;
        QLabel* text = nullptr;
    };
    std::array<ProgressRow, 5> m_progressRows{}; // rows 40 to 44

    // State.
    bool m_bConnected = false;
    std::array<bool, 5> m_bPartPresent{}; // MAIN, CIS M, CIS S, CF, IR
    int m_nBootStep = 0;                  // serial boot loader; 0 when not in boot mode
    int m_nLinkKind = kLinkUsb;
    QString m_strFilePath;
    QString m_strPackageDir;
    QString m_strPortName;
    QString m_strSerial;
    std::array<QString, 5> m_strVersions; // MAIN, CIS M, CIS S, CF, IR
    flashmond::UpgradeFiles m_files;      // file type, part buffers and part files
    flashmond::DatImage m_dat;            // the display table and part records of a .DAT

    // Column indexes of the part list.
    enum Column
    {
        kColPart,
        kColTargetVer,
        kColTargetStatus,
        kColFileName,
        kColFileVer,
        kColFileSize,
        kColResult
    };

public slots:
    void OnFileLoad();
    void OnConnect();
    void OnSysCheck();
    void OnUpgradeStart();
    void OnAll(bool checked);
    void OnUsbAck(int event, const QByteArray& data);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // UpgradeRunView
    void ResetProgress() override;
    void SetProgress(int row, int percent) override;
    void ShowVerifyRow(bool show) override;
    void SetPartResult(const QString& part, const QString& result) override;
    void RunStarted() override;
    void RunEnded() override;
    void Message(const QString& text) override;
    void Notice(const QString& text) override;

    void BuildControls();
    void Reset();
    void CloseLink();
    void FillPortList();
    bool ReadDat();
    bool ReadPackage();
    bool ConnectSerial(const QString& port, int baud);
    void RemovePackageFolder();
    void SetCheckBoxes();
    void FillPartList();
    QTreeWidgetItem* FindRow(const QString& part) const;
    void OnBoardCheckTimer();    // timer 1035
    void OnBoardAnswerTimeout(); // timer 1034
    void OnBoardStatus(const QByteArray& data);
    void OnSerialVersion(const QByteArray& data);
    void OnAnswerMessage(const QString& text, bool stopping);
    void ShowVersions();

    flashmond::CUsbUpgradeLink m_usb;
    flashmond::CUpgradeRun m_run;
    QTimer m_timerBoardCheck;  // 1035
    QTimer m_timerBoardAnswer; // 1034
};
