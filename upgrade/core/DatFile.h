#pragma once
// .DAT upgrade images: text of hexadecimal digit pairs holding an 80-byte encrypted header
// (magic, six part records) followed by the bodies of up to six parts, each decrypted with
// AES-128 CBC. The header and part 0 form one chain; parts 1 to 5 each start a new one.
// The last size mod 16 bytes of a part are not encrypted.
//
// Sizes and offsets are checked against the image before anything is decrypted, and a file
// refused for any reason leaves nothing behind.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace flashmond {

constexpr int kDatHeaderSize = 80;
constexpr int kDatParts = 6;

// The upgrade-file key and initial chain value, from the program's settings.
struct UpgradeKey
{
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
};

// Reads [Upgrade] Key and IV (32 hex digits each) from the profile file `iniPath`. Empty when
// either is missing or malformed.
std::optional<UpgradeKey> LoadUpgradeKey(const QString& iniPath);
// Config/Flashmond.ini under `workFolder`.
QString UpgradeSettingsPath(const QString& workFolder);

// The image of a .DAT text: pairs of characters, high digit first; a character that is no
// hex digit counts 255 and the byte is (high * 16 + low) modulo 256; a last odd character
// is ignored.
QByteArray HexToImage(const QByteArray& text);

struct DatPart
{
    QByteArray tag;
    std::uint32_t size = 0;
    int version = 0;
    QString versionText;
};

// A display row (rows 1 to 5: "MAIN", "CIS M", "CIS S", "CF", "IR").
struct DatRow
{
    QString name;
    QString fileName;
    QString versionText;
    QString sizeText;
};

struct DatImage
{
    int layout = 0; // 1: 16-bit versions and 32-bit sizes; 2: three-character versions, 24-bit sizes
    std::array<DatPart, kDatParts> parts;
    std::array<DatRow, kDatParts> rows;
    // Decrypted bodies of parts 1 to 5 (index 0 stays empty) and their present flags.
    std::array<QByteArray, kDatParts> buffers;
    std::array<bool, kDatParts> present{};
};

enum class DatError
{
    None,
    Open,      // "Open Upfrade File Error!!"
    Header,    // "Upgrade file header error!"
    BadMaking, // "Bad Making File!"
};

QString DatErrorText(DatError error);

// Reads and decrypts the file at `path`. On any error `out` is left empty.
DatError ReadDatFile(const QString& path, const UpgradeKey& key, DatImage& out);
// The same on an image already converted from hex; `fileName` is the name shown in the rows.
DatError ParseDatImage(QByteArray image, const QString& fileName, const UpgradeKey& key, DatImage& out);

} // namespace flashmond
