#pragma once
// A counting result as the machines report it, the display block it is shown from, the
// 44-column rows of the passed-counting list, and the sums of the grand total. No widgets:
// the lists of the main dialog are views of these.
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace totals {

// One counting result of the binary-protocol machine. Counts and values are 64-bit so a
// count of many high notes keeps its value.
struct ResultRecord
{
    QString szDate;        // "%04d.%02d.%02d"
    QString szTime;        // "%02d:%02d:%02d"
    QString szMachineText; // command 10
    QString szValueKind;   // "VALUE", "ATM", "FIT" or "ATM+FIT"
    QString szCountMode;   // command 18
    QString szVersion22, szVersion24, szMainVersion;

    // Currency block.
    int nSlot = 0;
    std::uint8_t byCurrencyAttr = 0;
    QString szCurrency;
    std::uint8_t byDenomAttr = 0;
    std::uint8_t byDenomCount = 0; // at most 10
    std::int64_t anDenom[10] = {};

    // Count-mode block.
    int nCountKind = 0;
    int anModeNumber[2] = {};
    int nModeNumber = 0;
    int anModeFive[5] = {};

    // Count block.
    int nKind = 0;
    int nCountDenoms = 0;
    std::int64_t anCount[5][10] = {};
    std::int64_t adValue[5][10] = {};
    std::int64_t nTotalCount = 0;
    double dTotalValue = 0;
    std::uint8_t dExtra[8] = {}; // the raw amount of kind 6

    void ClearCurrencyBlock();
    void ClearCountModeBlock();
    void ClearCountBlock();
};

// The display block of the current result: what the lists show and the passed row is built
// from. All values are decimal texts.
struct ResultDisplay
{
    int nRows = 0; // denomination rows in use, 0 to 10
    QString szCurrency;
    QString szTotalCount;
    QString szTotalValue;
    QString szRejectTotal;
    QString szDenom[10];
    QString szCount[10];
    QString szValue[10];

    void Clear() { *this = ResultDisplay(); }
};

// One row of the passed-counting list: 44 column texts.
constexpr int kPassedColumns = 44;
using PassedRow = std::vector<QString>;

namespace PassedCol {
constexpr int No = 0, Date = 1, Time = 2, AccountNumber = 3, CustomerId = 4, CustomerName = 5, TellerId = 6,
              TellerName = 7, MachineSn = 8, Currency = 9, MaxDenom = 10, FirstDenom = 11, TotalCount = 41,
              TotalValue = 42, RejectTotal = 43;
} // namespace PassedCol

// The customer and teller texts of the next count: edits 1003, 1004, 1015, 1016, 1017.
using CustomerTexts = std::array<QString, 5>;

// The row `index` (0-based) that a count adds to the passed list: number, date and time
// from `now`, the customer texts ("N/A" when empty), the machine serial and the display
// block. Commas and line ends inside texts become spaces, so a row always keeps 44 fields.
PassedRow BuildPassedRow(int index, const ResultDisplay& display, const CustomerTexts& customer,
                         const QString& machineSerial, const QDateTime& now);

// A field text without the characters that would split it in the daily file.
QString CleanFieldText(QString text);

// A denomination as the result lists show it: a leading letter (a currency sign) is dropped.
QString ShownDenomination(const QString& text);

// The integer value of a column text: spaces removed, then leading blanks, an optional sign
// and the digits up to the first other character; no digits give 0.
std::int64_t ColumnInteger(const QString& text);

// The cell text of a row, empty for a missing column.
inline QString Cell(const PassedRow& row, int column)
{
    return column >= 0 && size_t(column) < row.size() ? row[size_t(column)] : QString();
}

// The grand total of one currency over the passed rows.
struct GrandTotal
{
    QString denom[10];
    std::int64_t count[10] = {};
    std::int64_t value[10] = {};
    std::int64_t totalCount = 0;
    std::int64_t totalValue = 0;
};
GrandTotal ComputeGrandTotal(const std::vector<PassedRow>& rows, const QString& currency);

// The twelve rows of a result list (denomination, count, value): ten denomination rows, a
// blank row " " and the "Total" row.
using ResultListRows = std::array<std::array<QString, 3>, 12>;
ResultListRows ResultRowsOf(const PassedRow& row);
ResultListRows ResultRowsOf(const GrandTotal& total);

} // namespace totals
