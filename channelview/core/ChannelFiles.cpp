/*
 * Writes and reads the IR and CF text files and wraps file access for them. The writers build
 * fixed-width fields with AppendField. Both readers share ReadValues, which cuts the text into
 * words, checks the kind's word, skips channel headings and parses the remaining words as ints
 * until the expected count is reached. The target structure is filled only after a full, valid
 * read. The rest builds default save names, lists and steps through text files, and removes
 * temporary leftovers.
 */
#include "channelview/core/ChannelFiles.h"

#include "platform/Files.h"
#include "platform/TempFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace sensipad {

namespace channelfiles {

namespace {

void AppendField(QByteArray& out, int value)
{
    char field[16];
    // "%5d," pads to five characters and adds a comma, so 42 gives "   42,". A wider value just
    // takes more room, and 16 bytes hold any int, the comma and the terminator.
    const int n = std::snprintf(field, sizeof field, "%5d,", value);
    out.append(field, n);
}

template <typename Rows> void AppendRows(QByteArray& out, const Rows& rows)
{
    for (const auto& row : rows) {
        for (int v : row)
            AppendField(out, v);
        out.append("\r\n");
    }
}

bool IsSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits the text into words at blanks, commas and line ends.
std::vector<QByteArrayView> Words(const QByteArray& text)
{
    std::vector<QByteArrayView> words;
    const char* p = text.constData();
    const char* end = p + text.size();
    // Each pass skips separators, then takes a run of non-separators. A trailing run of separators
    // leaves p equal to start, so no empty word is added.
    while (p < end) {
        while (p < end && IsSeparator(*p))
            ++p;
        const char* start = p;
        while (p < end && !IsSeparator(*p))
            ++p;
        if (p > start)
            words.emplace_back(start, p - start);
    }
    return words;
}

bool IsHeading(QByteArrayView word)
{
    return word.startsWith("Channel[") && word.endsWith("]");
}

// Reads `count` values after the kind's word, passing over the channel headings.
ReadResult ReadValues(const QByteArray& text, const char* kind, std::vector<int>& values, std::size_t count)
{
    // Checked before splitting, so an oversized text is refused without being tokenised. LoadFile
    // lets one byte past the limit through so that it lands here.
    if (text.size() > kMaxFileSize)
        return ReadResult::Damaged;
    const std::vector<QByteArrayView> words = Words(text);
    if (words.empty() || words.front() != QByteArrayView(kind))
        return ReadResult::WrongKind;
    values.clear();
    // The loop stops once count values are read, so any words after the last needed value are
    // ignored.
    for (std::size_t i = 1; i < words.size() && values.size() < count; ++i) {
        const QByteArrayView w = words[i];
        if (IsHeading(w))
            continue;
        int v = 0;
        const char* first = w.data();
        const char* last = w.data() + w.size();
        // from_chars must consume the whole word. It rejects a leading '+' and reports values
        // outside int range as errors, and both cases give Damaged.
        const auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec != std::errc() || ptr != last)
            return ReadResult::Damaged;
        values.push_back(v);
    }
    return values.size() == count ? ReadResult::Ok : ReadResult::Damaged;
}

} // namespace

QByteArray WriteIrData(const IrPicture& picture)
{
    QByteArray out;
    out.reserve(13247);
    out.append("IR_DATA\r\n\r\n");
    out.append("Channel[0]\r\n");
    AppendRows(out, picture.ch0);
    out.append("\r\n\r\n");
    out.append("Channel[1]\r\n");
    AppendRows(out, picture.ch1);
    out.append("\r\n\r\n");
    out.append("Channel[2]\r\n");
    AppendRows(out, picture.ch2);
    return out;
}

