#pragma once

#include <QtGlobal>

#include <array>

// The coil-test commands' mask: bit n selects coil n in the order 1A, 1B, 1C, 2A, ... 4C.
namespace CoilMask {

constexpr int CoilCount = 12;

quint16 fromTicked(const std::array<bool, CoilCount> &ticked);

} // namespace CoilMask
