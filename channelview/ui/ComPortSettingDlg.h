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

    // The object names of the combos.
    static constexpr const char* kPortCombo = "m_cbPort";
    static constexpr const char* kBaudCombo = "m_cbBaud";
    static constexpr const char* kDataBitsCombo = "m_cbDataBits";
    static constexpr const char* kStopBitsCombo = "m_cbStopBits";
    static constexpr const char* kParityCombo = "m_cbParity";

    // The choices as they stand (read after OK).
    QString Port() const { return m_strPort; }
    std::uint32_t Baud() const { return m_dwBaud; }
    std::uint8_t DataBits() const { return m_byDataBits; }
    std::uint8_t StopBits() const { return m_byStopBits; }
    std::uint8_t Parity() const { return m_byParity; }

private:
    void BuildCombos(const QStringList& devices);
    void ConnectCombos();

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
};

} // namespace sensipad
