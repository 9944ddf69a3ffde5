/*
 * Runs the serial link to a counting machine. Opening the port starts a session whose mode comes
 * from the stored machine radio: a print-stream mode or a count-frame mode. Received blocks go to
 * the print-stream reader or the count-frame parser according to that mode. Both protocol objects
 * write through the same port and report back through lambdas that forward to the optional Events
 * callbacks, each checked before it is called. Five single-shot timers, keyed by id, drive the
 * session; the watchdog is started with every session and closes the link if it runs out.
 * StoreLinkSettings must come before OpenMachinePort.
 */
#include "totals/core/MachineSession.h"

#include "platform/Logging.h"
#include "totals/core/CountRequests.h"
#include "totals/core/SumoraLink.h"

namespace totals {

MachineSession::MachineSession(Events events, QObject* parent)
    : QObject(parent), m_events(std::move(events)), m_ComPort(totals::PortConfig(), nullptr, this),
      m_countProtocol(CCountProtocol::Events{
          [this](const QByteArray& frame) { return m_ComPort.WriteComm(frame); },
          [this](const QString& serial) {
              // A serial from the count frames means the machine answered, so the watchdog stops
              // before it closes the link.
              m_szMachineSerial = serial;
              KillTimer(SumoraTimer::Watchdog);
          },
          [this](bool enable) {
              if (m_events.enableCustomerFields)
                  m_events.enableCustomerFields(enable);
          },
          [this] {
              // The version is taken from the parser once the machine is identified, so
              // MachineVersion gives it in count-frame mode.
              m_szMachineVersion = m_countProtocol.MachineVersion();
              if (m_events.machineIdentified)
                  m_events.machineIdentified();
          },
          [this](const QString& code) {
              if (m_events.currencyReported)
                  m_events.currencyReported(code);
          },
          [this] {
              if (m_events.countFinished)
                  m_events.countFinished(m_countProtocol.Display());
          },
          [this](const QString& key, const QString& text) {
              if (m_events.message)
                  m_events.message(key, text);
          },
          [this] { return m_events.now ? m_events.now() : QDateTime::currentDateTime(); }}),
      m_printStream(
          CPrintStream::Events{[this](const QByteArray& bytes) { return m_ComPort.WriteComm(bytes); },
                               [this](int id) { StartTimer(id); }, [this](int id) { KillTimer(id); },
                               [this] {
                                   if (m_events.printerAnswered)
                                       m_events.printerAnswered();
                               },
                               [this](int number) { return CurrencyCodeFor(m_szCurrencyCodePath, number); }})
{
    // Each timer fires once per StartTimer, and starting an active timer restarts its interval.
    // Only these five ids exist, so any other id makes the at() lookups fail.
    for (int id : {SumoraTimer::PrintOut, SumoraTimer::PrintMachine, SumoraTimer::ResultDone,
                   SumoraTimer::GrandTotal, SumoraTimer::Watchdog}) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id]() { OnTimer(id); });
        m_timers[id] = timer;
    }
    // The PrintOut timer fires 2 s after its last start and the watchdog after 3 s.
    // SetTimerInterval can change either later.
    m_timers[SumoraTimer::PrintOut]->setInterval(2000);
    m_timers[SumoraTimer::PrintMachine]->setInterval(100);
    m_timers[SumoraTimer::ResultDone]->setInterval(100);
    m_timers[SumoraTimer::GrandTotal]->setInterval(100);
    m_timers[SumoraTimer::Watchdog]->setInterval(3000);
}

MachineSession::~MachineSession()
{
    ShutDown();
}

void MachineSession::StoreLinkSettings(const QString& portName, const QString& baud, int machineRadio)
{
    // The whole device path is kept: Linux port paths are longer than 12 characters.
    m_szPortName = portName;
    // Converting this text with toUInt gives 0 when it is not a number.
    m_szBaud = baud.left(16);
    m_nMachineRadio = machineRadio;
}

bool MachineSession::OpenMachinePort()
{
    // A port still open from an earlier session is released first.
    m_ComPort.ClosePort();
    // An empty port name fails without any attempt to open. m_bConnected also decides whether
    // Receive passes any bytes on.
    m_bConnected =
        !m_szPortName.isEmpty() &&
        m_ComPort.OpenPort(m_szPortName, {.baud = m_szBaud.toUInt(), .dataBits = 8, .stopBits = 1, .parity = 0});
    if (m_bConnected)
        StartMachineSession();
    return m_bConnected;
}

