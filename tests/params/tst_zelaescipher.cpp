/*
 * Checks the AES cipher class four ways: against known-answer vectors for single blocks, key
 * expansion and the four chaining modes; against OpenSSL on random whole-block input; and against
 * itself in encode/decode round trips over the three levels, four modes and three paddings listed.
 * Further cases fix how each padding is added and removed. They also require that a key or IV of
 * the wrong length, or a ciphertext that is not whole blocks, gives an empty result, and that the
 * cipher's four multiplication tables match a slow GF(2^8) product. The helpers in the anonymous
 * namespace build random inputs and the reference results, and each test slot builds its own
 * cipher, so slots share no state.
 */
#include "zelaescipher.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

using Aes = ZelAesCipher::Aes;
using Mode = ZelAesCipher::Mode;
using Padding = ZelAesCipher::Padding;

// Registering the three enums as metatypes lets QTest::addColumn and QFETCH carry them in
// data-driven rows.
Q_DECLARE_METATYPE(ZelAesCipher::Aes)
Q_DECLARE_METATYPE(ZelAesCipher::Mode)
Q_DECLARE_METATYPE(ZelAesCipher::Padding)

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Each byte is drawn from the process-wide generator as a value 0..255, so inputs differ from run
// to run and a failing case is not repeated exactly on a rerun.
QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// Key length in bytes for a level: AES_128 gives 16, AES_192 gives 24, and anything else falls
// through to 32.
int keyLen(Aes level)
{
    return level == ZelAesCipher::AES_128 ? 16 : level == ZelAesCipher::AES_192 ? 24 : 32;
}

// Independent reference: OpenSSL without padding, on whole blocks.
QByteArray opensslEncrypt(Aes level, Mode mode, const QByteArray &pt, const QByteArray &key,
                          const QByteArray &iv)
{
    // Rows follow the level and columns the mode, so table[level][mode] picks the right cipher
    // only while AES_128, AES_192 and AES_256 count 0, 1, 2 and ECB, CBC, CFB and OFB count 0 to
    // 3. CFB here is the full-block CFB128 form.
    const EVP_CIPHER *table[3][4] = {
        {EVP_aes_128_ecb(), EVP_aes_128_cbc(), EVP_aes_128_cfb128(), EVP_aes_128_ofb()},
        {EVP_aes_192_ecb(), EVP_aes_192_cbc(), EVP_aes_192_cfb128(), EVP_aes_192_ofb()},
        {EVP_aes_256_ecb(), EVP_aes_256_cbc(), EVP_aes_256_cfb128(), EVP_aes_256_ofb()},
    };
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The 32 spare bytes leave room for anything Update and Final write beyond the input; with
    // padding off on whole blocks the result is exactly pt.size(), which matchesOpenssl checks.
    QByteArray out(pt.size() + 32, '\0');
    int len = 0;
    int fin = 0;
    // ECB gets a null IV; the other modes read 16 bytes from iv.
    EVP_EncryptInit_ex(
        ctx, table[level][mode], nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
        mode == ZelAesCipher::ECB ? nullptr
                                  : reinterpret_cast<const unsigned char *>(iv.constData()));
    // Padding is off so the reference adds nothing, like the cipher's ZERO padding on whole
    // blocks; callers therefore pass whole blocks only.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(pt.constData()), pt.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    // Keeps just the bytes Update and Final actually wrote.
    out.truncate(len + fin);
    return out;
}

// Plaintext shared by every SP 800-38A row: four 16-byte blocks.
const QByteArray sp80038aPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                                     "ae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52ef"
                                     "f69f2445df4f9b17ad2b417be66c3710");
// Used by the CBC, CFB and OFB rows; ECB ignores it.
const QByteArray sp80038aIv = hex("000102030405060708090a0b0c0d0e0f");
// Indexed by level, so the order must stay AES_128, AES_192, AES_256, with keys of 16, 24 and 32
// bytes.
const char *const sp80038aKey[3] = {
    "2b7e151628aed2a6abf7158809cf4f3c",
    "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
    "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
};

// GF(2^8) product the long way: carry-less multiplication, then reduction modulo
// x^8 + x^4 + x^3 + x + 1 (0x11b), so it shares no step with the cipher's tables.
uint8_t slowProduct(uint8_t a, uint8_t b)
{
    // p holds the unreduced product, which can reach bit 14 because two degree-7 polynomials
    // multiply to degree 14.
    unsigned p = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            p ^= unsigned(a) << i;
    // Clears bits from the top down, each by XOR with the modulus shifted under it. For example
    // slowProduct(0x80, 0x02) gives p = 0x100; bit 8 is set, so p ^= 0x11b leaves 0x1b.
    for (int i = 14; i >= 8; --i)
        if (p & (1u << i))
            p ^= 0x11bu << (i - 8);
    return uint8_t(p);
}

} // namespace

