// Decrypts a 4 MB firmware image with the tool's ChaCha20 and with OpenSSL's on the same data,
// and holds the time against the goal of 100 ms. Run: build/bench/bench_chacha20 [repeats]
#include "chacha20.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// 4 MiB of data, which the printout calls 4 MB and uses for MB/s.
constexpr size_t ImageSize = 4 * 1024 * 1024;
constexpr double GoalMs = 100;

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    uint8_t key[32];
    uint8_t nonce[12];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i * 37 + 1);
    for (int i = 0; i < 12; ++i)
        nonce[i] = uint8_t(i * 11 + 5);
    std::vector<uint8_t> image(ImageSize);
    for (size_t i = 0; i < ImageSize; ++i)
        image[i] = uint8_t(i * 131 + (i >> 9));

    std::vector<double> ours;
    std::vector<double> openssl;
    std::vector<uint8_t> a(ImageSize);
    std::vector<uint8_t> b(ImageSize);
    for (int r = 0; r < repeats; ++r) {
        // chacha20_xor works in place, so the image is copied back into a before each run; after
        // the loop, a holds the last run's output.
        std::memcpy(a.data(), image.data(), ImageSize);
        auto t0 = std::chrono::steady_clock::now();
        chacha20_context ctx;
        // The block counter starts at 0, which matches the zeroed counter word in OpenSSL's IV
        // below.
        chacha20_init_context(&ctx, key, nonce, 0);
        chacha20_xor(&ctx, a.data(), ImageSize);
        ours.push_back(msSince(t0));

        // OpenSSL's ChaCha20 takes a 16-byte IV: a 4-byte counter and then the 12-byte nonce.
        // Zeros there give counter 0.
        uint8_t iv[16] = {};
        std::memcpy(iv + 4, nonce, sizeof nonce);
        t0 = std::chrono::steady_clock::now();
        EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_DecryptInit_ex(evp, EVP_chacha20(), nullptr, key, iv);
        // OpenSSL reads the untouched image and writes into b, so image stays the same input for
        // every run.
        EVP_DecryptUpdate(evp, b.data(), &n, image.data(), int(ImageSize));
        EVP_CIPHER_CTX_free(evp);
        openssl.push_back(msSince(t0));
    }
    // Only the last run's outputs are compared.
    const bool same = a == b;
    const double m = median(ours);
    // MB/s is 4 divided by the median in seconds: 20 ms gives 200.
    std::printf("4 MB image: ours min %.1f ms, median %.1f ms (%.0f MB/s); OpenSSL min %.2f ms, "
                "median %.2f ms; %d runs\n",
                *std::min_element(ours.begin(), ours.end()), m, 4.0 / (m / 1000),
                *std::min_element(openssl.begin(), openssl.end()), median(openssl), repeats);
    std::printf("ours / OpenSSL: %.1f; outputs %s\n", m / median(openssl),
                same ? "identical" : "DIFFER");
    std::printf("goal: < %.0f ms\n", GoalMs);
    std::printf("ratio to goal: %.3f\n", m / GoalMs);
    // Only differing outputs fail the exit code; missing the 100 ms goal is only printed.
    return same ? 0 : 1;
}
