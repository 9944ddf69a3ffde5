#pragma once
// The binary counting protocol of the QL machines: the byte-wise frame parser with its
// resynchronisation rules, the dispatcher with every command handler, the request builder
// and the two request sequences (identity after connecting, count result after the
// machine's "count finished"). No widgets: the main dialog owns one and hands it the
// received blocks; what it needs from the dialog goes through the events below.
//
// Frame: 0x50 0xAF, total length (u16 BE), header bytes, len1, data1, len2 (u16 BE), data2,
// end byte 0x50, XOR of all preceding bytes.
#include "totals/core/ResultRecord.h"
#include "totals/core/SumoraConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace totals {

// The receive frame buffer: data1 has room for 3 bytes and data2 for 7177; a frame whose
// lengths exceed them is dropped.
struct CountFrameBuffer
{
    static constexpr int kData1Size = 3;
    static constexpr int kData2Size = 7177;
    std::uint8_t byStart = 0;
    std::uint8_t byComplement = 0;
    std::uint8_t byHeader1 = 0;
    std::uint8_t byHeader2 = 0;
    int nLen1 = 0;
    std::uint8_t abyData1[kData1Size] = {};
    int nTotalLength = 0;
    int nLen2 = 0;
    std::uint8_t abyData2[kData2Size] = {};
    std::uint8_t byEnd = 0;
    std::uint8_t byCheck = 0;
};

// Where the frame parser stands: the field the next byte belongs to.
enum class CountFrameState
{
    Start,      // waiting for the start byte 0x50
    Complement, // its complement 0xAF
    LengthHigh, // total length, high byte
    LengthLow,
    Header1,
    Header2,
    Len1,     // length of data1
    Data1,    // data1 bytes
    Len2High, // length of data2 (u16 BE)
    Len2Low,
    Data2, // data2 bytes
    End,   // end byte (the start byte again)
    Check, // XOR of all preceding bytes
};

class CCountProtocol
{
public:
    static constexpr int kCurrencyRecords = 20;

    struct Events
    {
        // Writes a request to the machine; the number of bytes written.
        std::function<std::uint32_t(const QByteArray&)> writeComm;
        // The answer to command 19: the machine's serial number (the connect watchdog ends).
        std::function<void(const QString& serial)> serialReceived;
        std::function<void(bool enable)> enableCustomerFields;
        // The main software version arrived: the identity is complete.
        std::function<void()> machineIdentified;
        // A single-currency count reported its currency code.
        std::function<void(const QString& code)> currencyReported;
        // The display block holds a finished single-currency count.
        std::function<void()> countFinished;
        // A message for the user (language key and English default). Raised only after the
        // block that caused it has been parsed, never from inside the parse loop.
        std::function<void(const QString& key, const QString& defaultText)> message;
        // The local time; tests inject their own.
        std::function<QDateTime()> now;
    };

    explicit CCountProtocol(Events events);

    void SetMachineInfo(const MachineInfo* machine) { m_pMachineInfo = machine; }

    // A new connection: the parser drops any partial frame and both sequences start over.
    void ResetSession();

    // Feeds every byte of `block` to the parser; complete frames are dispatched in order.
    void ParseCountFrames(const QByteArray& block);

    // Requests.
    bool SendCountFrame(std::uint8_t header1, std::uint8_t header2, const QByteArray& data1,
                        const QByteArray& data2);
    void RequestIdentify(); // command 19, the first request after connecting
    void RequestMachineInfo();
    void RequestCountResult();