void MachineSession::StartMachineSession()
{
    // Every session starts from a clean parser and asks the machine for its identity again.
    m_countProtocol.ResetSession();
    m_printStream.Start();
    QByteArray request;
    // The Korvelo radio sends print request template 1 and reads the print stream. Any other radio
    // value asks for identification over count frames.
    if (m_nMachineRadio == SumoraMachine::RadioKorvelo) {
        m_nMachineMode = SumoraMachine::ModePrintStream;
        request = PrintRequestTemplate(1);
    } else {
        m_nMachineMode = SumoraMachine::ModeCountFrames;
    }
    if (m_nMachineMode == SumoraMachine::ModeCountFrames)
        m_countProtocol.RequestIdentify();
    else if (m_ComPort.WriteComm(request) == 0)
        qCWarning(platform::Log(), "Comport WriteComm() Error!");
    // The watchdog starts even when the request write failed, so a silent machine ends the session
    // after 3 s.
    StartTimer(SumoraTimer::Watchdog);
}

void MachineSession::Disconnect()
{
    // The watchdog is stopped first so it cannot fire on a port that is already closed.
    KillTimer(SumoraTimer::Watchdog);
    m_ComPort.ClosePort();
    ResetState();
}

void MachineSession::ResetState()
{
    m_bConnected = false;
    m_printStream.Stop();
    m_nMachineMode = 0;
}

void MachineSession::ShutDown()
{
    // All timers stop, so no timer callback runs after shutdown. Unlike Disconnect, the print
    // stream is not stopped and the mode is kept.
    for (auto& [id, timer] : m_timers)
        timer->stop();
    m_ComPort.ClosePort();
    m_bConnected = false;
}

void MachineSession::Receive(const QByteArray& block)
{
    // Blocks that arrive after a failed open, a Disconnect or a watchdog expiry are dropped here.
    if (!m_bConnected)
        return;
    if (m_nMachineMode == SumoraMachine::ModePrintStream)
        m_printStream.ReceivePrinterStream(block);
    else if (m_nMachineMode == SumoraMachine::ModeCountFrames)
        m_countProtocol.ParseCountFrames(block);
    // Any other mode: the bytes belong to no session and are dropped.
}

const QString& MachineSession::MachineSerial() const
{
    // With mode 0, after a reset, this returns the count-frame serial kept from the last session.
    return m_nMachineMode == SumoraMachine::ModePrintStream ? m_printStream.Serial() : m_szMachineSerial;
}

const QString& MachineSession::MachineVersion() const
{
    return m_nMachineMode == SumoraMachine::ModePrintStream ? m_printStream.Version() : m_szMachineVersion;
}

void MachineSession::StartTimer(int id)
{
    m_timers.at(id)->start();
}

void MachineSession::KillTimer(int id)
{
    m_timers.at(id)->stop();
}

bool MachineSession::TimerActive(int id) const
{
    return m_timers.at(id)->isActive();
}

void MachineSession::SetTimerInterval(int id, int ms)
{
    m_timers.at(id)->setInterval(ms);
}

void MachineSession::OnTimer(int id)
{
    KillTimer(id);
    // Watchdog expiry tears the link down like Disconnect and also clears the stored machine
    // radio.
    if (id == SumoraTimer::Watchdog) {
        m_bConnected = false;
        m_ComPort.ClosePort();
        m_nMachineMode = 0;
        m_nMachineRadio = 0;
        m_printStream.Stop();
        if (m_events.watchdogExpired)
            m_events.watchdogExpired();
        return;
    }
    if (id == SumoraTimer::PrintOut) {
        // The print-out has stopped: it is read now and becomes a row one step later.
        m_printout = m_printStream.ParsePrintout();
        if (m_events.printoutParsed)
            m_events.printoutParsed(m_printout);
        StartTimer(SumoraTimer::ResultDone);
        return;
    }
    if (id == SumoraTimer::ResultDone) {
        if (m_events.countFinished)
            m_events.countFinished(m_printout);
        return;
    }
    // PrintMachine, GrandTotal and any other id go only to timerFired.
    if (m_events.timerFired)
        m_events.timerFired(id);
}

} // namespace totals
