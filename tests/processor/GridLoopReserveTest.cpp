// The grid's reserve of loop buffers: the audio thread takes only a spare of
// the wanted size, and what it retires is freed, or made the next spare,
// by the maintaining thread.

#include "GridLoopReserve.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

TEST (GridLoopReserve, TheSpareHasTheWantedSizeAndRetiredBuffersBecomeTheNextSpare)
{
    GridLoopReserve reserve;
    GridLoopReserve::Buffer left, right;
    EXPECT_FALSE (reserve.takeSpare (left, right)); // none wanted yet
    EXPECT_TRUE (reserve.maintain());
    EXPECT_FALSE (reserve.isSpareReady());

    reserve.setWantedFrames (1000);
    EXPECT_TRUE (reserve.maintain());
    ASSERT_TRUE (reserve.takeSpare (left, right));
    EXPECT_EQ (left.size(), 1000u);
    EXPECT_EQ (right.size(), 1000u);
    EXPECT_FALSE (reserve.takeSpare (left, right)); // taken: one at a time

    // A deleted loop's buffers, written to, come back silent as the spare.
    left[10] = 0.5;
    const double* storage = left.data();
    ASSERT_TRUE (reserve.retire (left, right));
    EXPECT_TRUE (left.empty());
    EXPECT_TRUE (reserve.maintain());
    GridLoopReserve::Buffer l2, r2;
    ASSERT_TRUE (reserve.takeSpare (l2, r2));
    EXPECT_EQ (l2.data(), storage);
    EXPECT_EQ (l2[10], 0.0);

    // After a change of rate the spare of the old size is made again.
    EXPECT_TRUE (reserve.maintain());
    reserve.setWantedFrames (2000);
    GridLoopReserve::Buffer l3, r3;
    EXPECT_FALSE (reserve.takeSpare (l3, r3));
    EXPECT_TRUE (reserve.maintain());
    ASSERT_TRUE (reserve.takeSpare (l3, r3));
    EXPECT_EQ (l3.size(), 2000u);
}

TEST (GridLoopReserve, RetiringFailsOnlyWhenEverySlotIsFull)
{
    GridLoopReserve reserve;
    for (int i = 0; i < 16; ++i)
    {
        GridLoopReserve::Buffer left (10), right (10);
        EXPECT_TRUE (reserve.retire (left, right)) << i;
    }
    GridLoopReserve::Buffer left (10), right (10);
    EXPECT_FALSE (reserve.retire (left, right));
    EXPECT_EQ (left.size(), 10u); // the caller keeps them
    reserve.maintain();
    EXPECT_TRUE (reserve.retire (left, right));
}

} // namespace
} // namespace kelo
