#pragma once

#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>

// AES block cipher (FIPS-197) with the SP 800-38A modes ECB, CBC, CFB-128 and OFB and three
// padding schemes. The parameter files use AES-256 in ECB mode with ISO padding.
class ZelAesCipher : public QObject
{
    Q_OBJECT
    friend class TestZelAesCipher; // checks the product tables against the bitwise product
public:
    enum Aes { AES_128 = 0, AES_192 = 1, AES_256 = 2 };
    enum Mode { ECB = 0, CBC = 1, CFB = 2, OFB = 3 };
    enum Padding { ZERO = 0, PKCS7 = 1, ISO = 2 };
    Q_ENUM(Aes)
    Q_ENUM(Mode)
    Q_ENUM(Padding)

    ZelAesCipher(Aes level = AES_256, Mode mode = ECB, Padding padding = ISO);

    // Both return an empty array when the IV is needed (any mode but ECB) and is not 16 bytes,
    // and when the key is not exactly the level's key length. decode additionally returns an
    // empty array for a ciphertext that is not a whole number of blocks. decode keeps padding.
    QByteArray encode(const QByteArray &rawText, const QByteArray &key,
                      const QByteArray &iv = QByteArray());
    QByteArray decode(const QByteArray &rawText, const QByteArray &key,
                      const QByteArray &iv = QByteArray());
    QByteArray removePadding(const QByteArray &rawText);
    // The key schedule, 4 * (m_nr + 1) words; empty for a key of the wrong length.
    QByteArray expandKey(const QByteArray &key);

    static QByteArray Crypt(Aes level, Mode mode, const QByteArray &rawText, const QByteArray &key,
                            const QByteArray &iv = QByteArray(), Padding padding = ISO);
    static QByteArray Decrypt(Aes level, Mode mode, const QByteArray &rawText,
                              const QByteArray &key, const QByteArray &iv = QByteArray(),
                              Padding padding = ISO);
    static QByteArray ExpandKey(Aes level, Mode mode, const QByteArray &key);
    static QByteArray RemovePadding(const QByteArray &rawText, Padding padding = ISO);

    int keyLength() const { return m_keyLen; }
    int rounds() const { return m_nr; }

private:
    void cipher(const QByteArray &expandedKey, uint8_t *block);
    void invCipher(const QByteArray &expandedKey, uint8_t *block);
    void applyOfb(const QByteArray &expandedKey, const QByteArray &iv, uint8_t *p, int n);

    void addRoundKey(const QByteArray &expandedKey, int round);
    void subBytes();
    void shiftRows();
    void mixColumns();
    void invSubBytes();
    void invShiftRows();
    void invMixColumns();

    static QByteArray byteXor(const QByteArray &a, const QByteArray &b);
    QByteArray getPadding(int currSize, int alignment) const;
    static uint8_t getSBoxValue(uint8_t num) { return sbox[num]; }
    static uint8_t getSBoxInvert(uint8_t num) { return rsbox[num]; }

    bool keyFits(const QByteArray &key) const { return key.size() == m_keyLen; }
    bool ivFits(const QByteArray &iv) const { return m_mode == ECB || iv.size() == m_blocklen; }

    static const uint8_t sbox[256];
    static const uint8_t rsbox[256];
    static const uint8_t Rcon[11];
    // Products by the inverse column step's coefficients {09}, {0b}, {0d} and {0e}: multiplying
    // bit by bit made decryption several times slower than encryption.
    static const std::array<uint8_t, 256> times09;
    static const std::array<uint8_t, 256> times0b;
    static const std::array<uint8_t, 256> times0d;
    static const std::array<uint8_t, 256> times0e;

    // Known to the compiler: loops over the state get fixed bounds, indices need no division.
    static constexpr int m_nb = 4;
    static constexpr int m_blocklen = 16;
    Aes m_level;
    Mode m_mode;
    Padding m_padding;
    int m_nk;
    int m_keyLen;
    int m_nr;
    uint8_t *m_state = nullptr; // the block the round transformations work on
};
