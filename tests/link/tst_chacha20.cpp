// The firmware cipher against RFC 8439's published vectors and, on random keys, nonces and
// lengths, against OpenSSL's ChaCha20 as an independent reference.
#include "chacha20.h"
#include "firmwarefile.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Runs the cipher under test. The context takes a 32-byte key, a 12-byte nonce and a 64-bit block
// counter, and XOR-ing the keystream into a copy both encrypts and decrypts.
QByteArray chacha(const QByteArray &key, const QByteArray &nonce, uint64_t counter,
                  const QByteArray &data)
{
    chacha20_context ctx;
    chacha20_init_context(&ctx, reinterpret_cast<const uint8_t *>(key.constData()),
                          reinterpret_cast<const uint8_t *>(nonce.constData()), counter);
    QByteArray out = data;
    chacha20_xor(&ctx, reinterpret_cast<uint8_t *>(out.data()), size_t(out.size()));
    return out;
}

// OpenSSL's IV is the 32-bit block counter, little-endian, followed by the 96-bit nonce.
QByteArray openSslChaCha(const QByteArray &key, const QByteArray &nonce, uint32_t counter,
                         const QByteArray &data)
{
    // For counter 1 the IV begins 01 00 00 00 and is followed by the 12 nonce bytes, 16 bytes in
    // all.
    QByteArray iv(4, '\0');
    qToLittleEndian(counter, iv.data());
    iv += nonce;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size(), '\0');
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    // ChaCha20 is a stream cipher, so the single update is given the whole input and the output
    // buffer is sized to match it.
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The bytes are random on each run, so comparisons are made against a reference, never against
// fixed output.
QByteArray randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

const QByteArray RfcKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

} // namespace

class TestChaCha20 : public QObject
{
    Q_OBJECT
private slots:
    void rfcVectors_data();
    void rfcVectors();
    void streamContinuesAcrossCalls();
    void counterCarriesIntoTheNextWord();
    void matchesOpenSsl_data();
    void matchesOpenSsl();
    void imageStreamPositions();
};

void TestChaCha20::rfcVectors_data()
{
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    // RFC 8439 2.3.2: the block function, as the keystream over zero bytes.
    QTest::newRow("block function")
        << hex("000000090000004a00000000") << quint64(1) << QByteArray(64, '\0')
        << hex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
               "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // RFC 8439 2.4.2: 114 bytes over two blocks.
    QTest::newRow("sunscreen") << hex("000000000000004a00000000") << quint64(1)
                               << QByteArray("Ladies and Gentlemen of the class of '99: If I could "
                                             "offer you only one tip for the future, sunscreen "
                                             "would be it.")
                               << hex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9f"
                                      "ae0bf91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c35"
                                      "9f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818c"
                                      "e91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
}

void TestChaCha20::rfcVectors()
{
    QFETCH(QByteArray, nonce);
    QFETCH(quint64, counter);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    // Compared as hex so a mismatch prints readably.
    QCOMPARE(chacha(RfcKey, nonce, counter, plain).toHex(), cipher.toHex());
    // Applying the same key, nonce and counter to the ciphertext gives back the plaintext, since
    // the cipher is an XOR.
    QCOMPARE(chacha(RfcKey, nonce, counter, cipher), plain);
}

void TestChaCha20::streamContinuesAcrossCalls()
{
    const QByteArray key = randomBytes(32);
    const QByteArray nonce = randomBytes(12);
    const QByteArray data = randomBytes(1000);
    const QByteArray whole = chacha(key, nonce, 0, data);

    chacha20_context ctx;
    chacha20_init_context(&ctx, reinterpret_cast<const uint8_t *>(key.constData()),
                          reinterpret_cast<const uint8_t *>(nonce.constData()), 0);
    QByteArray pieces = data;
    int offset = 0;
    // The pieces add up to 523 bytes and split blocks at odd points. 63 bytes ends one short of a
    // block, the next 1 completes it, and 65 crosses into a further block, so the context must
    // carry unused keystream from call to call. The last call takes the other 477 bytes.
    for (const int n : {0, 1, 62, 1, 64, 65, 127, 3, 200}) {
        chacha20_xor(&ctx, reinterpret_cast<uint8_t *>(pieces.data()) + offset, size_t(n));
        offset += n;
    }
    chacha20_xor(&ctx, reinterpret_cast<uint8_t *>(pieces.data()) + offset,
                 size_t(pieces.size() - offset));
    QCOMPARE(pieces, whole);
}

void TestChaCha20::counterCarriesIntoTheNextWord()
{
    // The second block after counter 2^32 - 1 is the block of counter 2^32: word 12 wraps to 0
    // and word 13 (the first nonce word) takes the carry.
    const QByteArray key = randomBytes(32);
    const QByteArray nonce = randomBytes(12);
    const QByteArray twoBlocks = chacha(key, nonce, 0xFFFFFFFFu, QByteArray(128, '\0'));
    QCOMPARE(twoBlocks.mid(64), chacha(key, nonce, quint64(1) << 32, QByteArray(64, '\0')));
    // Only the first block is checked against OpenSSL, whose IV holds the counter in 32 bits and
    // cannot express 2^32.
    QCOMPARE(twoBlocks.left(64), openSslChaCha(key, nonce, 0xFFFFFFFFu, QByteArray(64, '\0')));
}

void TestChaCha20::matchesOpenSsl_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("counter");
    // The lengths sit around the 64-byte block: empty, one short, exact, one over, and several
    // blocks with a tail.
    for (const int length : {0, 1, 63, 64, 65, 1000, 4096 + 17})
        QTest::addRow("%d bytes", length) << length << quint32(0);
    for (int i = 0; i < 8; ++i) {
        const int length = QRandomGenerator::global()->bounded(1, 20000);
        // With counters below 2^20 and at most 20000 bytes (313 blocks), the counter stays within
        // OpenSSL's 32 bits. The row name carries the random values so a failing row can be
        // repeated.
        const quint32 counter = QRandomGenerator::global()->bounded(1u << 20);
        QTest::addRow("random %d: %d bytes from block %u", i, length, counter) << length << counter;
    }
}

void TestChaCha20::matchesOpenSsl()
{
    QFETCH(int, length);
    QFETCH(quint32, counter);
    const QByteArray key = randomBytes(32);
    const QByteArray nonce = randomBytes(12);
    const QByteArray data = randomBytes(length);
    QCOMPARE(chacha(key, nonce, counter, data), openSslChaCha(key, nonce, counter, data));
}

void TestChaCha20::imageStreamPositions()
{
    // Any slice of an image decrypts on its own from its position in the stream, as a
    // bootloader does with the application part.
    const QByteArray image = randomBytes(3000);
    // Without a position the image is taken from the start of the stream, and applying it again
    // restores the image.
    const QByteArray encrypted = FirmwareFile::cryptImage(image);
    QVERIFY(encrypted != image);
    QCOMPARE(FirmwareFile::cryptImage(encrypted), image);
    // Positions 1, 100 and 2047 are not block-aligned, so cryptImage must start inside a keystream
    // block. Positions 0 and 64 are aligned.
    for (const int at : {0, 1, 64, 100, 2047})
        QCOMPARE(FirmwareFile::cryptImage(encrypted.mid(at), quint64(at)), image.mid(at));
}

QTEST_APPLESS_MAIN(TestChaCha20)
#include "tst_chacha20.moc"
