// The footer model and its editing against a real processor: values stored
// by their rules, the records of the loops, the global LFO switch, keys,
// drags and typed entry, and the edits arriving in the processor, its engine
// and its host parameters after an audio block.

#include "FooterEditing.h"
#include "processor/ProcessorRig.h"

#include "Semitones.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

using test::semitones;

// Builds a prepared processor, a footer model on it and the editing layer with a clock the test
// moves by hand through nowMs; the model's placement and preset callbacks only record their
// arguments.
class FooterWithProcessor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = test::makeProcessor();
        // prepareToPlay runs before the handles are read and the model is built; the first loop
        // handle is the one follow and select use.
        processor->prepareToPlay (48000.0, 512);
        loop = processor->getLoopHandles().front();
        model = std::make_unique<FooterModel> (*processor);
        // Editing reads time only from this lambda, so key acceleration and drag throttling depend
        // solely on how far a test moves nowMs.
        editing = std::make_unique<FooterEditing> (*model, [this] { return nowMs; });
        model->positionSelectedLoop = [this] (double pan, double volumeDb) { placed.emplace_back (pan, volumeDb); };
        editing->stepPreset = [this] (int direction) { presetSteps.push_back (direction); };
    }

    void TearDown() override { processor->releaseResources(); }

    void runBlock() { test::runBlock (*processor, 512, 0.0f); }

    // The footer follows the loop with the loop's record, as the selection sync does.
    void follow (VoiceHandle which)
    {
        // The order matters: the loop is set first, then its record is created if missing, then
        // the footer values are loaded from it; a null record fails here.
        model->setFooterLoop (which);
        auto* record = model->ensureLoopControls (which);
        ASSERT_NE (record, nullptr);
        model->loadFooterFromLoopControls (*record);
    }

    void select (ParameterId id)
    {
        // Loop ids are chosen by their slot code on the loop page, global ids by their index in
        // the global list; the assert then checks the selection resolves back to id.
        if (isLoopParameter (id))
        {
            // Only a footer not yet in loop mode is pointed at the test loop, so a loop chosen
            // earlier with follow stays.
            if (! model->isLoopMode())
                follow (loop);
            for (const auto code : loopParameterOrder())
                if (loopSlotToParameterId (code) == id)
                    model->selectedLoopParameter = code;
        }
        else
        {
            model->setFooterLoop (std::nullopt);
            const auto& ids = globalParameterIds();
            // An id missing from the list gives the list's size as the index.
            model->selectedGlobalParameter = static_cast<uint32_t> (std::find (ids.begin(), ids.end(), id) - ids.begin());
        }
        ASSERT_EQ (model->getSelectedParameterId(), id);
    }

    // A press a second after the last, so no acceleration builds up.
    void press (int direction)
    {
        nowMs += 1000.0;
        editing->stepKey (direction);
    }

    bool typeInto (ParameterId id, const juce::String& text)
    {
        select (id);
        // openNumericEntry returns an optional text; an entry that refuses to open counts as a
        // failed entry.
        if (! editing->openNumericEntry (false))
            return false;
        return editing->commitNumericEntry (text);
    }

    std::string shown (ParameterId id) const
    {
        return model->formatParameterValue (id, model->getParameterValue (id)).toStdString();
    }

    const LoopControls& committed (VoiceHandle which)
    {
        // Pending edits are applied without waiting for an audio block, then the live record is
        // read; when the loop has none, the failure is reported and an empty static record is
        // returned so callers can still read its fields.
        KELOProcessorTestAccess::applyWithoutWaiting (*processor);
        const auto* record = KELOProcessorTestAccess::liveRecord (*processor, which);
        EXPECT_NE (record, nullptr);
        static const LoopControls none;
        return record != nullptr ? *record : none;
    }

    std::unique_ptr<KELOProcessor> processor;
    VoiceHandle loop;
    std::unique_ptr<FooterModel> model;
    std::unique_ptr<FooterEditing> editing;
    // Starts at 10 s; press adds 1000 ms per key so no acceleration builds up between presses.
    double nowMs = 10000.0;
    std::vector<std::pair<double, double>> placed;
    std::vector<int> presetSteps;
};

