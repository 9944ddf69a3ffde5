#include "capture/core/LumicapConnection.h"

#include "capture/core/LumicapLink.h"
#include "link/Comm_Port.h"

CLumicapConnection::CLumicapConnection(QObject* parent)
    : QObject(parent), m_Port(std::make_unique<CComm_Port>(lumicap::PortConfig()))
{
    connect(m_Port.get(), &CComm_Port::PortData, this, &CLumicapConnection::PortData);
    connect(m_Port.get(), &CComm_Port::PortLost, this, &CLumicapConnection::PortLost);
}

CLumicapConnection::~CLumicapConnection()
{
    Close();
}

int CLumicapConnection::BaudForIndex(int index)
{
    static const int kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200, 937500};
    return (index >= 0 && index <= 6 && index != 4) ? kBauds[index] : 57600;
}

int CLumicapConnection::DataBitsForIndex(int index)
{
    return index == 1 ? 7 : index == 2 ? 6 : 8;
}

int CLumicapConnection::StopBitsForIndex(int index)
{
    return index == 1 ? 2 : 1;
}

int CLumicapConnection::ParityForIndex(int index)
{
    return index == 1 ? 1 : index == 2 ? 2 : 0;
}

CLumicapConnection::OpenResult CLumicapConnection::Open(const QString& port, int baud, int dataBits,
                                                        int stopBits, int parity)
{
    if (port == QLatin1String("FTDI USB D2xx") || port == QLatin1String("CP2102 USB Express"))
        return OpenResult::DeviceNotFound;
    if (port.isEmpty() || !m_Port->OpenPort(port, std::uint32_t(baud), std::uint8_t(dataBits),
                                            std::uint8_t(stopBits), std::uint8_t(parity)))
        return OpenResult::PortUnavailable;
    m_nLinkKind = LinkSerial;
    return OpenResult::Opened;
}

void CLumicapConnection::Close()
{
    if (m_nLinkKind == LinkSerial)
        m_Port->ClosePort();
    m_nLinkKind = LinkNone;
}

void CLumicapConnection::Write(const QByteArray& bytes)
{
    m_Port->WriteComm(bytes);
}
