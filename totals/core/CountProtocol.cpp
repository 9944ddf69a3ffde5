/*
 * Reads framed messages from a counting machine byte by byte and drives the request chains that
 * fetch its identity and its count results. ParseCountFrames feeds each byte to the handler for
 * the current frame state. A complete frame with a matching end byte and XOR check is dispatched
 * by its command byte. Reply handlers fill the current record or the per-currency records and send
 * the next request, so identity runs serial, product, series, version and results run currency,
 * denominations, count mode, counts. Messages raised during a parse are queued and sent by the
 * outermost parse call.
 */
#include "totals/core/CountProtocol.h"

#include "platform/Logging.h"
#include "totals/core/CountRequests.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace totals {

namespace {

// The machine's numbers are 32-bit: a product of two of them, and sums of such products,
// wrap round 64 bits instead of overflowing (no real count comes near).
std::int64_t WrapSum(std::uint64_t v)
{
    // The bits are kept as they are, so a sum that wrapped past 2^63 comes back negative.
    return std::int64_t(v);
}

} // namespace

namespace {

// Bytes of a payload; reads past its end give 0, as from the cleared receive buffer.
std::uint8_t At(const QByteArray& d, int i)
{
    return i >= 0 && i < d.size() ? std::uint8_t(d[i]) : 0;
}

std::int64_t ReadU32BE(const QByteArray& d, int i)
{
    // Big-endian: bytes 00 00 01 2C give 300, and bytes past the end count as 0.
    return (std::int64_t(At(d, i)) << 24) | (std::int64_t(At(d, i + 1)) << 16) |
           (std::int64_t(At(d, i + 2)) << 8) | std::int64_t(At(d, i + 3));
}

// 8-bit text: Latin-1, ending at the first zero byte.
QString Text(const QByteArray& d, int from = 0, int length = -1)
{
    QString s;
    // With a length, the read stops at from + length or the payload end, whichever comes first: a
    // 3-character code at offset 1 reads bytes 1 to 3 at most.
    const int end = length < 0 ? int(d.size()) : std::min(int(d.size()), from + length);
    for (int i = from; i < end && d[i] != '\0'; ++i)
        s.append(QChar(At(d, i)));
    return s;
}

// A text formatted with %c of raw bytes ends at the first zero character, as a C string.
QString CutAtNul(QString s)
{
    // A zero byte passed as a QChar puts a zero character into the text; it and everything after
    // it are dropped.
    const qsizetype z = s.indexOf(QChar(0));
    if (z >= 0)
        s.truncate(z);
    return s;
}

// Indexed by the mode number of a 5-byte count-mode frame; numbers 10 and up get an empty name.
const char* const kModeNames[10] = {"MIX",    "MIX VER", "SP",     "SP VER", "SG",
                                    "DIR-MF", "DIR-MO",  "DIR-SF", "DIR-SO", "SERIAL"};
// Indexed by the count kind after it is clamped to 0..3.
const char* const kValueKinds[4] = {"VALUE", "ATM", "FIT", "ATM+FIT"};

} // namespace

QString FormatDatedVersion(const QByteArray& d)
{
    // Any payload other than exactly 8 bytes is shown as its own text.
    if (d.size() != 8)
        return Text(d);
    // Bytes 24, 3, 7, 'A', 'B', 1, 2, 3 give "2024.03.07, A-B-1.2.3".
    return CutAtNul(QStringLiteral("20%1.%2.%3, %4-%5-%6.%7.%8")
                        .arg(At(d, 0))
                        .arg(At(d, 1), 2, 10, QLatin1Char('0'))
                        .arg(At(d, 2), 2, 10, QLatin1Char('0'))
                        .arg(QChar(At(d, 3)))
                        .arg(QChar(At(d, 4)))
                        .arg(At(d, 5))
                        .arg(At(d, 6))
                        .arg(At(d, 7)));
}

