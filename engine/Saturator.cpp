#include "Saturator.h"

namespace kelo
{

// The curve is about a hundred operations per sample with no dependence
// between samples, so a block runs at the processor's vector width. The
// build targets the baseline instruction set (two lanes); on processors with
// 256-bit lanes a four-lane variant is used. Each lane takes the same
// operations as saturate() on one sample (the variant enables no fused
// multiply-adds), so every variant gives the same bits.
namespace
{
    template <typename Lanes, uint32_t width>
    [[gnu::always_inline]] inline void saturateLanes (double* samples, uint32_t count) noexcept
    {
        uint32_t i = 0;
        for (; i + width <= count; i += width)
            saturate (Lanes::load (samples + i)).store (samples + i);
        for (; i < count; ++i)
            samples[i] = saturate (samples[i]);
    }

    void saturatePairs (double* samples, uint32_t count) noexcept
    {
        uint32_t i = 0;
        for (; i + 2 <= count; i += 2)
        {
            const Double2 y = saturate (Double2 (samples[i], samples[i + 1]));
            samples[i] = y.left();
            samples[i + 1] = y.right();
        }
        for (; i < count; ++i)
            samples[i] = saturate (samples[i]);
    }

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __attribute__ ((target ("avx2"))) void saturateFours (double* samples, uint32_t count) noexcept
    {
        saturateLanes<Double4, 4> (samples, count);
    }

    bool hasFourLanes() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }

    // Set before main; a block saturated before then takes the pairs, with
    // the same result.
    const bool fourLanes = hasFourLanes();
#endif
} // namespace

void saturateBlock (double* samples, uint32_t count) noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    if (fourLanes)
        return saturateFours (samples, count);
#endif
    saturatePairs (samples, count);
}

} // namespace kelo
