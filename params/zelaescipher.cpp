/*
 * Encrypts and decrypts with AES for 128-, 192- and 256-bit keys, in ECB, CBC, CFB or OFB mode,
 * with three padding schemes. encode and decode first check the key and IV, then expand the key
 * into round keys. They run each block through cipher or invCipher, which point m_state at the
 * block and apply the round steps in place. encode always appends padding. decode leaves it in
 * place; removePadding or RemovePadding strips it as a separate call. The static Crypt, Decrypt
 * and ExpandKey each work through a one-off object.
 */
#include "zelaescipher.h"

#include <cstring>
#include <utility>

// FIPS-197 figure 7.
const uint8_t ZelAesCipher::sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// FIPS-197 figure 14.
const uint8_t ZelAesCipher::rsbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Rcon[i] is x^(i-1) in GF(2^8); index 0 is never used by the key schedule.
const uint8_t ZelAesCipher::Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10,
                                        0x20, 0x40, 0x80, 0x1b, 0x36};

namespace {

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t xtime(uint8_t x)
{
    // A set top bit means the shift pushes out x^8, which reduces to x^4+x^3+x+1, hence the XOR
    // with 0x1b. For example 0x57 gives 0xae, and 0xae gives 0x47.
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    // Shift-and-add multiplication: each set bit of b adds the matching power-of-x multiple of a.
    // For example gmul(0x57, 0x13) is 0xfe.
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// Evaluated by the compiler, so the tables cost nothing at run time and cannot be mistyped.
constexpr std::array<uint8_t, 256> productsBy(uint8_t factor)
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = gmul(uint8_t(i), factor);
    return t;
}

inline uint8_t *bytes(QByteArray &a)
{
    return reinterpret_cast<uint8_t *>(a.data());
}

inline const uint8_t *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uint8_t *>(a.constData());
}

} // namespace

// Only invMixColumns uses these four tables. mixColumns needs only the factors 2 and 3, which
// xtime gives directly.
const std::array<uint8_t, 256> ZelAesCipher::times09 = productsBy(0x09);
const std::array<uint8_t, 256> ZelAesCipher::times0b = productsBy(0x0b);
const std::array<uint8_t, 256> ZelAesCipher::times0d = productsBy(0x0d);
const std::array<uint8_t, 256> ZelAesCipher::times0e = productsBy(0x0e);

ZelAesCipher::ZelAesCipher(Aes level, Mode mode, Padding padding)
    : m_level(level)
    , m_mode(mode)
    , m_padding(padding)
{
    // m_nk is the key length in words and m_nr the number of rounds. Any level other than AES_192
    // or AES_256 takes the AES-128 sizes.
    switch (level) {
    case AES_192:
        m_nk = 6;
        m_keyLen = 24;
        m_nr = 12;
        break;
    case AES_256:
        m_nk = 8;
        m_keyLen = 32;
        m_nr = 14;
        break;
    default:
        m_nk = 4;
        m_keyLen = 16;
        m_nr = 10;
        break;
    }
}

QByteArray ZelAesCipher::expandKey(const QByteArray &key)
{
    // A key of any other length would be read short or cut; the caller gets no schedule.
    if (!keyFits(key))
        return QByteArray();

    // With a four-word block, AES-128 gives 4 * (10 + 1) = 44 words, or 176 bytes. That is one
    // 16-byte round key per round, plus the initial one.
    const int words = m_nb * (m_nr + 1);
    QByteArray expanded(words * 4, '\0');
    uint8_t *w = bytes(expanded);
    // The key fills the first m_nk words; its length was checked above.
    std::memcpy(w, key.constData(), size_t(m_keyLen));

    for (int i = m_nk; i < words; ++i) {
        uint8_t temp[4];
        std::memcpy(temp, w + (i - 1) * 4, 4);
        // Every m_nk-th word is rotated left one byte, substituted, and gets Rcon XORed into its
        // first byte. For AES-128 these are words 4, 8, ..., 40, using Rcon[1] to Rcon[10].
        if (i % m_nk == 0) {
            const uint8_t first = temp[0]; // RotWord, then SubWord, then Rcon
            temp[0] = uint8_t(getSBoxValue(temp[1]) ^ Rcon[i / m_nk]);
            temp[1] = getSBoxValue(temp[2]);
            temp[2] = getSBoxValue(temp[3]);
            temp[3] = getSBoxValue(first);
        } else if (m_nk > 6 && i % m_nk == 4) {
            for (uint8_t &b : temp)
                b = getSBoxValue(b);
        }
        // Each new word is the word m_nk places back, XORed with temp.
        for (int j = 0; j < 4; ++j)
            w[i * 4 + j] = uint8_t(w[(i - m_nk) * 4 + j] ^ temp[j]);
    }
    return expanded;
}