QString FormatMainVersion(const QByteArray& d)
{
    if (d.size() != 8)
        return Text(d);
    // Only bytes 3 to 7 are shown; 'A', 'B', 1, 2, 3 there give "A-B-1.2.3".
    return CutAtNul(QStringLiteral("%1-%2-%3.%4.%5")
                        .arg(QChar(At(d, 3)))
                        .arg(QChar(At(d, 4)))
                        .arg(At(d, 5))
                        .arg(At(d, 6))
                        .arg(At(d, 7)));
}

CCountProtocol::CCountProtocol(Events events) : m_events(std::move(events)) {}

// Also drops any partial frame and returns both request chains to their first step. The records'
// contents are kept.
void CCountProtocol::ResetSession()
{
    ResetParser();
    m_nFrameCount = 0;
    m_nInfoStep = InfoStep::Product;
    m_nCountStep = CountStep::Currency;
    m_nCountKind = 0;
    m_bMultiCurrency = false;
    m_nCurrencyPos = 0;
    m_nCurrencyRecords = 0;
}

// After this, bytes are skipped until a start byte, and the XOR check starts again from zero.
void CCountProtocol::ResetParser()
{
    m_nFrameXor = 0;
    m_frameState = CountFrameState::Start;
}

void CCountProtocol::ParseCountFrames(const QByteArray& block)
{
    // A handler may (through its events) run code that parses again; the outer call then
    // shows the messages.
    const bool outer = !m_bParsing;
    // Nested calls leave the flag set, so only the outermost call clears it and sends the queued
    // messages.
    m_bParsing = true;
    for (char c : block)
        FeedByte(std::uint8_t(c));
    if (!outer)
        return;
    m_bParsing = false;
    // Messages open modal loops that deliver more blocks: they go out only now.
    auto pending = std::move(m_pendingMessages);
    m_pendingMessages.clear();
    for (const auto& [key, text] : pending)
        if (m_events.message)
            m_events.message(key, text);
}

void CCountProtocol::FeedByte(std::uint8_t b)
{
    // One handler per state, in the order of the states.
    using Handler = void (CCountProtocol::*)(std::uint8_t);
    // The order must match the CountFrameState enumerators; the static_assert checks only their
    // number.
    static constexpr Handler kHandlers[] = {
        &CCountProtocol::OnStartByte,    &CCountProtocol::OnComplementByte, &CCountProtocol::OnLengthHighByte,
        &CCountProtocol::OnLengthLowByte, &CCountProtocol::OnHeader1Byte,   &CCountProtocol::OnHeader2Byte,
        &CCountProtocol::OnLen1Byte,     &CCountProtocol::OnData1Byte,      &CCountProtocol::OnLen2HighByte,
        &CCountProtocol::OnLen2LowByte,  &CCountProtocol::OnData2Byte,      &CCountProtocol::OnEndByte,
        &CCountProtocol::OnCheckByte,
    };
    static_assert(std::size(kHandlers) == std::size_t(CountFrameState::Check) + 1);
    const Handler handler = kHandlers[std::size_t(m_frameState)];
    (this->*handler)(b);
}

void CCountProtocol::Advance(std::uint8_t b, CountFrameState next)
{
    // The check byte is the XOR of every frame byte from the start byte through the end byte.
    m_nFrameXor ^= b;
    m_frameState = next;
}

void CCountProtocol::OnStartByte(std::uint8_t b)
{
    // Anything before a start byte is skipped.
    if (b != CountFrame::kStart)
        return;
    m_frame.byStart = b;
    Advance(b, CountFrameState::Complement);
}

void CCountProtocol::OnComplementByte(std::uint8_t b)
{
    // For a start byte s the next byte must be 0xFF - s (0x10 then 0xEF). A mismatched byte is
    // dropped and not tried as a new start.
    if (b != std::uint8_t(0xFF - m_frame.byStart)) {
        ResetParser();
        return;
    }
    m_frame.byComplement = b;
    Advance(b, CountFrameState::LengthHigh);
}

void CCountProtocol::OnLengthHighByte(std::uint8_t b)
{
    // The frame's total length is stored big-endian over two bytes; parsing itself goes by len1
    // and len2.
    m_frame.nTotalLength = b << 8;
    Advance(b, CountFrameState::LengthLow);
}

