#include "blocknumbering.h"

bool BlockNumbering::needsRestart(const QByteArray &block, CmdType type) const
{
    if (!m_unsure || isRestart(type) || goesToApplication(type))
        return false;
    // The same block again keeps its number: the motor answers a repeat without executing it.
    return m_unanswered.isEmpty() || block != m_unanswered;
}

void BlockNumbering::sent(const QByteArray &block)
{
    m_unsure = true;
    m_unanswered = block;
}

void BlockNumbering::answered()
{
    ++m_frameTxSequence;
    m_unsure = false;
    m_unanswered.clear();
}

void BlockNumbering::outOfStep()
{
    // Counted as answered, and the motor kept its own count: every next block needs the restart,
    // a repeat of this one too (it now carries another number).
    m_unsure = true;
    m_unanswered.clear();
}

void BlockNumbering::startAt(uint8_t sequence)
{
    m_frameTxSequence = sequence;
    m_unsure = false;
    m_unanswered.clear();
}