TEST_F (FooterWithProcessor, EditsReachTheEngineAndTheHostParametersAfterABlock)
{
    // Five edits of different kinds all go through one block: typed volume, a pan key step, a rate
    // drag, and typed dry level and shimmer.
    ASSERT_TRUE (typeInto (1, "-12 dB"));
    select (0);
    press (+1);
    select (6);
    // Positions here are written as (4 - value) / 8: 0.4375 stands for rate 0.5, and elsewhere
    // position 0.5 gives 0.
    editing->setSelectedParameterFromDrag ((4.0 - 0.5) / 8.0); // the 0.5 detent
    ASSERT_TRUE (typeInto (53, "-3"));
    // Typed text may carry its unit: '30 %' and '-12 dB' parse to 30 and -12.
    ASSERT_TRUE (typeInto (65, "30 %"));

    runBlock();

    const auto applied = processor->getAppliedLoopState (loop);
    ASSERT_TRUE (applied);
    EXPECT_EQ (applied->volumeDb, -12.0);
    EXPECT_DOUBLE_EQ (applied->pan, 0.05);
    EXPECT_EQ (applied->playbackRate, 0.5);

    const auto status = processor->getEngine().getLoopStatus (loop);
    EXPECT_EQ (status.volumeDbTarget, -12.0);
    EXPECT_DOUBLE_EQ (status.panTarget, 0.05);

    EXPECT_EQ (processor->getHostVolumeDb(), -12.0f);
    EXPECT_NEAR (processor->getHostPan(), 0.05, 1e-6); // the host keeps its own steps
    // The optional host index is dereferenced without a check, so rate, id 6, must have a host
    // parameter.
    EXPECT_EQ (processor->getHostParameterValue (*hostIndexForParameter (6)), 0.5f);

    const auto globals = processor->getGlobalParameters();
    EXPECT_EQ (globals.dryDb, -3.0);
    EXPECT_EQ (globals.reverbShimmerPercent, 30.0);
    // After the block the processor also reports the footer's loop as the selected one.
    EXPECT_EQ (processor->getPublishedSelectedLoop(), std::optional<VoiceHandle> (loop));
}

TEST_F (FooterWithProcessor, StorageRulesClampRoundAndSnap)
{
    // Without a loop the footer keeps loop values itself, bounded by a 60 s buffer.
    const struct
    {
        ParameterId id;
        double value, stored;
    } cases[] = {
        { 43, 1.3, 1.3 },    { 47, 20.0, 15.0 },  { 47, -3.0, 0.0 },   { 9, 2.6, 3.0 },     { 45, 10.0, 20.0 },  { 45, -5.0, 0.0 },
        { 45, 20000.0, 20000.0 }, { 12, 30.4, 30.0 }, { 12, 99.0, 60.0 }, { 24, 0.5, 1.0 },   { 24, 0.4, 0.0 },
        { 25, 40.0, 17.0 },  { 26, 0.6, 1.0 },    { 48, 9.0, 6.0 },    { 48, 2.5, 2.0 },    { 51, 120.5, 121.0 },
        { 51, 0.0, 1.0 },    { 63, 2.5, 2.0 },    { 49, 0.7, 1.0 },    { 64, 0.2, 0.0 },    { 1, 50.0, 12.0 },
        { 1, -500.0, -160.0 }, { 0, 2.0, 1.0 },   { 4, 100.0, 60.0 },  { 4, 0.0, 0.005 },   { 50, 5.0, 0.0 },
        { 58, 5000.0, 1000.0 }, { 65, 250.0, 200.0 }, { 30, 50.0, 0.0 }, // slots need a loop
    };
    // Each row is a value set and the value stored: clamps such as 47 to 0 to 15 and 1 to -160 to
    // 12, rounding such as 9 at 2.6 to 3 and 51 at 120.5 to 121, snaps such as 24 at 0.5 to 1 and
    // 0.4 to 0, and the floor of 4 at 0.005.
    for (const auto& c : cases)
    {
        model->setParameterValue (c.id, c.value);
        EXPECT_EQ (model->getParameterValue (c.id), c.stored) << "id " << c.id << " set to " << c.value;
    }

    // Value 2 shows as Preset 03, one more than stored and padded to two digits; once presetName
    // is set, its text replaces that label.
    model->setParameterValue (47, 2.0);
    EXPECT_EQ (shown (47), "Preset 03");
    model->presetName = [] { return juce::String ("Dub Chain"); };
    EXPECT_EQ (shown (47), "Dub Chain");

    // With the length at 50 s in the 60 s buffer, a start of 30 is cut to 10 so start plus length
    // fits, and both change flags are raised.
    model->setParameterValue (4, 50.0);
    model->setParameterValue (5, 30.0); // the start leaves room for the length
    EXPECT_EQ (model->getParameterValue (5), 10.0);
    EXPECT_TRUE (model->footerLoopValues.lengthChanged);
    EXPECT_TRUE (model->footerLoopValues.startChanged);

    model->setParameterValue (48, 4.0); // quarter notes at 121 BPM
    model->setParameterValue (51, 120.0);
    // At 120 BPM a quarter note lasts 0.5 s, so 1.3 s snaps to the nearest multiple, 1.5 s, shown
    // as 3 beats.
    model->setParameterValue (43, 1.3);
    EXPECT_EQ (model->getParameterValue (43), 1.5);
    EXPECT_EQ (shown (43), "3.000 beats");
    EXPECT_EQ (shown (48), "1/4");
}

