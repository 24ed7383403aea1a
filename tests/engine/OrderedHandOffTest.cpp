#include "OrderedHandOff.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace kelo
{
namespace
{

// One setter posts a rising count to four slots, round after round, while
// the audio thread drains, slowly and with pauses long enough for the small
// ring to overflow again and again. No slot ever goes back to a value older than
// one it already had, and the last drain leaves each slot at its last value.
TEST (OrderedHandOff, AnOverflowingRingNeverStepsASlotBack)
{
    constexpr uint32_t slots = 4;
    constexpr int rounds = 60000;
    OrderedHandOff<slots, 8> handOff;

    std::atomic<bool> done { false };
    std::thread setter ([&] {
        for (int n = 1; n <= rounds; ++n)
        {
            handOff.post (static_cast<uint32_t> (n) % slots, double (n));
            std::this_thread::yield();
        }
        done = true;
    });

    std::array<double, slots> applied {};
    int steppedBack = 0, overflowedDrains = 0;
    const auto drain = [&] {
        int taken = 0;
        handOff.drain ([&] (uint32_t slot, double value) {
            if (value < applied[slot])
                ++steppedBack;
            applied[slot] = value;
            ++taken;
            std::this_thread::yield(); // applying takes a while: the setter goes on meanwhile
        });
        if (taken > 8)
            ++overflowedDrains;
    };
    while (! done.load())
    {
        drain();
        for (int spin = 0; spin < 20; ++spin)
            std::this_thread::yield();
    }
    setter.join();
    drain();
    drain();

    EXPECT_EQ (steppedBack, 0);
    EXPECT_GT (overflowedDrains, 0); // the ring did overflow
    for (uint32_t slot = 0; slot < slots; ++slot)
    {
        const int last = rounds - static_cast<int> ((static_cast<uint32_t> (rounds) - slot) % slots);
        EXPECT_EQ (applied[slot], double (last)) << "slot " << slot;
    }
}

} // namespace
} // namespace kelo
