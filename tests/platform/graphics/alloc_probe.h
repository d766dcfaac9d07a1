#pragma once
// Watches operator new so a test can tell that a decoder refused a size
// before allocating for it.
#include <cstddef>

namespace pellumin::gfx::testing {
void resetLargestAllocation();
std::size_t largestAllocation(); // since the last reset, in bytes
} // namespace pellumin::gfx::testing