void CCountProtocol::OnLengthLowByte(std::uint8_t b)
{
    m_frame.nTotalLength |= b;
    Advance(b, CountFrameState::Header1);
}

void CCountProtocol::OnHeader1Byte(std::uint8_t b)
{
    m_frame.byHeader1 = b;
    Advance(b, CountFrameState::Header2);
}

void CCountProtocol::OnHeader2Byte(std::uint8_t b)
{
    m_frame.byHeader2 = b;
    Advance(b, CountFrameState::Len1);
}

void CCountProtocol::OnLen1Byte(std::uint8_t b)
{
    if (b > CountFrameBuffer::kData1Size) {
        // More than data1 holds: the frame is dropped.
        ResetParser();
        return;
    }
    m_frame.nLen1 = b;
    // Cleared so that a frame whose data1 is shorter than two bytes keeps no command bytes from
    // the previous frame.
    m_frame.abyData1[0] = m_frame.abyData1[1] = 0;
    // Counts the bytes received in the current payload field, starting again at each length byte.
    m_nFrameCount = 0;
    Advance(b, CountFrameState::Data1);
}

void CCountProtocol::OnData1Byte(std::uint8_t b)
{
    OnPayloadByte(b, m_frame.abyData1, CountFrameBuffer::kData1Size, m_frame.nLen1, CountFrameState::Len2High);
}

void CCountProtocol::OnLen2HighByte(std::uint8_t b)
{
    m_frame.nLen2 = b << 8;
    Advance(b, CountFrameState::Len2Low);
}

void CCountProtocol::OnLen2LowByte(std::uint8_t b)
{
    m_frame.nLen2 |= b;
    if (m_frame.nLen2 > CountFrameBuffer::kData2Size) {
        // More than data2 holds: the frame is dropped.
        ResetParser();
        return;
    }
    // Zeroed before each payload; the dispatched copy takes only nLen2 bytes.
    std::memset(m_frame.abyData2, 0, sizeof m_frame.abyData2);
    m_nFrameCount = 0;
    Advance(b, CountFrameState::Data2);
}

void CCountProtocol::OnPayloadByte(std::uint8_t b, std::uint8_t* buffer, int capacity, int length,
                                   CountFrameState next)
{
    // A payload byte is only ever read inside its stated length; an empty payload drops
    // the frame at its first byte.
    if (m_nFrameCount < capacity)
        buffer[m_nFrameCount] = b;
    ++m_nFrameCount;
    m_nFrameXor ^= b;
    if (m_nFrameCount == length)
        m_frameState = next;
    else if (m_nFrameCount > length)
        ResetParser();
}

void CCountProtocol::OnData2Byte(std::uint8_t b)
{
    OnPayloadByte(b, m_frame.abyData2, CountFrameBuffer::kData2Size, m_frame.nLen2, CountFrameState::End);
}

void CCountProtocol::OnEndByte(std::uint8_t b)
{
    m_frame.byEnd = b;
    // The end byte must repeat the start byte, or the frame is dropped.
    if (b != m_frame.byStart) {
        ResetParser();
        return;
    }
    Advance(b, CountFrameState::Check);
}

void CCountProtocol::OnCheckByte(std::uint8_t b)
{
    // Compared before the reset below clears the running XOR.
    const bool good = b == std::uint8_t(m_nFrameXor);
    // Reset before dispatch, so bytes fed while the handler runs start a new frame.
    ResetParser();
    if (!good)
        return;
    CountFrameBuffer& f = m_frame;
    f.byCheck = b;
    // The handler works on a copy: whatever it runs may feed the parser again.
    if (f.nLen1 >= 2 && f.abyData1[0] == CountFrame::kCommandGroup) {
        const QByteArray data2(reinterpret_cast<const char*>(f.abyData2), f.nLen2);
        DispatchCountFrame(f.abyData1[1], data2);
    }
}

void CCountProtocol::SizeError()
{
    // Queued: the outermost ParseCountFrames shows it once its bytes are handled.
    m_pendingMessages.emplace_back(QStringLiteral("MESSAGE_PROTOCOL_DATA_SIZE_ERR"),
                                   QStringLiteral("Protocol Data Size Error!"));
    if (!m_bParsing) {
        // Reached outside a parse (not expected): show it at once.
        auto pending = std::move(m_pendingMessages);
        m_pendingMessages.clear();
        for (const auto& [key, text] : pending)
            if (m_events.message)
                m_events.message(key, text);
    }
}

