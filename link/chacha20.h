#pragma once

#include <cstddef>
#include <cstdint>

// The ChaCha20 stream cipher (RFC 7539 / RFC 8439): 20 rounds, 256-bit key, 96-bit nonce, a
// block counter, little-endian keystream. Encrypting and decrypting are the same XOR.
//
// The block counter runs over state words 12 and 13: word 12 holds its low half, and word 13,
// which starts as the first nonce word, takes the carry when word 12 wraps. Below 2^32 blocks
// (256 GiB) no carry happens and the keystream is exactly RFC 8439's.
struct chacha20_context
{
    uint32_t keystream32[16]; // the current keystream block
    size_t position;          // next byte of it to use; 64: a new block is needed
    uint8_t key[32];
    uint8_t nonce[12];
    uint64_t counter; // the initial block counter
    uint32_t state[16];
};

void chacha20_init_context(chacha20_context *ctx, const uint8_t key[32], const uint8_t nonce[12],
                           uint64_t counter);
// XORs n_bytes in place with the keystream; the stream goes on across calls.
void chacha20_xor(chacha20_context *ctx, uint8_t *bytes, size_t n_bytes);
