#pragma once
// Upgrade files made in the test: .DAT images encrypted with OpenSSL under a test key, laid
// out as the reader expects (header and part 0 one chain, parts 1 to 5 each their own, the
// size mod 16 tail of each part plain), and the settings file that holds the key.
#include "upgrade/core/DatFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace upgradetest {

inline const char* const kTestKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
inline const char* const kTestIvHex = "000102030405060708090a0b0c0d0e0f";

inline flashmond::UpgradeKey TestKey()
{
    flashmond::UpgradeKey key;
    const QByteArray k = QByteArray::fromHex(kTestKeyHex);
    const QByteArray iv = QByteArray::fromHex(kTestIvHex);
    std::copy(k.begin(), k.end(), key.key.begin());
    std::copy(iv.begin(), iv.end(), key.iv.begin());
    return key;
}

// AES-128-CBC encryption without padding of whole blocks (OpenSSL).
inline QByteArray OpenSslCbc(const QByteArray& plain, const std::uint8_t* key, const std::uint8_t* iv,
                             bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                         reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("OpenSSL AES-128-CBC failed");
    out.truncate(n1 + n2);
    return out;
}

struct FixturePart
{
    QByteArray tag;
    QByteArray version; // layout 1: 2 bytes; layout 2: 3 bytes
    QByteArray body;
    qint64 sizeField = -1; // the size written in the record; -1: the body's size
};

inline QByteArray Be(std::uint32_t v, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// A body of `size` bytes with a pattern that differs per part.
inline QByteArray Body(int size, int seed)
{
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i)
        body[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return body;
}

// Six parts with the right tags: part 0 a small body, parts 1 to 5 the given sizes.
inline std::array<FixturePart, 6> Parts(int layout, const std::array<int, 6>& sizes)
{
    const char* const tags[6] = {"BA", "SM", "SC", "SS", "SF", "SR"};
    std::array<FixturePart, 6> parts;
    for (int k = 0; k < 6; ++k) {
        FixturePart& p = parts[std::size_t(k)];
        p.tag = tags[k];
        if (layout == 1)
            p.version = sizes[std::size_t(k)] > 0 ? Be(std::uint32_t(100 + k), 2) : Be(0, 2);
        else
            p.version =
                sizes[std::size_t(k)] > 0 ? QByteArray("1") + char('0' + k) + '5' : QByteArray("0\0\0", 3);
        p.body = Body(sizes[std::size_t(k)], k);
    }
    return parts;
}

// The binary image (before the hex text) of a .DAT file.
inline QByteArray BuildImage(const QByteArray& magic, int layout, const std::array<FixturePart, 6>& parts,
                             const flashmond::UpgradeKey& key = TestKey())
{
    QByteArray header = magic.left(8);
    header.append(QByteArray(8, '\x11'));
    for (const FixturePart& p : parts) {
        const std::uint32_t size =
            p.sizeField >= 0 ? std::uint32_t(p.sizeField) : std::uint32_t(p.body.size());
        header.append(p.tag.left(2));
        header.append(p.version);
        header.append(Be(size, layout == 1 ? 4 : 3));
    }
    header.append(QByteArray(80 - header.size(), '\0'));

    // Header and part 0 form one chain; parts 1 to 5 each start a new one.
    auto encryptPart = [&](const QByteArray& lead, const QByteArray& body) {
        const qsizetype whole = body.size() / 16 * 16;
        QByteArray out = OpenSslCbc(lead + body.left(whole), key.key.data(), key.iv.data(), true);
        return out + body.mid(whole);
    };
    QByteArray image = encryptPart(header, parts[0].body);
    for (int k = 1; k < 6; ++k)
        image += encryptPart({}, parts[std::size_t(k)].body);
    return image;
}

inline QByteArray ToHexText(const QByteArray& image, bool upper = true)
{
    const QByteArray hex = image.toHex();
    return upper ? hex.toUpper() : hex;
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture");
}

// Config/Flashmond.ini under `folder` with the test key.
inline void WriteTestKeySettings(const QString& folder)
{
    WriteFile(folder + "/Config/Flashmond.ini",
              QByteArray("[Upgrade]\r\nKey=") + kTestKeyHex + "\r\nIV=" + kTestIvHex + "\r\n");
}

} // namespace upgradetest
