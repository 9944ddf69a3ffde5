/*
 * Builds and reads the two graph file formats, names and numbers the files, and computes the graph
 * geometry, crossing counts, colours, close codes, PART4 window table, LOAD edit parsing and chart
 * value lists. A channel-graph file is the header from MakeGraphRawHeader followed by the sample
 * bytes from BuildGraphRawFile. LOAD reads it back in two steps: ReadGraphFileHead only peeks at
 * the header, and then ReadGraphSamples seeks to the head's dataStart and reads the samples.
 * Plain-row files pass through BuildRowFile and UnpackRowFile, which convert between one byte per
 * sample and two hexadecimal characters per sample. WriteGraphFileData writes any finished bytes
 * through the platform file helpers.
 */
#include "viewers/core/GraphFiles.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace viewers {

// ---------------------------------------------------------------- files

QByteArray MakeGraphRawHeader(int channels, int x, int y)
{
    // The trailing '=' is required, because ParseGraphRawHeader only accepts the third number once
    // its '=' has been read.
    return "P4=" + QByteArray::number(channels) + '=' + QByteArray::number(x) + '=' + QByteArray::number(y) +
           '=';
}

QByteArray BuildGraphRawFile(int channels, int x, int y, const std::uint8_t* samples, qint64 held,
                             GraphDataMode dataMode)
{
    QByteArray out = MakeGraphRawHeader(channels, x, y);
    // Negative sizes count as 0, and the product is taken in qint64, so even 9999 x 9999 x 9999
    // does not overflow.
    const qint64 count = qint64(std::max(channels, 0)) * std::max(x, 0) * std::max(y, 0);
    // Hex data mode or an empty geometry writes the header alone.
    if (dataMode != GraphDataMode::Raw || count <= 0)
        return out;
    const qsizetype start = out.size();
    // The sample area starts out zero-filled. With count 400 and held 100, for example, 100 bytes
    // are copied and 300 zeros remain.
    out.resize(start + qsizetype(count), '\0');
    const qint64 copied = std::min(count, held);
    if (samples && copied > 0)
        std::memcpy(out.data() + start, samples, std::size_t(copied));
    return out;
}

std::uint8_t HexPairValue(std::uint8_t high, std::uint8_t low)
{
    // Each character is read as one digit of the pair: "7F" gives 7 * 16 + 15 = 127.
    auto half = [](std::uint8_t c) { return c >= 'A' ? c - 'A' + 10 : c - '0'; };
    return std::uint8_t(half(high) * 16 + half(low));
}

QByteArray BuildRowFile(const std::uint8_t* rows, int stride, int sizeX, int sizeY, GraphDataMode dataMode)
{
    QByteArray out;
    if (!rows || sizeX <= 0 || sizeY <= 0)
        return out;
    out.reserve(qsizetype(sizeX) * sizeY);
    for (int r = 0; r < sizeY; ++r) {
        // The stride lets rows live in a wider buffer. In hex mode a row must hold 2 * sizeX
        // characters, because sample j is read from bytes 2j and 2j+1.
        const std::uint8_t* row = rows + qint64(r) * stride;
        for (int j = 0; j < sizeX; ++j)
            out.append(
                char(dataMode == GraphDataMode::Raw ? row[j] : HexPairValue(row[2 * j], row[2 * j + 1])));
    }
    return out;
}

void UnpackRowFile(const QByteArray& bytes, int sizeX, GraphDataMode dataMode,
                   const std::function<std::uint8_t*(int)>& row)
{
    static const char hex[] = "0123456789ABCDEF";
    if (sizeX <= 0)
        return;
    // Byte i goes to row i / sizeX, column i % sizeX. With sizeX 500, byte 1203 lands in row 2,
    // column 203. The row callback is called again for every byte.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        std::uint8_t* target = row(int(i / sizeX));
        if (!target)
            return;
        const int j = int(i % sizeX);
        const auto b = std::uint8_t(bytes[i]);
        if (dataMode == GraphDataMode::Raw) {
            target[j] = b;
        } else {
            // The high nibble comes first, in upper case: 0xAB becomes 'A' then 'B', which
            // HexPairValue turns back into 0xAB.
            target[2 * j] = std::uint8_t(hex[b >> 4]);
            target[2 * j + 1] = std::uint8_t(hex[b & 15]);
        }
    }
}

