// Replaces the global operator new of the test binary; kept in a file of its
// own so no other code sees the definitions inline.
#include "alloc_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The allocator's observer, defined beside it and declared only here.
namespace pellumin::gfx {
extern void (*largeAllocationObserver)(std::size_t bytes);
}

namespace {
std::atomic<std::size_t> gLargest{0};

void record(std::size_t n) {
    std::size_t seen = gLargest.load(std::memory_order_relaxed);
    while (n > seen && !gLargest.compare_exchange_weak(seen, n))
        ;
}

// Pixel buffers are mapped directly, past operator new; watch them too.
const bool observing = (pellumin::gfx::largeAllocationObserver = &record, true);
} // namespace

void *operator new(std::size_t n) {
    record(n);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace pellumin::gfx::testing {
void resetLargestAllocation() {
    gLargest = 0;
}
std::size_t largestAllocation() {
    return gLargest.load();
}
} // namespace pellumin::gfx::testing
