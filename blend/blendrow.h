#pragma once
// The inner loop of the rebuild: one row span of base pixels p under scaled
// overlay pixels s, written to d. Overlay pixels of colour ko count as white;
// then pixels of colour k leave the base unchanged; all others become
// s + floor(t * (p - s) / 256). Colours are 0xRRGGBB read from B,G,R bytes.
#include <cstdint>

namespace pellumin::blend {

using BlendRowFn = void (*)(const std::uint8_t *p, const std::uint8_t *s, std::uint8_t *d, int n,
                            std::uint32_t ko, std::uint32_t k, unsigned t);

void blendRowScalar(const std::uint8_t *p, const std::uint8_t *s, std::uint8_t *d, int n,
                    std::uint32_t ko, std::uint32_t k, unsigned t);
#if defined(__x86_64__) || defined(__i386__)
void blendRowSsse3(const std::uint8_t *p, const std::uint8_t *s, std::uint8_t *d, int n,
                   std::uint32_t ko, std::uint32_t k, unsigned t);
#endif

// Chosen once from what the processor offers. PELLUMIN_FORCE_SCALAR=1 in the
// environment, or forceScalarBlend(true), selects the scalar reference.
BlendRowFn blendRowKernel();
void forceScalarBlend(bool force);

} // namespace pellumin::blend
