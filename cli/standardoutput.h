#pragma once

#include <QString>

// Standard output, where zel-cli's results go. A result that did not arrive in full is a failure:
// a script would otherwise take an empty or cut listing for what the motor holds.
namespace StandardOutput {

// Call first thing in main. A closed standard output gets a read-only /dev/null in its place, so
// that results fail to write there instead of going into whatever file or socket the process
// opens next under its number (a closed standard error gets a writable /dev/null, for the same
// reason).
void holdIfClosed();
// Flushes and closes the C standard output; every stream on it must be flushed and gone. Empty
// when all that was written arrived, otherwise why it did not.
QString close();

} // namespace StandardOutput