void CCountProtocol::DispatchCountFrame(std::uint8_t command, const QByteArray& d)
{
    const int len = int(d.size());
    // Reply handlers are chosen by command number. Commands 10, 22 and 24 only store text in the
    // current record, and command 32 and unknown commands are ignored.
    switch (command) {
    case 2:
        // Command 2 is only checked for a one-byte payload.
        if (len != 1)
            SizeError();
        break;
    case 9:
        OnCountFinishedFrame(d);
        break;
    case 10:
        m_recCurrent.szMachineText = Text(d);
        break;
    case 13:
        OnCountsFrame(d);
        break;
    case 16:
        OnCurrencyFrame(d);
        break;
    case 17:
        OnDenominationsFrame(d);
        break;
    case 18:
        OnCountModeFrame(d);
        break;
    case 19:
        OnSerialFrame(d);
        break;
    case 20:
        OnProductFrame(d);
        break;
    case 21:
        OnSeriesFrame(d);
        break;
    case 22:
        m_recCurrent.szVersion22 = FormatDatedVersion(d);
        break;
    case 23:
        OnMainVersionFrame(d);
        break;
    case 24:
        m_recCurrent.szVersion24 = FormatDatedVersion(d);
        break;
    case 32:
        break;
    default:
        break;
    }
}

// Requests ----------------------------------------------------------------------------

bool CCountProtocol::SendCountFrame(std::uint8_t header1, std::uint8_t header2, const QByteArray& data1,
                                    const QByteArray& data2)
{
    const QByteArray frame = MakeCountFrame(header1, header2, data1, data2);
    // With no writeComm callback, nothing counts as written, which logs a warning and returns
    // false.
    const std::uint32_t written = m_events.writeComm ? m_events.writeComm(frame) : 0;
    if (written == 0) {
        qCWarning(platform::Log(), "Comport WriteComm() Error!");
        return false;
    }
    return true;
}

void CCountProtocol::SendRequest(std::uint8_t command, const QByteArray& data2)
{
    // Every request has data1 of the command group and the command; only data2 varies.
    QByteArray data1;
    data1.append(char(CountFrame::kCommandGroup));
    data1.append(char(command));
    SendCountFrame(CountFrame::kHeader1, CountFrame::kHeader2, data1, data2);
}

void CCountProtocol::RequestIdentify()
{
    // The serial reply (command 19) starts the identity chain.
    SendRequest(19, QByteArray(1, '\x01'));
}

void CCountProtocol::RequestMachineInfo()
{
    // Each identity reply handler moves m_nInfoStep on and calls this again for the next request.
    switch (m_nInfoStep) {
    case InfoStep::Product:
        SendRequest(20, QByteArray(1, '\x01'));
        break;
    case InfoStep::Series:
        SendRequest(21, QByteArray(1, '\x01'));
        break;
    case InfoStep::Version:
        SendRequest(23, QByteArray(1, '\x01'));
        break;
    }
}

void CCountProtocol::RequestCountResult()
{
    // Each count reply handler advances m_nCountStep and calls this again; the Currency step first
    // clears the currency blocks of the current record and of every per-currency record.
    switch (m_nCountStep) {
    case CountStep::Currency:
        m_recCurrent.ClearCurrencyBlock();
        for (ResultRecord& r : m_recCurrency)
            r.ClearCurrencyBlock();
        SendRequest(16, QByteArray(1, '\x01'));
        break;
    case CountStep::Denominations:
        if (m_bMultiCurrency)
            SendRequest(17, QByteArray(1, char(m_recCurrency[m_nCurrencyPos].nSlot)));
        else
            SendRequest(17, QByteArray(1, '\x01'));
        break;
    case CountStep::CountMode:
        if (m_bMultiCurrency)
            for (ResultRecord& r : m_recCurrency)
                r.ClearCountModeBlock();
        else
            m_recCurrent.ClearCountModeBlock();
        SendRequest(18, QByteArray(1, '\x01'));
        break;
    case CountStep::Counts:
        // The first counts request asks for kind 1; later kinds are asked for by the counts reply
        // handlers.
        m_nCountKind = 0;
        if (m_bMultiCurrency) {
            for (ResultRecord& r : m_recCurrency)
                r.ClearCountBlock();
            m_nCurrencyPos = 0;
            QByteArray d2;
            d2.append('\x01');
            d2.append(char(m_recCurrency[0].nSlot));
            SendRequest(13, d2);
        } else {
            m_recCurrent.ClearCountBlock();
            SendRequest(13, QByteArray(1, '\x01'));
        }
        break;
    }
}