TEST_F (FooterWithProcessor, InputSlotsFollowTheLoopsOfTheFootersLoop)
{
    const auto second = test::smallLoop (*processor);
    ASSERT_TRUE (second);
    follow (loop);

    EXPECT_EQ (model->getParameterName (28), "Input Loop 2");
    EXPECT_EQ (model->getParameterName (30), "Input Loop 3"); // resolves to nothing

    // A slot that resolves to no loop stores nothing: 30 reads back 0 while 28 keeps 40, and the
    // commit writes 40 at index 1 of loopInputPercentByLoopNumber, the entry for loop 2.
    model->setParameterValue (28, 40.0);
    model->setParameterValue (30, 70.0);
    EXPECT_EQ (model->getParameterValue (28), 40.0);
    EXPECT_EQ (model->getParameterValue (30), 0.0);
    model->commitSelectedLoopEdits();
    EXPECT_EQ (committed (loop).settings.loopInputPercentByLoopNumber[1], 40.0);

    // Selection skips the slots that resolve to nothing, and leaves one that stopped resolving.
    select (46);
    // moveKey walks the loop page from 46 to 28, then to 1 without stopping on slot 30, and back
    // to 28.
    editing->moveKey (+1);
    EXPECT_EQ (model->getSelectedParameterId(), 28u);
    editing->moveKey (+1);
    EXPECT_EQ (model->getSelectedParameterId(), 1u);
    editing->moveKey (-1);
    EXPECT_EQ (model->getSelectedParameterId(), 28u);

    // Code 33 is put straight into the selection; the key press lands on code 0 instead and steps
    // Volume, which then reads 1.
    model->selectedLoopParameter = 33;
    press (+1);
    EXPECT_EQ (model->selectedLoopParameter, 0u);
    EXPECT_EQ (model->getParameterValue (1), 1.0); // the key stepped Volume
}

TEST_F (FooterWithProcessor, RecordsStartFromTheAppliedStateOfTheirLoop)
{
    const auto second = test::smallLoop (*processor);
    ASSERT_TRUE (second);
    // The controls are built from the second loop's applied state, edited and sent; the block
    // makes the edits its applied state before any record exists.
    LoopControls controls (*processor->getAppliedLoopState (*second));
    controls.settings.volumeDb = -4.0;
    controls.settings.tapeBassFrequencyHz = 100.0;
    processor->setLoopControls (*second, controls);
    runBlock();

    follow (loop);
    model->footerLfos[0] = { true, true, -0.5, 0.5, 20.0, 0.0 };
    auto* record = model->ensureLoopControls (*second);
    ASSERT_NE (record, nullptr);
    // The new record starts from those applied values: volume -4 and, for the 100 Hz bass
    // frequency, tapeBassNote 43.
    EXPECT_EQ (record->volumeDb, -4.0);
    EXPECT_EQ (record->tapeBassNote, 43);
    EXPECT_FALSE (record->lfos[0].enabled); // only the footer's own loop takes the footer's LFOs
    EXPECT_FALSE (record->lengthChanged);

    EXPECT_EQ (model->ensureLoopControls (VoiceHandle { 9, 77 }), nullptr); // no such loop, no record
}