GraphFileHead ReadGraphFileHead(QIODevice& file, const GraphRawHeader& window)
{
    GraphFileHead head;
    // Peeking consumes nothing, and a file not starting with "P4=" keeps the default kind Rows.
    if (file.peek(3) != "P4=")
        return head;
    const std::optional<GraphRawHeader> h = ReadGraphRawHeader(file, &head.dataStart);
    // All three numbers must equal the window's. A header whose three numbers are all zero or less
    // is refused even when it matches.
    const bool good = h && h->channels == window.channels && h->x == window.x && h->y == window.y &&
                      !(h->channels <= 0 && h->x <= 0 && h->y <= 0);
    head.kind = good ? GraphFileKind::ChannelGraph : GraphFileKind::Bad;
    if (good)
        head.header = *h;
    return head;
}

bool WriteGraphFileData(const QString& path, const QByteArray& data, bool newFile, QString* written,
                        QString* error)
{
    *written = path;
    error->clear();
    // If the replace fails without a message, the generic text is filled in, so the return value
    // always follows whether error is empty.
    if (!newFile) {
        if (!platform::ReplaceFileAtomic(path, data, error) && error->isEmpty())
            *error = QStringLiteral("The file cannot be written.");
        return error->isEmpty();
    }
    // On success `written` holds the numbered name actually used. On failure the message is taken
    // from errno's text.
    if (platform::WriteNewFile(path, data, platform::NewName::Numbered, written))
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

std::optional<GraphRawHeader> ParseGraphRawHeader(const QByteArray& bytes, qsizetype* end)
{
    int numbers[3] = {0, 0, 0};
    int found = 0;
    int digits = 0;
    // Parsing starts after the three prefix bytes without checking them; the callers check for
    // "P4=" first.
    qsizetype pos = 3;
    int value = 0;
    while (found < 3) {
        if (pos >= bytes.size())
            return std::nullopt; // the file ends inside the header
        const char c = bytes[pos++];
        if (c == '=') {
            if (digits == 0)
                return std::nullopt;
            numbers[found++] = value;
            value = 0;
            digits = 0;
            continue;
        }
        // The count of four digits caps each value at 9999, so `value` cannot overflow. "12345="
        // fails at its fifth digit.
        if (c < '0' || c > '9' || ++digits > 4)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // pos is one past the third '=', which is the first sample byte. For "P4=4=100=1=" it is 11.
    if (end)
        *end = pos;
    return GraphRawHeader{numbers[0], numbers[1], numbers[2]};
}

std::optional<GraphRawHeader> ReadGraphRawHeader(QIODevice& file, qsizetype* end)
{
    // "P4=" and three numbers of at most 4 digits, each with its "=": 18 bytes at most.
    const QByteArray head = file.peek(18);
    if (!head.startsWith("P4="))
        return std::nullopt;
    return ParseGraphRawHeader(head, end);
}

qint64 ReadGraphSamples(QIODevice& file, qsizetype start, std::uint8_t* samples, qint64 capacity)
{
    // Seeking to `start` makes earlier peeks irrelevant. A failed read (-1) is reported as 0
    // bytes.
    if (!samples || capacity <= 0 || !file.seek(start))
        return 0;
    return std::max<qint64>(file.read(reinterpret_cast<char*>(samples), capacity), 0);
}

QByteArray MakeUnitBlock(int unit)
{
    // Only the first character of the number is kept: unit 12 writes "1", and unit -3 writes "-".
    return "<DATA UNIT:" + QByteArray::number(unit).left(1) + ">\n";
}

int ReadUnitBlock(QIODevice& device, qint64 resetPos)
{
    // Any mismatch or end of data puts the device back at resetPos, so the caller can read
    // something else from the same place.
    auto expect = [&](const QByteArray& text) {
        for (char want : text) {
            char got = 0;
            if (!device.getChar(&got) || got != want) {
                device.seek(resetPos);
                return false;
            }
        }
        return true;
    };
    if (!expect("<DATA UNIT:"))
        return -1;
    char unit = 0;
    if (!device.getChar(&unit)) {
        device.seek(resetPos);
        return -1;
    }
    if (!expect(">\n"))
        return -1;
    // The unit character is taken relative to '0', so '7' gives 7.
    return unit - '0';
}

QString GraphWindowName(const QString& title)
{
    const qsizetype open = title.indexOf(QLatin1Char('('));
    if (open < 0)
        return QString();
    // Without a closing ')', the name runs to the end of the title.
    qsizetype close = title.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        close = title.size();
    QString name = title.mid(open + 1, close - open - 1);
    name.remove(QLatin1Char(' '));
    return name;
}

QString GraphWindowNumber(const QString& title)
{
    const qsizetype open = title.indexOf(QLatin1Char('('));
    QString number = open < 0 ? title : title.mid(open + 1);
    // "Type" is only replaced when "(" is present. "PART4 MULTI GRAPH MODE(Type 3)" becomes "Type
    // 3)", then " 3)", then "3".
    if (open >= 0)
        number.replace(QLatin1String("Type"), QLatin1String(" "));
    number.remove(QLatin1Char(' '));
    number.remove(QLatin1Char(')'));
    return number;
}

QString Part4TypeSubfolder(int type)
{
    switch (type) {
    case 'S':
        return QStringLiteral("type_1");
    case 'R':
        return QStringLiteral("type_2");
    case 'Q':
        return QStringLiteral("type_3");
    case 'P':
        return QStringLiteral("type_4");
    case 'O':
        return QStringLiteral("type_5");
    case 'N':
        return QStringLiteral("type_6");
    default:
        return QString();
    }
}

QString GraphTitleFromPath(const QString& title, const QString& path)
{
    QString base = title;
    const qsizetype dash = base.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        qsizetype cut = dash;
        // The blanks before the dash are dropped as well: "GRAPH - old.raw" with path
        // ".../new.raw" gives "GRAPH - new.raw".
        while (cut > 0 && base[cut - 1] == QLatin1Char(' '))
            --cut;
        base.truncate(cut);
    }
    return QStringLiteral("%1 - %2").arg(base, QFileInfo(path).fileName());
}

QString JoinGraphPath(const QString& folder, const QString& name)
{
    // cleanPath also collapses doubled '/' and resolves "." and ".." segments.
    if (folder.isEmpty())
        return QDir::cleanPath(name);
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

int FirstFreeGraphNumber(const std::function<bool(int)>& exists)
{
    for (int n = 1; n <= kMaxGraphFileNumber; ++n)
        if (!exists(n))
            return n;
    return 0;
}

QString FreeNumberedGraphPath(const QString& folder, const QString& stem, bool* tooMany)
{
    auto numbered = [&](int n) {
        return JoinGraphPath(folder, QStringLiteral("%1-%2.raw").arg(stem).arg(n));
    };
    // Each candidate name is probed on disk in turn, so a full folder costs up to 20,000 existence
    // checks.
    const int n = FirstFreeGraphNumber([&](int k) { return QFileInfo::exists(numbered(k)); });
    *tooMany = n == 0 || n == kMaxGraphFileNumber;
    return n == 0 ? QString() : numbered(n);
}

QString GraphSavePath(const QString& chosen, const QString& windowName)
{
    // The window name may appear anywhere in the path, including in the folder part.
    if (chosen.contains(windowName))
        return chosen;
    const QFileInfo info(chosen);
    return JoinGraphPath(info.absolutePath(), QStringLiteral("%1-%2").arg(windowName, info.fileName()));
}

// ---------------------------------------------------------------- geometry and drawing

std::optional<int> GraphArea::SampleAt(int x) const
{
    if (fScaleX <= 0)
        return std::nullopt;
    // The cast truncates toward zero, so a pixel up to one sample left of the origin still gives
    // sample 0.
    return int(float(x - originX) / fScaleX);
}

void ScaleGraphArea(GraphArea& area)
{
    area.fScaleY = float(area.nHeight) / float(area.nRangeY);
    if (area.nRangeX <= 0) {
        area.fScaleX = 0;
        area.nStepX = 0;
        return;
    }
    // The integer division happens before the conversion to float. Width 1000 with range 300 gives
    // 3 pixels per sample, a width of 900, and a grid step of 30; range 305 would give a step of
    // 31.
    area.fScaleX = float(area.nWidth / area.nRangeX);
    area.nWidth = area.nRangeX * int(area.fScaleX);
    area.endXx = area.originX + area.nWidth;
    area.nStepX = area.nRangeX / 10 + (area.nRangeX % 10 ? 1 : 0);
}

int CountOverCrossings(const std::uint8_t* samples, int count, int low, int high,
                       const std::function<void(int p, int count)>& onCount)
{
    const int lo = std::min(low, high);
    const int hi = std::max(low, high);
    // A lower line of 0 or an upper line of 256 switches counting off entirely.
    if (!samples || count <= 0 || lo == 0 || hi == 256)
        return 0;
    int n = 0;
    // The starting state comes from sample 0, so a sample 1 inside the band counts only when
    // sample 0 lay outside it.
    bool inside = lo <= samples[0] && samples[0] <= hi;
    for (int p = 1; p < count; ++p) {
        const int v = samples[p];
        const int u = samples[p - 1];
        // With count 500, a zero at any p from 476 on ends the loop.
        if (p > 0.95 * count && v == 0)
            break; // tracking stops for the rest of the row
        if (v < lo || v > hi) {
            // A jump straight across the band counts once. Going below, then inside, then above
            // counts only the entry, because leaving the band never counts.
            if ((u < lo && v > hi) || (u > hi && v < lo)) {
                ++n;
                if (onCount)
                    onCount(p, n);
            }
            inside = false;
        } else {
            if (!inside) {
                ++n;
                if (onCount)
                    onCount(p, n);
            }
            inside = true;
        }
    }
    return n;
}

GraphRgb GraphColour(const QString& name)
{
    if (name == QLatin1String("yellow"))
        return GraphRgb{153, 153, 0};
    if (name == QLatin1String("blue"))
        return GraphRgb{0, 0, 255};
    if (name == QLatin1String("green"))
        return GraphRgb{102, 204, 0};
    if (name == QLatin1String("brown"))
        return GraphRgb{153, 51, 255};
    if (name == QLatin1String("pink"))
        return GraphRgb{255, 0, 255};
    // Any other name, including "red", gives red.
    return GraphRgb{255, 0, 0};
}

QString GraphColourForType(int type)
{
    switch (type) {
    case 'N':
        return QStringLiteral("pink");
    case 'O':
        return QStringLiteral("brown");
    case 'P':
        return QStringLiteral("green");
    case 'Q':
        return QStringLiteral("blue");
    case 'R':
        return QStringLiteral("yellow");
    default:
        return QStringLiteral("red");
    }
}

int GraphCloseCode(int model, int type)
{
    if (model == kGraphModelPart3)
        return 107;
    if (model != kGraphModelPart4)
        return 0;
    // The digits 1 to 6 are the LOAD windows; the letters are the type windows.
    switch (type) {
    case 1:
        return 121;
    case 2:
        return 122;
    case 3:
        return 123;
    case 4:
        return 124;
    case 5:
        return 125;
    case 6:
        return 132;
    case 'N':
        return 119;
    case 'O':
        return 118;
    case 'P':
        return 117;
    case 'Q':
        return 116;
    case 'R':
        return 109;
    case 'S':
        return 108;
    default:
        return 0;
    }
}

double ExpansionPixelsPerSample(int x, int plotRight)
{
    // Integer tenths are used: x 250 with plotRight 528 gives (500 / 10) / 25 = 2.0.
    const int tenth = x / 10;
    if (tenth <= 0)
        return 0;
    return (double(plotRight - 28) / 10.0) / double(tenth);
}

// ---------------------------------------------------------------- PART4 windows

Part4Type Part4TypeFor(int letter)
{
    static const struct
    {
        int letter;
        int code;
    } table[kPart4TypeSlots] = {{'S', 108}, {'R', 109}, {'Q', 116}, {'P', 117}, {'O', 118}, {'N', 119}};
    // A letter that is not in the table leaves slot 0, which is 'S'.
    int slot = 0;
    for (int i = 0; i < kPart4TypeSlots; ++i)
        if (table[i].letter == letter)
            slot = i;
    return Part4Type{slot, table[slot].letter,
                     QStringLiteral("PART4 MULTI GRAPH MODE(Type %1)").arg(slot + 1), table[slot].code};
}

int Part4LoadCloseCode(int number)
{
    return GraphCloseCode(kGraphModelPart4, number);
}

int LeadingDecimal(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = std::min<qint64>(value * 10 + (text[i].unicode() - '0'), qint64(INT_MAX) + 1);
    if (negative)
        return int(std::max<qint64>(-value, INT_MIN));
    return int(std::min<qint64>(value, INT_MAX));
}

std::optional<Part4LoadRequest> ParsePart4Load(const QString& xText, const QString& yText,
                                               const QString& channelText, QString* message)
{
    Part4LoadRequest r;
    r.x = LeadingDecimal(xText);
    r.channels = LeadingDecimal(channelText);
    // yText is only checked for being non-empty; its value is never read, and y stays 1. Channels
    // must be 1..2000 and x must be 1..500.
    if (xText.isEmpty() || yText.isEmpty() || channelText.isEmpty() || r.channels < 1 || r.channels > 2000 ||
        r.x < 1 || r.x > kMaxGraphSamples) {
        if (message)
            *message = QString::fromLatin1(kPart4LoadEmpty);
        return std::nullopt;
    }
    return r;
}

// ---------------------------------------------------------------- scrolling chart

void ChartValues::AddValue(int v)
{
    // The whole list is copied first, so PrevValues gives the list as it was before this call.
    m_prev = m_values;
    // At most 500 values are kept, and the oldest is dropped first.
    if (int(m_values.size()) >= kPoints)
        m_values.erase(m_values.begin());
    m_values.push_back(v);
}

void ChartValues::Restart()
{
    // Both lists are cleared, so PrevValues also holds nothing after a restart.
    m_values.clear();
    m_prev.clear();
}

} // namespace viewers