// Identity ----------------------------------------------------------------------------

void CCountProtocol::OnSerialFrame(const QByteArray& d)
{
    if (d.size() != 10) {
        SizeError();
        return;
    }
    // Ten bytes, read as text up to the first zero byte.
    m_szMachineSerial = Text(d);
    if (m_events.serialReceived)
        m_events.serialReceived(m_szMachineSerial);
    // Every connection asks for the whole identity, so a second machine shows its own.
    m_nInfoStep = InfoStep::Product;
    RequestMachineInfo();
    if (m_events.enableCustomerFields)
        m_events.enableCustomerFields(false);
}

void CCountProtocol::OnProductFrame(const QByteArray& d)
{
    if (d.size() != 1) {
        SizeError();
        return;
    }
    // A product without a name (no MachineInfo.ini yet, or a number past its list) is shown
    // as its number, and the identity goes on: the serial number is shown and the version
    // asked for, so a connected machine always looks connected.
    const int number = At(d, 0);
    // Zero-based; the series lookup adds the 1 back, and product 0 gives -1.
    m_nProductIndex = number - 1;
    const QString name = m_pMachineInfo ? m_pMachineInfo->ProductText(number) : QString();
    m_szProductText = name.isEmpty() ? QString::number(number) : name;
    m_nInfoStep = InfoStep::Series;
    RequestMachineInfo();
}

void CCountProtocol::OnSeriesFrame(const QByteArray& d)
{
    if (d.size() != 1) {
        SizeError();
        return;
    }
    const QString series = m_pMachineInfo ? m_pMachineInfo->SeriesText(m_nProductIndex + 1) : QString();
    const QString style = m_pMachineInfo ? m_pMachineInfo->LookupStyle(At(d, 0)) : QString();
    // Series "A" with style "B" gives "A-B"; without MachineInfo the text is "-".
    m_szSeriesText = series + QLatin1Char('-') + style;
    m_nInfoStep = InfoStep::Version;
    RequestMachineInfo();
}

void CCountProtocol::OnMainVersionFrame(const QByteArray& d)
{
    // No length check here: a payload other than 8 bytes is shown as its text. The identified
    // event ends the identity chain, and no further request is sent.
    const QString version = FormatMainVersion(d);
    m_recCurrent.szMainVersion = version;
    m_szMachineVersion = version;
    if (m_events.machineIdentified)
        m_events.machineIdentified();
}

// Count sequence ----------------------------------------------------------------------

void CCountProtocol::OnCountFinishedFrame(const QByteArray& d)
{
    if (d.size() != 1) {
        SizeError();
        return;
    }
    // A finish value other than 1 is logged and nothing is requested.
    if (At(d, 0) != 1) {
        qCWarning(platform::Log(), "Counting Finish Value Error!");
        return;
    }
    m_display.Clear();
    m_nCountStep = CountStep::Currency;
    m_nCountKind = 0;
    RequestCountResult();
}