TEST_F (FooterWithProcessor, IdleLfoRangesWidenToEveryValueTaken)
{
    // The global slots start set up around their values, switched off, and widen too.
    const auto wet = model->footerLfos[54];
    EXPECT_TRUE (wet.initialized);
    EXPECT_FALSE (wet.enabled);
    EXPECT_NEAR (wet.min, -6.0 - 8.4, 1e-12);
    EXPECT_NEAR (wet.max, -6.0 + 8.4, 1e-12);
    model->setParameterValue (54, 20.0);
    EXPECT_EQ (model->footerLfos[54].max, 20.0);
    EXPECT_FALSE (model->footerLfos[0].initialized); // loop slots come from the loops

    // An idle slot widens only the bound the value passes: 0.6 over max 0.4 raises max and leaves
    // min, enabled and phase as they were.
    model->footerLfos[0] = { false, true, 0.2, 0.4, 20.0, 1.0 };
    model->setParameterValue (0, 0.6);
    EXPECT_EQ (model->footerLfos[0].min, 0.2);
    EXPECT_EQ (model->footerLfos[0].max, 0.6);
    EXPECT_FALSE (model->footerLfos[0].enabled);
    EXPECT_EQ (model->footerLfos[0].phase, 1.0);

    model->footerLfos[0] = { true, true, 0.2, 0.4, 20.0, 1.0 };
    model->setParameterValue (0, 0.9);
    EXPECT_EQ (model->footerLfos[0].max, 0.4); // a running LFO keeps its range

    // A slot never initialized is not widened: it stays uninitialized and keeps its default max of
    // 1.0.
    model->footerLfos[8] = {}; // never set up
    model->setParameterValue (8, 0.9);
    EXPECT_FALSE (model->footerLfos[8].initialized);
    EXPECT_EQ (model->footerLfos[8].max, 1.0);

    // On a loop's record, within the LFO bounds of the loop window.
    follow (loop);
    // With the footer on a loop, the record's slot widens: value 1 below min 2 lowers min to 1,
    // and the footer's copy shows the same.
    model->findSelectedLoopControls()->lfos[13] = { false, true, 2.0, 4.0, 20.0, 0.0 };
    model->setParameterValue (13, 1.0);
    EXPECT_EQ (model->findSelectedLoopControls()->lfos[13].min, 1.0);
    EXPECT_EQ (model->footerLfos[13].min, 1.0); // the footer shows the record's slots
}

