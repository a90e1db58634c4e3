#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads what the tool is handed (recipes, firmware and parameter files, secrets on standard
// input) through a bound: at most one byte more than the limit is ever read, whatever the file
// claims to be. A size is never trusted: /dev/zero reports 0 bytes and never ends, a pipe or FIFO
// has no size at all, and a link may point at either.
namespace BoundedRead {

struct Failure
{
    enum class Kind {
        CannotOpen, // missing, no permission, a folder
        TooLarge,   // more than the limit: a device, a pipe that does not end, the wrong file
        ReadError,  // the system reported an error while reading
        Abandoned,  // abandonWaits(): the process is ending (Ctrl-C, SIGTERM)
    };
    Kind kind = Kind::CannotOpen;
    // In words, to follow the file's name: "cannot be opened (No such file or directory)",
    // "it has 2000000 bytes, more than 1048576", "it holds more than 1048576 bytes: a device, ...".
    QString text;
    // TooLarge: the size of a plain file, which is refused without a byte read; -1 for a device
    // or a pipe, whose size says nothing.
    qint64 size = -1;
};

// The whole file at `path`, at most `limit` bytes; nothing with `failure` set otherwise. Opening
// a FIFO never blocks (one without a writer reads as empty), and a read that waits on a pipe or
// device ends when abandonWaits() is called.
std::optional<QByteArray> file(const QString &path, qint64 limit, Failure *failure = nullptr);

// The first line of standard input without its end (an end of input ends it too), at most
// `limit` bytes; nothing when more came without a line end, or on an error.
std::optional<QByteArray> standardInputLine(qint64 limit);

// Ends every read above that waits on a pipe or a device, now and from now on (until
// resumeWaits()). Safe to call from a signal handler.
void abandonWaits();
bool abandoned();
// Reads wait again: a new job of the process begins.
void resumeWaits();

} // namespace BoundedRead
