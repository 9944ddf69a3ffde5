#pragma once
// Lumicap's connection to the machine: the serial port that the connect bar opens and closes,
// the kind of link that is open, and the selections of the bar's combos as the port needs
// them. The terminal view owns one and feeds the blocks it delivers to its receive engine.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class CComm_Port;

class CLumicapConnection : public QObject
{
    Q_OBJECT
public:
    // Link kinds.
    enum : std::uint8_t
    {
        LinkNone = 0,
        LinkSerial = 1,
        LinkUsbXpress = 2,
        LinkFtdi = 3
    };
    enum class OpenResult
    {
        Opened,
        DeviceNotFound, // a USB bridge name with no bridge behind it
        PortUnavailable // the serial port is in use or missing
    };

    explicit CLumicapConnection(QObject* parent = nullptr);
    ~CLumicapConnection() override;

    // Combo index -> line setting, as the connect bar's lists are ordered.
    static int BaudForIndex(int index);
    static int DataBitsForIndex(int index);
    static int StopBitsForIndex(int index);
    static int ParityForIndex(int index);
    // No entry of the port list is ever "USB"; the test is kept for a typed name.
    static bool IsUsbPortName(const QString& name) { return name == QLatin1String("USB"); }

    OpenResult Open(const QString& port, int baud, int dataBits, int stopBits, int parity);
    // Closes the open link; blocks of the closed link that still wait are dropped.
    void Close();
    bool IsConnected() const { return m_nLinkKind != LinkNone; }
    void Write(const QByteArray& bytes);

    CComm_Port& Port() { return *m_Port; }
    std::uint8_t m_nLinkKind = LinkNone;

signals:
    void PortData(const QByteArray& block);
    void PortLost();

private:
    std::unique_ptr<CComm_Port> m_Port;
};