TEST_F (FooterWithProcessor, GlobalLfoSetsEveryLoopsPanAndVolumeGoingAndStopsThem)
{
    const auto second = test::smallLoop (*processor);
    ASSERT_TRUE (second);
    runBlock();
    follow (loop);
    // The first loop's volume is set to -6 and committed, so its volume LFO centres there while
    // the second loop's centres on 0.
    model->setParameterValue (1, -6.0);
    model->commitSelectedLoopEdits();

    // Switching the global LFO on sets up and enables the pan and volume LFOs on every loop's
    // record: pan spans -0.2 to 0.2, volume 3.6 dB either side of each loop's value, with a period
    // of at least 20 and under 40.
    model->setParameterValue (globalLfoId, 1.0);
    EXPECT_EQ (model->getParameterValue (globalLfoId), 1.0);
    for (const auto which : { loop, *second })
    {
        const auto& live = committed (which);
        const auto& pan = live.lfos[0];
        const auto& volume = live.lfos[1];
        EXPECT_TRUE (pan.enabled && pan.initialized && volume.enabled && volume.initialized);
        EXPECT_NEAR (pan.min, -0.2, 1e-12);
        EXPECT_NEAR (pan.max, 0.2, 1e-12);
        EXPECT_GE (pan.period, 20.0);
        EXPECT_LT (pan.period, 40.0);
        const double volumeCentre = which == loop ? -6.0 : 0.0;
        EXPECT_NEAR (volume.min, volumeCentre - 3.6, 1e-12);
        EXPECT_NEAR (volume.max, volumeCentre + 3.6, 1e-12);
    }
    EXPECT_TRUE (model->isLfoEnabled (1));
    ASSERT_EQ (placed.size(), 1u); // the selected loop's view is placed once
    EXPECT_EQ (placed.back().second, -6.0);

    // Switching off disables both LFOs on every loop but keeps them initialized with their ranges
    // unchanged.
    const auto rangeBefore = committed (*second).lfos[1];
    model->setParameterValue (globalLfoId, 0.0);
    for (const auto which : { loop, *second })
    {
        const auto& live = committed (which);
        EXPECT_FALSE (live.lfos[0].enabled);
        EXPECT_FALSE (live.lfos[1].enabled);
        EXPECT_TRUE (live.lfos[1].initialized);
    }
    EXPECT_EQ (committed (*second).lfos[1].min, rangeBefore.min);
    EXPECT_EQ (committed (*second).lfos[1].max, rangeBefore.max);
    EXPECT_FALSE (model->isLfoEnabled (0));
}

TEST_F (FooterWithProcessor, KeysStepEachKindOfParameter)
{
    follow (loop);
    // The buffer holds at least 3 s, so the lengths stepped below, up to 2.1 s, all fit.
    ASSERT_GE (model->getLoopBufferSeconds (loop), 3.0);

    select (4);
    // Length steps by 1 ms under 2 s and by 0.1 s from 2 s up: 1.998 s goes to 1999 ms, 2000 ms
    // and 2.1s, then back down the same way.
    model->setParameterValue (4, 1.998);
    std::vector<std::string> lengths;
    for (int direction : { +1, +1, +1, -1, -1 })
    {
        press (direction);
        lengths.push_back (shown (4));
    }
    EXPECT_EQ (lengths, (std::vector<std::string> { "1999 ms", "2000 ms", "2.1s", "2000 ms", "1999 ms" }));

    select (12);
    // Id 12 stops at 60: a step from 59 reaches it and a further step stays there.
    model->setParameterValue (12, 59.0);
    press (+1);
    EXPECT_EQ (model->getParameterValue (12), 60.0);
    press (+1);
    EXPECT_EQ (model->getParameterValue (12), 60.0);

    select (15);
    model->setParameterValue (15, 1000.0);
    for (double expected : { 1000.0 * semitones (1), 1000.0 * semitones (2), 1000.0 * semitones (3) })
    {
        nowMs += 50.0; // held: accelerated, still one semitone per press
        editing->stepKey (+1);
        EXPECT_NEAR (model->getParameterValue (15), expected, 1e-9);
    }

    select (45);
    // From 0, a step down shows 20.0k, and steps up show All, which holds at the top.
    model->setParameterValue (45, 0.0);
    std::vector<std::string> keep;
    for (int direction : { -1, +1, +1 })
    {
        press (direction);
        keep.push_back (shown (45));
    }
    EXPECT_EQ (keep, (std::vector<std::string> { "20.0k", "All", "All" }));

    // With rateScaleMode 1, one press takes the rate to the ratio of two semitones.
    model->footerGlobalValues.rateScaleMode = 1;
    select (6);
    press (+1);
    EXPECT_NEAR (model->getParameterValue (6), semitones (2), 1e-12);

    model->footerGlobalValues.lengthQuantizeMode = 4; // quarter notes at 120 BPM: 0.5 s
    select (43);
    // Steps then move in 0.5 s; stepping back below the first step shows Off.
    press (+1);
    EXPECT_EQ (model->getParameterValue (43), 0.5);
    press (-1);
    EXPECT_EQ (shown (43), "Off");

    select (1);
    model->setParameterValue (1, 0.0);
    // The first press takes the clock as it stands and the second comes 100 ms later; together
    // they leave 2.25 dB, which the block carries to the host volume and the applied state.
    editing->stepKey (+1);
    nowMs += 100.0;
    editing->stepKey (+1);
    EXPECT_EQ (model->getParameterValue (1), 2.25);
    runBlock();
    EXPECT_EQ (processor->getHostVolumeDb(), 2.25f);
    EXPECT_EQ (processor->getAppliedLoopState (loop)->volumeDb, 2.25);
}

