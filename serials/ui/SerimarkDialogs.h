#pragma once
// The connect dialog (136) that opens the serial port, and the options dialog (145) that
// shows and saves Setting.ini.
#include "widgets/PortCombo.h"

#include <QComboBox>
#include <QDialog>
#include <QString>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
namespace serials {

// What the options dialog tells the main window: the bank's settings as it reads or sets
// them, and the teller id as typed when Set is pressed (kept, never written).
class IOptionsOwner
{
public:
    virtual void SetBankSettings(const QString& bankName, const QString& branchName, bool sniFileDelete) = 0;
    virtual void SetTellerID(const QString& id) = 0;

protected:
    ~IOptionsOwner() = default;
};

class CDlgConnect : public QDialog
{
    Q_OBJECT
public:
    enum : int
    {
        IDC_PORT_LABEL = 1031,
        IDC_PORT = 1032,
        IDC_BAUD_LABEL = 1033,
        IDC_BAUD = 1034,
        IDC_CONNECT = 1014,
        IDC_EXIT = 1012
    };
    explicit CDlgConnect(QWidget* parent);
    void OnInitDialog();
    void OnBnClickedConnect();
    // Empties the port list, adds the ports found and selects the saved port, else the first.
    void FillPortList();

signals:
    // Connect was pressed with `port` (saved as the next default) at `baud`.
    void ConnectRequested(const QString& port, const QString& baud);

private:
    CPortCombo* m_cmbPort;
    QComboBox* m_cmbBaud;
};

class CDlgOptions : public QDialog
{
    Q_OBJECT
public:
    enum : int
    {
        IDC_SERVER_PORT = 1090,
        IDC_TELLER_ID = 1081,
        IDC_BANK_NAME = 1070,
        IDC_BRANCH_NAME = 1075,
        IDC_DELETE = 1103,
        IDC_NOT_DELETE = 1104,
        IDC_SET = 1094,
        IDC_CANCEL = 1084
    };
    // Reads Setting.ini of the start folder `curDir` at once (key 00061 when it is missing;
    // the dialog stays usable and Set creates the file) and tells `owner` what it read.
    CDlgOptions(const QString& curDir, IOptionsOwner& owner, QWidget* parent);
    void OnInitDialog();
    void OnBnClickedSet();

private:
    // The constructor's steps: one group of controls each, then the button row.
    QGroupBox* BuildServerGroup();
    QGroupBox* BuildTellerGroup();
    QGroupBox* BuildBankGroup();
    QGroupBox* BuildSniGroup();
    QHBoxLayout* BuildButtons();

    QString m_szCurDir;
    QString m_strIniPath;
    IOptionsOwner& m_owner;
    QLineEdit* m_edtServerPort;
    QLineEdit* m_edtTellerID;
    QLineEdit* m_edtBankName;
    QLineEdit* m_edtBranchName;
    QCheckBox* m_chkDelete;
    QCheckBox* m_chkNotDelete;
};

} // namespace serials
