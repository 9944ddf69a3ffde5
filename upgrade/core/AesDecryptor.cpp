/*
 * Decrypts AES-128 data in CBC mode, in place. SetKey must run first: it builds the field power
 * and log tables, then from those the S-box, inverse S-box and four round tables, and then expands
 * the key into the encryption and decryption schedules. That order matters because each step reads
 * the tables built before it. DecryptBlock runs the equivalent inverse cipher with those tables
 * and XORs the result with the chain, which holds the previous ciphertext block, or the initial
 * chain for the first block.
 */
#include "upgrade/core/AesDecryptor.h"

#include <cstring>

namespace flashmond {

namespace {

std::uint8_t XTime(std::uint8_t a)
{
    // Multiplies by x in the field: shift left, and when the top bit falls out, reduce by 0x1B;
    // for example 0x80 gives 0x1B.
    return std::uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

std::uint8_t RotateLeft8(std::uint8_t v, int n)
{
    return std::uint8_t((v << n) | (v >> (8 - n)));
}

std::uint32_t RotateRight32(std::uint32_t v, int n)
{
    // Callers use only 8, 16 and 24; an n of 0 would shift a 32-bit value by 32, which C++ leaves
    // undefined.
    return (v >> n) | (v << (32 - n));
}

std::uint32_t Load32(const std::uint8_t* p)
{
    // Bytes are read big-endian: 01 02 03 04 load as 0x01020304.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void Store32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

} // namespace

void CAesDecryptor::SetKey(const std::uint8_t* key, const std::uint8_t* initialChain)
{
    // Zeroing first leaves m_log[0] at 0. Zero has no logarithm, so Multiply and BuildSBoxes treat
    // it apart.
    m_pow.fill(0);
    m_log.fill(0);
    m_sbox.fill(0);
    std::memcpy(m_chain.data(), initialChain, kBlockSize);
    BuildFieldTables();
    BuildSBoxes();
    ExpandKey(key);
}

// Powers of the generator 3 and their logarithms in GF(2^8) with x^8 + x^4 + x^3 + x + 1.
void CAesDecryptor::BuildFieldTables()
{
    std::uint8_t a = 1;
    int i = 0;
    do {
        m_pow[std::size_t(i)] = a;
        m_log[a] = std::uint8_t(i);
        // a ^ XTime(a) is a times 3, so the loop walks 1, 3, 5, 15, and so on. Because 3 generates
        // the whole group, 255 steps visit every nonzero byte once.
        a = std::uint8_t(a ^ XTime(a));
        ++i;
    } while (a != 1 && i < 255);
    // Setting m_pow[255] to 1 lets BuildSBoxes take the inverse of 1 as m_pow[255 - 0].
    m_pow[255] = m_pow[0];
}

std::uint8_t CAesDecryptor::Multiply(std::uint8_t a, std::uint8_t b) const
{
    if (a == 0 || b == 0)
        return 0;
    // Adding logarithms mod 255 multiplies: for 3 times 3 the logs give 1 + 1 = 2, and m_pow[2] is
    // 5.
    return m_pow[std::size_t((m_log[a] + m_log[b]) % 255)];
}

void CAesDecryptor::BuildSBoxes()
{
    for (int x = 0; x < 256; ++x) {
        // The inverse is 3^(255 - log x), since 3^255 is 1; zero maps to zero by definition.
        const std::uint8_t inverse = x == 0 ? 0 : m_pow[std::size_t(255 - m_log[std::size_t(x)])];
        // This is the AES affine step. For x = 1 the inverse is 1, giving 1^2^4^8^16^0x63 = 0x7C.
        const std::uint8_t s = std::uint8_t(inverse ^ RotateLeft8(inverse, 1) ^ RotateLeft8(inverse, 2) ^
                                            RotateLeft8(inverse, 3) ^ RotateLeft8(inverse, 4) ^ 0x63);
        m_sbox[std::size_t(x)] = s;
    }
    for (int x = 0; x < 256; ++x)
        m_invSbox[m_sbox[std::size_t(x)]] = std::uint8_t(x);
    // Round table: the inverse S-box output times the inverse mix-columns column (14, 9, 13, 11).
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = m_invSbox[std::size_t(x)];
        const std::uint32_t word = (std::uint32_t(Multiply(s, 14)) << 24) |
                                   (std::uint32_t(Multiply(s, 9)) << 16) |
                                   (std::uint32_t(Multiply(s, 13)) << 8) | Multiply(s, 11);
        m_td[0][std::size_t(x)] = word;
        // Each rotation places the products for the byte position that input comes from, so one
        // lookup per state byte builds a whole column.
        m_td[1][std::size_t(x)] = RotateRight32(word, 8);
        m_td[2][std::size_t(x)] = RotateRight32(word, 16);
        m_td[3][std::size_t(x)] = RotateRight32(word, 24);
    }
}

void CAesDecryptor::ExpandKey(const std::uint8_t* key)
{
    for (int i = 0; i < 4; ++i)
        m_encKey[std::size_t(i)] = Load32(key + 4 * i);
    std::uint8_t rcon = 1;
    // The 40 further words give 11 round keys of 4 words each. Each round's first word gets
    // RotWord, SubWord and the round constant, which XTime doubles through 1, 2, 4, ..., 0x80,
    // 0x1B, 0x36.
    for (std::size_t i = 4; i < 44; ++i) {
        std::uint32_t t = m_encKey[i - 1];
        if (i % 4 == 0) {
            t = (t << 8) | (t >> 24); // RotWord
            t = (std::uint32_t(m_sbox[t >> 24]) << 24) | (std::uint32_t(m_sbox[(t >> 16) & 0xFF]) << 16) |
                (std::uint32_t(m_sbox[(t >> 8) & 0xFF]) << 8) | m_sbox[t & 0xFF];
            t ^= std::uint32_t(rcon) << 24;
            rcon = XTime(rcon);
        }
        m_encKey[i] = m_encKey[i - 4] ^ t;
    }
    // Decryption schedule of the equivalent inverse cipher: rounds in reverse order, the
    // inner ones passed through inverse mix columns (the round table applied to S(x) gives
    // the mix of x alone).
    for (std::size_t round = 0; round <= 10; ++round) {
        for (std::size_t w = 0; w < 4; ++w) {
            std::uint32_t k = m_encKey[(10 - round) * 4 + w];
            // The first and last decryption round keys stay unmixed, matching the rounds that have
            // no inverse mix columns.
            if (round != 0 && round != 10) {
                k = m_td[0][m_sbox[k >> 24]] ^ m_td[1][m_sbox[(k >> 16) & 0xFF]] ^
                    m_td[2][m_sbox[(k >> 8) & 0xFF]] ^ m_td[3][m_sbox[k & 0xFF]];
            }
            m_decKey[round * 4 + w] = k;
        }
    }
}

void CAesDecryptor::DecryptBlock(std::uint8_t* block)
{
    Block saved;
    // The ciphertext is saved before it is overwritten in place, because it becomes the chain for
    // the next block.
    std::memcpy(saved.data(), block, kBlockSize);

    const std::uint32_t* rk = m_decKey.data();
    std::uint32_t s0 = Load32(block) ^ rk[0];
    std::uint32_t s1 = Load32(block + 4) ^ rk[1];
    std::uint32_t s2 = Load32(block + 8) ^ rk[2];
    std::uint32_t s3 = Load32(block + 12) ^ rk[3];
    const auto& t0 = m_td[0];
    const auto& t1 = m_td[1];
    const auto& t2 = m_td[2];
    const auto& t3 = m_td[3];
    for (int round = 1; round < 10; ++round) {
        rk += 4;
        // Inverse shift rows feeds column 0 from byte 0 of s0, byte 1 of s3, byte 2 of s2 and byte
        // 3 of s1; the other columns follow in turn.
        const std::uint32_t n0 =
            t0[s0 >> 24] ^ t1[(s3 >> 16) & 0xFF] ^ t2[(s2 >> 8) & 0xFF] ^ t3[s1 & 0xFF] ^ rk[0];
        const std::uint32_t n1 =
            t0[s1 >> 24] ^ t1[(s0 >> 16) & 0xFF] ^ t2[(s3 >> 8) & 0xFF] ^ t3[s2 & 0xFF] ^ rk[1];
        const std::uint32_t n2 =
            t0[s2 >> 24] ^ t1[(s1 >> 16) & 0xFF] ^ t2[(s0 >> 8) & 0xFF] ^ t3[s3 & 0xFF] ^ rk[2];
        const std::uint32_t n3 =
            t0[s3 >> 24] ^ t1[(s2 >> 16) & 0xFF] ^ t2[(s1 >> 8) & 0xFF] ^ t3[s0 & 0xFF] ^ rk[3];
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    rk += 4;
    const auto& inv = m_invSbox;
    // The final round is inverse S-box and shift rows only, with no mix columns, so the plain
    // inverse S-box takes the place of the round tables.
    const auto last = [&inv](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return (std::uint32_t(inv[a >> 24]) << 24) | (std::uint32_t(inv[(b >> 16) & 0xFF]) << 16) |
               (std::uint32_t(inv[(c >> 8) & 0xFF]) << 8) | inv[d & 0xFF];
    };
    // XOR with the chain is the CBC step that turns the inverse cipher output into plaintext.
    Store32(block, last(s0, s3, s2, s1) ^ rk[0] ^ Load32(m_chain.data()));
    Store32(block + 4, last(s1, s0, s3, s2) ^ rk[1] ^ Load32(m_chain.data() + 4));
    Store32(block + 8, last(s2, s1, s0, s3) ^ rk[2] ^ Load32(m_chain.data() + 8));
    Store32(block + 12, last(s3, s2, s1, s0) ^ rk[3] ^ Load32(m_chain.data() + 12));
    m_chain = saved;
}

void CAesDecryptor::Decrypt(std::uint8_t* data, std::size_t blocks)
{
    // data must hold blocks × 16 bytes, and zero blocks does nothing. Blocks run in order because
    // each one becomes the chain of the next.
    for (std::size_t i = 0; i < blocks; ++i)
        DecryptBlock(data + i * kBlockSize);
}

} // namespace flashmond
