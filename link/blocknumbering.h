#pragma once

#include "cmdtype.h"

#include <QByteArray>

#include <cstdint>

// The numbering of the blocks the host sends a bootloader, and when it must be restarted.
//
// The counter moves only when the motor answers, so a block sent again keeps its number and a
// bootloader answers the repeat as it answered the first. A block that went out and was not
// answered (no reply in time, a cancel, a lost adapter, a write that failed) leaves the two sides
// unsure of each other: the motor may have taken it and answer late, or never have seen it. A
// different block must then not simply take the same number (a bootloader that took the first
// would answer the new one as a repeat, with the old reply), nor the next one (a bootloader that
// did not would refuse the gap). It is preceded by the protocol's own restart, the old switch
// command with number 0, which both sides count from afresh.
class BlockNumbering
{
public:
    // Number of the next block.
    uint8_t sequence() const { return m_frameTxSequence; }
    // An earlier block may still be answered, or the motor said the numbers are out of step.
    bool unsure() const { return m_unsure; }

    // Whether `block` (its bytes with sequence()) must be preceded by the restart. The restart
    // itself never is, and neither are the coil-test firmware's commands: they go to an
    // application, which knows no switch command.
    bool needsRestart(const QByteArray &block, CmdType type) const;

    // The block went out, whole or in part: until answered it keeps the numbering unsure.
    void sent(const QByteArray &block);
    // A valid reply to the block sent: the counter moves on.
    void answered();
    // The motor answered that the number was not the one it expected: it changed nothing.
    void outOfStep();
    // The restart goes out: numbering from 0.
    void restart() { startAt(0); }
    // Starts counting at `sequence` with nothing outstanding.
    void startAt(uint8_t sequence);

    static bool isRestart(CmdType type) { return type == CMD_TYPE_SWITCH_TO_BOOTLOADER; }
    static bool goesToApplication(CmdType type)
    {
        return type == CMD_TYPE_COIL_ENABLE || type == CMD_TYPE_COIL_TEST;
    }

private:
    uint8_t m_frameTxSequence = 0;
    bool m_unsure = false;
    // The block last sent and not answered; empty when none is, or when no repeat is safe.
    QByteArray m_unanswered;
};