void ZelAesCipher::addRoundKey(const QByteArray &expandedKey, int round)
{
    // The steps work through a local copy of m_state: a store through a byte pointer might
    // change m_state itself, so the compiler would reload it for every byte.
    uint8_t *s = m_state;
    // Round r starts at byte r * m_blocklen of the schedule. Round m_nr reads its final block, so
    // expandedKey must be a full schedule.
    const uint8_t *k = bytes(expandedKey) + round * m_blocklen;
    for (int i = 0; i < m_blocklen; ++i)
        s[i] ^= k[i];
}

void ZelAesCipher::subBytes()
{
    uint8_t *s = m_state;
    for (int i = 0; i < m_blocklen; ++i)
        s[i] = getSBoxValue(s[i]);
}

void ZelAesCipher::invSubBytes()
{
    uint8_t *s = m_state;
    for (int i = 0; i < m_blocklen; ++i)
        s[i] = getSBoxInvert(s[i]);
}

// The state is column-major: byte r + 4c is row r, column c. Row r rotates left by r columns
// (right for the inverse). Spelled out: a loop with its index arithmetic took a third of the
// cipher's time.
void ZelAesCipher::shiftRows()
{
    uint8_t *s = m_state;
    const uint8_t first = s[1]; // row 1, left by one
    s[1] = s[5];
    s[5] = s[9];
    s[9] = s[13];
    s[13] = first;
    std::swap(s[2], s[10]); // row 2, by two
    std::swap(s[6], s[14]);
    const uint8_t last = s[15]; // row 3, left by three: right by one
    s[15] = s[11];
    s[11] = s[7];
    s[7] = s[3];
    s[3] = last;
}

void ZelAesCipher::invShiftRows()
{
    uint8_t *s = m_state;
    const uint8_t last = s[13]; // row 1, right by one
    s[13] = s[9];
    s[9] = s[5];
    s[5] = s[1];
    s[1] = last;
    std::swap(s[2], s[10]); // row 2, by two
    std::swap(s[6], s[14]);
    const uint8_t first = s[3]; // row 3, right by three: left by one
    s[3] = s[7];
    s[7] = s[11];
    s[11] = s[15];
    s[15] = first;
}

