#pragma once
// Lumicap's connection to the machine: the serial port, the FTDI bridge ("FTDI USB D2xx")
// and the USBXpress bridge ("CP2102 USB Express") that the connect bar opens and closes, the
// kind of link that is open, and the selections of the bar's combos as the port needs them.
// The terminal view owns one and feeds the blocks it delivers to its receive engine. Blocks
// of every link arrive on the owner's thread; a closed link's blocks never arrive.
#include "platform/ShowMessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace machinelink {
class CComm_Port;
class CComm_USB_FTDI;
class CComm_USB_Main;
class HandOver;
} // namespace machinelink
namespace platform {
class D2xx;
class SiUsb;
} // namespace platform

namespace lumicap {

// The bridges' backends a connection made without its own uses (null: the real ones).
struct DefaultBackends
{
    platform::D2xx* ftdi = nullptr;
    platform::SiUsb* usbXpress = nullptr;
};

} // namespace lumicap

template <> lumicap::DefaultBackends platform::InstallHook<lumicap::DefaultBackends>(lumicap::DefaultBackends hook);

namespace lumicap {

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

    // The bridges' backends (tests pass fakes); the real ones are made when first needed.
    explicit CLumicapConnection(QObject* parent = nullptr, platform::D2xx* ftdi = nullptr,
                                platform::SiUsb* usbXpress = nullptr);
    ~CLumicapConnection() override;

    // While it lives, connections made without backends of their own use these (tests put
    // fake bridges behind a whole main window); the previous ones come back when it ends.
    using ScopedDefaultBackends = platform::ScopedOverride<DefaultBackends>;

    // Combo index -> line setting, as the connect bar's lists are ordered.
    static int BaudForIndex(int index);
    static int DataBitsForIndex(int index);
    static int StopBitsForIndex(int index);
    static int ParityForIndex(int index);
    // No entry of the port list is ever "USB"; the test is kept for a typed name.
    static bool IsUsbPortName(const QString& name) { return name == QLatin1String("USB"); }

    OpenResult Open(const QString& port, int baud, int dataBits, int stopBits, int parity);
    // Closes the open link (joining its threads) and releases the bridge objects; blocks of
    // the closed link that still wait are dropped. A second call does nothing.
    void Close();
    static std::uint8_t KindOfPort(const QString& port);
    bool HasUsbLinkObjects() const { return m_pFtdi || m_pUsbMain; }
    bool IsConnected() const { return m_nLinkKind != LinkNone; }
    void Write(const QByteArray& bytes);

    machinelink::CComm_Port& Port() { return *m_Port; }
    // The kind of the open link (LinkNone while closed).
    std::uint8_t LinkKind() const { return m_nLinkKind; }

signals:
    void PortData(const QByteArray& block);
    void PortLost();

private:
    void ReleaseUsbLinks();
    std::uint8_t m_nLinkKind = LinkNone;
    std::unique_ptr<machinelink::CComm_Port> m_Port;
    platform::D2xx* m_ftdiBackend;
    platform::SiUsb* m_usbXpressBackend;
    std::unique_ptr<platform::D2xx> m_ownFtdi;
    std::unique_ptr<platform::SiUsb> m_ownUsbXpress;
    std::unique_ptr<machinelink::HandOver> m_ftdiHandOver;
    std::unique_ptr<machinelink::CComm_USB_FTDI> m_pFtdi;
    std::unique_ptr<machinelink::CComm_USB_Main> m_pUsbMain;
};

} // namespace lumicap
