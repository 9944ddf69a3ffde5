#include "totals/core/PrintStream.h"

#include "totals/core/CountRequests.h"
#include "totals/core/SessionIds.h"

#include <algorithm>
#include <cstring>

namespace totals {

namespace {

// Bytes widened one for one, up to the first zero byte.
QString FieldText(const char* bytes, int size)
{
    const void* zero = std::memchr(bytes, 0, size_t(size));
    const int length = zero ? int(static_cast<const char*>(zero) - bytes) : size;
    return QString::fromLatin1(bytes, length);
}

QString FieldText(const QByteArray& bytes)
{
    return FieldText(bytes.constData(), int(bytes.size()));
}

QString WithoutBlanks(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

QString WithoutBlanksAndCommas(QString text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char(','));
    return text;
}

// A cut that clamps like the classic string class: past the end is empty.
QString MidFrom(const QString& text, qsizetype from)
{
    return from >= text.size() ? QString() : text.mid(std::max<qsizetype>(from, 0));
}

QString LeftOf(const QString& text, qsizetype count)
{
    return count <= 0 ? QString() : text.left(count);
}

bool ContainsAny(const QString& line, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (line.contains(QLatin1String(w)))
            return true;
    return false;
}

} // namespace

namespace {

// The currency line ("EUR       1/1"): its code, from the first four characters. "(ADD" and
// "(TOPLAM" mark a print-out of added counts, whose totals line is worded differently.
QString CurrencyOfLine(QString line, bool* added)
{
    for (const char* word : {"(ADD", "(TOPLAM"}) {
        if (line.contains(QLatin1String(word))) {
            line.replace(QLatin1String(word), QStringLiteral(" "));
            *added = true;
        }
    }
    QString code = WithoutBlanks(LeftOf(line, 4));
    while (!code.isEmpty() && code.back().isSpace())
        code.chop(1);
    return code;
}

// A denomination row ("10 .....    2 .....     20") into row `r` of the display.
void ReadDenominationRow(const QString& line, int r, ResultDisplay* display)
{
    const qsizetype dot = line.indexOf(QLatin1Char('.'));
    const QString rest = MidFrom(line, dot + 5);
    const qsizetype next = rest.indexOf(QLatin1Char('.'));
    QString count, value;
    if (next >= 0) {
        count = WithoutBlanksAndCommas(LeftOf(rest, next));
        value = WithoutBlanksAndCommas(MidFrom(rest, next + 5));
    } else {
        count = WithoutBlanksAndCommas(rest);
    }
    display->szDenom[r] = WithoutBlanks(LeftOf(line, dot));
    display->szCount[r] = count;
    display->szValue[r] = value;
}

bool IsTotalsLine(const QString& line, bool added)
{
    return added ? ContainsAny(line, {"Total", "TOTAL AMOUNT", "Toplam"})
                 : ContainsAny(line, {"Main", "NORMAL COUNT", "Sayilan"});
}

// The totals line: count and value after its 14-character title, the count in 8 characters.
void ReadTotalsLine(const QString& line, ResultDisplay* display)
{
    const QString rest = MidFrom(line, 14);
    display->szTotalCount = WithoutBlanksAndCommas(LeftOf(rest, 8));
    display->szTotalValue = WithoutBlanksAndCommas(MidFrom(rest, 8));
}

} // namespace

ResultDisplay ParsePrintLines(const std::vector<QByteArray>& lines)
{
    ResultDisplay display;
    bool currencySeen = false;
    bool added = false;
    int r = 0;
    for (const QByteArray& bytes : lines) {
        const QString line = FieldText(bytes);
        if (line.contains(QLatin1String("1/"))) {
            if (line.contains(QLatin1Char(':')))
                continue;
            display.szCurrency = CurrencyOfLine(line, &added);
            currencySeen = true;
            continue;
        }
        if (!currencySeen)
            continue;
        if (line.contains(QLatin1String("....."))) {
            // Rows after the tenth have no room and are ignored.
            if (r < 10)
                ReadDenominationRow(line, r++, &display);
            continue;
        }
        if (IsTotalsLine(line, added)) {
            ReadTotalsLine(line, &display);
            display.nRows = r;
            break;
        }
    }
    if (display.nRows == 0) {
        // No totals line: the block holds no rows, so no passed row is added.
        const QString currency = display.szCurrency;
        display = ResultDisplay();
        display.szCurrency = currency;
    }
    return display;
}

CPrintStream::CPrintStream(Events events) : m_events(std::move(events))
{
    m_abPrintLines.resize(kLines);
}

void CPrintStream::Start()
{
    m_printState = PrintState::FirstAnswer;
    m_bEchoMatched = false;
    m_nEchoCount = 0;
}

void CPrintStream::ReceivePrinterStream(const QByteArray& block)
{
    if (block.isEmpty())
        return;
    for (const char c : block) {
        const auto b = std::uint8_t(c);
        switch (m_printState) {
        case PrintState::FirstAnswer:
            // The first byte is the machine's sign of life; the identity is asked again.
            if (m_events.killTimer)
                m_events.killTimer(SumoraTimer::Watchdog);
            RequestPrinterIdentity();
            if (m_events.firstAnswer)
                m_events.firstAnswer();
            break;
        case PrintState::Identity:
            CollectPrinterIdentity(b);
            break;
        case PrintState::Currencies:
            CollectPrinterCurrencies(b);
            break;
        case PrintState::Description:
            CollectPrinterDescription(b);
            break;
        case PrintState::PrintOut:
            CollectPrintLine(b);
            break;
        case PrintState::Idle:
            break;
        }
    }
    // The print-out is parsed two seconds after the last block of text.
    if (m_printState == PrintState::PrintOut && m_nPrintLine > 10 && m_events.startTimer)
        m_events.startTimer(SumoraTimer::PrintOut);
}

void CPrintStream::SendRequest(PrintState state, int number)
{
    m_printState = state;
    m_template = PrintRequestTemplate(number);
    if (m_events.writeComm)
        m_events.writeComm(m_template);
    m_bEchoMatched = false;
    m_nEchoCount = 0;
}

void CPrintStream::RequestPrinterIdentity()
{
    std::fill(std::begin(m_serialChars), std::end(m_serialChars), 0);
    std::fill(std::begin(m_versionChars), std::end(m_versionChars), 0);
    m_szSerial.clear();
    m_szVersion.clear();
    SendRequest(PrintState::Identity, 1);
}

void CPrintStream::RequestPrinterCurrencies()
{
    m_vecCurrency.clear();
    m_nCurrencyTotal = 0;
    SendRequest(PrintState::Currencies, 2);
}

void CPrintStream::RequestPrinterDescription()
{
    m_brand = QByteArray(15, '\0');
    m_product = QByteArray(15, '\0');
    m_series = QByteArray(4, '\0');
    m_szBrand.clear();
    m_szProduct.clear();
    m_szSeries.clear();
    SendRequest(PrintState::Description, 3);
}

bool CPrintStream::MatchEcho(std::uint8_t b)
{
    if (m_bEchoMatched)
        return false;
    const int echo = m_printState == PrintState::Identity ? 10 : 9;
    if (m_nEchoCount == echo) {
        m_bEchoMatched = true;
        m_nEchoCount = 0;
        return true;
    }
    if (b == std::uint8_t(m_template.at(m_nEchoCount))) {
        ++m_nEchoCount;
    } else if (m_printState == PrintState::Identity) {
        // The breaking byte counts as the echo's first byte.
        m_nEchoCount = 1;
    } else {
        // The breaking byte may itself start the echo again.
        m_nEchoCount = b == std::uint8_t(m_template.at(0)) ? 1 : 0;
    }
    return true;
}

void CPrintStream::CollectPrinterIdentity(std::uint8_t b)
{
    if (MatchEcho(b))
        return;
    const int c = m_nEchoCount++;
    if (c >= 1 && c <= 9)
        m_serialChars[c - 1] = char(b);
    else if (c >= 15 && c <= 17)
        m_versionChars[c - 15] = char(b);
    if (c == 17) {
        m_szSerial = FieldText(m_serialChars, 9);
        m_szVersion = QString::fromLatin1(m_versionChars, 2) + QLatin1Char('.') +
                      QString::fromLatin1(m_versionChars + 2, 1);
        RequestPrinterCurrencies();
    }
}

void CPrintStream::CollectPrinterCurrencies(std::uint8_t b)
{
    if (MatchEcho(b))
        return;
    const int c = m_nEchoCount++;
    if (c == 0) {
        m_nCurrencyTotal = b;
    } else if (c <= m_nCurrencyTotal) {
        // Every number is taken; ten are kept.
        if (int(m_vecCurrency.size()) < kMaxCurrencies)
            m_vecCurrency.push_back(m_events.currencyCode ? m_events.currencyCode(b) : QStringLiteral("N/A"));
    }
    if (c == m_nCurrencyTotal)
        RequestPrinterDescription();
}

void CPrintStream::CollectPrinterDescription(std::uint8_t b)
{
    if (MatchEcho(b))
        return;
    const int c = m_nEchoCount++;
    if (c <= 14)
        m_brand[c] = char(b);
    else if (c <= 28)
        m_product[c - 15] = char(b);
    else if (c == 29)
        m_product[14] = '\0';
    else if (c <= 33)
        m_series[c - 30] = char(b);
    else if (c == 34) {
        m_szBrand = FieldText(m_brand);
        m_szProduct = FieldText(m_product);
        m_szSeries = FieldText(m_series);
        m_printState = PrintState::PrintOut;
        ClearStore();
        if (m_events.startTimer)
            m_events.startTimer(SumoraTimer::PrintMachine);
    }
}

void CPrintStream::ClearStore()
{
    for (QByteArray& line : m_abPrintLines)
        line.clear();
    m_nPrintLine = 0;
    m_nPrintColumn = 0;
}

void CPrintStream::EndLine()
{
    ++m_nPrintLine;
    m_nPrintColumn = 0;
}

void CPrintStream::CollectPrintLine(std::uint8_t b)
{
    // A full store takes nothing until the parse clears it.
    if (m_nPrintLine >= kLines)
        return;
    if (b == 0x0D || b == 0x0A || b == 0x00) {
        EndLine();
        return;
    }
    // A full line drops the rest of its bytes until its end.
    if (m_nPrintColumn >= kLineBytes)
        return;
    QByteArray& line = m_abPrintLines[size_t(m_nPrintLine)];
    line.append(char(b));
    ++m_nPrintColumn;
    if (b != '-' && m_nPrintColumn == kWrapColumn) {
        line.append('\n');
        EndLine();
    }
}

QByteArray CPrintStream::Line(int i) const
{
    return i >= 0 && i < kLines ? m_abPrintLines[size_t(i)] : QByteArray();
}

ResultDisplay CPrintStream::ParsePrintout()
{
    // Lines 0 to the current one: a last line without a line end counts.
    const int last = std::min(m_nPrintLine, kLines - 1);
    std::vector<QByteArray> lines(m_abPrintLines.begin(), m_abPrintLines.begin() + last + 1);
    const ResultDisplay display = ParsePrintLines(lines);
    ClearStore();
    return display;
}

} // namespace totals
