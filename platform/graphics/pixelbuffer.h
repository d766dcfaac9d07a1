#pragma once
// Storage for big pixel arrays. Fresh memory costs a page fault per 4 KiB on
// first touch, which dominates loading and building large pictures; buffers of
// a megabyte or more are therefore mapped on their own, 2 MiB aligned, and
// offered to the kernel as transparent huge pages (512 times fewer faults).
// Fresh storage always arrives zeroed (mapped pages or calloc), so the vector's
// value-initialisation writes nothing: a picture is filled once, by its decoder.
// Mind that resize() within existing capacity then keeps whatever was there.
// Sanitizer builds take every buffer from calloc, where ASan can watch it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace pellumin::gfx {

void *allocateLarge(std::size_t bytes);
void freeLarge(void *p, std::size_t bytes) noexcept;

template <class T> struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U> LargePageAllocator(const LargePageAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(allocateLarge(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
    // Value-initialisation of fresh (zeroed) storage: nothing to write.
    template <class U> void construct(U *) noexcept {}
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(static_cast<Args &&>(args)...);
    }
    template <class U> bool operator==(const LargePageAllocator<U> &) const noexcept {
        return true;
    }
};

using PixelBytes = std::vector<std::uint8_t, LargePageAllocator<std::uint8_t>>;

} // namespace pellumin::gfx
