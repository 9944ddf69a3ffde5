/*
 * Turns a .DAT upgrade file into decrypted parts. The key and IV come from the settings profile,
 * and the hex text becomes bytes. ReadDatFile reads and checks the header alone, then reads the
 * rest and hands the whole image to ParseDatImage. ParseDatImage decrypts the header again on a
 * copy, checks the part sizes against the image, and decrypts each part in place. ReadHeader
 * serves both and needs a freshly keyed decryptor, because its chain state carries on into part 0.
 */
#include "upgrade/core/DatFile.h"

#include "upgrade/core/AesDecryptor.h"

#include "platform/Files.h"
#include "platform/Hex.h"
#include "platform/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace flashmond {
namespace {

// Indexed by part: kRowNames gives each display row its name (part 0 has none), and kTags gives
// the two characters each header record must start with.
const char* const kRowNames[kDatParts] = {"", "MAIN", "CIS M", "CIS S", "CF", "IR"};
const char kTags[kDatParts][3] = {"BA", "SM", "SC", "SS", "SF", "SR"};

// Takes exactly 32 hex digits after trimming surrounding white space, two digits per byte, high
// first; any other length or any bad digit gives nothing.
std::optional<std::array<std::uint8_t, 16>> ParseHex16(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) {
        const int high = platform::HexValue(t[2 * i].toLatin1());
        const int low = platform::HexValue(t[2 * i + 1].toLatin1());
        // The unicode() test keeps only ASCII digits, whatever toLatin1 makes of other characters.
        if (high < 0 || low < 0 || t[2 * i].unicode() > 0x7F || t[2 * i + 1].unicode() > 0x7F)
            return std::nullopt;
        out[std::size_t(i)] = std::uint8_t(high * 16 + low);
    }
    return out;
}

