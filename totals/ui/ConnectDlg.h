#pragma once
// The modeless connect dialog: the serial port and the kind of machine. It writes the link
// settings into the main dialog and asks it to open the port.
#include "widgets/PortCombo.h"

#include <QComboBox>
#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace totals {

class CSumoraDlg;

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

class CConnectDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CConnectDlg(CSumoraDlg* main);

    void ApplyLanguage();
public slots:
    void FillPortList();
    void OnConnect();
    void OnExit();

protected:
    void reject() override; // the close box: hide

private:
    CSumoraDlg* m_pMain;
    CPortCombo* m_cbPort;
};

} // namespace totals
