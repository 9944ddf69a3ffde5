/*
 * Opens and closes the link to the device, either a serial port or a USB device, and forwards
 * received data and link changes as signals. Serial data and port loss come from the port object
 * made in the constructor. USB blocks arrive through the hand-over object, whose Block signal is
 * connected to UsbRead. m_nLinkKind records which link is open and decides what CloseLink tears
 * down.
 */
#include "channelview/core/SensipadConnection.h"

#include "channelview/core/SensipadLink.h"
#include "platform/D2xx.h"
#include "platform/Logging.h"

namespace sensipad {

CSensipadConnection::CSensipadConnection(platform::D2xx* usb, QObject* parent)
    : QObject(parent), m_pPort(std::make_unique<machinelink::CComm_Port>(PortConfig())), m_usbBackend(usb)
{
    connect(m_pPort.get(), &machinelink::CComm_Port::PortData, this, &CSensipadConnection::PortData);
    connect(m_pPort.get(), &machinelink::CComm_Port::PortLost, this, &CSensipadConnection::OnPortLost);
    connect(&m_usbHandOver, &machinelink::HandOver::Block, this, &CSensipadConnection::UsbRead);
}

CSensipadConnection::~CSensipadConnection()
{
    CloseLink();
}

CSensipadConnection::OpenResult CSensipadConnection::Open(const QString& port, std::uint32_t baud,
                                                          std::uint8_t dataBits, std::uint8_t stopBits,
                                                          std::uint8_t parity)
{
    if (port == QLatin1String("USB")) {
        if (!m_usbBackend) {
            // A backend is created and owned here only when none was given to the constructor, and
            // it stays for later opens.
            m_ownUsbBackend = platform::CreateFtdiD2xx();
            m_usbBackend = m_ownUsbBackend.get();
        }
        m_pUsb = std::make_unique<machinelink::CComm_USB_FTDI>(UsbSetup(), *m_usbBackend, ftdi_read_thread,
                                                               &m_usbHandOver);
        // When the device does not open, the USB object is dropped and m_nLinkKind is left
        // unchanged.
        if (!m_pUsb->OpenUsb()) {
            m_pUsb.reset();
            return OpenResult::NoUsbDevice;
        }
        m_nLinkKind = LinkUsb;
        m_pUsb->PurgeUsb();
        emit LinkChanged();
        return OpenResult::Opened;
    }
    m_nLinkKind = LinkSerial;
    if (!m_pPort->OpenPort(port,
                           {.baud = baud, .dataBits = dataBits, .stopBits = stopBits, .parity = parity})) {
        m_nLinkKind = LinkNone;
        return OpenResult::PortNotOpened;
    }
    emit LinkChanged();
    return OpenResult::Opened;
}

void CSensipadConnection::CloseLink()
{
    if (m_nLinkKind == LinkSerial) {
        m_pPort->ClosePort();
    } else if (m_nLinkKind == LinkUsb && m_pUsb) {
        m_pUsb->CloseUsb();
        m_usbHandOver.Invalidate();
        m_pUsb.reset();
    }
    // LinkChanged is emitted on closing only when some link was actually open.
    const bool changed = m_nLinkKind != LinkNone;
    m_nLinkKind = LinkNone;
    if (changed)
        emit LinkChanged();
}

void CSensipadConnection::OnPortLost()
{
    // A loss reported while USB or no link is open is ignored.
    if (m_nLinkKind != LinkSerial)
        return;
    // The device name is taken before the link is closed, so it can be logged and passed with
    // PortLost.
    const QString device = m_pPort->Device();
    qCWarning(platform::Log) << "serial link lost:" << device;
    // The port is closed at once, so Open Port works again.
    CloseLink();
    emit PortLost(device);
}

} // namespace sensipad
