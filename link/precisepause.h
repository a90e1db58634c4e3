#pragma once

#include <chrono>

// Blocks the calling thread for at least `duration` without processing events, returning as close
// to it as the platform allows. The CAN link pauses after every frame it sends, tens of thousands
// of times per firmware download, so overshoot here directly slows flashing: sleep while the OS
// sleep is precise enough and busy-wait only the last fraction of a millisecond.
void precisePause(std::chrono::microseconds duration);
