// Number formats and day numbers, shared by the workbook writer and readers.
#include "platform/WorkbookDetail.h"

#include <QDate>
#include <QTime>

namespace platform::workbook_detail {

namespace {

// The built-in formats that have a code of their own; the other ids up to 49 are kept
// for the locale and have none.
struct Builtin
{
    int id;
    const char* code;
};
// Both lookups search this table in order; an id below 50 that is missing here, such as 5, gives
// an empty code, and "General" has no entry, so its id comes back as -1.
const Builtin kBuiltins[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

} // namespace

QString BuiltinFormatCode(int id)
{
    for (const Builtin& b : kBuiltins) {
        if (b.id == id)
            return QString::fromLatin1(b.code);
    }
    return {};
}

int BuiltinFormatId(const QString& code)
{
    for (const Builtin& b : kBuiltins) {
        if (code == QLatin1String(b.code))
            return b.id;
    }
    return -1;
}

bool IsDateFormat(int id, const QString& code)
{
    // Ids 14-22 and 45-47 count as dates whatever the code says; any other id, including -1, falls
    // through to the scan of the code.
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
        return true;
    bool quoted = false;
    int bracket = 0;
    // Quoted text runs to the next quote, and bracket depth never drops below zero, so "[Red]0.00"
    // is not a date even though "Red" holds a d.
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            bracket = std::max(0, bracket - 1);
        } else if (bracket > 0) {
            continue;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // Together with the loop's own step this skips the escaped character, so "\d" or "_h"
            // never makes a date.
            ++i; // the next character is shown as it stands
        } else {
            // Letters are compared in lower case, so "D" and "Y" count as well.
            switch (c.toLower().unicode()) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

std::optional<double> DayNumber(const QString& text)
{
    // Day numbers count from this epoch: the epoch itself gives 0, the next day 1, and noon adds
    // 0.5.
    static const QDate epoch(1899, 12, 30);
    const QString t = text.trimmed();
    QDate date;
    QTime time(0, 0);
    // Time-only text must be exactly 8 characters with a colon at index 2; it gives a day
    // fraction, from 0 up to just under 1.
    if (t.size() == 8 && t[2] == QLatin1Char(':')) {
        time = QTime::fromString(t, QStringLiteral("HH:mm:ss"));
        if (!time.isValid())
            return std::nullopt;
        return time.msecsSinceStartOfDay() / 86400000.0;
    }
    date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return std::nullopt;
    if (t.size() > 10) {
        // Only characters 11-18 are read as the time, so anything after them is ignored; a
        // trailing "Z" is still accepted.
        if (t.size() < 19 || (t[10] != QLatin1Char(' ') && t[10] != QLatin1Char('T')))
            return std::nullopt;
        time = QTime::fromString(t.mid(11, 8), QStringLiteral("HH:mm:ss"));
        if (!time.isValid())
            return std::nullopt;
    }
    return double(epoch.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

} // namespace platform::workbook_detail