    // What the machine told.
    const QString& MachineSerial() const { return m_szMachineSerial; }
    const QString& MachineVersion() const { return m_szMachineVersion; }
    const QString& ProductText() const { return m_szProductText; }
    const QString& SeriesText() const { return m_szSeriesText; }
    const ResultDisplay& Display() const { return m_display; }
    const ResultRecord& Current() const { return m_recCurrent; }
    const ResultRecord& CurrencyRecord(int i) const { return m_recCurrency[i]; }
    bool MultiCurrency() const { return m_bMultiCurrency; }
    int CurrencyRecords() const { return m_nCurrencyRecords; }
    // The identity asked for next: the product, its series, the main version.
    enum class InfoStep
    {
        Product,
        Series,
        Version
    };
    InfoStep CurrentInfoStep() const { return m_nInfoStep; }
    // The count result asked for next: the currency, its denominations, the count mode, then
    // the counts frames kind by kind.
    enum class CountStep
    {
        Currency,
        Denominations,
        CountMode,
        Counts
    };
    CountStep CurrentCountStep() const { return m_nCountStep; }
    CountFrameState FrameState() const { return m_frameState; }

private:
    // The frame parser: one handler per state.
    void FeedByte(std::uint8_t b);
    void Advance(std::uint8_t b, CountFrameState next);
    void OnStartByte(std::uint8_t b);
    void OnComplementByte(std::uint8_t b);
    void OnLengthHighByte(std::uint8_t b);
    void OnLengthLowByte(std::uint8_t b);
    void OnHeader1Byte(std::uint8_t b);
    void OnHeader2Byte(std::uint8_t b);
    void OnLen1Byte(std::uint8_t b);
    void OnData1Byte(std::uint8_t b);
    void OnLen2HighByte(std::uint8_t b);
    void OnLen2LowByte(std::uint8_t b);
    void OnData2Byte(std::uint8_t b);
    void OnPayloadByte(std::uint8_t b, std::uint8_t* buffer, int capacity, int length, CountFrameState next);
    void OnEndByte(std::uint8_t b);
    void OnCheckByte(std::uint8_t b);
    void ResetParser();
    void DispatchCountFrame(std::uint8_t command, const QByteArray& data2);
    void SizeError();
    void SendRequest(std::uint8_t command, const QByteArray& data2);

    void OnCountFinishedFrame(const QByteArray& d);
    // A counts frame (command 13): per currency record while a multi-currency count is read,
    // else of the current record.
    void OnCountsFrame(const QByteArray& d);
    void OnCurrencyCountsFrame(const QByteArray& d);
    void OnSingleCountsFrame(const QByteArray& d);
    void OnCurrencyFrame(const QByteArray& d);
    void OnDenominationsFrame(const QByteArray& d);
    void OnCountModeFrame(const QByteArray& d);
    void OnSerialFrame(const QByteArray& d);
    void OnProductFrame(const QByteArray& d);
    void OnSeriesFrame(const QByteArray& d);
    void OnMainVersionFrame(const QByteArray& d);
    void FinishSingleCount();
    void FinishMultiCount();
    void StampRecord(ResultRecord& record, const QDateTime& now) const;

    Events m_events;
    const MachineInfo* m_pMachineInfo = nullptr;

    // Parser.
    CountFrameState m_frameState = CountFrameState::Start;
    int m_nFrameXor = 0;
    int m_nFrameCount = 0;
    CountFrameBuffer m_frame;

    // Sequences.
    InfoStep m_nInfoStep = InfoStep::Product;
    CountStep m_nCountStep = CountStep::Currency;
    // In the Counts step: the counts kind asked for, from 0 (sent as kind 1).
    int m_nCountKind = 0;
    bool m_bMultiCurrency = false;
    int m_nCurrencyPos = 0;
    int m_nCurrencyRecords = 0;
    int m_nProductIndex = 0;
    int m_nLastCountDenoms = 0;

    QString m_szMachineSerial;
    QString m_szMachineVersion;
    QString m_szProductText;
    QString m_szSeriesText;
    ResultRecord m_recCurrent;
    ResultRecord m_recCurrency[kCurrencyRecords];
    ResultDisplay m_display;

    bool m_bParsing = false;
    std::vector<std::pair<QString, QString>> m_pendingMessages;
};

// The texts of the version answers (commands 22/24 and 23).
QString FormatDatedVersion(const QByteArray& d);
QString FormatMainVersion(const QByteArray& d);

} // namespace totals
