#include "viewers/core/RawImageFile.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace viewers::rawfile {

namespace {

QByteArray Number4(int value)
{
    return QByteArray::number(value).rightJustified(4, ' ');
}

// A tag number: blanks, then at least one digit, nothing else.
bool ParseTagNumber(const QByteArray& text, int* value)
{
    int i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        return false;
    int v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// Runs the naive matcher of a marker over the file: a byte equal to the marker's next
// character advances the count, any other byte sets it back to 0 (and is not tried again as
// a first character). Returns the position of the marker's last byte, or -1.
qsizetype FindMarker(const QByteArray& file, const char* marker, qsizetype length)
{
    qsizetype count = 0;
    for (qsizetype p = 0; p < file.size(); ++p) {
        if (file[p] == marker[count]) {
            if (++count == length)
                return p;
        } else {
            count = 0;
        }
    }
    return -1;
}

// Each pixel byte as two uppercase hexadecimal characters, row by row, until the bytes end.
void ReadPixelsAsHex(const QByteArray& file, qsizetype start, RawImage& image)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Rows past the ones held, and bytes past a row's end, are zero bytes until written.
    if (image.rows.size() < std::size_t(std::max(0, image.height)))
        image.rows.resize(std::size_t(image.height));
    qsizetype p = start;
    for (int r = 0; r < image.height && p < file.size(); ++r) {
        QByteArray& row = image.rows[std::size_t(r)];
        if (row.size() < qsizetype(image.width) * 2)
            row.resize(qsizetype(image.width) * 2, '\0');
        for (int c = 0; c < image.width; ++c) {
            if (p >= file.size())
                return;
            const auto b = std::uint8_t(file[p++]);
            row[2 * c] = kDigits[b >> 4];
            row[2 * c + 1] = kDigits[b & 0x0F];
        }
    }
}

} // namespace

QByteArray SizeTag(int width, int height)
{
    return "<" + Number4(width) + "," + Number4(height) + ">";
}

void RowPixels(const QByteArray& row, int dataMode, int width, std::uint8_t* out)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(row.constData());
    const qsizetype size = row.size();
    if (dataMode == 1) {
        const int n = int(std::min<qsizetype>(width, size));
        std::copy(in, in + n, out);
        std::fill(out + n, out + width, std::uint8_t(0));
        return;
    }
    int c = int(std::min<qsizetype>(width, size / 2));
    for (int i = 0; i < c; ++i)
        out[i] = HexPair(in[2 * i], in[2 * i + 1]);
    if (c < width && 2 * qsizetype(c) < size) {
        out[c] = HexPair(in[2 * c], 0); // the row ends between the pixel's two characters
        ++c;
    }
    std::fill(out + c, out + width, HexPair(0, 0));
}