// Each foo_data slot fills a table of rows, and QtTest then runs foo once per row, reading the
// columns with QFETCH.
class TestZelAesCipher : public QObject
{
    Q_OBJECT
private slots:
    void fips197_data();
    void fips197();
    void keyExpansion_data();
    void keyExpansion();
    void sp80038a_data();
    void sp80038a();
    void roundTrip_data();
    void roundTrip();
    void matchesOpenssl_data();
    void matchesOpenssl();
    void paddedLengths_data();
    void paddedLengths();
    void badIvOrKey_data();
    void badIvOrKey();
    void partialCiphertextGivesEmpty();
    void removePadding_data();
    void removePadding();
    void productTables();
};

// One row per key length, all encrypting the same block in fips197.
void TestZelAesCipher::fips197_data()
{
    QTest::addColumn<Aes>("level");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipherText");
    QTest::newRow("C.1 AES-128") << ZelAesCipher::AES_128 << hex("000102030405060708090a0b0c0d0e0f")
                                 << hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("C.2 AES-192") << ZelAesCipher::AES_192
                                 << hex("000102030405060708090a0b0c0d0e0f1011121314151617")
                                 << hex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("C.3 AES-256")
        << ZelAesCipher::AES_256
        << hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << hex("8ea2b7ca516745bfeafc49904b496089");
}

void TestZelAesCipher::fips197()
{
    QFETCH(Aes, level);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipherText);
    // ZERO padding adds nothing to a full 16-byte block, so the ciphertext is exactly one block;
    // ECB takes no IV, so an empty array is passed.
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    ZelAesCipher aes(level, ZelAesCipher::ECB, ZelAesCipher::ZERO);
    // Comparing hex strings makes a mismatch print readably, here and in the tests below.
    QCOMPARE(aes.encode(plain, key, QByteArray()).toHex(), cipherText.toHex());
    QCOMPARE(aes.decode(cipherText, key, QByteArray()).toHex(), plain.toHex());
}

void TestZelAesCipher::keyExpansion_data()
{
    QTest::addColumn<Aes>("level");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("lastWord");
    // The schedule holds 16 bytes per round key: 11, 13 and 15 round keys give 176, 208 and 240
    // bytes.
    QTest::newRow("A.1 AES-128") << ZelAesCipher::AES_128 << 176 << hex("b6630ca6");
    QTest::newRow("A.2 AES-192") << ZelAesCipher::AES_192 << 208 << hex("01002202");
    QTest::newRow("A.3 AES-256") << ZelAesCipher::AES_256 << 240 << hex("706c631e");
}

void TestZelAesCipher::keyExpansion()
{
    QFETCH(Aes, level);
    QFETCH(int, size);
    QFETCH(QByteArray, lastWord);
    const QByteArray key = hex(sp80038aKey[level]); // the keys of FIPS-197 appendix A
    const QByteArray schedule = ZelAesCipher::ExpandKey(level, ZelAesCipher::ECB, key);
    QCOMPARE(schedule.size(), size);
    // The schedule must begin with the key itself and end with the known last four-byte word.
    QCOMPARE(schedule.left(key.size()), key);
    QCOMPARE(schedule.right(4).toHex(), lastWord.toHex());
}