void CCountProtocol::OnCurrencyFrame(const QByteArray& d)
{
    // 254 marks the multi-currency layout. Byte 1 is the record count, capped at kCurrencyRecords.
    // Each record then takes 5 bytes: slot, attribute and a 3-character code, so two records start
    // at offsets 2 and 7.
    if (At(d, 0) == 254) {
        m_bMultiCurrency = true;
        m_nCurrencyPos = 0;
        m_nCurrencyRecords = std::min<int>(At(d, 1), kCurrencyRecords);
        // With no currency records, the step stays at Currency and nothing more is requested.
        if (m_nCurrencyRecords == 0) {
            m_nCountStep = CountStep::Currency;
            return;
        }
        for (int i = 0; i < m_nCurrencyRecords; ++i) {
            const int at = 2 + 5 * i;
            ResultRecord& r = m_recCurrency[i];
            r.nSlot = At(d, at);
            r.byCurrencyAttr = At(d, at + 1);
            r.szCurrency = Text(d.mid(at + 2, 3));
        }
    } else {
        m_bMultiCurrency = false;
        // A single currency is exactly 4 bytes: the attribute and a 3-character code.
        if (d.size() != 4) {
            SizeError();
            return;
        }
        m_recCurrent.byCurrencyAttr = At(d, 0);
        m_recCurrent.szCurrency = Text(d, 1, 3);
        m_display.szCurrency = m_recCurrent.szCurrency;
        if (m_events.currencyReported)
            m_events.currencyReported(m_recCurrent.szCurrency);
    }
    // The step only moves on for a requested reply; any other currency frame only updates the
    // values.
    if (m_nCountStep == CountStep::Currency) {
        m_nCountStep = CountStep::Denominations;
        RequestCountResult();
    }
}

void CCountProtocol::OnDenominationsFrame(const QByteArray& d)
{
    // At most 10 denominations, each 4 bytes big-endian from offset 2, so denomination j = 1 is
    // read at offset 6.
    const int n = std::min<int>(At(d, 1), 10);
    if (m_bMultiCurrency) {
        if (m_nCurrencyPos < 0 || m_nCurrencyPos >= kCurrencyRecords)
            return;
        ResultRecord& r = m_recCurrency[m_nCurrencyPos];
        r.byDenomAttr = At(d, 0);
        r.byDenomCount = std::uint8_t(n);
        for (int j = 0; j < n; ++j)
            r.anDenom[j] = ReadU32BE(d, 2 + 4 * j);
    } else {
        m_recCurrent.byDenomAttr = At(d, 0);
        m_recCurrent.byDenomCount = std::uint8_t(n);
        m_display.nRows = n;
        for (int j = 0; j < n; ++j) {
            m_recCurrent.anDenom[j] = ReadU32BE(d, 2 + 4 * j);
            m_display.szDenom[j] = QString::number(m_recCurrent.anDenom[j]);
        }
    }
    if (m_nCountStep != CountStep::Denominations)
        return;
    // In a multi-currency count, one denominations request goes out per currency before count mode
    // is asked for.
    if (m_bMultiCurrency) {
        ++m_nCurrencyPos;
        if (m_nCurrencyPos >= m_nCurrencyRecords)
            m_nCountStep = CountStep::CountMode;
    } else {
        m_nCountStep = CountStep::CountMode;
    }
    RequestCountResult();
}