QByteArray PixelBytes(const RawImage& image)
{
    if ((image.dataMode != 1 && image.dataMode != 2) || image.width <= 0 || image.height <= 0)
        return {};
    const qsizetype width = image.width;
    QByteArray out(width * image.height, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    const QByteArray none; // a row the image does not hold is zero bytes
    for (int r = 0; r < image.height; ++r, o += width)
        RowPixels(std::size_t(r) < image.rows.size() ? image.rows[std::size_t(r)] : none, image.dataMode,
                  image.width, o);
    return out;
}

QByteArray EncodeRawFile(const RawImage& image, bool textBlock)
{
    QByteArray out;
    if (textBlock) {
        out += kStartMarker;
        out += '\n';
        for (QByteArray line : image.textLines) {
            const qsizetype nul = line.indexOf('\0');
            if (nul >= 0)
                line.truncate(nul);
            line.replace('\n', ' ');
            out += line;
            out += '\n';
        }
        out += SizeTag(image.width, image.height);
        out += ' ';
        out += kEndMarker;
        out += '\n';
    }
    out += PixelBytes(image);
    return out;
}

QString WithSaveSuffix(const QString& path)
{
    return path.endsWith(QLatin1String(".raw")) ? path : path + QStringLiteral(".raw");
}

QString WithLoadSuffix(const QString& path)
{
    return path.endsWith(QLatin1String(".raw"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".RAW");
}

QByteArray SafeSaveTag(const QByteArray& tag)
{
    QByteArray out = tag;
    for (char& c : out) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    return out;
}

int FirstFreeNumber(const std::function<bool(int)>& taken)
{
    for (int n = 1; n <= kMaxFileNumber; ++n)
        if (!taken(n))
            return n;
    return 0;
}

bool WriteFileReplacing(const QString& path, const QByteArray& data)
{
    return platform::ReplaceFileAtomic(path, data);
}

QString WriteFileNumbered(const QString& prefix, int first, const QByteArray& data)
{
    if (first < 1 || first > kMaxFileNumber)
        return {};
    const QFileInfo info(prefix + QStringLiteral("0.raw"));
    platform::TemporaryFile temp;
    if (!temp.Open(info.absolutePath()) || !platform::WriteAll(temp.Fd(), data))
        return {};
    for (int n = first; n <= kMaxFileNumber; ++n) {
        const QString target = prefix + QString::number(n) + QStringLiteral(".raw");
        // A numbered name is committed without replacing: a file that appeared meanwhile
        // keeps its number and the image takes the next one.
        if (temp.PublishNew(target, platform::NewName::Exact))
            return target;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void LoadPlain(const QByteArray& file, RawImage& image)
{
    image.dataMode = 2;
    ReadPixelsAsHex(file, 0, image);
}

ReportResult LoadReport(const QByteArray& file, RawImage& image)
{
    const qsizetype startLength = qsizetype(sizeof kStartMarker) - 1;
    const qsizetype endLength = qsizetype(sizeof kEndMarker) - 1;
    const qsizetype start = FindMarker(file, kStartMarker, startLength);
    const qsizetype end = FindMarker(file, kEndMarker, endLength);
    if (start < 0 || end < 0)
        return ReportResult::DifferentType;
    const qsizetype textBegin = start + 2;
    const qsizetype textEnd = end - 29; // the line feed of the last text line
    const qsizetype pixelStart = end + 2;
    // The tag "<wwww,hhhh>" lies after the text; one that reaches into the text or before the
    // file is not a tag.
    if (end - 28 < textBegin)
        return ReportResult::WrongSize;
    int width = 0;
    int height = 0;
    if (!ParseTagNumber(file.mid(end - 27, 4), &width) || !ParseTagNumber(file.mid(end - 22, 4), &height))
        return ReportResult::WrongSize;
    if (width < 1 || width > kMaxLoadWidth || height < 1 || height > kMaxLoadRows)
        return ReportResult::WrongSize;
    const qsizetype pixels = std::max<qsizetype>(0, file.size() - pixelStart);
    if (pixels != qsizetype(width) * height)
        return ReportResult::WrongSize;

    image.width = width;
    image.height = height;
    image.dataMode = 2;
    image.textLines.clear();
    QByteArray line;
    for (qsizetype p = textBegin; p <= textEnd && p < file.size(); ++p) {
        line.append(file[p]);
        if (file[p] == '\n') {
            if (int(image.textLines.size()) < kMaxTextLines)
                image.textLines.push_back(line.left(kMaxTextLineLength));
            line.clear();
        }
    }
    ReadPixelsAsHex(file, pixelStart, image);
    return ReportResult::Loaded;
}

ReportResult JudgeOversizedReport(QIODevice& file)
{
    // The same naive matchers as LoadReport, carried from block to block.
    struct Matcher
    {
        const char* marker;
        qsizetype length;
        qsizetype count = 0;
        bool found = false;
        void Take(char b)
        {
            if (found)
                return;
            if (b == marker[count]) {
                found = ++count == length;
            } else {
                count = 0;
            }
        }
    };
    Matcher start{kStartMarker, qsizetype(sizeof kStartMarker) - 1};
    Matcher end{kEndMarker, qsizetype(sizeof kEndMarker) - 1};
    constexpr qint64 kBlock = 1 << 20;
    while (!(start.found && end.found)) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty())
            break;
        for (char b : block) {
            start.Take(b);
            end.Take(b);
        }
    }
    return start.found && end.found ? ReportResult::WrongSize : ReportResult::DifferentType;
}

QByteArray DataUnitBlock(int value)
{
    return "<DATA UNIT:" + QByteArray::number(value).left(1) + ">\n";
}

int ReadDataUnitBlock(const QByteArray& bytes)
{
    static const QByteArray kHead("<DATA UNIT:");
    if (bytes.size() < 14 || !bytes.startsWith(kHead) || bytes[12] != '>' || bytes[13] != '\n')
        return -1;
    const char c = bytes[11];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

} // namespace viewers::rawfile
