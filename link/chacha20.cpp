/*
 * Produces the ChaCha20 keystream. chacha20_init_context fills the 16-word state from the
 * constants, key, counter and nonce. nextBlock runs the 20 rounds on a copy and adds the state
 * back to make 64 keystream bytes. chacha20_xor walks the caller's bytes and draws a fresh block
 * whenever position reaches 64. Because init leaves position at 64, the first xor computes block
 * `counter`. Calls can split the data anywhere and the stream carries on.
 */
#include "chacha20.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

inline uint32_t rotl32(uint32_t x, int n)
{
    // The calls pass only 16, 12, 8 and 7, so neither shift is ever 32.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load32le(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void quarterRound(uint32_t *x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 7);
}

// One keystream block from the state, then the counter moves on.
void nextBlock(chacha20_context *ctx)
{
    uint32_t x[16];
    std::memcpy(x, ctx->state, sizeof x);
    // Each of the ten iterations does one column round and one diagonal round, which gives the
    // cipher's 20 rounds.
    for (int i = 0; i < 10; ++i) {
        // Column round, then diagonal round.
        quarterRound(x, 0, 4, 8, 12);
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
    // Adding the input state to the mixed words is the final step of the ChaCha20 block function;
    // the state itself is left unchanged apart from the counter.
    for (int i = 0; i < 16; ++i)
        ctx->keystream32[i] = x[i] + ctx->state[i];

    uint32_t *counter = ctx->state + 12;
    // When word 12 wraps to zero, word 13 takes the carry, as the header describes.
    if (++counter[0] == 0) {
        ++counter[1];
        assert(0 != counter[1]);
    }
    ctx->position = 0;
}

} // namespace

void chacha20_init_context(chacha20_context *ctx, const uint8_t key[32], const uint8_t nonce[12],
                           uint64_t counter)
{
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->key, key, sizeof ctx->key);
    std::memcpy(ctx->nonce, nonce, sizeof ctx->nonce);
    ctx->counter = counter;

    // "expand 32-byte k"
    ctx->state[0] = 0x61707865;
    ctx->state[1] = 0x3320646e;
    ctx->state[2] = 0x79622d32;
    ctx->state[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i)
        ctx->state[4 + i] = load32le(key + 4 * i);
    ctx->state[12] = uint32_t(counter);
    // The counter's high half is added into the first nonce word; nextBlock's carry continues on
    // the same word.
    ctx->state[13] = load32le(nonce) + uint32_t(counter >> 32);
    ctx->state[14] = load32le(nonce + 4);
    ctx->state[15] = load32le(nonce + 8);
    // 64 means no block has been computed yet, so the first xor calls nextBlock before using any
    // keystream.
    ctx->position = 64;
}

void chacha20_xor(chacha20_context *ctx, uint8_t *bytes, size_t n_bytes)
{
    uint8_t block[64];
    for (size_t i = 0; i < n_bytes;) {
        if (ctx->position >= 64)
            nextBlock(ctx);
        // The keystream serialised little-endian, whatever the host's byte order.
        for (int w = 0; w < 16; ++w) {
            const uint32_t v = ctx->keystream32[w];
            block[4 * w] = uint8_t(v);
            block[4 * w + 1] = uint8_t(v >> 8);
            block[4 * w + 2] = uint8_t(v >> 16);
            block[4 * w + 3] = uint8_t(v >> 24);
        }
        // With position 60 and 10 bytes still to go, n is 4; the next pass draws a new block for
        // the other 6.
        const size_t n = std::min<size_t>(64 - ctx->position, n_bytes - i);
        for (size_t k = 0; k < n; ++k)
            bytes[i + k] ^= block[ctx->position + k];
        ctx->position += n;
        i += n;
    }
}
