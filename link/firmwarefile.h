#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The 128-byte header of an encrypted firmware file (".zff"). Its fields are little-endian in the
// bytes; they are read and written through the accessors so that the layout holds on any host.
struct ZFT_File_Header_t
{
    static constexpr int Size = 128;
    uint8_t data[Size] = {};

    uint32_t hdr_type() const { return field(0); }
    uint32_t fw_size() const { return field(4); }
    uint32_t fw_checksum() const { return field(8); }
    uint32_t fw_type() const { return field(12); }
    void set_hdr_type(uint32_t v) { setField(0, v); }
    void set_fw_size(uint32_t v) { setField(4, v); }
    void set_fw_checksum(uint32_t v) { setField(8, v); }
    void set_fw_type(uint32_t v) { setField(12, v); }

private:
    uint32_t field(int offset) const;
    void setField(int offset, uint32_t v);
};

// Firmware images and their encrypted files: the layout of the motor's flash, the cipher and the
// checks that the host and the motor's bootloader both apply.
namespace FirmwareFile {

constexpr uint32_t FlashBase = 0x0C000000;
// The bootloader's own area: the image's first bytes, never sent.
constexpr uint32_t ApplicationOffset = 0x20000;
constexpr uint32_t ApplicationAddress = FlashBase + ApplicationOffset;
constexpr int ChunkSize = 256;
// Bootloaders from this version on receive the application encrypted and decrypt it themselves.
constexpr double EncryptedDownloadVersion = 0.4;
// The most an image may hold: far beyond any motor's flash, and the bound every read of a firmware
// file keeps to (an encrypted file's header besides).
constexpr qint64 MaxImageSize = 64 * 1024 * 1024;

// The bytes of the firmware file at `path`, read through that bound; nothing, with `error` in
// words, when it cannot be read or holds more (`cannotOpen`: it could not be opened at all).
std::optional<QByteArray> readFile(const QString &path, QString *error, bool *cannotOpen = nullptr);
// Checks the firmware file at `path` whole, as far as that is possible without a motor: a suffix
// the tool loads, a readable size, and an image with an application; for an encrypted file also
// its header, the image's length against it and the checksum of the decrypted image. Empty when
// it holds together, else what is wrong with it in words.
QString fileProblem(const QString &path);

// ChaCha20 over bytes that begin at streamOffset of an image's keystream, with the key and nonce
// every firmware file is encrypted with. Encrypting and decrypting are the same.
QByteArray cryptImage(const QByteArray &bytes, quint64 streamOffset = 0);
// The byte sum of the header's checksum: unsigned bytes, modulo 2^32.
uint32_t byteSum(const QByteArray &bytes);
// The encrypted file of an image: the header (type fields as given, the rest zero) and the image
// encrypted as one stream.
QByteArray encryptImage(const QByteArray &image, uint32_t hdrType = 1, uint32_t fwType = 1);
// The bootloader's version number: characters 22 to 24 of its version text.
bool bootloaderVersionNumber(const QString &bootVersion, double *number);
// Writes a whole image or encrypted file. A full disk shows only when the bytes are flushed, so
// success means every byte reached the file; `error` says why not.
bool save(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace FirmwareFile
