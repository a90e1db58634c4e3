// The link pauses 2 ms after every CAN frame it sends so that a real bootloader keeps up. A peer
// in the same process needs no such gap, and the pause processes no events, so leaving it out
// changes no ordering the targets see: only how many inputs an hour can try. Linked before the
// link library, this definition is used in place of the platform's.
#include "precisepause.h"

void precisePause(std::chrono::microseconds) {}