void CCountProtocol::OnCountModeFrame(const QByteArray& d)
{
    const int len = int(d.size());
    // Two layouts: a 5-byte frame and an 8-byte frame.
    if (len != 5 && len != 8) {
        SizeError();
        return;
    }
    const auto apply = [&](ResultRecord& r) {
        if (len == 5) {
            // Byte 0 equal to 1 adds 1 and byte 1 equal to 1 adds 2, so both at 1 give kind 3,
            // "ATM+FIT".
            r.nCountKind = (At(d, 0) == 1 ? 1 : 0) + (At(d, 1) == 1 ? 2 : 0);
            r.anModeNumber[0] = At(d, 2);
            r.anModeNumber[1] = At(d, 3);
            r.nModeNumber = At(d, 4);
            r.szCountMode = r.nModeNumber < 10 ? QString::fromLatin1(kModeNames[r.nModeNumber]) : QString();
        } else {
            // Byte 0 maps 0, 1, 2, 3 to kinds 0, 2, 1, 3, so a 1 gives kind 2, "FIT".
            static const int kKind[4] = {0, 2, 1, 3};
            r.nCountKind = At(d, 0) < 4 ? kKind[At(d, 0)] : 0;
            for (int i = 0; i < 5; ++i)
                r.anModeFive[i] = At(d, 1 + i);
            r.anModeNumber[0] = At(d, 6);
            r.anModeNumber[1] = At(d, 7);
            static const char* const kBase[3] = {"MIX", "SP", "SG"};
            // The name is taken from the first of the five mode bytes; the fifth adds the
            // direction.
            QString text = r.anModeFive[0] < 3 ? QString::fromLatin1(kBase[r.anModeFive[0]]) : QString();
            if (r.anModeFive[4] == 1)
                text += QStringLiteral(" / DIR: FACE");
            else if (r.anModeFive[4] == 2)
                text += QStringLiteral(" / DIR: Orientation");
            r.szCountMode = text;
        }
        r.szValueKind = QString::fromLatin1(kValueKinds[std::clamp(r.nCountKind, 0, 3)]);
    };
    // In a multi-currency count, the one frame sets the mode of every currency record.
    if (m_bMultiCurrency)
        for (int i = 0; i < m_nCurrencyRecords; ++i)
            apply(m_recCurrency[i]);
    else
        apply(m_recCurrent);
    if (m_nCountStep == CountStep::CountMode) {
        m_nCountStep = CountStep::Counts;
        RequestCountResult();
    }
}

namespace {

// The first `n` counts of a counts frame (32-bit, big-endian, after the kind and length
// bytes) added to the record's totals; counts of kinds 1..`kinds` are kept per kind with
// their values.
void AddDenominationCounts(ResultRecord& r, const QByteArray& d, int kind, int n, int kinds)
{
    for (int j = 0; j < n; ++j) {
        const std::int64_t count = ReadU32BE(d, 2 + 4 * j);
        // Denomination 1000 with count 25 adds 25 to the total count and 25000 to the total value.
        // A kind outside 1..kinds goes into the totals only.
        const std::int64_t value = WrapSum(std::uint64_t(r.anDenom[j]) * std::uint64_t(count));
        r.nTotalCount += count;
        r.dTotalValue += double(value);
        if (kind >= 1 && kind <= kinds) {
            r.anCount[kind - 1][j] = count;
            r.adValue[kind - 1][j] = value;
        }
    }
}

} // namespace

void CCountProtocol::OnCountsFrame(const QByteArray& d)
{
    if (m_bMultiCurrency)
        OnCurrencyCountsFrame(d);
    else
        OnSingleCountsFrame(d);
}

void CCountProtocol::OnCurrencyCountsFrame(const QByteArray& d)
{
    if (m_nCurrencyPos < 0 || m_nCurrencyPos >= m_nCurrencyRecords)
        return;
    ResultRecord& r = m_recCurrency[m_nCurrencyPos];
    r.nKind = At(d, 0);
    // The number of counts comes from the record's denominations reply, not from the frame's own
    // length byte.
    const int n = std::min<int>(r.byDenomCount, 10);
    r.nCountDenoms = n;
    AddDenominationCounts(r, d, r.nKind, n, 4);
    // Four replies per currency, for kinds 1 to 4; then the next currency's slot is asked for at
    // kind 1. Two currencies take 8 replies, and the last reply ends the count with no further
    // request.
    if (m_nCountKind == 3) {
        ++m_nCurrencyPos;
        m_nCountKind = 0;
        if (m_nCurrencyPos >= m_nCurrencyRecords) {
            FinishMultiCount();
            return;
        }
    } else {
        ++m_nCountKind;
    }
    QByteArray d2;
    d2.append(char(m_nCountKind + 1));
    d2.append(char(m_recCurrency[m_nCurrencyPos].nSlot));
    SendRequest(13, d2);
}

