#pragma once
// Sensipad's connection to the machine: a serial port or an FTDI USB bridge, one at a time.
// The main frame owns it and shows what it reports; received blocks of either link come out
// of the signals below on the GUI thread.
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"
#include "link/HandOver.h"

#include <QObject>

#include <memory>

namespace platform {
class D2xx;
}

namespace sensipad {

class CSensipadConnection : public QObject
{
    Q_OBJECT
public:
    enum LinkKind : int
    {
        LinkNone = 0,
        LinkSerial = 1,
        LinkUsb = 2
    };
    enum class OpenResult
    {
        Opened,
        NoUsbDevice,  // "There is no USB Device"
        PortNotOpened // the port is in use or cannot be used
    };

    // `usb` is the FTDI backend (null: the libftdi one, made when USB is first opened).
    explicit CSensipadConnection(platform::D2xx* usb = nullptr, QObject* parent = nullptr);
    ~CSensipadConnection() override;

    // Opens "USB" (the bridge, purged once) or a serial port with the given settings.
    OpenResult Open(const QString& port, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                    std::uint8_t parity);
    // Closes the link in use; nothing of it arrives afterwards.
    void CloseLink();

    int LinkKind() const { return m_nLinkKind; }
    machinelink::CComm_Port* Port() const { return m_pPort.get(); }

signals:
    // A block of the serial port.
    void PortData(const QByteArray& block);
    // A block of the USB reader.
    void UsbRead(const QByteArray& block);
    // The serial device went away; the link is closed already. `device` is its path.
    void PortLost(const QString& device);
    // The link kind changed (opened or closed).
    void LinkChanged();

private:
    void OnPortLost();

    std::unique_ptr<machinelink::CComm_Port> m_pPort;
    std::unique_ptr<machinelink::CComm_USB_FTDI> m_pUsb;
    int m_nLinkKind = LinkNone;
    machinelink::HandOver m_usbHandOver;
    platform::D2xx* m_usbBackend;
    std::unique_ptr<platform::D2xx> m_ownUsbBackend;
};

} // namespace sensipad
