// The motor's parameter table, read and written by index, and the secure commands that manage
// its flash protection, each unlocked by the key that belongs to a nonce.
#include "motorsimulator.h"

#include "frame.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>

namespace {
// Each write record is 8 bytes: the index (2 bytes, little-endian), the type code (2 bytes,
// little-endian), then 4 raw value bytes.
constexpr int ParameterRecordSize = 8;
constexpr quint16 DataTypeCount = 9; // ZM_UINT32 .. ZM_ENUM
// A read of an empty parameter puts this value in the reply's index field in place of the real
// index, when m_emptyAsFfff is set.
constexpr quint16 EmptyParameterId = 0xFFFF;
} // namespace

// The table is cleared first, so calling this again discards every written value and every empty
// entry.
void MotorSimulator::setDefaultParameters()
{
    // The table of examples/motor-parameters.zel, so that the sample file reads back and writes
    // cleanly against a fresh motor. Type codes: 0 UINT32, 1 UINT16, 2 UINT8, 3 INT32, 4 INT16,
    // 5 INT8, 6 FLOAT, 7 BOOL, 8 ENUM (option number).
    const auto single = [](float f) {
        quint32 raw;
        memcpy(&raw, &f, sizeof raw);
        return raw;
    };
    m_parameters.clear();
    setParameter(1, 1, 3000);
    setParameter(2, 6, single(12.5f));
    setParameter(3, 2, 4);
    setParameter(4, 8, 0);
    // Negative values are stored as their 32-bit two's complement: -3 becomes 0xFFFFFFFD, whatever
    // the declared width of the type.
    setParameter(5, 5, quint32(-3));
    setParameter(10, 6, single(0.35f));
    setParameter(11, 6, single(0.02f));
    setParameter(12, 4, 500);
    setParameter(13, 8, 1);
    setParameter(14, 7, 1);
    setParameter(20, 2, 16);
    setParameter(21, 0, 419385573);
    setParameter(22, 1, 100);
    setParameter(23, 3, 255);
    setParameter(30, 7, 0);
    setParameter(31, 0, 0);
    setParameter(32, 3, quint32(-12000));
    setParameter(33, 8, 1);
}

void MotorSimulator::setParameter(quint16 index, quint16 type, quint32 value)
{
    QByteArray bytes(4, '\0');
    // Values are kept little-endian: 3000 (0x0BB8) becomes B8 0B 00 00.
    qToLittleEndian(value, bytes.data());
    setParameterBytes(index, type, bytes);
}

void MotorSimulator::setParameterBytes(quint16 index, quint16 type, const QByteArray &value4)
{
    Parameter p;
    p.type = type;
    // The value is cut to 4 bytes or zero-padded to 4, so a 2-byte input AB is stored as AB 00 00.
    // The insert replaces whatever entry the index already held.
    p.value = value4.left(4);
    p.value.append(QByteArray(4 - p.value.size(), '\0'));
    m_parameters.insert(index, p);
}

void MotorSimulator::setParameterEmpty(quint16 index, quint16 type)
{
    Parameter p;
    p.type = type;
    p.empty = true;
    m_parameters.insert(index, p);
}

// The entry is returned by value, and std::nullopt is returned when the index is absent.
std::optional<MotorSimulator::Parameter> MotorSimulator::parameter(quint16 index) const
{
    const auto it = m_parameters.constFind(index);
    if (it == m_parameters.constEnd())
        return std::nullopt;
    return *it;
}

quint32 MotorSimulator::unlockKey(quint32 nonce)
{
    // The nonce is multiplied with wrap-around mod 2^32, rotated left by 13 bits and XORed with a
    // constant. executeSecure accepts only the key this gives for the last nonce handed out.
    const quint32 mixed = nonce * 0x9E3779B1u;
    return ((mixed << 13) | (mixed >> 19)) ^ 0x5A17C0DEu;
}