void TestZelAesCipher::sp80038a_data()
{
    QTest::addColumn<Aes>("level");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("cipherText");
    const struct
    {
        const char *name;
        Aes level;
        Mode mode;
        const char *ct;
    } vectors[] = {
        {"F.1.1 ECB-AES128", ZelAesCipher::AES_128, ZelAesCipher::ECB,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {"F.1.3 ECB-AES192", ZelAesCipher::AES_192, ZelAesCipher::ECB,
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
        {"F.1.5 ECB-AES256", ZelAesCipher::AES_256, ZelAesCipher::ECB,
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        {"F.2.1 CBC-AES128", ZelAesCipher::AES_128, ZelAesCipher::CBC,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"F.2.3 CBC-AES192", ZelAesCipher::AES_192, ZelAesCipher::CBC,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"F.2.5 CBC-AES256", ZelAesCipher::AES_256, ZelAesCipher::CBC,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {"F.3.13 CFB128-AES128", ZelAesCipher::AES_128, ZelAesCipher::CFB,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"F.3.15 CFB128-AES192", ZelAesCipher::AES_192, ZelAesCipher::CFB,
         "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
         "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
        {"F.3.17 CFB128-AES256", ZelAesCipher::AES_256, ZelAesCipher::CFB,
         "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
         "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
        {"F.4.1 OFB-AES128", ZelAesCipher::AES_128, ZelAesCipher::OFB,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        {"F.4.3 OFB-AES192", ZelAesCipher::AES_192, ZelAesCipher::OFB,
         "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
         "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
        {"F.4.5 OFB-AES256", ZelAesCipher::AES_256, ZelAesCipher::OFB,
         "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
         "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    };
    for (const auto &v : vectors)
        QTest::newRow(v.name) << v.level << v.mode << hex(v.ct);
}

void TestZelAesCipher::sp80038a()
{
    QFETCH(Aes, level);
    QFETCH(Mode, mode);
    QFETCH(QByteArray, cipherText);
    // Each row's key is chosen by its level, so the key table's order must match the enum.
    const QByteArray key = hex(sp80038aKey[level]);
    // ISO padding adds nothing to whole blocks, which is how the parameter files use it.
    ZelAesCipher aes(level, mode, ZelAesCipher::ISO);
    QCOMPARE(aes.encode(sp80038aPlain, key, sp80038aIv).toHex(), cipherText.toHex());
    QCOMPARE(aes.decode(cipherText, key, sp80038aIv).toHex(), sp80038aPlain.toHex());
}

void TestZelAesCipher::roundTrip_data()
{
    QTest::addColumn<Aes>("level");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Padding>("padding");
    // 3 × 4 × 3 = 36 rows, named by the enum numbers, for example "0-1-2".
    for (Aes level : {ZelAesCipher::AES_128, ZelAesCipher::AES_192, ZelAesCipher::AES_256})
        for (Mode mode :
             {ZelAesCipher::ECB, ZelAesCipher::CBC, ZelAesCipher::CFB, ZelAesCipher::OFB})
            for (Padding padding : {ZelAesCipher::ZERO, ZelAesCipher::PKCS7, ZelAesCipher::ISO})
                QTest::addRow("%d-%d-%d", level, mode, padding) << level << mode << padding;
}

void TestZelAesCipher::roundTrip()
{
    QFETCH(Aes, level);
    QFETCH(Mode, mode);
    QFETCH(Padding, padding);
    ZelAesCipher aes(level, mode, padding);
    // Lengths 1 to 70 cover short tails, exact multiples of 16 and texts of more than four blocks.
    for (int n = 1; n <= 70; ++n) {
        const QByteArray key = randomBytes(keyLen(level));
        const QByteArray iv = randomBytes(16);
        // Zero padding cannot tell its pad from trailing zeros of the text, nor ISO padding
        // (which adds nothing to whole blocks) a text that ends in its marker.
        QByteArray plain = randomBytes(n);
        if (padding != ZelAesCipher::PKCS7)
            plain[n - 1] = 'x';
        const QByteArray ct = aes.encode(plain, key, iv);
        // Every padding brings the ciphertext to whole blocks and never makes it shorter than the
        // text.
        QCOMPARE(ct.size() % 16, 0);
        QVERIFY(ct.size() >= n);
        // From one block on, the first n ciphertext bytes must differ from the text, which shows
        // encryption took place; shorter texts are too likely to collide by chance and are
        // skipped.
        if (n >= 16)
            QVERIFY(ct.left(n) != plain);
        const QByteArray back = aes.decode(ct, key, iv);
        QCOMPARE(back.size(), ct.size()); // decode keeps the padding
        // The member removePadding uses the padding the cipher was built with.
        QCOMPARE(aes.removePadding(back), plain);
    }
}

void TestZelAesCipher::matchesOpenssl_data()
{
    QTest::addColumn<Aes>("level");
    QTest::addColumn<Mode>("mode");
    for (Aes level : {ZelAesCipher::AES_128, ZelAesCipher::AES_192, ZelAesCipher::AES_256})
        for (Mode mode :
             {ZelAesCipher::ECB, ZelAesCipher::CBC, ZelAesCipher::CFB, ZelAesCipher::OFB})
            QTest::addRow("%d-%d", level, mode) << level << mode;
}

void TestZelAesCipher::matchesOpenssl()
{
    QFETCH(Aes, level);
    QFETCH(Mode, mode);
    // ZERO padding on whole-block input adds nothing, so the lengths match OpenSSL without
    // padding.
    ZelAesCipher aes(level, mode, ZelAesCipher::ZERO);
    for (int i = 0; i < 40; ++i) {
        const QByteArray key = randomBytes(keyLen(level));
        const QByteArray iv = randomBytes(16);
        // 16 * (1 + i % 9) cycles through 16 to 144 bytes, one to nine blocks, over the 40 passes.
        const QByteArray plain = randomBytes(16 * (1 + i % 9));
        const QByteArray expected = opensslEncrypt(level, mode, plain, key, iv);
        // Confirms the reference itself added nothing.
        QCOMPARE(expected.size(), plain.size());
        QCOMPARE(aes.encode(plain, key, iv).toHex(), expected.toHex());
        // Decoding OpenSSL's ciphertext, not our own, checks the decoder independently of the
        // encoder.
        QCOMPARE(aes.decode(expected, key, iv).toHex(), plain.toHex());
    }
}

void TestZelAesCipher::paddedLengths_data()
{
    QTest::addColumn<Padding>("padding");
    QTest::addColumn<int>("plainSize");
    QTest::addColumn<QByteArray>("tail"); // the last bytes of the decryption
    // ISO adds nothing to 32 bytes; 33 bytes need 15 more to reach 48, the 0x80 marker and 14
    // zeros.
    QTest::newRow("iso whole blocks") << ZelAesCipher::ISO << 32 << QByteArray();
    QTest::newRow("iso one over") << ZelAesCipher::ISO << 33
                                  << QByteArray("\x80") + QByteArray(14, '\0');
    // PKCS7 always adds: 16 bytes gain a whole block of 0x10, and 13 bytes gain three bytes of
    // 0x03. Zero padding takes 20 bytes to 32 and leaves 48 as it is.
    QTest::newRow("pkcs7 whole block") << ZelAesCipher::PKCS7 << 16 << QByteArray(16, '\x10');
    QTest::newRow("pkcs7 short") << ZelAesCipher::PKCS7 << 13 << QByteArray(3, '\x03');
    QTest::newRow("zero short") << ZelAesCipher::ZERO << 20 << QByteArray(12, '\0');
    QTest::newRow("zero whole") << ZelAesCipher::ZERO << 48 << QByteArray();
}

void TestZelAesCipher::paddedLengths()
{
    QFETCH(Padding, padding);
    QFETCH(int, plainSize);
    QFETCH(QByteArray, tail);
    const QByteArray key = randomBytes(32);
    QByteArray plain = randomBytes(plainSize);
    plain[plainSize - 1] = 'x'; // not mistaken for padding
    ZelAesCipher aes(ZelAesCipher::AES_256, ZelAesCipher::ECB, padding);
    // AES-256 in ECB with no IV keeps chaining out of the test, so only the padding decides the
    // length.
    const QByteArray ct = aes.encode(plain, key, QByteArray());
    QCOMPARE(ct.size(), plainSize + tail.size());
    const QByteArray back = aes.decode(ct, key, QByteArray());
    QCOMPARE(back, plain + tail);
    QCOMPARE(ZelAesCipher::RemovePadding(back, padding), plain);
}

void TestZelAesCipher::badIvOrKey_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("keySize");
    QTest::addColumn<int>("ivSize");
    QTest::addColumn<bool>("empty");
    // Chaining modes need an IV of exactly 16 bytes, while ECB accepts a 3-byte one because it
    // ignores it. An AES-256 cipher needs a 32-byte key, so 31, 33 and a valid-looking 16-byte key
    // all fail.
    QTest::newRow("cbc iv 15") << ZelAesCipher::CBC << 32 << 15 << true;
    QTest::newRow("cbc iv 17") << ZelAesCipher::CBC << 32 << 17 << true;
    QTest::newRow("cfb no iv") << ZelAesCipher::CFB << 32 << 0 << true;
    QTest::newRow("ofb iv 15") << ZelAesCipher::OFB << 32 << 15 << true;
    QTest::newRow("ecb ignores iv") << ZelAesCipher::ECB << 32 << 3 << false;
    QTest::newRow("key 31") << ZelAesCipher::ECB << 31 << 0 << true;
    QTest::newRow("key 33") << ZelAesCipher::ECB << 33 << 0 << true;
    QTest::newRow("key 16 for aes-256") << ZelAesCipher::CBC << 16 << 16 << true;
}

void TestZelAesCipher::badIvOrKey()
{
    QFETCH(Mode, mode);
    QFETCH(int, keySize);
    QFETCH(int, ivSize);
    QFETCH(bool, empty);
    const QByteArray key = randomBytes(keySize);
    const QByteArray iv = randomBytes(ivSize);
    // 32 bytes are two whole blocks, so only the key or IV can cause an empty result.
    const QByteArray data = randomBytes(32);
    ZelAesCipher aes(ZelAesCipher::AES_256, mode, ZelAesCipher::ISO);
    QCOMPARE(aes.encode(data, key, iv).isEmpty(), empty);
    QCOMPARE(aes.decode(data, key, iv).isEmpty(), empty);
    // expandKey takes no IV, so only the key size decides whether it is empty.
    QCOMPARE(aes.expandKey(key).isEmpty(), keySize != 32);
}

void TestZelAesCipher::partialCiphertextGivesEmpty()
{
    const QByteArray key = randomBytes(32);
    for (Mode mode : {ZelAesCipher::ECB, ZelAesCipher::CBC, ZelAesCipher::CFB, ZelAesCipher::OFB})
        for (int n : {1, 15, 17, 31, 33}) {
            ZelAesCipher aes(ZelAesCipher::AES_256, mode, ZelAesCipher::ISO);
            QVERIFY(aes.decode(randomBytes(n), key, randomBytes(16)).isEmpty());
        }
}

void TestZelAesCipher::removePadding_data()
{
    QTest::addColumn<Padding>("padding");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("empty") << ZelAesCipher::PKCS7 << QByteArray() << QByteArray();
    // Zero padding strips every trailing zero but keeps a zero inside the text; an all-zero input
    // becomes empty.
    QTest::newRow("zero trailing")
        << ZelAesCipher::ZERO << QByteArray("ab\0c\0\0", 6) << QByteArray("ab\0c", 4);
    QTest::newRow("zero all") << ZelAesCipher::ZERO << QByteArray(5, '\0') << QByteArray();
    // PKCS7 reads the pad count from the last byte: "\x03" strips three bytes. A count of 0, or
    // one longer than the data, leaves the input unchanged.
    QTest::newRow("pkcs7 three") << ZelAesCipher::PKCS7 << QByteArray("abcd\x03\x03\x03")
                                 << QByteArray("abcd");
    QTest::newRow("pkcs7 whole") << ZelAesCipher::PKCS7 << QByteArray(4, '\x04') << QByteArray();
    QTest::newRow("pkcs7 pad 0 unchanged")
        << ZelAesCipher::PKCS7 << QByteArray("abc\0", 4) << QByteArray("abc\0", 4);
    QTest::newRow("pkcs7 pad longer than text unchanged")
        << ZelAesCipher::PKCS7 << QByteArray("ab\x05") << QByteArray("ab\x05");
    // ISO strips the last 0x80 and the zeros after it. Trailing zeros with no marker before them,
    // or all zeros, are left unchanged.
    QTest::newRow("iso marker") << ZelAesCipher::ISO << QByteArray("ab\x80\0\0", 5)
                                << QByteArray("ab");
    QTest::newRow("iso marker last")
        << ZelAesCipher::ISO << QByteArray("ab\x80") << QByteArray("ab");
    QTest::newRow("iso no marker unchanged")
        << ZelAesCipher::ISO << QByteArray("ab\x7f\0", 4) << QByteArray("ab\x7f\0", 4);
    QTest::newRow("iso all zero unchanged")
        << ZelAesCipher::ISO << QByteArray(16, '\0') << QByteArray(16, '\0');
}

void TestZelAesCipher::removePadding()
{
    QFETCH(Padding, padding);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QCOMPARE(ZelAesCipher::RemovePadding(input, padding), output);
    // The static and member forms must agree on every row.
    QCOMPARE(ZelAesCipher(ZelAesCipher::AES_128, ZelAesCipher::ECB, padding).removePadding(input),
             output);
}

void TestZelAesCipher::productTables()
{
    // Every byte value is checked against the four InvMixColumns multipliers 0x09, 0x0b, 0x0d and
    // 0x0e.
    for (int x = 0; x < 256; ++x) {
        const uint8_t b = uint8_t(x);
        QCOMPARE(ZelAesCipher::times09[b], slowProduct(b, 0x09));
        QCOMPARE(ZelAesCipher::times0b[b], slowProduct(b, 0x0b));
        QCOMPARE(ZelAesCipher::times0d[b], slowProduct(b, 0x0d));
        QCOMPARE(ZelAesCipher::times0e[b], slowProduct(b, 0x0e));
    }
}

// QTEST_APPLESS_MAIN runs the slots without an application object; the moc include builds the
// Q_OBJECT class declared in this file.
QTEST_APPLESS_MAIN(TestZelAesCipher)
#include "tst_zelaescipher.moc"