// Big-endian value of `bytes` bytes, at most four: 01 02 gives 258, and 00 01 00 gives 256.
std::uint32_t Be(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

std::optional<UpgradeKey> LoadUpgradeKey(const QString& iniPath)
{
    const Profile profile(iniPath);
    const auto key = ParseHex16(profile.GetProfileString(QStringLiteral("Upgrade"), QStringLiteral("Key")));
    const auto iv = ParseHex16(profile.GetProfileString(QStringLiteral("Upgrade"), QStringLiteral("IV")));
    // Both values must parse; one good value alone gives nothing.
    if (!key || !iv)
        return std::nullopt;
    UpgradeKey result;
    result.key = *key;
    result.iv = *iv;
    return result;
}

QString UpgradeSettingsPath(const QString& workFolder)
{
    return workFolder + QStringLiteral("/Config/Flashmond.ini");
}

QByteArray HexToImage(const QByteArray& text)
{
    const qsizetype n = text.size() / 2;
    QByteArray image(n, Qt::Uninitialized);
    // A character that is no digit counts as -1 ("zz" gives 0xEF): the text is taken as it stands.
    for (qsizetype i = 0; i < n; ++i) {
        const int high = platform::HexValue(text[2 * i]), low = platform::HexValue(text[2 * i + 1]);
        image[i] = char((high * 16 + low) & 0xFF);
    }
    return image;
}

QString DatErrorText(DatError error)
{
    switch (error) {
    case DatError::Open:
        return QStringLiteral("Open Upfrade File Error!!");
    case DatError::Header:
        return QStringLiteral("Upgrade file header error!");
    case DatError::BadMaking:
        return QStringLiteral("Bad Making File!");
    case DatError::None:
        break;
    }
    // DatError::None gives an empty text.
    return {};
}

namespace {

// Decrypts a copy of the 80-byte header with `aes` (the chain continues into part 0) and
// reads the magic and the six part records into `result`. `total` is the image size the
// records ask for.
DatError ReadHeader(const std::uint8_t* image, const QString& fileName, CAesDecryptor& aes, DatImage& result,
                    std::uint64_t& total)
{
    // The copy keeps the caller's image encrypted; 80 bytes are five AES blocks, and the chain
    // state after them stays in `aes`.
    std::array<std::uint8_t, kDatHeaderSize> bytes{};
    std::copy(image, image + kDatHeaderSize, bytes.begin());
    aes.Decrypt(bytes.data(), kDatHeaderSize / CAesDecryptor::kBlockSize);

    // The first eight decrypted bytes choose the record layout; any other magic refuses the file.
    const QByteArray magic(reinterpret_cast<const char*>(bytes.data()), 8);
    if (magic == "I_KORVEL")
        result.layout = 1;
    else if (magic == "S_KORVEL" || magic == "P_KORVEL")
        result.layout = 2;
    else
        return DatError::Header;

    total = kDatHeaderSize;
    // The six records are 8 bytes each from offset 16, so the last one ends at byte 64, inside the
    // header. total starts at 80 and adds every part's size, so it is the image end the records
    // need.
    for (int k = 0; k < kDatParts; ++k) {
        const std::uint8_t* rec = bytes.data() + 16 + 8 * k;
        DatPart& part = result.parts[std::size_t(k)];
        DatRow& row = result.rows[std::size_t(k)];
        row.name = QString::fromLatin1(kRowNames[k]);
        if (rec[0] != std::uint8_t(kTags[k][0]) || rec[1] != std::uint8_t(kTags[k][1]))
            return DatError::BadMaking;
        part.tag = QByteArray(reinterpret_cast<const char*>(rec), 2);
        bool shown = false;
        // Layout 1: bytes 2-3 are a numeric version (00 05 gives 5) and bytes 4-7 are the size;
        // any non-zero version shows the row.
        if (result.layout == 1) {
            part.version = int(Be(rec + 2, 2));
            part.versionText = QString::number(part.version);
            part.size = Be(rec + 4, 4);
            shown = part.version != 0;
        } else {
            // Layout 2: the version is up to three characters from bytes 2-4, cut at the first
            // zero byte, and bytes 5-7 are the size. Only part 0 keeps a numeric version; the
            // others become 0 for "0" and 100 for anything else, e.g. "A1".
            int len = 0;
            while (len < 3 && rec[2 + len] != 0)
                ++len;
            part.versionText = QString::fromLatin1(reinterpret_cast<const char*>(rec + 2), len);
            const bool zero = part.versionText == QStringLiteral("0");
            if (k == 0)
                part.version = part.versionText.toInt();
            else
                part.version = zero ? 0 : 100;
            part.size = Be(rec + 5, 3);
            shown = !zero;
        }
        // A hidden row shows "None" instead of the file name, but its size still counts toward
        // total.
        row.fileName = shown ? fileName : QStringLiteral("None");
        row.versionText = part.versionText;
        row.sizeText = QStringLiteral("%1 byte(s)").arg(part.size);
        total += part.size;
    }
    return DatError::None;
}

} // namespace

DatError ReadDatFile(const QString& path, const UpgradeKey& key, DatImage& out)
{
    out = DatImage{};
    QFile file(path);
    // Unbuffered: the first read takes the header alone, not a buffer's worth of the file.
    if (!platform::OpenRegularFile(file, QIODevice::Unbuffered))
        return DatError::Open;
    // The header is read and checked first: a file whose header is not an upgrade header,
    // or whose parts do not fit in it, is refused before the rest is read and decoded.
    const QByteArray headerText = file.read(2 * kDatHeaderSize);
    if (file.error() != QFileDevice::NoError)
        return DatError::Open;
    if (headerText.size() < 2 * kDatHeaderSize)
        return DatError::Header;
    const QString fileName = QFileInfo(path).fileName();
    {
        // This is only a check, with a throw-away decryptor and DatImage; ParseDatImage repeats
        // the header reading on the full image.
        const QByteArray header = HexToImage(headerText);
        CAesDecryptor aes;
        aes.SetKey(key.key.data(), key.iv.data());
        DatImage probe;
        std::uint64_t total = 0;
        const DatError error = ReadHeader(reinterpret_cast<const std::uint8_t*>(header.constData()), fileName,
                                          aes, probe, total);
        if (error != DatError::None)
            return error;
        // Two characters make one byte, e.g. a 1000-character file holds 500 bytes, so records
        // asking for 600 are refused before the rest is read.
        if (total > std::uint64_t(file.size() / 2))
            return DatError::BadMaking;
    }
    // The rest up to the size the file has.
    QByteArray text;
    const qsizetype rest = qsizetype(file.size() - file.pos());
    if (platform::ReadAll(file, rest, &text, rest) != platform::ReadAllResult::Whole)
        return DatError::Open;
    // The header text goes back in front, so the image starts at the header as ParseDatImage
    // expects.
    text.prepend(headerText);
    return ParseDatImage(HexToImage(text), fileName, key, out);
}

DatError ParseDatImage(QByteArray image, const QString& fileName, const UpgradeKey& key, DatImage& out)
{
    // out is cleared first and replaced only at the end, so every error return leaves it empty.
    out = DatImage{};
    if (image.size() < kDatHeaderSize)
        return DatError::Header;
    auto* bytes = reinterpret_cast<std::uint8_t*>(image.data());

    CAesDecryptor aes;
    aes.SetKey(key.key.data(), key.iv.data());
    DatImage result;
    std::uint64_t total = 0;
    const DatError error = ReadHeader(bytes, fileName, aes, result, total);
    if (error != DatError::None)
        return error;
    // The header was decrypted on a copy; `aes` carries its chain on into part 0.
    // Every part must lie inside the image before anything of it is decrypted.
    if (total > std::uint64_t(image.size()))
        return DatError::BadMaking;

    // offset is the start of part k: 80 plus all earlier sizes, empty parts included. Sizes 32, 0
    // and 48 for parts 0 to 2 put parts 1 and 2 at 112 and part 3 at 160.
    std::uint64_t offset = kDatHeaderSize;
    for (int k = 0; k < kDatParts; ++k) {
        if (k >= 1) {
            offset += result.parts[std::size_t(k - 1)].size;
            // Parts 1 to 5 each restart the chain from the key and IV, while part 0 continues from
            // the header.
            aes.SetKey(key.key.data(), key.iv.data());
        }
        const std::uint32_t size = result.parts[std::size_t(k)].size;
        if (size == 0)
            continue;
        // Only whole 16-byte blocks are decrypted in place, so size 100 decrypts 96 bytes and
        // leaves 4. The total check keeps offset plus size inside the image.
        aes.Decrypt(bytes + offset, size / CAesDecryptor::kBlockSize);
        // Part 0 is decrypted but not stored: its buffer stays empty and its flag false, as for
        // any empty part.
        if (k >= 1) {
            result.buffers[std::size_t(k)] = image.mid(qsizetype(offset), qsizetype(size));
            result.present[std::size_t(k)] = true;
        }
    }
    out = std::move(result);
    return DatError::None;
}

} // namespace flashmond