void CCountProtocol::OnSingleCountsFrame(const QByteArray& d)
{
    ResultRecord& r = m_recCurrent;
    r.nKind = At(d, 0);
    // Kind 6 carries up to 8 bytes of the extra amount instead of counts.
    if (r.nKind == 6) {
        const int l = std::min<int>(At(d, 1), 8);
        for (int i = 0; i < l; ++i)
            r.dExtra[i] = At(d, 2 + i);
    } else {
        const int n = std::min<int>(At(d, 1), 10);
        r.nCountDenoms = n;
        // Kept for the display totals built in FinishSingleCount.
        m_nLastCountDenoms = n;
        AddDenominationCounts(r, d, r.nKind, n, 5);
    }
    // Six replies for kinds 1 to 6, with m_nCountKind running from 0 to 5; the sixth ends the
    // count.
    if (m_nCountKind != 5) {
        ++m_nCountKind;
        SendRequest(13, QByteArray(1, char(m_nCountKind + 1)));
        return;
    }
    FinishSingleCount();
}

void CCountProtocol::StampRecord(ResultRecord& record, const QDateTime& now) const
{
    const QDate d = now.date();
    const QTime t = now.time();
    // The date is written as "YYYY.MM.DD" and the time as "HH:MM:SS", each part zero-padded.
    record.szDate = QStringLiteral("%1.%2.%3")
                        .arg(d.year(), 4, 10, QLatin1Char('0'))
                        .arg(d.month(), 2, 10, QLatin1Char('0'))
                        .arg(d.day(), 2, 10, QLatin1Char('0'));
    record.szTime = QStringLiteral("%1:%2:%3")
                        .arg(t.hour(), 2, 10, QLatin1Char('0'))
                        .arg(t.minute(), 2, 10, QLatin1Char('0'))
                        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

void CCountProtocol::FinishSingleCount()
{
    ResultRecord& r = m_recCurrent;
    StampRecord(r, m_events.now ? m_events.now() : QDateTime::currentDateTime());
    // The extra amount is an 8-byte little-endian double; a value that is no number is left out.
    std::uint64_t bits = 0;
    // Taken from the last byte to the first, so dExtra[0] becomes the lowest byte of the bits.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | r.dExtra[i];
    double extra = 0;
    std::memcpy(&extra, &bits, sizeof extra);
    // The extra amount is added to the record's total value only, not to the display totals below.
    if (std::isfinite(extra))
        r.dTotalValue += extra;
    std::int64_t totalCount = 0;
    std::int64_t totalValue = 0;
    // Each denomination's display count and value sum what is stored for kinds 1 to 4.
    const int n = std::clamp(m_nLastCountDenoms, 0, 10);
    for (int j = 0; j < n; ++j) {
        std::int64_t count = 0;
        std::int64_t value = 0;
        for (int k = 0; k < 4; ++k) {
            count = WrapSum(std::uint64_t(count) + std::uint64_t(r.anCount[k][j]));
            value = WrapSum(std::uint64_t(value) + std::uint64_t(r.adValue[k][j]));
        }
        m_display.szCount[j] = QString::number(count);
        m_display.szValue[j] = QString::number(value);
        totalCount = WrapSum(std::uint64_t(totalCount) + std::uint64_t(count));
        totalValue = WrapSum(std::uint64_t(totalValue) + std::uint64_t(value));
    }
    m_display.szTotalCount = QString::number(totalCount);
    m_display.szTotalValue = QString::number(totalValue);
    if (m_events.countFinished)
        m_events.countFinished();
}

void CCountProtocol::FinishMultiCount()
{
    // Position, step and kind go back to the start so that the next finish frame begins a new
    // chain.
    m_nCurrencyPos = 0;
    m_nCountStep = CountStep::Currency;
    m_nCountKind = 0;
    const QDateTime now = m_events.now ? m_events.now() : QDateTime::currentDateTime();
    for (int i = 0; i < m_nCurrencyRecords; ++i) {
        ResultRecord& r = m_recCurrency[i];
        StampRecord(r, now);
        // Every currency record gets the same time stamp and a copy of the identity texts from the
        // current record.
        r.szMachineText = m_recCurrent.szMachineText;
        r.szVersion22 = m_recCurrent.szVersion22;
        r.szVersion24 = m_recCurrent.szVersion24;
        r.szMainVersion = m_recCurrent.szMainVersion;
    }
    // Counts of several currencies are collected but neither shown nor stored.
    qCInfo(platform::Log(), "Multi-currency count of %d currencies collected", m_nCurrencyRecords);
}

} // namespace totals