ReadResult ReadIrData(const QByteArray& text, IrPicture& picture)
{
    // 32 × (17 + 17 + 34) = 2176 values, placed row by row into ch0, then ch1, then ch2.
    constexpr std::size_t kCount =
        std::size_t(IrPicture::kCols) * (2 * IrPicture::kShortRows + IrPicture::kLongRows);
    std::vector<int> values;
    const ReadResult r = ReadValues(text, "IR_DATA", values, kCount);
    if (r != ReadResult::Ok)
        return r;
    const int* src = values.data();
    auto take = [&src](auto& rows) {
        for (auto& row : rows)
            for (int& v : row)
                v = *src++;
    };
    take(picture.ch0);
    take(picture.ch1);
    take(picture.ch2);
    return ReadResult::Ok;
}

QByteArray WriteCfData(const CfChannels& channels)
{
    QByteArray out;
    out.reserve(13673);
    out.append("CF_DATA\r\n\r\n");
    for (int c = 0; c < CfChannels::kChannels; ++c) {
        out.append("Channel[").append(QByteArray::number(c)).append("]");
        for (int i = 0; i < CfChannels::kValues; ++i) {
            // A line break goes before values 0, 10, 20 and so on, so 365 values give 36 full rows
            // and a last row of five.
            if (i % 10 == 0)
                out.append("\r\n");
            AppendField(out, channels.ch[std::size_t(c)][std::size_t(i)]);
        }
        out.chop(1); // the last value has no comma
        out.append("\r\n\r\n");
    }
    return out;
}

ReadResult ReadCfData(const QByteArray& text, CfChannels& channels)
{
    // 6 × 365 = 2190 values, placed channel by channel in order.
    constexpr std::size_t kCount = std::size_t(CfChannels::kChannels) * CfChannels::kValues;
    std::vector<int> values;
    const ReadResult r = ReadValues(text, "CF_DATA", values, kCount);
    if (r != ReadResult::Ok)
        return r;
    std::size_t k = 0;
    for (auto& channel : channels.ch)
        for (int& v : channel)
            v = values[k++];
    return ReadResult::Ok;
}

int RemoveStartLeftovers(const QString& startFolder)
{
    const QDir start(startFolder);
    return platform::RemoveStaleTemporariesIn({start.absolutePath(),
                                               start.filePath(QLatin1String(kCfSaveFolder)),
                                               start.filePath(QLatin1String(kIrSaveFolder))});
}

bool SaveFile(const QString& path, const QByteArray& data, QString* error)
{
    return platform::ReplaceFileAtomic(path, data, error);
}

bool LoadFile(const QString& path, QByteArray& data)
{
    // A file over the limit is read one byte past it, for the caller to refuse.
    const platform::FileRead read = platform::ReadRegularFile(path, kMaxFileSize, &data);
    // A file over the limit counts as loaded so that ReadValues can answer Damaged. Any other read
    // that is not whole returns false.
    return read.Whole() || read.read == platform::ReadAllResult::TooLarge;
}

QString DefaultSaveName(const QString& prefix)
{
    return DefaultSaveName(prefix, QDateTime::currentDateTime());
}

QString DefaultSaveName(const QString& prefix, const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // No field is padded, so month 1, day 12 and month 11, day 2 both give "112" in the name.
    return QStringLiteral("%1_%2%3%4_%5%6%7.txt")
        .arg(prefix)
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

QStringList ListTextFiles(const QString& folder)
{
    // NoSort, since the list is sorted below by its own rule.
    QStringList names = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::NoSort);
    // The name filter of QDir ignores case on the pattern only on some systems: filter again.
    names.erase(std::remove_if(
                    names.begin(), names.end(),
                    [](const QString& n) { return !n.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive); }),
                names.end());
    // Sorts ignoring case first. Names equal apart from case fall back to the case-sensitive
    // compare, so the order does not depend on how the directory listed them.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

int StepIndex(int index, int direction, int count)
{
    // Adding count after the first % keeps the result non-negative. For example, index 0,
    // direction -1 and count 5 give (-1 % 5 + 5) % 5 = 4.
    return ((index + direction) % count + count) % count;
}

} // namespace channelfiles

} // namespace sensipad