TEST_F (FooterWithProcessor, GlobalPageMovesAroundQuantizeBpmWhileLengthsAreFree)
{
    // From quantize resolution, id 48, the next item is the global LFO switch, and moving back
    // returns.
    select (48);
    editing->moveKey (+1);
    EXPECT_EQ (model->getSelectedParameterId(), globalLfoId);
    editing->moveKey (-1);
    EXPECT_EQ (model->getSelectedParameterId(), quantizeResolutionId);

    press (+1); // quantize lengths to 1/32
    runBlock();
    EXPECT_EQ (processor->getGlobalParameters().lengthQuantizeMode, 1);
    // With lengths quantized, Quantize BPM, id 51, follows resolution; once quantizing is switched
    // off, a key aimed at 51 lands on resolution and leaves the mode at 0.
    editing->moveKey (+1);
    EXPECT_EQ (model->getSelectedParameterId(), 51u);

    model->footerGlobalValues.lengthQuantizeMode = 0;
    press (-1); // Quantize BPM is gone: the key acts on Quantize Resolution
    EXPECT_EQ (model->getSelectedParameterId(), quantizeResolutionId);
    EXPECT_EQ (model->footerGlobalValues.lengthQuantizeMode, 0);

    select (presetId);
    // From the preset item, moving back wraps to 63; preset steps go only to the stepPreset
    // callback, one per key press, and an adjust of -3 sends three -1 steps.
    editing->moveKey (-1);
    EXPECT_EQ (model->getSelectedParameterId(), 63u); // wraps to the page's end
    select (presetId);
    press (+1);
    editing->adjustSelectedParameter (-3.0);
    EXPECT_EQ (presetSteps, (std::vector<int> { +1, -1, -1, -1 }));
}

