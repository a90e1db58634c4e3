/*
 * Reads every parameter of a store through a caller-given read function, sorts each by how the
 * motor answered, and turns that result into the operator's message. It also holds the two checks
 * a write must pass. readAll walks the store's objects in map order and calls back through Events
 * around each attempt. It fills one Outcome, which failureText then renders. The write checks
 * compare the motor's application version with the store's required one, test every value against
 * its range, and list the values that are out of range.
 */
#include "parameterreader.h"

#include "paramslog.h"
#include "paramview.h"

ParameterReader::Outcome ParameterReader::readAll(ZelParams &store, const ReadFn &read,
                                                  const Events &events)
{
    Outcome outcome;
    int failedInARow = 0;
    // A missing stopRequested callback means the reading never stops on request.
    const auto stopRequested = [&] { return events.stopRequested && events.stopRequested(); };
    for (auto &object : store.map_objects) {
        if (events.objectStarted)
            events.objectStarted(int(object.second.size()));
        for (auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            const QString name = ParamView::displayName(entry.first, p);
            // Once stopped or taken for gone, each remaining parameter is only named as unread.
            // The loop still visits the whole store, so objectStarted still fires for later
            // objects.
            if (outcome.stopped || failedInARow >= FailedInARowToStop) {
                outcome.unread.append(name);
                continue;
            }
            bool answered = false;
            QString refusal; // the last reason the motor gave, if it gave any
            for (int attempt = 1; attempt <= Attempts && !answered; ++attempt) {
                if (stopRequested()) {
                    outcome.stopped = true;
                    break;
                }
                ZelCommunication::zm_flash_data_parameter_t reply;
                // Only the low byte of ndx is passed on, so an ndx of 256 reaches the read
                // function as 0.
                const auto status = read(quint8(p.ndx & 0xFF), reply);
                switch (status) {
                case ZelCommunication::CommError:
                    qCDebug(lcParams) << "ZEL: "
                                      << "Failed Reading param nxd:" << p.ndx;
                    if (events.refusal) {
                        // Any answer makes the parameter refused rather than silent.
                        const QString why = events.refusal();
                        if (!why.isEmpty())
                            refusal = why;
                    }
                    // Nothing is announced after the last attempt: with Attempts at 5, retrying
                    // sees 1 to 4.
                    if (attempt < Attempts && events.retrying)
                        events.retrying(attempt);
                    break;
                case ZelCommunication::Ok:
                    qCDebug(lcParams) << "ZEL: "
                                      << "Reading param nxd:" << p.ndx;
                    if (events.valueRead)
                        events.valueRead(reply);
                    answered = true;
                    break;
                case ZelCommunication::WrongIndex:
                case ZelCommunication::Empty:
                    // An answer without a value: the row keeps what it showed.
                    answered = true;
                    break;
                }
            }
            // A stop between attempts names the current parameter unread, even if an earlier
            // attempt drew a refusal.
            if (outcome.stopped) {
                outcome.unread.append(name);
                continue;
            }
            if (answered) {
                ++outcome.answered;
                failedInARow = 0;
                if (events.parameterDone)
                    events.parameterDone();
                continue;
            }
            if (!refusal.isEmpty()) {
                // An answer, if not a value: the motor is there.
                outcome.refused.append(name + QStringLiteral(": ") + refusal);
                failedInARow = 0;
                continue;
            }
            outcome.failed.append(name);
            ++failedInARow;
            // unread takes every failure so far, not only the two in a row. If X failed, Y
            // answered, then A and B failed, unread becomes [X, A, B], and later names are
            // appended after them.
            if (failedInARow >= FailedInARowToStop) {
                // Every parameter without a value so far is unread as well, first in the list.
                outcome.unread = outcome.failed;
            }
        }
    }
    return outcome;
}

QString ParameterReader::failureText(const Outcome &outcome)
{
    // Once the motor was taken for gone, unread already begins with every failed name, so listing
    // it alone names none of them twice.
    const QStringList &silent = outcome.unread.isEmpty() ? outcome.failed : outcome.unread;
    if (silent.isEmpty() && outcome.refused.isEmpty())
        return QString();
    QString text = QStringLiteral("Cannot read parameter from motor!");
    const auto list = [&text](const QStringList &names) {
        // With 13 names, ten are listed and "... and 3 more" follows.
        for (int i = 0; i < names.size() && i < NamesListed; ++i)
            text += QLatin1Char('\n') + names.at(i);
        if (names.size() > NamesListed)
            text += QStringLiteral("\n... and %1 more").arg(names.size() - NamesListed);
    };
    list(silent);
    if (!outcome.refused.isEmpty()) {
        text += QStringLiteral("\nRefused by the motor:");
        list(outcome.refused);
    }
    return text;
}

namespace ParameterWriteGate {

Verdict check(ZelParams &store, const QString &motorApplicationVersion)
{
    // Both versions are compared without surrounding whitespace, and a store without a required
    // version skips this check. The version is tested before the ranges, so a mismatch wins over
    // out-of-range values.
    if (!store.required_version.isEmpty() &&
        motorApplicationVersion.trimmed() != store.required_version.trimmed())
        return Verdict::VersionMismatch;
    if (!store.allInRange())
        return Verdict::OutOfRange;
    return Verdict::Ok;
}

QStringList outOfRange(const ZelParams &store)
{
    QStringList names;
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            const ZelParam &p = *entry.second;
            if (p.inRange())
                continue;
            // For example "Speed: 300 (0 .. 255)", with the value as its QVariant text.
            names << QStringLiteral("%1: %2 %3")
                         .arg(ParamView::displayName(entry.first, p), p.value.toString(),
                              ParamView::rangeText(p));
        }
    }
    return names;
}

} // namespace ParameterWriteGate
