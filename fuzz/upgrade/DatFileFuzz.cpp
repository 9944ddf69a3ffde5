// Feeds arbitrary .DAT contents to the reader. With an even first byte the input is the hex
// text itself; with an odd one it is a plain image whose header is encrypted with the test
// key first, so the header and part records are reached. An accepted file's parts always
// lie inside the image and its buffers match the sizes of the records.
#include "upgrade/core/DatFile.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace flashmond;

namespace {

const flashmond::UpgradeKey& Key()
{
    static const flashmond::UpgradeKey key = [] {
        flashmond::UpgradeKey k;
        for (int i = 0; i < 16; ++i) {
            k.key[std::size_t(i)] = std::uint8_t(0x2b + 7 * i);
            k.iv[std::size_t(i)] = std::uint8_t(i);
        }
        return k;
    }();
    return key;
}

QByteArray EncryptHeader(QByteArray image)
{
    if (image.size() < flashmond::kDatHeaderSize)
        return image;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char out[flashmond::kDatHeaderSize + 16];
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, Key().key.data(), Key().iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(image.constData()),
                      flashmond::kDatHeaderSize);
    EVP_CIPHER_CTX_free(ctx);
    if (n != flashmond::kDatHeaderSize)
        std::abort();
    image.replace(0, flashmond::kDatHeaderSize, QByteArray(reinterpret_cast<const char*>(out), n));
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray image = (data[0] & 1) ? EncryptHeader(input) : flashmond::HexToImage(input);
    flashmond::DatImage dat;
    if (flashmond::ParseDatImage(image, QStringLiteral("fuzz.DAT"), Key(), dat) != flashmond::DatError::None)
        return 0;
    std::uint64_t total = flashmond::kDatHeaderSize;
    for (int k = 0; k < flashmond::kDatParts; ++k) {
        total += dat.parts[std::size_t(k)].size;
        if (k > 0 && dat.buffers[std::size_t(k)].size() != qsizetype(dat.parts[std::size_t(k)].size))
            std::abort();
    }
    if (total > std::uint64_t(image.size()))
        std::abort();
    return 0;
}
