#pragma once
// Lumicap's small helpers: file and folder operations with file errors reported through the
// one message box (CFileHelper), number and text conversions on caller buffers and solid or
// framed bitmaps (CTextHelper), and a time-stamped daily log file (DailyLog).
//
// All text here is 8-bit bytes. Character buffers are always given with their size, and no
// helper writes past it.
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstddef>
#include <functional>

class QFile;

namespace lumicap {

class CFileHelper
{
public:
    // Seeks `file` to `position` and reads one byte at a time, appending every byte other
    // than `delimiter` to `text`; stops after the delimiter or at the end of the file.
    // Returns the position after the bytes taken (the delimiter is not counted).
    static qint64 ReadUntil(QFile& file, qint64 position, char delimiter, QByteArray& text);
    // Creates the folder when nothing exists at `path`.
    static void CreateFolderIfNotExist(const QString& path);
    // 0 when the path exists, 1 when the file was created, -1 when it cannot be created.
    static int CreateFileIfNotExist(const QString& path);
    // Deletes the file; a failure only goes to the log.
    static void RemoveFile(const QString& path);
    // Signed decimal of the first 50 characters: leading white space skipped, an optional
    // sign, stops at the first other character, 0 without digits. Saturates to int.
    static int StringToInt(const QByteArray& text);
    static bool IsAlphaNumeric(char c);
    // Zeroes `size` bytes of `buffer`, then copies at most size - 1 characters of `text`, so
    // the buffer always ends with a NUL.
    static void CopyToBuffer(const QByteArray& text, char* buffer, std::size_t size);
    // The characters up to their NUL; a null pointer gives an empty text.
    static QByteArray TextFromChars(const char* characters);
};

class CTextHelper
{
public:
    // Copies the source's characters up to its NUL, at most size - 1, and a NUL.
    static void CopyText(char* destination, std::size_t size, const char* source);
    static void CopyStringTo(const char* source, char* destination, std::size_t size)
    {
        CopyText(destination, size, source);
    }
    static void CopyStringFrom(char* destination, std::size_t size, const char* source)
    {
        CopyText(destination, size, source);
    }
    // Unsigned decimal text of `digits` digits (1 to 10; other counts write nothing). Mode 1
    // writes exactly that many characters with leading zeros as blanks (the last digit always
    // shown); mode 0 writes the digits without leading zeros; other modes write nothing. A
    // value wider than `digits` keeps its low-order digits. A NUL follows; `buffer` must hold
    // digits + 1 bytes.
    static void NumberToText(std::uint32_t value, char* buffer, int digits, int mode);
    // As mode 1 above for 1 to 5 digits.
    static void NumberToTextPadded(std::uint32_t value, char* buffer, int digits);
    // Skips everything before the first decimal digit; from there every character counts as a
    // digit with its place value, a blank as 0; any other character gives 0. Saturates to int.
    static int TextToNumber(const char* text);
    // Signed hexadecimal: a '-' in first place makes the result negative; hexadecimal digits
    // are weighted by powers of 16 from the last digit backwards; other characters are skipped.
    static bool HexTextToInt(const char* text, int* result);
    // Unsigned hexadecimal over the whole text; characters that are not hex digits are skipped.
    static std::uint32_t HexToInt(const char* text);
    // A width x height image in one colour.
    static QImage MakeSolidBitmap(int width, int height, QRgb colour);
    // The same, with the outermost pixels on every side in the frame colour.
    static QImage MakeFramedBitmap(int width, int height, QRgb inner, QRgb frame);
};

// Time-stamped entries in <working folder>/Log/YYYYMMDD.log. The working folder is the
// current folder when the log is built; the process's current folder is never changed.
class DailyLog
{
public:
    using Clock = std::function<QDateTime()>;
    explicit DailyLog(Clock clock = {});

    void WriteLog(const char* characters);
    void WriteLogLine(const QByteArray& text);
    void WriteLogChar(char c);
    void WriteLogText(const QByteArray& text, bool withTime);

    QString WorkingFolder() const { return m_szWorkDir; }
    QString LogFilePath(const QDateTime& when) const;

private:
    void Append(const QDateTime& when, const QByteArray& entry);
    QDateTime Now() const;
    static QByteArray TimePrefix(const QDateTime& when);

    QString m_szWorkDir;
    Clock m_clock;
};

} // namespace lumicap
