// The AES-128 CBC decryptor: published vectors, agreement with OpenSSL on random data, and
// the chain restarting at each SetKey.
#include "UpgradeFixtures.h"

#include "upgrade/core/AesDecryptor.h"

#include <gtest/gtest.h>

#include <random>

using namespace flashmond;

namespace {

QByteArray Decrypt(const QByteArray& key, const QByteArray& iv, QByteArray data)
{
    // Each call builds a fresh decryptor and keys it once, so every CBC chain starts from the
    // given initial value. The block count is size / 16, so any bytes after the last whole 16-byte
    // block are left as they are.
    CAesDecryptor aes;
    aes.SetKey(reinterpret_cast<const std::uint8_t*>(key.constData()),
               reinterpret_cast<const std::uint8_t*>(iv.constData()));
    aes.Decrypt(reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()) / 16);
    return data;
}

// One known-answer case: key, initial value, ciphertext and expected plaintext, all as hex text.
// Expected plaintext is compared in lowercase hex, the form toHex produces.
struct Vector
{
    const char* name;
    const char* key;
    const char* iv;
    const char* cipher;
    const char* plain;
};

TEST(AesDecryptor, PublishedVectors)
{
    const Vector vectors[] = {
        {"FIPS-197 AES-128", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
         "69c4e0d86a7b0430d8cdb78070b4c55a", "00112233445566778899aabbccddeeff"},
        {"SP 800-38A CBC two blocks", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"},
        // The second block alone after a new SetKey: chained to the initial value, not to block 1.
        {"second block after a new SetKey", "2b7e151628aed2a6abf7158809cf4f3c",
         "000102030405060708090a0b0c0d0e0f", "5086cb9b507219ee95db113a917678b2",
         "d86523f89b1f18dd5857eb3c5b4b9923"},
    };
    for (const Vector& v : vectors) {
        // Names the failing case in the test output, since all cases share one loop.
        SCOPED_TRACE(v.name);
        EXPECT_EQ(
            Decrypt(QByteArray::fromHex(v.key), QByteArray::fromHex(v.iv), QByteArray::fromHex(v.cipher))
                .toHex(),
            QByteArray(v.plain));
    }
}

TEST(AesDecryptor, MatchesOpenSslOnRandomMultiBlockData)
{
    // The fixed seed makes all 20 rounds the same on every run, so a failing round can be
    // reproduced.
    std::mt19937 random(8);
    for (int round = 0; round < 20; ++round) {
        // The length is a whole number of blocks from 16 to 4800 bytes: random() % 300 gives
        // 0..299, plus one, times 16. For example, 0 gives a single block.
        QByteArray key(16, '\0'), iv(16, '\0'), plain(16 * int(1 + random() % 300), '\0');
        for (char& c : key)
            c = char(random());
        for (char& c : iv)
            c = char(random());
        for (char& c : plain)
            c = char(random());
        // The reference ciphertext comes from OpenSSL with the same key and initial value, so the
        // decryptor must invert it exactly.
        const QByteArray cipher =
            upgradetest::OpenSslCbc(plain, reinterpret_cast<const std::uint8_t*>(key.constData()),
                                    reinterpret_cast<const std::uint8_t*>(iv.constData()), true);
        // Stops at the first differing round so later rounds add no noise.
        ASSERT_EQ(Decrypt(key, iv, cipher), plain) << "round " << round;
    }
}

TEST(AesDecryptor, NewSetKeyRestartsTheChainBlockByBlock)
{
    const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QByteArray blocks =
        QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    CAesDecryptor aes;
    const auto* k = reinterpret_cast<const std::uint8_t*>(key.constData());
    const auto* i = reinterpret_cast<const std::uint8_t*>(iv.constData());
    aes.SetKey(k, i);
    auto* data = reinterpret_cast<std::uint8_t*>(blocks.data());
    // DecryptBlock carries the chain between calls, so the second block is decrypted against the
    // first ciphertext block kept from this call.
    aes.DecryptBlock(data);
    aes.DecryptBlock(data + 16);
    EXPECT_EQ(blocks.mid(16).toHex(), QByteArray("ae2d8a571e03ac9c9eb76fac45af8e51"));

    QByteArray second = QByteArray::fromHex("5086cb9b507219ee95db113a917678b2");
    // Keying again resets the chain, so the same second block now decrypts against the initial
    // value and gives different plaintext.
    aes.SetKey(k, i);
    aes.DecryptBlock(reinterpret_cast<std::uint8_t*>(second.data()));
    EXPECT_EQ(second.toHex(), QByteArray("d86523f89b1f18dd5857eb3c5b4b9923"));
}

} // namespace
