#pragma once
// The printer-stream counting machine: three fixed 13-byte questions, each answer recognised
// by the echo of its question and read by position (identity, currencies, description),
// then counting reports as printed text, collected line by line and parsed two seconds
// after the text stops. No widgets and no timers of its own: the owner gives it a byte sink,
// a timer request (start or restart an id) and the currency look-up, and runs the timers'
// steps (ParsePrintout for 1124).
#include "totals/core/ResultRecord.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace totals {

// What the printer-stream machine's next byte is: nothing awaited, an answer to one of the
// three questions, print-out text, or the first byte after connecting.
enum class PrintState
{
    Idle,
    Identity,
    Currencies,
    Description,
    PrintOut,
    FirstAnswer,
};

// Parses collected print-out lines (8-bit text, one per entry) into a display block; no rows
// when there is no currency line or no totals line.
ResultDisplay ParsePrintLines(const std::vector<QByteArray>& lines);

class CPrintStream
{
public:
    // The line store: 500 lines of at most 149 bytes each.
    static constexpr int kLines = 500;
    static constexpr int kLineBytes = 149;
    // Other bytes wrap to the next line at this column (dashes do not).
    static constexpr int kWrapColumn = 44;
    static constexpr int kMaxCurrencies = 10;

    struct Events
    {
        // Writes a request; the number of bytes written.
        std::function<std::uint32_t(const QByteArray&)> writeComm;
        // Starts (or restarts) single-shot timer `id` (1124 runs 2000 ms, 1125 100 ms).
        std::function<void(int id)> startTimer;
        // Stops timer `id` (the connect watchdog, 1128).
        std::function<void(int id)> killTimer;
        // The machine's first byte arrived (the connect watchdog ends).
        std::function<void()> firstAnswer;
        // The code of currency number `number` (CurrencyCode.conf).
        std::function<QString(int number)> currencyCode;
    };

    explicit CPrintStream(Events events);

    // A new session: template 1 has been sent, the first answer is awaited.
    void Start();
    // The session ended.
    void Stop() { m_printState = PrintState::Idle; }

    // Every byte of a received block, in order; then the print-out timer check.
    void ReceivePrinterStream(const QByteArray& block);

    void RequestPrinterIdentity();
    void RequestPrinterCurrencies();
    void RequestPrinterDescription();
    void CollectPrinterIdentity(std::uint8_t b);
    void CollectPrinterCurrencies(std::uint8_t b);
    void CollectPrinterDescription(std::uint8_t b);
    void CollectPrintLine(std::uint8_t b);

    // Timer 1124: the collected lines parsed into a display block; the store is cleared.
    ResultDisplay ParsePrintout();

    PrintState State() const { return m_printState; }
    int PrintLine() const { return m_nPrintLine; }
    int PrintColumn() const { return m_nPrintColumn; }
    // The bytes of line `i` of the store.
    QByteArray Line(int i) const;

    const QString& Serial() const { return m_szSerial; }
    const QString& Version() const { return m_szVersion; }
    const QString& Brand() const { return m_szBrand; }
    const QString& Product() const { return m_szProduct; }
    const QString& Series() const { return m_szSeries; }
    // The currencies kept (at most ten) out of all the machine named.
    const std::vector<QString>& Currencies() const { return m_vecCurrency; }
    int CurrencyTotal() const { return m_nCurrencyTotal; }

private:
    void SendRequest(PrintState state, int number);
    // Echo matching; true when `b` was taken by it.
    bool MatchEcho(std::uint8_t b);
    void ClearStore();
    void EndLine();

    Events m_events;
    PrintState m_printState = PrintState::Idle;
    int m_nEchoCount = 0;
    bool m_bEchoMatched = false;
    QByteArray m_template;

    char m_serialChars[9] = {};
    char m_versionChars[3] = {};
    QByteArray m_brand, m_product, m_series;
    QString m_szSerial, m_szVersion, m_szBrand, m_szProduct, m_szSeries;
    int m_nCurrencyTotal = 0;
    std::vector<QString> m_vecCurrency;

    std::vector<QByteArray> m_abPrintLines; // kLines entries
    int m_nPrintLine = 0;
    int m_nPrintColumn = 0;
};

} // namespace totals
