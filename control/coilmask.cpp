/*
 * Packs the ticked coils into a mask, coil n at bit n: only 1B gives 2.
 */
#include "coilmask.h"

namespace CoilMask {

quint16 fromTicked(const std::array<bool, CoilCount> &ticked)
{
    quint16 mask = 0;
    for (int n = 0; n < CoilCount; ++n) {
        if (ticked[size_t(n)])
            mask |= quint16(1u << n);
    }
    return mask;
}

} // namespace CoilMask
