#pragma once
// The serial receiver: takes each block the serial port's watch thread hands over (a copy,
// queued to the GUI thread) and routes it byte by byte. While the boot loader is in a step
// (m_nBootStep not Idle) every byte goes to it; otherwise the bytes are framed as upgrade
// packets by this receiver's own parser and each device packet performs its step of the
// upgrade procedure directly. It also sends the procedure's packets over the serial port.
//
// The boot step is read before every byte, because it changes inside a block. A close of the
// link (a stop, Finish, a disconnect) drops the rest of the block being handled and any block
// waiting. Blocks that arrive while one is handled (a message box's nested loop) wait and are
// handled after it, in order; the parser is never entered twice.
#include "upgrade/core/BootLoader.h"
#include "upgrade/core/UpgradePacket.h"
#include "upgrade/core/UpgradeRun.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>

namespace flashmond {

class CSendToBD : public QObject, public PacketSender
{
    Q_OBJECT
public:
    // Writes bytes to the serial port; returns the count written.
    using Writer = std::function<std::uint32_t(const QByteArray&)>;

    CSendToBD(CBootLoader& boot, CUpgradeRun& run, Writer writer, QObject* parent = nullptr);

    // PacketSender over the serial port.
    bool MakePacketAndSend(std::uint8_t command, std::uint8_t subCommand, const QByteArray& data) override;
    QString SendFailureText() const override;

    // The link closed: nothing more of it is handled.
    void LinkClosed();

    // This receiver's packet state (erase flag and step counters); the run counts the steps in it.
    PacketState& State() { return m_state; }

public slots:
    // A block the port's watch thread received (the port's PortData signal).
    void OnPortData(const QByteArray& block);

signals:
    // SYS Check answer: the board status, without the type match of the USB path.
    void BoardStatus(const QByteArray& data);
    // Flash Mond Board Check answer: timer 1034 ends; File Load and Connect enabled.
    void BoardCheckAnswered();
    // Serial Number & Software Version.
    void SerialVersion(const QByteArray& data);
    // A device answer refused by size or result (stopping) or by the erase gate.
    void AnswerMessage(const QString& text, bool stopping);

private:
    void Dispatch(const PacketRecord& packet);

    CBootLoader& m_boot;
    CUpgradeRun& m_run;
    PacketState m_state;
    Writer m_writer;
    CPacketParser m_parser;
    QList<QByteArray> m_pending;
    bool m_bInside = false;
    quint64 m_generation = 0;
};

} // namespace flashmond
