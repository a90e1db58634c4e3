#pragma once

#include "cmdtype.h"

#include <QByteArray>

// One bootloader command: its type and the command field (type byte followed by the payload).
class Command
{
public:
    Command(CmdType type, const QByteArray &data);

    const QByteArray &getData() const { return m_data; }

    CmdType m_type;
    QByteArray m_data;
};