TEST_F (FooterWithProcessor, TypedEntryOpensOnlyWhereItMayAndRefusesMalformedText)
{
    follow (loop);
    select (9);
    EXPECT_FALSE (editing->openNumericEntry (false)); // Tape Stop takes no typed value
    select (1);
    EXPECT_FALSE (editing->openNumericEntry (true)); // controls hidden
    model->findSelectedLoopControls()->lfos[1].enabled = true;
    EXPECT_FALSE (editing->openNumericEntry (false)); // its LFO runs
    model->findSelectedLoopControls()->lfos[1].enabled = false;

    model->setParameterValue (1, -6.0);
    // For each malformed text the entry opens with the current value as its text, a second open
    // fails, and the commit returns false, closes the entry and leaves -6 in place.
    for (const char* text : { "abc", "1e", "0x10", "nan", "inf", "", "-1,5", "12;" })
    {
        ASSERT_EQ (editing->openNumericEntry (false), std::optional<juce::String> ("-6"));
        EXPECT_FALSE (editing->openNumericEntry (false)); // already open
        EXPECT_FALSE (editing->commitNumericEntry (text)) << "'" << text << "'";
        EXPECT_FALSE (editing->isNumericEntryOpen());
        EXPECT_EQ (model->getParameterValue (1), -6.0) << "'" << text << "'";
    }
    ASSERT_TRUE (editing->openNumericEntry (false));
    press (+1); // keys belong to the field while it is open
    editing->moveKey (+1);
    EXPECT_EQ (model->getSelectedParameterId(), 1u);
    editing->cancelNumericEntry();
    EXPECT_FALSE (editing->isNumericEntryOpen());
    // After a cancel there is no open entry, so a commit fails and the value stays.
    EXPECT_FALSE (editing->commitNumericEntry ("3"));
    EXPECT_EQ (model->getParameterValue (1), -6.0);

    model->setParameterValue (4, 0.25);
    select (4);
    // Length is stored in seconds but entered in the unit shown: 0.25 s opens as '250' ms and
    // committing '250' gives back 0.25.
    EXPECT_EQ (editing->openNumericEntry (false), std::optional<juce::String> ("250"));
    EXPECT_TRUE (editing->commitNumericEntry ("250"));
    EXPECT_EQ (model->getParameterValue (4), 0.25);
    model->setParameterValue (4, 2.5);
    // With 2.5 s stored, the text is read as seconds, so '3' gives 3 s rather than 3 ms.
    EXPECT_TRUE (typeInto (4, "3"));
    EXPECT_EQ (model->getParameterValue (4), 3.0);

    // Texts in a parameter's own notation are accepted: 'x1.5' for 11 stores 0.5, 'ALL' for 45
    // shows All, and 50 for 44 shows 50%.
    EXPECT_TRUE (typeInto (11, "x1.5"));
    EXPECT_EQ (model->getParameterValue (11), 0.5);
    EXPECT_TRUE (typeInto (45, "ALL"));
    EXPECT_EQ (shown (45), "All");
    EXPECT_TRUE (typeInto (1, "99 dB"));
    EXPECT_EQ (model->getParameterValue (1), 12.0); // clamped, not refused
    EXPECT_TRUE (typeInto (44, "50"));
    EXPECT_EQ (shown (44), "50%");

    runBlock();
    const auto applied = processor->getAppliedLoopState (loop);
    EXPECT_EQ (applied->tapePregain, 0.5);
    EXPECT_EQ (applied->resetToPercent, 50.0);
    EXPECT_EQ (applied->volumeDb, 12.0);
}

TEST_F (FooterWithProcessor, VerticalDragSetsTheSelectedValue)
{
    select (1);
    // Position 0 is the top: volume runs from 12 dB at 0 through 0 dB at 0.5 to -inf at 1, and
    // each drag places the loop view, the last one at -160 dB.
    const std::pair<double, const char*> volumes[] = { { 0.0, "12.0dB" }, { 0.5, "0.0dB" }, { 1.0, "-inf dB" } };
    for (const auto& [position, text] : volumes)
    {
        editing->setSelectedParameterFromDrag (position);
        EXPECT_EQ (shown (1), text) << position;
    }
    ASSERT_EQ (placed.size(), 3u);
    EXPECT_EQ (placed.back().second, -160.0);

    select (6);
    editing->setSelectedParameterFromDrag (0.5);
    EXPECT_EQ (model->getParameterValue (6), 0.0);
    // (4 - 0.99) / 8 lands at 0.99, which snaps to exactly 1.
    editing->setSelectedParameterFromDrag ((4.0 - 0.99) / 8.0);
    EXPECT_EQ (model->getParameterValue (6), 1.0);

    ASSERT_TRUE (editing->openNumericEntry (false));
    // An open entry blocks drags, so the rate stays 1 until the cancel below.
    editing->setSelectedParameterFromDrag (0.0); // ignored while typing
    EXPECT_EQ (model->getParameterValue (6), 1.0);
    editing->cancelNumericEntry();

    select (57);
    // Id 57 at position 1.0 stores 1.0, which the block publishes as reverbInputLowpassHz.
    editing->setSelectedParameterFromDrag (1.0);
    EXPECT_EQ (model->getParameterValue (57), 1.0);
    runBlock();
    EXPECT_EQ (processor->getGlobalParameters().reverbInputLowpassHz, 1.0);

    select (presetId);
    editing->setSelectedParameterFromDrag (0.0);
    EXPECT_EQ (model->selectedPresetIndex, 0);
}

