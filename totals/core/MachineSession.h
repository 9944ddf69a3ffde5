#pragma once
// The connection to a counting machine: the serial port, the link settings chosen in the
// connect dialog, the connection state, the machine's protocol (binary frames or the
// printer stream) and the single-shot timers of the session (the connect watchdog, the
// printer's print-out and the steps of the result pipeline). No widgets: the main dialog
// owns one and is told what happened through the events; tests drive it over a
// pseudo-terminal and fire its timers.
#include "link/Comm_Port.h"
#include "totals/core/CountProtocol.h"
#include "totals/core/PrintStream.h"
#include "totals/core/ResultRecord.h"
#include "totals/core/SessionIds.h"
#include "totals/core/SumoraConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

namespace totals {

class MachineSession : public QObject
{
    Q_OBJECT

public:
    struct Events
    {
        std::function<void(bool enable)> enableCustomerFields;
        // The identity is complete (serial, product, series, version).
        std::function<void()> machineIdentified;
        std::function<void(const QString& code)> currencyReported;
        // A finished count: its display block. The printer-stream machine's result comes
        // 100 ms after its print-out was read (printoutParsed).
        std::function<void(const ResultDisplay& display)> countFinished;
        // A message caused by the machine (language key and English default).
        std::function<void(const QString& key, const QString& defaultText)> message;
        // The machine never answered: the session has already ended.
        std::function<void()> watchdogExpired;
        // Any other timer of the session ran out (the grand total's, the printer's identity).
        std::function<void(int id)> timerFired;
        std::function<QDateTime()> now;
        // The printer-stream machine's first answer arrived.
        std::function<void()> printerAnswered;
        // The printer-stream machine's print-out was read into a display block (no rows when
        // it held no result); countFinished follows with it after the result step.
        std::function<void(const ResultDisplay& display)> printoutParsed;
    };

    explicit MachineSession(Events events, QObject* parent = nullptr);
    ~MachineSession() override;

    void SetMachineInfo(const MachineInfo* machine) { m_countProtocol.SetMachineInfo(machine); }
    // CurrencyCode.conf, where the printer-stream machine's currency numbers are looked up.
    void SetCurrencyCodePath(const QString& path) { m_szCurrencyCodePath = path; }

    // Link settings from the connect dialog: the whole device path, the baud text and the
    // machine radio.
    void StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio);
    // Opens the port (a port still open from an earlier session is released first) and
    // starts a session. False when the port could not be opened.
    bool OpenMachinePort();
    // Asks the machine for its identity and starts the watchdog.
    void StartMachineSession();
    // Ends the session: watchdog stopped, port released, state cleared.
    void Disconnect();
    // Clears the connection state without touching the port.
    void ResetState();
    // Stops every timer and releases the port (the program ends).
    void ShutDown();

    // The bytes of one received block, in order.
    void Receive(const QByteArray& block);

    machinelink::CComm_Port& Port() { return m_ComPort; }
    bool IsConnected() const { return m_bConnected; }
    int MachineMode() const { return m_nMachineMode; }
    int MachineRadio() const { return m_nMachineRadio; }
    totals::PrintState PrintState() const { return m_printStream.State(); }
    const QString& PortName() const { return m_szPortName; }
    // The identity of the machine of this session (either kind).
    const QString& MachineSerial() const;
    const QString& MachineVersion() const;
    const CCountProtocol& CountProtocol() const { return m_countProtocol; }
    CPrintStream& PrintStream() { return m_printStream; }
    const CPrintStream& PrintStream() const { return m_printStream; }

    void StartTimer(int id);
    void KillTimer(int id);
    bool TimerActive(int id) const;
    void SetTimerInterval(int id, int ms);
    // Runs what the expiry of timer `id` runs (tests fire timers directly).
    void OnTimer(int id);

private:
    Events m_events;
    machinelink::CComm_Port m_ComPort;
    QString m_szPortName;
    QString m_szBaud;
    int m_nMachineRadio = 0;
    bool m_bConnected = false;
    QString m_szCurrencyCodePath;
    int m_nMachineMode = 0;
    QString m_szMachineSerial;
    QString m_szMachineVersion;
    // The binary protocol (parser, sequences, result records); it starts afresh with each
    // session.
    CCountProtocol m_countProtocol;
    // The printer-stream machine's questions, answers and print-out lines.
    CPrintStream m_printStream;
    std::map<int, QTimer*> m_timers;
    // The print-out's display block, waiting for the result step.
    ResultDisplay m_printout;
};

} // namespace totals
