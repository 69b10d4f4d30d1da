#pragma once

// Bit counting for the loops that follow 64 draws in one word (bit j: draw j).

#include <cstdint>

// The number of set bits. The baseline x86-64 set has no popcount
// instruction, so std::popcount becomes a library call there; this is a few
// plain operations.
inline int bit_count(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The number of set bits through the compiler: one instruction in a function
// compiled for popcnt (see VK_POPCNT_CLONES), a library call in one that is not.
inline int native_bit_count(uint64_t x) { return __builtin_popcountll(x); }

// Compiles a hot loop twice on x86-64, with and without the popcnt
// instruction; the loader picks the one the processor runs. Put it on the
// function's first declaration: clang refuses to make a function
// multiversioned after it has been used.
#if defined(__x86_64__) && defined(__GNUC__)
#define VK_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define VK_POPCNT_CLONES
#endif

// True when `bits` holds a run of at least `k` (1 to 63) consecutive ones.
inline bool has_run(uint64_t bits, int k) {
    int s = 1;
    for (; s * 2 <= k; s *= 2) {
        bits &= bits >> s;  // bit j: a run of s starts at j
        if (!bits) return false;
    }
    bits &= bits >> (k - s);
    return bits != 0;
}

// The length of the longest run of set bits.
inline int longest_run(uint64_t bits) {
    int n = 0;
    for (; bits; ++n) bits &= bits >> 1;
    return n;
}