TEST_F (FooterWithProcessor, LoopWindowDragCommitsAtMostEveryEighthSecondAndOnRelease)
{
    follow (loop);
    const double buffer = model->getLoopBufferSeconds (loop);
    ASSERT_GT (buffer, 12.0);
    model->setParameterValue (4, 10.0);
    model->commitSelectedLoopEdits();
    // A 10 s length leaves buffer - 10 s for the start; startAt maps position p to span times (1 -
    // p), so 0.5 is the middle of that span.
    const double span = buffer - 10.0; // the start's range
    const auto startAt = [&] (double position) { return span * (1.0 - position); };

    select (5);
    // 2048 samples at 48 kHz, about 43 ms; the third move shifts the start by half of that, so it
    // is not committed even 200 ms after the last commit.
    const double minMove = 2048.0 / 48000.0;
    const struct
    {
        double afterMs, position, committedStart;
    } moves[] = {
        { 0.0, 0.5, startAt (0.5) },                            // the drag's first move commits
        { 50.0, 0.2, startAt (0.5) },                           // too soon
        { 200.0, 0.5 - 0.5 * minMove / span, startAt (0.5) },   // late enough, but moved too little
        { 100.0, 0.2, startAt (0.2) },
        { 130.0, 0.9, startAt (0.9) },
    };
    // Cumulative times are 0, 50, 250, 350 and 480 ms: commits happen at 0, 350 and 480, each at
    // least an eighth of a second after the last and far enough from it.
    for (const auto& m : moves)
    {
        nowMs += m.afterMs;
        editing->setSelectedParameterFromDrag (m.position);
        EXPECT_NEAR (committed (loop).settings.loopStartSeconds, m.committedStart, 1e-9) << "position " << m.position;
        EXPECT_TRUE (editing->isWindowDragActive());
    }

    // This move comes 10 ms after the commit at 480 ms, so the committed start stays at 0.9 until
    // release.
    nowMs += 10.0;
    editing->setSelectedParameterFromDrag (0.7);
    EXPECT_NEAR (committed (loop).settings.loopStartSeconds, startAt (0.9), 1e-9);
    editing->finishParameterDrag(); // the release commits where the drag ended
    EXPECT_FALSE (editing->isWindowDragActive());
    const auto& final = committed (loop);
    EXPECT_NEAR (final.settings.loopStartSeconds, startAt (0.7), 1e-9);
    EXPECT_TRUE (final.startChanged);
    // The host parameter carries the start in seconds, checked to within 1e-4.
    EXPECT_NEAR (processor->getHostParameterValue (*hostIndexForParameter (5)), startAt (0.7), 1e-4);
}

TEST_F (FooterWithProcessor, FooterWaveformFoldsOnASingleClickInsideIt)
{
    int repaints = 0;
    editing->repaint = [&repaints] { ++repaints; };
    // The area spans x 10 to 210 and y 600 to 640; its top-left corner counts as inside, x 210
    // does not.
    const juce::Rectangle<float> area (10.0f, 600.0f, 200.0f, 40.0f);

    // Misses: left of the area, a double click, and no area shown; none of them changes the state.
    EXPECT_FALSE (editing->handleFooterWaveformClick (1, { 5.0f, 610.0f }, area));
    EXPECT_FALSE (editing->handleFooterWaveformClick (2, { 50.0f, 610.0f }, area));
    EXPECT_FALSE (editing->handleFooterWaveformClick (1, { 50.0f, 610.0f }, std::nullopt)); // not shown
    EXPECT_FALSE (editing->isFooterWaveformExpanded());

    EXPECT_TRUE (editing->handleFooterWaveformClick (1, { 10.0f, 600.0f }, area));
    EXPECT_TRUE (editing->isFooterWaveformExpanded());
    EXPECT_TRUE (editing->handleFooterWaveformClick (1, { 209.0f, 639.0f }, area));
    EXPECT_FALSE (editing->isFooterWaveformExpanded());
    EXPECT_FALSE (editing->handleFooterWaveformClick (1, { 210.0f, 620.0f }, area));
    // Only the two clicks that folded or unfolded the strip asked for a repaint.
    EXPECT_EQ (repaints, 2);
}

} // namespace
} // namespace kelo