MotorSimulator::Reply MotorSimulator::executeParameterWrite(const QByteArray &payload)
{
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    // An empty image arrives as the link's single filler byte.
    const bool emptyImage = payload.size() == 1 && payload[0] == '\0';
    // A 16-byte payload holds two records. A 12-byte payload is refused.
    if (!emptyImage && payload.size() % ParameterRecordSize != 0)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    QMap<quint16, Parameter> table = m_parameters;
    for (int offset = 0; !emptyImage && offset < payload.size(); offset += ParameterRecordSize) {
        const char *record = payload.constData() + offset;
        const quint16 index = qFromLittleEndian<quint16>(record);
        const quint16 type = qFromLittleEndian<quint16>(record + 2);
        // Only type codes 0 to 8 pass; code 9 or higher refuses the whole write.
        if (type >= DataTypeCount)
            return error(Frame::CMD_ERROR_VERIFY_FAILED);
        // Without strict mode, unknown indexes are added to the table, and an existing index may
        // change its type.
        if (m_strictParameters) {
            const auto it = m_parameters.constFind(index);
            if (it == m_parameters.constEnd())
                return error(Frame::CMD_ERROR_WRONG_PARAMETER_NDX);
            if (it->type != type)
                return error(Frame::CMD_ERROR_VERIFY_FAILED);
        }
        Parameter p;
        p.type = type;
        // The value bytes are copied as sent, with no byte-order conversion.
        p.value = QByteArray(record + 4, 4);
        table.insert(index, p);
    }
    // All or nothing: a refused record leaves the table as it was.
    m_parameters = table;
    return {CMD_TYPE_ACK, {}};
}

MotorSimulator::Reply MotorSimulator::executeParameterRead(const QByteArray &payload)
{
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    if (payload.size() != 2)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    // The read request carries its index big-endian, unlike write records: the bytes 00 0C ask for
    // index 12.
    const quint16 index = qFromBigEndian<quint16>(payload.constData());
    const auto it = m_parameters.constFind(index);
    if (it == m_parameters.constEnd())
        return error(Frame::CMD_ERROR_WRONG_PARAMETER_NDX);
    if (it->empty && !m_emptyAsFfff)
        return error(Frame::CMD_ERROR_PARAMETER_EMPTY);
    // The reply has 9 bytes: index (big-endian) at 0, type (big-endian) at 2, byte 4 left zero,
    // and the 4 stored value bytes at 5.
    QByteArray field(9, '\0');
    qToBigEndian(it->empty ? EmptyParameterId : index, field.data());
    qToBigEndian(it->type, field.data() + 2);
    field.replace(5, 4, it->empty ? QByteArray(4, '\0') : it->value);
    return {CMD_TYPE_PARAMETER_READ, field};
}

MotorSimulator::Reply MotorSimulator::executeSecure(const QByteArray &payload)
{
    auto error = [](Frame::zm_cmd_error_code code) {
        return Reply{CMD_TYPE_ERROR, QByteArray(1, char(code))};
    };
    if (payload.size() != 5)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    const quint8 command = quint8(payload[0]);
    const quint32 key = qFromLittleEndian<quint32>(payload.constData() + 1);
    // An out-of-range command is refused before the nonce is touched, so it does not use up the
    // nonce.
    if (command < 1 || command > SecureCommandCount)
        return error(Frame::CMD_ERROR_INVALID_FRAME);
    // Each nonce unlocks one attempt.
    const std::optional<quint32> nonce = m_nonce;
    // The nonce is cleared before the key is checked, so a wrong key also spends it and a new
    // GET_NONCE is needed.
    m_nonce.reset();
    if (!nonce || key != unlockKey(*nonce))
        return error(Frame::CMD_ERROR_VERIFY_FAILED);
    // Every accepted command is recorded, even one that leaves the protection unchanged, such as
    // command 3 while Protected.
    m_secureDone.append(command);
    // Command 1 only lowers Protected, and command 3 only restores from TemporarilyDisabled.
    // Command 2 protects from any state, and every other valid number unprotects.
    switch (command) {
    case 1:
        if (m_protection == FlashProtection::Protected)
            m_protection = FlashProtection::TemporarilyDisabled;
        break;
    case 2:
        m_protection = FlashProtection::Protected;
        break;
    case 3:
        if (m_protection == FlashProtection::TemporarilyDisabled)
            m_protection = FlashProtection::Protected;
        break;
    default:
        m_protection = FlashProtection::Unprotected;
        break;
    }
    return {CMD_TYPE_ACK, {}};
}