void ZelAesCipher::mixColumns()
{
    uint8_t *const state = m_state;
    for (int c = 0; c < m_nb; ++c) {
        uint8_t *s = state + 4 * c;
        const uint8_t a0 = s[0], a1 = s[1], a2 = s[2], a3 = s[3];
        // Each output byte multiplies the column by one row of the rotated matrix 2, 3, 1, 1;
        // three times a is xtime(a) ^ a.
        s[0] = uint8_t(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
        s[1] = uint8_t(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
        s[2] = uint8_t(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
        s[3] = uint8_t((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
    }
}

void ZelAesCipher::invMixColumns()
{
    uint8_t *const state = m_state;
    for (int c = 0; c < m_nb; ++c) {
        uint8_t *s = state + 4 * c;
        const uint8_t a0 = s[0], a1 = s[1], a2 = s[2], a3 = s[3];
        // The inverse matrix uses the factors 0e, 0b, 0d and 09, read from the precomputed tables.
        s[0] = uint8_t(times0e[a0] ^ times0b[a1] ^ times0d[a2] ^ times09[a3]);
        s[1] = uint8_t(times09[a0] ^ times0e[a1] ^ times0b[a2] ^ times0d[a3]);
        s[2] = uint8_t(times0d[a0] ^ times09[a1] ^ times0e[a2] ^ times0b[a3]);
        s[3] = uint8_t(times0b[a0] ^ times0d[a1] ^ times09[a2] ^ times0e[a3]);
    }
}

void ZelAesCipher::cipher(const QByteArray &expandedKey, uint8_t *block)
{
    // The block is transformed in place; m_state borrows it only until the last round ends.
    m_state = block;
    addRoundKey(expandedKey, 0);
    // Rounds 1 to m_nr - 1 are full rounds; the final round leaves out mixColumns.
    for (int round = 1; round < m_nr; ++round) {
        subBytes();
        shiftRows();
        mixColumns();
        addRoundKey(expandedKey, round);
    }
    subBytes();
    shiftRows();
    addRoundKey(expandedKey, m_nr);
    m_state = nullptr;
}

void ZelAesCipher::invCipher(const QByteArray &expandedKey, uint8_t *block)
{
    m_state = block;
    // Rounds are undone in reverse order, with the round keys from last to first. invMixColumns
    // comes after addRoundKey because it undoes the mixColumns that came before that key was
    // added.
    addRoundKey(expandedKey, m_nr);
    for (int round = m_nr - 1; round > 0; --round) {
        invShiftRows();
        invSubBytes();
        addRoundKey(expandedKey, round);
        invMixColumns();
    }
    invShiftRows();
    invSubBytes();
    addRoundKey(expandedKey, 0);
    m_state = nullptr;
}

QByteArray ZelAesCipher::byteXor(const QByteArray &a, const QByteArray &b)
{
    // Only the common length is defined; the result never reaches past either input.
    const int n = qMin(a.size(), b.size());
    QByteArray r(n, '\0');
    for (int i = 0; i < n; ++i)
        r[i] = char(a.at(i) ^ b.at(i));
    return r;
}

QByteArray ZelAesCipher::getPadding(int currSize, int alignment) const
{
    // The count is the bytes missing to the next multiple: 20 bytes with 16-byte blocks need 12,
    // and 32 need 0.
    int n = (alignment - currSize % alignment) % alignment;
    switch (m_padding) {
    case PKCS7:
        // PKCS7 always adds something. An aligned text gets a whole block of 16 bytes of 0x10, so
        // removal can read the count from the last byte.
        if (n == 0)
            n = alignment;
        return QByteArray(n, char(n));
    case ISO:
        if (n == 0)
            return QByteArray();
        return char(0x80) + QByteArray(n - 1, '\0');
    case ZERO:
    default:
        return QByteArray(n, '\0');
    }
}

QByteArray ZelAesCipher::encode(const QByteArray &rawText, const QByteArray &key,
                                const QByteArray &iv)
{
    if (!ivFits(iv) || !keyFits(key))
        return QByteArray();

    const QByteArray expandedKey = expandKey(key);
    // Padding comes before any mode, so CFB and OFB output is also a whole number of blocks.
    QByteArray out = rawText + getPadding(rawText.size(), m_blocklen);
    uint8_t *p = bytes(out);
    const int n = out.size();

    switch (m_mode) {
    case ECB:
        // In ECB each block is enciphered on its own, so equal plaintext blocks give equal
        // ciphertext.
        for (int i = 0; i < n; i += m_blocklen)
            cipher(expandedKey, p + i);
        break;
    case CBC: {
        // Each plaintext block is XORed with the previous ciphertext block (the IV for the first)
        // before it is enciphered. prev points into out, where that block is already enciphered.
        const uint8_t *prev = bytes(iv);
        for (int i = 0; i < n; i += m_blocklen) {
            for (int j = 0; j < m_blocklen; ++j)
                p[i + j] ^= prev[j];
            cipher(expandedKey, p + i);
            prev = p + i;
        }
        break;
    }
    case CFB: {
        uint8_t feedback[16];
        // In CFB the feedback is enciphered and XORed in, and the ciphertext just made becomes the
        // next feedback.
        std::memcpy(feedback, iv.constData(), sizeof feedback);
        for (int i = 0; i < n; i += m_blocklen) {
            cipher(expandedKey, feedback);
            for (int j = 0; j < m_blocklen; ++j)
                p[i + j] ^= feedback[j];
            std::memcpy(feedback, p + i, sizeof feedback);
        }
        break;
    }
    case OFB:
        applyOfb(expandedKey, iv, p, n);
        break;
    }
    return out;
}

QByteArray ZelAesCipher::decode(const QByteArray &rawText, const QByteArray &key,
                                const QByteArray &iv)
{
    // A partial last block cannot be deciphered; rather than read past it we return nothing.
    if (!ivFits(iv) || !keyFits(key) || rawText.size() % m_blocklen != 0)
        return QByteArray();

    const QByteArray expandedKey = expandKey(key);
    QByteArray out = rawText;
    uint8_t *p = bytes(out);
    // c keeps the ciphertext unchanged, while out is a copy that is overwritten block by block.
    const uint8_t *c = bytes(rawText);
    const int n = out.size();

    switch (m_mode) {
    case ECB:
        for (int i = 0; i < n; i += m_blocklen)
            invCipher(expandedKey, p + i);
        break;
    case CBC: {
        // prev must point into rawText and not out, because block i of out has already been
        // deciphered in place by the time block i + 1 needs its ciphertext.
        const uint8_t *prev = bytes(iv);
        for (int i = 0; i < n; i += m_blocklen) {
            invCipher(expandedKey, p + i);
            for (int j = 0; j < m_blocklen; ++j)
                p[i + j] ^= prev[j];
            prev = c + i;
        }
        break;
    }
    case CFB: {
        uint8_t feedback[16];
        std::memcpy(feedback, iv.constData(), sizeof feedback);
        for (int i = 0; i < n; i += m_blocklen) {
            // Decryption also runs the forward cipher on the feedback; only the source of the
            // feedback differs, being the ciphertext c.
            cipher(expandedKey, feedback);
            for (int j = 0; j < m_blocklen; ++j)
                p[i + j] ^= feedback[j];
            std::memcpy(feedback, c + i, sizeof feedback);
        }
        break;
    }
    case OFB:
        applyOfb(expandedKey, iv, p, n);
        break;
    }
    return out;
}

void ZelAesCipher::applyOfb(const QByteArray &expandedKey, const QByteArray &iv, uint8_t *p, int n)
{
    // The key stream depends on the IV alone, so enciphering and deciphering are the same step.
    uint8_t stream[16];
    std::memcpy(stream, iv.constData(), sizeof stream);
    for (int i = 0; i < n; i += m_blocklen) {
        // stream is enciphered again in place for each block, producing the next block of key
        // stream.
        cipher(expandedKey, stream);
        for (int j = 0; j < m_blocklen; ++j)
            p[i + j] ^= stream[j];
    }
}

QByteArray ZelAesCipher::removePadding(const QByteArray &rawText)
{
    return RemovePadding(rawText, m_padding);
}

// The static form lets a caller strip padding of a chosen scheme without building an object.
QByteArray ZelAesCipher::RemovePadding(const QByteArray &rawText, Padding padding)
{
    // Empty input returns at once, so the PKCS7 case never reads a last byte that is not there.
    if (rawText.isEmpty())
        return rawText;

    QByteArray out = rawText;
    switch (padding) {
    case ZERO: {
        int end = out.size();
        // Every trailing zero byte goes, those of the text included: "ab" followed by one zero
        // byte comes back as "ab".
        while (end > 0 && out.at(end - 1) == '\0')
            --end;
        out.truncate(end);
        break;
    }
    case PKCS7: {
        // A pad count of 0 or one longer than the text is not PKCS7 padding: text unchanged.
        const int k = uint8_t(out.at(out.size() - 1));
        // A 32-byte text ending in 0x10 loses its last 16 bytes. One ending in 0x30 (48) is longer
        // than the text and stays whole.
        if (k > 0 && k <= out.size())
            out.chop(k);
        break;
    }
    case ISO: {
        // Text made only of zero bytes has no marker: it is returned unchanged.
        int marker = out.size() - 1;
        while (marker >= 0 && out.at(marker) == '\0')
            --marker;
        // The zero bytes after the marker are dropped with it. When the last non-zero byte is
        // anything other than 0x80, the text stays whole.
        if (marker >= 0 && uint8_t(out.at(marker)) == 0x80)
            out.truncate(marker);
        break;
    }
    }
    return out;
}

QByteArray ZelAesCipher::Crypt(Aes level, Mode mode, const QByteArray &rawText,
                               const QByteArray &key, const QByteArray &iv, Padding padding)
{
    // A fresh object for each call, so no state carries from one call to the next.
    return ZelAesCipher(level, mode, padding).encode(rawText, key, iv);
}

QByteArray ZelAesCipher::Decrypt(Aes level, Mode mode, const QByteArray &rawText,
                                 const QByteArray &key, const QByteArray &iv, Padding padding)
{
    return ZelAesCipher(level, mode, padding).decode(rawText, key, iv);
}

QByteArray ZelAesCipher::ExpandKey(Aes level, Mode mode, const QByteArray &key)
{
    // The mode plays no part in key expansion.
    return ZelAesCipher(level, mode).expandKey(key);
}
