#pragma once
// "ComPort Setting": the port ("USB" and the serial ports of this machine; a device path
// can be typed in), the baud rate, data bits, stop bits and parity. Every change is stored
// at once in the members.
#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;

namespace sensipad {

class CComPortSettingDlg : public QDialog
{
    Q_OBJECT
public:
    // `ports` replaces the machine's port list (for tests); empty: the machine's.
    explicit CComPortSettingDlg(QWidget* parent = nullptr, const QStringList* ports = nullptr);

    QString m_strPort;
    std::uint32_t m_dwBaud = 115200;
    std::uint8_t m_byDataBits = 8;
    std::uint8_t m_byStopBits = 1;
    std::uint8_t m_byParity = 0;

    QComboBox* m_cbPort;
    QComboBox* m_cbBaud;
    QComboBox* m_cbDataBits;
    QComboBox* m_cbStopBits;
    QComboBox* m_cbParity;

private:
    void BuildCombos(const QStringList& devices);
    void ConnectCombos();
};

} // namespace sensipad
