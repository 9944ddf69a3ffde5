/*
 * File, text and log helpers for the capture code. CFileHelper wraps QFile and QDir calls, reports
 * failures through an error box or the debug log, and parses bounded text. CTextHelper converts
 * between numbers and C strings with clamped, saturating arithmetic, and builds solid or framed
 * images. DailyLog appends time-stamped entries to a per-day file under Log in the folder that was
 * current at construction. It takes the time once per entry, so the prefix and the file name share
 * one date.
 */
#include "capture/core/Helpers.h"

#include "platform/Hex.h"
#include "platform/Logging.h"
#include "platform/ShowMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <climits>
#include <cstring>

namespace lumicap {

namespace {

// Shows the file's last error in an error box with an OK button.
void ShowFileError(const QFile& file)
{
    platform::ShowMessage(file.errorString(), QString(), platform::MessageButtons::Ok,
                          platform::MessageIcon::Error);
}

// Clamps a 64-bit value into the int range, so the parsers saturate instead of wrapping.
int Saturate(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

} // namespace

// ---------------------------------------------------------------- CFileHelper

qint64 CFileHelper::ReadUntil(QFile& file, qint64 position, char delimiter, QByteArray& text)
{
    // If the seek fails, the error is shown and the position is returned unchanged.
    if (!file.seek(position)) {
        ShowFileError(file);
        return position;
    }
    char c = 0;
    // Bytes before the delimiter are appended to text, which is not cleared first. The delimiter
    // is read but not appended, and the result is the start position plus the count appended.
    // Reading "ab,c" from 0 with ',' gives "ab" and 2; with no delimiter, reading stops at the end
    // of the file.
    while (file.getChar(&c)) {
        if (c == delimiter)
            break;
        text.append(c);
        ++position;
    }
    return position;
}

void CFileHelper::CreateFolderIfNotExist(const QString& path)
{
    // Any existing path counts as present, whether it is a file or a folder.
    if (QFileInfo::exists(path))
        return;
    if (!QDir().mkpath(path))
        platform::ShowMessage(QStringLiteral("%1 could not be created.").arg(path), QString(),
                              platform::MessageButtons::Ok, platform::MessageIcon::Error);
}

int CFileHelper::CreateFileIfNotExist(const QString& path)
{
    // Returns 0 when the path already exists, 1 after creating an empty file, and -1 after showing
    // the open error.
    if (QFileInfo::exists(path))
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        ShowFileError(file);
        return -1;
    }
    file.close();
    return 1;
}

void CFileHelper::RemoveFile(const QString& path)
{
    // A failed removal is only written to the debug log, never shown.
    if (!QFile::remove(path))
        qCDebug(platform::Log).noquote() << "File " + path + " cannot be removed";
}

int CFileHelper::StringToInt(const QByteArray& text)
{
    // Only the first 50 bytes are parsed, and only up to an embedded zero.
    const QByteArray head = text.left(50);
    int i = 0;
    const int n = int(qstrnlen(head.constData(), head.size()));
    // Skips leading spaces and \t through \r, then takes an optional sign and the digits up to the
    // first non-digit. Text with no digits gives 0.
    while (i < n && (head[i] == ' ' || (head[i] >= '\t' && head[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (head[i] == '+' || head[i] == '-')) {
        negative = head[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < n && head[i] >= '0' && head[i] <= '9'; ++i) {
        value = value * 10 + (head[i] - '0');
        // Capping at INT_MAX + 1 lets "-2147483648" yield INT_MIN, while "2147483648" or larger
        // saturates to INT_MAX.
        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1; // saturated, keeps room for INT_MIN
    }
    return Saturate(negative ? -value : value);
}

bool CFileHelper::IsAlphaNumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void CFileHelper::CopyToBuffer(const QByteArray& text, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    // The whole buffer is zeroed and at most size - 1 bytes are copied, so the result always ends
    // with a zero; "hello" into 4 bytes gives "hel".
    std::memset(buffer, 0, size);
    const std::size_t n = std::min<std::size_t>(std::size_t(text.size()), size - 1);
    std::memcpy(buffer, text.constData(), n);
}

QByteArray CFileHelper::TextFromChars(const char* characters)
{
    // A null pointer gives an empty array.
    return characters ? QByteArray(characters) : QByteArray();
}

// ---------------------------------------------------------------- CTextHelper

void CTextHelper::CopyText(char* destination, std::size_t size, const char* source)
{
    if (!destination || size == 0)
        return;
    std::size_t i = 0;
    // Copies up to the source's zero or size - 1 characters and always adds the terminating zero;
    // a null source gives an empty string.
    if (source)
        for (; i + 1 < size && source[i]; ++i)
            destination[i] = source[i];
    destination[i] = 0;
}

void CTextHelper::NumberToText(std::uint32_t value, char* buffer, int digits, int mode)
{
    if (!buffer || digits < 1 || digits > 10 || (mode != 0 && mode != 1))
        return;
    char text[10];
    std::uint32_t v = value;
    // Fills exactly `digits` places from the right, so higher digits are dropped: 12345 with 3
    // digits gives 345.
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = char('0' + v % 10);
        v /= 10;
    }
    // Leading zeros, never the last digit.
    int first = 0;
    while (first < digits - 1 && text[first] == '0')
        ++first;
    int out = 0;
    // Mode 1 turns leading zeros into spaces and mode 0 drops them, so 42 with 5 digits gives "
    // 42" or "42", and 0 still prints "0". The buffer needs digits + 1 bytes.
    if (mode == 1) {
        for (int i = 0; i < first; ++i)
            buffer[out++] = ' ';
    }
    for (int i = first; i < digits; ++i)
        buffer[out++] = text[i];
    buffer[out] = 0;
}

void CTextHelper::NumberToTextPadded(std::uint32_t value, char* buffer, int digits)
{
    // Limited to 5 places and always space-padded.
    if (digits < 1 || digits > 5)
        return;
    NumberToText(value, buffer, digits, 1);
}

int CTextHelper::TextToNumber(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    // Everything before the first digit is skipped, a minus sign included, so the result is never
    // negative.
    while (*p && !(*p >= '0' && *p <= '9'))
        ++p;
    long long value = 0;
    for (; *p; ++p) {
        int digit;
        // After the first digit, a space counts as a 0 digit and any other character makes the
        // whole result 0: "No 1 2" gives 102 and "12a" gives 0.
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p == ' ')
            digit = 0;
        else
            return 0;
        value = value * 10 + digit;
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return int(value);
}

bool CTextHelper::HexTextToInt(const char* text, int* result)
{
    long long value = 0;
    bool negative = false;
    if (text) {
        const char* p = text;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        for (; *p; ++p) {
            // Characters for which HexValue is negative are skipped anywhere, and the value
            // saturates as in StringToInt. The call always returns true, and a null text stores 0.
            const int d = platform::HexValue(*p);
            if (d < 0)
                continue;
            value = value * 16 + d;
            if (value > (long long)INT_MAX + 1)
                value = (long long)INT_MAX + 1;
        }
    }
    if (result)
        *result = Saturate(negative ? -value : value);
    return true;
}

std::uint32_t CTextHelper::HexToInt(const char* text)
{
    std::uint32_t value = 0;
    if (!text)
        return 0;
    for (const char* p = text; *p; ++p) {
        const int d = platform::HexValue(*p);
        // Each hex digit shifts in four bits, so only the last eight digits remain; other
        // characters are skipped.
        if (d >= 0)
            value = (value << 4) | std::uint32_t(d);
    }
    return value;
}

QImage CTextHelper::MakeSolidBitmap(int width, int height, QRgb colour)
{
    // Negative sizes become 0, which gives a null image.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage CTextHelper::MakeFramedBitmap(int width, int height, QRgb inner, QRgb frame)
{
    QImage image = MakeSolidBitmap(width, height, frame);
    // Draws a one-pixel frame around the inner fill; at 2 pixels or less in either direction, the
    // whole image is frame colour.
    if (width > 2 && height > 2) {
        QPainter painter(&image);
        painter.fillRect(1, 1, width - 2, height - 2, QColor::fromRgb(inner));
    }
    return image;
}

// ---------------------------------------------------------------- DailyLog

DailyLog::DailyLog(Clock clock) : m_szWorkDir(QDir::currentPath().left(1000)), m_clock(std::move(clock)) {}

QDateTime DailyLog::Now() const
{
    // An injected clock, when set, replaces the system time.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QByteArray DailyLog::TimePrefix(const QDateTime& when)
{
    const QTime t = when.time();
    char prefix[16];
    // The prefix is HHMMSS followed by ":: ", so 9:30:05 gives "093005:: ".
    std::snprintf(prefix, sizeof prefix, "%02d%02d%02d:: ", t.hour(), t.minute(), t.second());
    return QByteArray(prefix);
}

QString DailyLog::LogFilePath(const QDateTime& when) const
{
    const QDate d = when.date();
    // The path is <work dir>/Log/YYYYMMDD.log, with zero-padded fields.
    return m_szWorkDir + QStringLiteral("/Log/") +
           QStringLiteral("%1%2%3.log")
               .arg(d.year(), 4, 10, QLatin1Char('0'))
               .arg(d.month(), 2, 10, QLatin1Char('0'))
               .arg(d.day(), 2, 10, QLatin1Char('0'));
}

void DailyLog::Append(const QDateTime& when, const QByteArray& entry)
{
    // Absolute paths only: the process's current folder stays as it is.
    CFileHelper::CreateFolderIfNotExist(m_szWorkDir + QStringLiteral("/Log"));
    const QString path = LogFilePath(when);
    if (CFileHelper::CreateFileIfNotExist(path) < 0)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        ShowFileError(file);
        return;
    }
    constexpr int kMaxEntry = 1000000;
    // Appends at the end of the file and writes at most 999,999 bytes of the entry.
    file.seek(file.size());
    file.write(entry.left(kMaxEntry - 1));
    file.close();
}

void DailyLog::WriteLog(const char* characters)
{
    const QDateTime now = Now();
    // No newline is added here, unlike in WriteLogLine.
    Append(now, TimePrefix(now) + CFileHelper::TextFromChars(characters));
}

void DailyLog::WriteLogLine(const QByteArray& text)
{
    // Taking the time once keeps the prefix and the day's file on the same date, even across
    // midnight.
    const QDateTime now = Now();
    QByteArray entry = TimePrefix(now) + text;
    if (!entry.endsWith('\n'))
        entry.append('\n');
    Append(now, entry);
}

void DailyLog::WriteLogChar(char c)
{
    const QDateTime now = Now();
    Append(now, TimePrefix(now) + QByteArray(1, c));
}

void DailyLog::WriteLogText(const QByteArray& text, bool withTime)
{
    const QDateTime now = Now();
    // Without withTime, the text is appended bare.
    Append(now, withTime ? TimePrefix(now) + text : text);
}

} // namespace lumicap
