/*
 * Backs LargePageAllocator. On Linux, unless PELLUMIN_PLAIN_ALLOCATOR is defined, requests of 1
 * MiB or more get their own anonymous mapping, trimmed to a 2 MiB aligned window and marked for
 * huge pages; smaller requests come from calloc. freeLarge must be given the same byte count the
 * allocation used, because it recomputes the mapped length from it and uses the count to choose
 * between munmap and free.
 */
#include "pixelbuffer.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pellumin::gfx {
// Not in the header: only the allocation probe of the decoder tests declares it,
// to see the sizes that bypass operator new.
void (*largeAllocationObserver)(std::size_t bytes) = nullptr;

namespace {
[[maybe_unused]] constexpr std::size_t kLarge = std::size_t(1) << 20;
[[maybe_unused]] constexpr std::size_t kHuge = std::size_t(2) << 20;
} // namespace

void *allocateLarge(std::size_t bytes) {
    // The observer sees every request before either path is taken.
    if (largeAllocationObserver)
        largeAllocationObserver(bytes);
#if defined(__linux__) && !defined(PELLUMIN_PLAIN_ALLOCATOR)
    if (bytes >= kLarge) {
        // The mapping is rounded up to whole 2 MiB units, with 2 MiB extra reserved so an aligned
        // window always fits: 3 MiB asks for 4 MiB and maps 6 MiB.
        const std::size_t mapped = (bytes + kHuge - 1) / kHuge * kHuge;
        void *p = ::mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // Trim to a 2 MiB boundary so whole huge pages fit.
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + kHuge - 1) & ~(std::uintptr_t(kHuge) - 1);
        // The unaligned head and the tail past the window are unmapped. With a start 1 MiB past a
        // boundary, 1 MiB is returned from each end.
        if (aligned > start)
            ::munmap(p, aligned - start);
        const std::uintptr_t end = aligned + mapped;
        const std::uintptr_t mapEnd = start + mapped + kHuge;
        if (mapEnd > end)
            ::munmap(reinterpret_cast<void *>(end), mapEnd - end);
        ::madvise(reinterpret_cast<void *>(aligned), mapped, MADV_HUGEPAGE);
        return reinterpret_cast<void *>(aligned);
    }
#endif
    // A zero-byte request still asks for one byte, so a successful call never returns null.
    if (void *p = std::calloc(bytes ? bytes : 1, 1))
        return p;
    throw std::bad_alloc();
}

void freeLarge(void *p, [[maybe_unused]] std::size_t bytes) noexcept {
    if (!p)
        return;
#if defined(__linux__) && !defined(PELLUMIN_PLAIN_ALLOCATOR)
    if (bytes >= kLarge) {
        // Uses the same rounding as allocateLarge, so munmap covers exactly the window left after
        // trimming.
        const std::size_t mapped = (bytes + kHuge - 1) / kHuge * kHuge;
        ::munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

} // namespace pellumin::gfx
