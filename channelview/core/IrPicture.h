#pragma once
// The data of the two document kinds: an IR picture (three channels of grey values) and
// the six CF channels.
#include <array>

namespace sensipad {

struct IrPicture
{
    static constexpr int kCols = 32;
    static constexpr int kShortRows = 17;
    static constexpr int kLongRows = 34;

    std::array<std::array<int, kCols>, kShortRows> ch0{};
    std::array<std::array<int, kCols>, kShortRows> ch1{};
    std::array<std::array<int, kCols>, kLongRows> ch2{};

    bool operator==(const IrPicture&) const = default;
};

struct CfChannels
{
    static constexpr int kChannels = 6;
    static constexpr int kValues = 365;

    std::array<std::array<int, kValues>, kChannels> ch{};

    bool operator==(const CfChannels&) const = default;
};

} // namespace sensipad
