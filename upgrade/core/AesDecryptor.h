#pragma once
// AES-128 in cipher-block-chaining mode, decrypt direction only, working in place on
// 16-byte blocks. The tables (field power and logarithm tables, S-box, inverse S-box, the
// round tables of the inverse cipher and the expanded key) are computed at each SetKey
// instead of being held as constants.
//
// Each object carries its own tables and chain, so several files can be read at once.
#include <array>
#include <cstddef>
#include <cstdint>

namespace flashmond {

class CAesDecryptor
{
public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 16;
    using Block = std::array<std::uint8_t, kBlockSize>;

    CAesDecryptor() = default;

    // (Re)initialises every table from `key` and sets the chain to `initialChain`. Calling
    // it again restarts the chain.
    void SetKey(const std::uint8_t* key, const std::uint8_t* initialChain);
    // Decrypts one block in place and advances the chain.
    void DecryptBlock(std::uint8_t* block);
    // Decrypts `blocks` consecutive blocks in place.
    void Decrypt(std::uint8_t* data, std::size_t blocks);

private:
    void BuildFieldTables();
    void BuildSBoxes();
    void ExpandKey(const std::uint8_t* key);
    std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) const;

    std::array<std::uint8_t, 256> m_pow{};
    std::array<std::uint8_t, 256> m_log{};
    std::array<std::uint8_t, 256> m_sbox{};
    std::array<std::uint8_t, 256> m_invSbox{};
    // Inverse substitution combined with inverse mix columns, one table per byte position.
    std::array<std::array<std::uint32_t, 256>, 4> m_td{};
    // The 11 round keys as 44 big-endian words (encryption order) and the decryption
    // schedule (round 10 first, inner rounds passed through inverse mix columns).
    std::array<std::uint32_t, 44> m_encKey{};
    std::array<std::uint32_t, 44> m_decKey{};
    Block m_chain{};
};

} // namespace flashmond
