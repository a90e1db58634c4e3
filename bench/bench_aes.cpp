// Decrypts and encrypts 1 MiB (a large parameter file: AES-256-ECB, whole blocks) with the tool's
// AES and with OpenSSL's on the same data, and holds the decryption time against the goal of
// 50 ms. Run: build/bench/bench_aes [repeats]
#include "zelaescipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The size is a whole multiple of the 16-byte AES block, so neither cipher needs padding. Mib is
// 1.0 here and turns a time in ms into MiB/s in report().
constexpr int FileSize = 1024 * 1024;
constexpr double Mib = double(FileSize) / (1024 * 1024);
constexpr double GoalMs = 50;

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy so the caller's order is kept. For an even count it takes the upper middle: with
// four times, index 2. The vectors are never empty, since repeats is at least 1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

// OpenSSL without padding, as the files hold whole blocks; context set-up is timed as our key
// expansion is.
QByteArray openssl(bool encrypt, const QByteArray &in, const QByteArray &key)
{
    // The output starts as large as the input because padding is off, and is cut to the count that
    // EVP_CipherUpdate reports.
    QByteArray out(in.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr,
                      reinterpret_cast<const unsigned char *>(key.constData()), nullptr,
                      encrypt ? 1 : 0);
    // Padding is turned off after the context is set up, so the output holds exactly as many bytes
    // as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                     reinterpret_cast<const unsigned char *>(in.constData()), in.size());
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(n);
    return out;
}

struct Times
{
    std::vector<double> ours;
    std::vector<double> openssl;
};

void report(const char *what, const Times &t)
{
    const double m = median(t.ours);
    const double o = median(t.openssl);
    std::printf("%s: ours min %.2f ms, median %.2f ms (%.1f MiB/s); OpenSSL min %.3f ms, "
                "median %.3f ms (%.0f MiB/s); ours / OpenSSL %.1f\n",
                what, minimum(t.ours), m, Mib / (m / 1000), minimum(t.openssl), o, Mib / (o / 1000),
                m / o);
}

} // namespace

int main(int argc, char **argv)
{
    // A non-numeric or zero argument makes atoi give 0, which is raised to 1. Without an argument,
    // 15 runs are made.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(i * 37 + 1);
    QByteArray plain(FileSize, '\0');
    for (int i = 0; i < FileSize; ++i)
        plain[i] = char(i * 131 + (i >> 9));
    // OpenSSL's ciphertext is the input that both decryptions get.
    const QByteArray cipherText = openssl(true, plain, key);

    ZelAesCipher aes(ZelAesCipher::AES_256, ZelAesCipher::ECB, ZelAesCipher::ISO);
    Times dec;
    Times enc;
    bool same = true;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        // The key is passed on every call, so our key expansion falls inside the timing, just as
        // OpenSSL's context set-up does.
        const QByteArray ourPlain = aes.decode(cipherText, key);
        dec.ours.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        const QByteArray theirPlain = openssl(false, cipherText, key);
        dec.openssl.push_back(msSince(t0));
        // Once any run differs, from OpenSSL or from the original plaintext, same stays false.
        same = same && ourPlain == theirPlain && ourPlain == plain;

        t0 = std::chrono::steady_clock::now();
        const QByteArray ourCipher = aes.encode(plain, key);
        enc.ours.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        const QByteArray theirCipher = openssl(true, plain, key);
        enc.openssl.push_back(msSince(t0));
        same = same && ourCipher == theirCipher;
    }

    std::printf("1 MiB, AES-256-ECB, %d runs\n", repeats);
    report("decrypt", dec);
    report("encrypt", enc);
    std::printf("outputs %s\n", same ? "identical" : "DIFFER");
    std::printf("goal: decrypt < %.0f ms\n", GoalMs);
    // Below 1 the goal is met: a median of 20 ms gives 0.400.
    std::printf("ratio to goal: %.3f\n", median(dec.ours) / GoalMs);
    // Only differing outputs fail the exit code; missing the time goal is only printed.
    return same ? 0 : 1;
}
