/*
 * Unit tests for the grid-frame helpers, calling them directly on small hand-made inputs. They
 * cover turning frame and ripple values into LED levels, ageing and rendering ripples, and merging
 * frame levels with ripple levels. They also cover sending only the changed 8x8 quads through a
 * callback, tick scheduling after a stall, the poll-failure grace window, and the packed monome
 * status word. Each case checks exact levels, offsets or flags.
 */
#include "GridFrame.h"
#include "MonomeRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelo::gridframe
{
namespace
{

TEST (GridFrame, FrameValuesBecomeLevelsRoundingHalvesUp)
{
    // Values scale by 15 and round half up: 0.5 gives 7.5, which becomes 8, and 0.03 gives 0.45,
    // which becomes 0. Values above 1 give 15, while negatives and NaN give 0.
    const std::pair<float, uint32_t> cases[] {
        { 0.0f, 0 }, { 0.5f, 8 }, { 1.0f, 15 }, { 1.2f, 15 }, { -0.3f, 0 },
        { 1.0f / 15.0f, 1 }, { 0.03f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const auto& [value, level] : cases)
        EXPECT_EQ (frameLevel (value), level) << "value " << value;

    // Ripple values round half up (2.5 gives 3) and cap at 6, so 6.4 and 40 both give 6.
    const std::pair<float, uint32_t> rippleCases[] { { 0.0f, 0 }, { 0.49f, 0 }, { 2.5f, 3 }, { 6.4f, 6 }, { 40.0f, 6 } };
    for (const auto& [value, level] : rippleCases)
        EXPECT_EQ (rippleLevel (value), level) << "ripple " << value;
}

// A row-major ripple field, zero-initialised, read back through rippleLevel.
struct Grid
{
    int cols, rows;
    std::vector<float> field;

    Grid (int c, int r) : cols (c), rows (r), field (static_cast<size_t> (c * r)) {}
    uint32_t levelAt (int x, int y) const { return rippleLevel (field[static_cast<size_t> (y * cols + x)]); }
};

TEST (GridFrame, AFreshRippleLightsItsKeyAndItsRingTravelsOutAndFades)
{
    Grid grid (16, 8);
    // The fields are x, y and age in seconds.
    std::vector<GridRipple> ripples { { 3.0f, 2.0f, 0.0f } };

    ageRipples (ripples, 0.016f); // the first tick after the press
    renderRippleField (ripples, grid.cols, grid.rows, grid.field);
    EXPECT_EQ (grid.levelAt (3, 2), 5u);
    EXPECT_EQ (grid.levelAt (8, 2), 0u);

    // Ages total 0.4 s for a 2-cell radius, so the ring crosses (5, 2) and (3, 4) and leaves the
    // centre dark.
    ageRipples (ripples, 0.4f - 0.016f); // radius 2 cells
    renderRippleField (ripples, grid.cols, grid.rows, grid.field);
    EXPECT_EQ (grid.levelAt (3, 2), 0u);
    EXPECT_GT (grid.levelAt (5, 2), 0u);
    EXPECT_GT (grid.levelAt (3, 4), 0u);

    // Ages total 0.016 + 0.384 + 1.19 = 1.59 s, which survives; 0.02 more makes 1.61 s, which is
    // removed.
    ageRipples (ripples, 1.19f); // nearly 1.6 s old
    ASSERT_EQ (ripples.size(), 1u);
    ageRipples (ripples, 0.02f);
    EXPECT_TRUE (ripples.empty());
}

TEST (GridFrame, OverlappingRipplesNeverExceedLevel6AndNeverDimALitKey)
{
    Grid grid (8, 8);
    // Ten ripples on one key would sum far past 6; the render caps the field at level 6.
    const std::vector<GridRipple> ripples (10, GridRipple { 4.0f, 4.0f, 0.01f });
    renderRippleField (ripples, grid.cols, grid.rows, grid.field);
    EXPECT_EQ (grid.levelAt (4, 4), 6u);

    std::vector<float> frame (64, 0.0f);
    frame[4 * 8 + 4] = 1.0f;
    std::vector<uint32_t> target (64, 0);
    // The lit key keeps its frame level of 15; its dark neighbour takes the ripple's 6.
    combineLevels (frame, grid.field, target);
    EXPECT_EQ (target[4 * 8 + 4], 15u);
    EXPECT_EQ (target[4 * 8 + 3], 6u);
}

TEST (GridFrame, RipplesAgeInOrderAndOnlyOldOnesGo)
{
    std::vector<GridRipple> ripples { { 0, 0, 1.56f }, { 1, 0, 0.2f }, { 2, 0, 1.59f }, { 3, 0, 0.0f } };
    // The ages become 1.61, 0.25, 1.64 and 0.05. Only the two past the lifetime go, and the
    // survivors keep their order.
    ageRipples (ripples, 0.05f);
    ASSERT_EQ (ripples.size(), 2u);
    EXPECT_EQ (ripples[0].x, 1.0f);
    EXPECT_EQ (ripples[1].x, 3.0f);
}

struct SentQuad
{
    int x, y;
    std::vector<uint8_t> levels;
};

// Records each quad's top-left corner and a copy of its 64 levels. accept false makes every send a
// refusal.
std::vector<SentQuad> sendOnce (int cols, int rows, const std::vector<uint32_t>& target, std::vector<uint32_t>& sent,
                                bool accept = true)
{
    std::vector<SentQuad> quads;
    sendChangedQuads (cols, rows, target, sent, [&] (int x, int y, const uint8_t* levels) {
        quads.push_back ({ x, y, std::vector<uint8_t> (levels, levels + 64) });
        return accept;
    });
    return quads;
}

TEST (GridFrame, TheFirstSendCoversEveryQuadInRowsOfQuads)
{
    struct Case
    {
        int cols, rows;
        std::vector<std::pair<int, int>> quads;
    };
    // Quads go row by row: x first, then y. Twelve columns still need offsets 0 and 8.
    const Case cases[] {
        { 16, 8, { { 0, 0 }, { 8, 0 } } },
        { 16, 16, { { 0, 0 }, { 8, 0 }, { 0, 8 }, { 8, 8 } } },
        { 12, 8, { { 0, 0 }, { 8, 0 } } },
        { 8, 8, { { 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        const auto cells = static_cast<size_t> (c.cols * c.rows);
        std::vector<uint32_t> sent (cells, neverSentLevel), target (cells, 0);
        const auto quads = sendOnce (c.cols, c.rows, target, sent);

        std::vector<std::pair<int, int>> offsets;
        for (const auto& quad : quads)
            offsets.emplace_back (quad.x, quad.y);
        EXPECT_EQ (offsets, c.quads) << c.cols << "x" << c.rows;
        // The first pass sends everything because `sent` holds neverSentLevel; it then records
        // what went out.
        EXPECT_TRUE (sendOnce (c.cols, c.rows, target, sent).empty()) << "an unchanged frame sends nothing";
    }
}

TEST (GridFrame, AQuadReachingPastTheGridCarriesZerosThere)
{
    std::vector<uint32_t> sent (12 * 8, neverSentLevel), target (12 * 8, 9);
    const auto quads = sendOnce (12, 8, target, sent);

    ASSERT_EQ (quads.size(), 2u);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ (quads[1].levels[static_cast<size_t> (r * 8 + c)], c < 4 ? 9 : 0) << r << "," << c;
}

TEST (GridFrame, OnlyChangedQuadsGoOutAndARefusedQuadIsSentAgain)
{
    std::vector<uint32_t> sent (16 * 16, neverSentLevel), target (16 * 16, 0);
    sendOnce (16, 16, target, sent);

    // Cell (12, 9) sits in quad (8, 8) at local row 1, column 4, hence levels[1 * 8 + 4] below.
    target[static_cast<size_t> (9 * 16 + 12)] = 7; // in quad (8, 8)
    const auto refused = sendOnce (16, 16, target, sent, false);
    ASSERT_EQ (refused.size(), 1u);

    const auto retried = sendOnce (16, 16, target, sent);
    ASSERT_EQ (retried.size(), 1u);
    EXPECT_EQ (retried[0].x, 8);
    EXPECT_EQ (retried[0].y, 8);
    EXPECT_EQ (retried[0].levels[1 * 8 + 4], 7);
    EXPECT_TRUE (sendOnce (16, 16, target, sent).empty());
}

TEST (GridFrame, AStalledThreadResumesWithOneTickThenRegularSpacing)
{
    const Clock::time_point start {};
    const auto ms = [] (int n) { return std::chrono::milliseconds (n); };

    // The first argument is the previous deadline and the second is now; the period is 16 ms.
    EXPECT_EQ (nextTickDeadline (start + ms (16), start + ms (17)), start + ms (32));
    // 60 ms late is within the catch-up limit: the schedule keeps its grid.
    EXPECT_EQ (nextTickDeadline (start + ms (16), start + ms (76)), start + ms (32));

    // Stalled for 200 ms: one tick now, the next one 16 ms later.
    const auto resumed = start + ms (216);
    const auto next = nextTickDeadline (start + ms (16), resumed);
    EXPECT_EQ (next, resumed + ms (16));
    EXPECT_EQ (nextTickDeadline (next, next + ms (1)), next + ms (16));
}

TEST (GridFrame, GraceWindowNeedsThreeFailuresSpanning250Milliseconds)
{
    struct Case
    {
        std::vector<int> failureTimesMs;
        bool exceeded;
    };
    // True needs at least three failures spanning 250 ms or more. Two failures 300 ms apart are
    // not enough, and five within 249 ms are not enough either.
    const Case cases[] {
        { { 0, 100, 200 }, false },
        { { 0, 100, 250 }, true },
        { { 0, 300 }, false },
        { { 0, 300, 301 }, true },
        { { 0, 2, 4, 6, 249 }, false },
    };

    for (const auto& c : cases)
    {
        PollFailureWindow window;
        bool exceeded = false;
        int64_t elapsed = 0;
        for (const auto t : c.failureTimesMs)
            exceeded = window.recordFailure (Clock::time_point {} + std::chrono::milliseconds (t), elapsed);
        EXPECT_EQ (exceeded, c.exceeded) << "failures ending at " << c.failureTimesMs.back();
    }

    PollFailureWindow window;
    int64_t elapsed = 0;
    window.recordFailure (Clock::time_point {}, elapsed);
    window.recordFailure (Clock::time_point {} + std::chrono::milliseconds (100), elapsed);
    window.reset(); // one successful poll starts the count over
    EXPECT_FALSE (window.recordFailure (Clock::time_point {} + std::chrono::milliseconds (400), elapsed));
    // After reset, elapsed counts from the first failure of the new window, so a lone failure
    // gives 0.
    EXPECT_EQ (elapsed, 0);
}

TEST (MonomeStatus, PackedWordRoundTripsAndClampsEachField)
{
    const auto word = unpackMonomeStatus (packMonomeStatus (true, true, 2, 16, 8));
    EXPECT_TRUE (word.published);
    EXPECT_TRUE (word.connected);
    EXPECT_EQ (word.backend, 2u);
    EXPECT_EQ (word.cols, 16u);
    EXPECT_EQ (word.rows, 8u);

    EXPECT_EQ (packMonomeStatus (true, false, 0, 0, 0), 1u);
    EXPECT_EQ (packMonomeStatus (false, false, 0, 0, 0), 0u);
    // Bit 0 is published and bit 1 is connected. The backend takes bits 2 and 3, cols start at bit
    // 16 and rows at bit 32: 2 + (1 << 2) = 6, then cols 3 and rows 5.
    EXPECT_EQ (packMonomeStatus (false, true, 1, 3, 5), 0x0000'0005'0003'0006u);

    // Backend 9 clamps to 3, cols 70000 to 65535 and rows -4 to 0.
    const auto clamped = unpackMonomeStatus (packMonomeStatus (false, false, 9, 70000, -4));
    EXPECT_EQ (clamped.backend, 0u); // 3 decodes as none
    EXPECT_EQ (clamped.cols, 65535u);
    EXPECT_EQ (clamped.rows, 0u);
    EXPECT_EQ (unpackMonomeStatus (0b1100).backend, 0u);
    EXPECT_EQ (unpackMonomeStatus (0b0100).backend, 1u);
}

} // namespace
} // namespace kelo::gridframe
