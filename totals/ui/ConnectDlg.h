#pragma once
// The modeless connect dialog: the serial port and the kind of machine. It hands the link
// settings to its host and asks it to open the port.
#include "totals/ui/LanguageTexts.h"
#include "widgets/PortCombo.h"

#include <QComboBox>
#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace totals {

// The port combo: the list is rebuilt every time it drops down, so ports plugged in later
// appear. A typed device path (a pseudo-terminal, a symlink) is used as typed.

struct MachineKind
{
    int radio;
    const char* caption;
    const char* baud;
    int mode;
};
// The four machine kinds: radio id, caption, baud rate, protocol mode.
extern const MachineKind kMachineKinds[4];

// What the connect dialog asks of the window that opens it.
class ConnectHost : public virtual LanguageTexts
{
public:
    // The serial ports the port combo offers.
    virtual QStringList PortNames() const = 0;
    // Connect: the chosen port, baud rate and machine kind are stored, then the port opened.
    virtual void StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio) = 0;
    virtual void OpenMachinePort() = 0;
    // Exit: nobody is logged in any more.
    virtual void ResetLogin() = 0;

protected:
    ~ConnectHost() = default;
};

class CConnectDlg : public QDialog
{
    Q_OBJECT
public:
    CConnectDlg(ConnectHost& host, QWidget* parent);

    void ApplyLanguage();
public slots:
    void FillPortList();
    void OnConnect();
    void OnExit();

protected:
    void reject() override; // the close box: hide

private:
    ConnectHost& m_host;
    CPortCombo* m_cbPort;
};

} // namespace totals
