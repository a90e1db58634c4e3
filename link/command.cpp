/*
 * Packs the type byte and the payload into the command field, which is one byte longer than the
 * payload.
 */
#include "command.h"

Command::Command(CmdType type, const QByteArray &data)
    : m_type(type)
{
    m_data.reserve(data.size() + 1);
    m_data.append(char(type));
    m_data.append(data);
}
