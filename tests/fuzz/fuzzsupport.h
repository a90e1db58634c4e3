#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// What every fuzz target needs once per process: a Qt application object and a debug stream that
// formats its lines (so that code runs) without printing them.
namespace FuzzSupport {

// Creates the application object once; with widgets a QApplication on the offscreen platform.
void startApplication(bool widgets = false);

// What a target must release before the application object goes; run by finish().
void atFinish(std::function<void()> cleanup);

// Releases the targets' objects and then the application object, as a test's main does when it
// returns, so that the leak check at exit sees what the targets leaked, not what Qt keeps until
// its application object goes. The replay calls it; libFuzzer ends without it.
void finish();

// Debug and info lines are formatted and dropped; warnings and worse still reach stderr.
void silenceDebugOutput();

// Writes bytes to a file under a private temporary folder and returns its path.
QString writeTempFile(const QString &name, const QByteArray &bytes);

// Reads the fuzzer's bytes front to back; past the end every read gives 0 or nothing.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {}
    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    quint16 le16()
    {
        const quint16 low = byte();
        return quint16(low | (quint16(byte()) << 8));
    }
    quint32 le32()
    {
        const quint32 low = le16();
        return low | (quint32(le16()) << 16);
    }
    QByteArray bytes(size_t n)
    {
        const size_t take = qMin(n, m_size - qMin(m_pos, m_size));
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), int(take));
        m_pos += take;
        return out;
    }
    QByteArray rest() { return bytes(m_size); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace FuzzSupport
