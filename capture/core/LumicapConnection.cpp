/*
 * Opens, closes and writes through one of three links to the machine and re-emits each block a
 * link delivers as PortData. The serial port object and the FTDI hand-over live as long as the
 * connection; the FTDI and USBXpress link objects are made by each Open of their kind and deleted
 * by ReleaseUsbLinks. A bridge backend comes from the constructor, else from the process-wide
 * defaults set through the install hook, else is created on first use and owned here. m_nLinkKind
 * records which link an Open succeeded with and is reset by Close.
 */
#include "capture/core/LumicapConnection.h"

#include "capture/core/LumicapLink.h"
#include "link/Comm_Port.h"
#include "link/Comm_USB_FTDI.h"
#include "link/Comm_USB_Main.h"
#include "link/HandOver.h"
#include "platform/D2xx.h"
#include "platform/SiUsb.h"

#include <utility>

namespace {
// Set only through CLumicapConnection::ScopedDefaultBackends.
lumicap::DefaultBackends& Defaults()
{
    // Built on first use and shared by every connection in the process.
    static lumicap::DefaultBackends backends;
    return backends;
}
} // namespace

template <> lumicap::DefaultBackends platform::InstallHook<lumicap::DefaultBackends>(lumicap::DefaultBackends hook)
{
    // Hands back the defaults being replaced so the caller can put them back later.
    return std::exchange(Defaults(), hook);
}

namespace lumicap {

// Backends are picked once here; a null one stays null until Open creates an owned backend of that
// kind.
CLumicapConnection::CLumicapConnection(QObject* parent, platform::D2xx* ftdi, platform::SiUsb* usbXpress)
    : QObject(parent), m_Port(std::make_unique<machinelink::CComm_Port>(lumicap::PortConfig())),
      m_ftdiBackend(ftdi ? ftdi : Defaults().ftdi),
      m_usbXpressBackend(usbXpress ? usbXpress : Defaults().usbXpress),
      m_ftdiHandOver(std::make_unique<machinelink::HandOver>())
{
    // The FTDI reader posts its blocks into this hand-over, and its Block signal is routed to
    // PortData just like the serial port's data.
    m_ftdiHandOver->SetLimits(machinelink::kHandOverLimit, machinelink::kHandOverSliceMs);
    connect(m_ftdiHandOver.get(), &machinelink::HandOver::Block, this, &CLumicapConnection::PortData);
    connect(m_Port.get(), &machinelink::CComm_Port::PortData, this, &CLumicapConnection::PortData);
    connect(m_Port.get(), &machinelink::CComm_Port::PortLost, this, &CLumicapConnection::PortLost);
}

CLumicapConnection::~CLumicapConnection()
{
    Close();
}

int CLumicapConnection::BaudForIndex(int index)
{
    static const int kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200, 937500};
    // Index 4 and any index outside 0..6 give 57600; index 5 gives 115200, index 7 falls back to
    // 57600.
    return (index >= 0 && index <= 6 && index != 4) ? kBauds[index] : 57600;
}

int CLumicapConnection::DataBitsForIndex(int index)
{
    // Index 0 and every unknown index give 8 data bits.
    return index == 1 ? 7 : index == 2 ? 6 : 8;
}

int CLumicapConnection::StopBitsForIndex(int index)
{
    return index == 1 ? 2 : 1;
}

int CLumicapConnection::ParityForIndex(int index)
{
    // Index 1 gives 1, index 2 gives 2, and every other index 0.
    return index == 1 ? 1 : index == 2 ? 2 : 0;
}

std::uint8_t CLumicapConnection::KindOfPort(const QString& port)
{
    // Only the two exact bridge names pick a USB link; every other text, empty included, is taken
    // as a serial port name.
    if (port == QLatin1String("CP2102 USB Express"))
        return LinkUsbXpress;
    if (port == QLatin1String("FTDI USB D2xx"))
        return LinkFtdi;
    return LinkSerial;
}

CLumicapConnection::OpenResult CLumicapConnection::Open(const QString& port, int baud, int dataBits,
                                                        int stopBits, int parity)
{
    switch (KindOfPort(port)) {
    case LinkFtdi:
        // Any bridge object from an earlier open, of either kind, is closed and deleted before the
        // new one is made.
        ReleaseUsbLinks(); // a link left from before
        if (!m_ftdiBackend) {
            m_ownFtdi = platform::CreateFtdiD2xx();
            m_ftdiBackend = m_ownFtdi.get();
        }
        m_pFtdi = std::make_unique<machinelink::CComm_USB_FTDI>(
            lumicap::UsbSetup(), *m_ftdiBackend, lumicap::ftdi_read_thread, m_ftdiHandOver.get());
        // On failure the new object is dropped and m_nLinkKind keeps the value it had before.
        if (!m_pFtdi->OpenUsb()) {
            m_pFtdi.reset();
            return OpenResult::DeviceNotFound;
        }
        m_nLinkKind = LinkFtdi;
        return OpenResult::Opened;
    case LinkUsbXpress: {
        ReleaseUsbLinks();
        if (!m_usbXpressBackend) {
            m_ownUsbXpress = platform::CreateLibusbSiUsb();
            m_usbXpressBackend = m_ownUsbXpress.get();
        }
        // The link is created and really opened; a failed open leaves no link (and no
        // watch thread that would open the device later).
        m_pUsbMain = std::make_unique<machinelink::CComm_USB_Main>(*m_usbXpressBackend);
        // Blocks the USBXpress link relays reach PortData through this connection, made before the
        // device is opened.
        connect(m_pUsbMain->Relay(), &machinelink::HandOver::Block, this, &CLumicapConnection::PortData);
        if (m_pUsbMain->SearchAndOpen() != 0) {
            m_pUsbMain.reset();
            return OpenResult::DeviceNotFound;
        }
        m_pUsbMain->Flush_USB();
        m_nLinkKind = LinkUsbXpress;
        return OpenResult::Opened;
    }
    default:
        break;
    }
    // An empty name fails without touching the port; the line settings are narrowed to the port's
    // byte-sized fields, so they should come from the ...ForIndex helpers.
    if (port.isEmpty() || !m_Port->OpenPort(port, {.baud = std::uint32_t(baud),
                                                  .dataBits = std::uint8_t(dataBits),
                                                  .stopBits = std::uint8_t(stopBits),
                                                  .parity = std::uint8_t(parity)}))
        return OpenResult::PortUnavailable;
    m_nLinkKind = LinkSerial;
    return OpenResult::Opened;
}

void CLumicapConnection::ReleaseUsbLinks()
{
    // Each object is closed (its threads joined) before it is deleted; only those that exist.
    if (m_pUsbMain) {
        m_pUsbMain->Close_USB();
        m_pUsbMain.reset();
    }
    if (m_pFtdi) {
        m_pFtdi->CloseUsb();
        m_pFtdi.reset();
    }
}

void CLumicapConnection::Close()
{
    // Only a serial link closes the port; bridge objects are released either way, so a second
    // Close finds nothing left to do.
    if (m_nLinkKind == LinkSerial)
        m_Port->ClosePort();
    ReleaseUsbLinks();
    m_nLinkKind = LinkNone;
}

void CLumicapConnection::Write(const QByteArray& bytes)
{
    // Writes always go to the serial port object, whichever link kind is open.
    m_Port->WriteComm(bytes);
}

} // namespace lumicap
