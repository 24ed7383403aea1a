// The footer's global values and global LFOs follow what the processor
// publishes: what counts as a change, the tempo's rounding, and the tick of
// an editor over a real processor picking up another controller's edit.

#include "EditorWithLoops.h"
#include "FooterGlobalSync.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelo
{
namespace
{

// syncGlobalValues copies the processor's globals into the footer's values and returns whether
// anything changed.
TEST (FooterGlobalSync, ValuesAreReplacedWhenTheyReallyDiffer)
{
    GlobalParameters from;
    FooterGlobalValues to;
    EXPECT_TRUE (syncGlobalValues (from, to)) << "the footer's defaults are not the processor's";
    // A second sync of the same values reports no change, so the return value reflects differences
    // and not merely calls.
    EXPECT_FALSE (syncGlobalValues (from, to));
    EXPECT_EQ (to.reverbInputAmountPercent, from.reverbInputAmountPercent);

    // Each case applies one edit to copies of the synced pair and states whether the sync must
    // report it and what the footer then holds.
    struct Case
    {
        const char* name;
        std::function<void (GlobalParameters&)> change;
        bool changes;
        std::function<bool (const FooterGlobalValues&)> holds;
    };
    // As the holds checks show, the synced baseline is -6 dB and 120 BPM: a dry move of 5e-7 is
    // not a change, and tempos round half to even, so 120.4 and 120.5 both stay 120 while 121.5
    // becomes 122.
    const Case cases[] = {
        { "dry", [] (auto& p) { p.dryDb = -12.0; }, true, [] (auto& f) { return f.dryDb == -12.0; } },
        { "dry within 1e-6", [] (auto& p) { p.dryDb += 5.0e-7; }, false, [] (auto& f) { return f.dryDb == -6.0; } },
        { "threshold", [] (auto& p) { p.recordThresholdDb = -48.0; }, true, [] (auto& f) { return f.recordThresholdDb == -48.0; } },
        { "shimmer", [] (auto& p) { p.reverbShimmerPercent = 30.0; }, true, [] (auto& f) { return f.reverbShimmerPercent == 30.0; } },
        { "bpm 120.4", [] (auto& p) { p.quantizeBpm = 120.4; }, false, [] (auto& f) { return f.quantizeBpm == 120.0; } },
        { "bpm 120.5 to even", [] (auto& p) { p.quantizeBpm = 120.5; }, false, [] (auto& f) { return f.quantizeBpm == 120.0; } },
        { "bpm 121.5 to even", [] (auto& p) { p.quantizeBpm = 121.5; }, true, [] (auto& f) { return f.quantizeBpm == 122.0; } },
        { "rate scale", [] (auto& p) { p.rateScaleMode = 2; }, true, [] (auto& f) { return f.rateScaleMode == 2; } },
        { "quantize", [] (auto& p) { p.lengthQuantizeMode = 1; }, true, [] (auto& f) { return f.lengthQuantizeMode == 1; } },
        { "chain", [] (auto& p) { p.recordChainEnabled = true; }, true, [] (auto& f) { return f.recordChainEnabled; } },
        { "truncation", [] (auto& p) { p.autoTruncationEnabled = true; }, true, [] (auto& f) { return f.autoTruncationEnabled; } },
    };
    for (const auto& c : cases)
    {
        // Copies make every case start from the same synced pair, independent of the cases before
        // it.
        GlobalParameters changed = from;
        FooterGlobalValues values = to;
        c.change (changed);
        EXPECT_EQ (syncGlobalValues (changed, values), c.changes) << c.name;
        EXPECT_TRUE (c.holds (values)) << c.name;
    }
}

TEST (FooterGlobalSync, OnlyTheGlobalLfoSlotsAreCopied)
{
    GlobalSettings published;
    // Fields run enabled, initialized, min, max, period, phase; slot 55 is a global slot and slot
    // 3 a loop slot, so only 55 should reach the footer array.
    published.lfos[55] = { true, true, 10.0, 40.0, 12.0, 1.0 };
    published.lfos[3] = { true, true, 0.0, 1.0, 5.0, 0.0 };
    std::array<LfoState, parameterIdCount> footer {};
    EXPECT_TRUE (syncGlobalLfos (published, footer));
    EXPECT_TRUE (footer[55].enabled);
    EXPECT_EQ (footer[55].max, 40.0);
    EXPECT_FALSE (footer[3].enabled) << "loop slots belong to the loops' records";
    EXPECT_FALSE (syncGlobalLfos (published, footer));
    // A phase move of 1e-10 is under the 1e-9 tolerance; adding 1e-8 more crosses it and counts as
    // a change.
    published.lfos[55].phase += 1.0e-10;
    EXPECT_FALSE (syncGlobalLfos (published, footer)) << "within 1e-9";
    published.lfos[55].phase += 1.0e-8;
    EXPECT_TRUE (syncGlobalLfos (published, footer));
}

class FooterFollowsGlobals : public test::EditorWithLoops
{
protected:
    // Opens the editor over one loop, enough for the footer to tick against a real processor.
    void SetUp() override { open ({ { 2.0, 0.0, 0.0 } }); }
};

TEST_F (FooterFollowsGlobals, AnotherControllersEditReachesTheFooterAtTheNextTick)
{
    auto& model = editor->getFooterModel();
    // One tick first, so the footer matches the processor before the edit.
    tick();
    ASSERT_EQ (model.footerGlobalValues.dryDb, processor->getGlobalParameters().dryDb);

    // The edit is built from the footer's own values, so only dryDb and slot 55 differ from what
    // is published, as another controller would send them.
    auto values = model.footerGlobalValues;
    values.dryDb = -18.0;
    std::array<LfoState, parameterIdCount> lfos {};
    lfos[55] = { true, true, 10.0, 20.0, 30.0, 0.0 }; // on the predelay, so the dry level stays put
    processor->setGlobalSettings (toGlobalSettings (values, lfos));
    // The settings reach the published globals only through audio blocks, so each try runs a block
    // and a tick until the footer shows both the new dry level and the enabled LFO.
    ASSERT_TRUE (test::waitUntil ([&] {
        block();
        tick();
        return model.footerGlobalValues.dryDb == -18.0 && model.footerLfos[55].enabled;
    }));
    // Id 53 reads the dry level, so the footer's value accessor shows the synced -18 too.
    EXPECT_EQ (model.getParameterValue (53), -18.0);
    EXPECT_EQ (model.footerLfos[55].min, 10.0);
}

} // namespace
} // namespace kelo
