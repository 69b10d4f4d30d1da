#pragma once

// The number of set bits of a word. The baseline x86-64 set has no popcount
// instruction, so std::popcount becomes a library call there; this is a few
// plain operations, inlined into the bit-parallel loops that count hits.

#include <cstdint>

inline int bit_count(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}
