// The five tape transport buttons, their lights, and the runtime web button.

#include "KELOEditor.h"

#include "EditorSeams.h"
#include "EditorTransport.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// The rate the user gave the loop: the active head's rate without the
// resampling of audio recorded at another rate (an imported file), which a
// light or a step of the rate is not about.
double userRateOf (const LoopStatus& status) noexcept
{
    // Divides out the resampling of audio recorded at another rate. A head rate of 2.0 with ratio
    // 2.0 gives a user rate of 1.0. A ratio of 0 or below leaves the head rate as it is.
    return status.sampleRateRatio > 0.0 ? status.activeHeadRate / status.sampleRateRatio : status.activeHeadRate;
}

std::optional<TapeLoopState> transportOf (const LoopStatus& status)
{
    // An unreadable loop gives nullopt, which the light functions can tell apart from a stopped
    // loop.
    if (status.status != EngineStatus::ok)
        return std::nullopt;
    return TapeLoopState { status.isPlaying != 0, status.isRecording != 0, userRateOf (status) };
}

constexpr uint8_t command (RecordCommandKind kind) noexcept
{
    return static_cast<uint8_t> (kind);
}

// The selected loop, or every loop when none is selected.
std::vector<VoiceHandle> transportTargets (const LoopManager& manager, const KELOProcessor& processor)
{
    // getSelectedLoopKey only returns a key whose view exists, so the single target is a live
    // loop.
    if (const auto selected = manager.getSelectedLoopKey())
        return { *selected };
    return processor.getLoopHandles();
}

} // namespace

void KELOEditor::tapePlay()
{
    // The double-tap test uses the time of the previous press held in lastPlayPressSeconds.
    const bool doubleTap = registerPlayPress (lastPlayPressSeconds, editorNowSeconds());
    auto& engine = processor.getEngine();
    if (const auto selected = loopManager.getSelectedLoopKey())
    {
        tapePlayLoop (*selected, doubleTap);
    }
    else
    {
        for (const auto loop : processor.getLoopHandles())
        {
            const auto status = engine.getLoopStatus (loop);
            if (status.status != EngineStatus::ok)
                continue;
            // A single press leaves alone what already plays as it should.
            if (! doubleTap && status.isPlaying != 0 && status.isRecording == 0
                && std::abs (userRateOf (status) - 1.0) <= 1.0e-6)
                continue;
            tapePlayLoop (loop, doubleTap);
        }
    }
    // Refreshes the lights and the top strip after any transport change.
    afterTransportAction();
}

void KELOEditor::tapePlayLoop (VoiceHandle loop, bool doubleTap)
{
    auto& engine = processor.getEngine();
    const auto status = engine.getLoopStatus (loop);
    if (status.status != EngineStatus::ok)
        return;

    // The rate this loop last had under the transport, or 1.0 if none was remembered.
    const double entry = getRememberedTapeRate (loop).value_or (1.0);
    double rate = entry;
    // A recording loop stops recording and keeps its rate. No play command is sent here.
    if (status.isRecording != 0)
    {
        processor.stopLoopRecording (loop);
        rate = getLoopPlaybackRate (loop, entry);
    }
    else if (doubleTap)
    {
        // A double tap resets the loop to normal speed in its controls before playing.
        setLoopPlaybackRateFromTransport (loop, 1.0);
        engine.recordCommand (loop, command (RecordCommandKind::play));
        rate = 1.0;
    }
    else if (status.isPlaying != 0)
    {
        // A loop already playing is left alone; only its rate is remembered.
        rate = getLoopPlaybackRate (loop, userRateOf (status));
    }
    else
    {
        // A stopped loop resumes at its published rate, or the remembered one. The rate is written
        // to the controls and the engine before the play command.
        rate = getLoopPlaybackRate (loop, entry);
        setLoopPlaybackRateFromTransport (loop, rate);
        engine.setPlaybackRate (loop, rate);
        engine.recordCommand (loop, command (RecordCommandKind::play));
    }
    // Every branch that got this far remembers the rate, clamped.
    rememberTapeRate (loop, rate);
}

void KELOEditor::tapeStop()
{
    auto& engine = processor.getEngine();
    for (const auto loop : transportTargets (loopManager, processor))
    {
        const auto status = engine.getLoopStatus (loop);
        if (status.status != EngineStatus::ok)
            continue;
        // Idle is judged before any command, so a press on a playing loop only stops it.
        const bool idle = status.isPlaying == 0 && status.isRecording == 0;
        // The rate is remembered before stopping, so the next Play resumes at it.
        rememberTapeRate (loop, getLoopPlaybackRate (loop, userRateOf (status)));
        if (status.isRecording != 0)
            processor.stopLoopRecording (loop);
        if (status.isPlaying != 0)
            engine.recordCommand (loop, command (RecordCommandKind::stop));
        if (idle)
            engine.jumpToWindowFraction (loop, 0.0); // a second Stop goes back to the start
    }
    afterTransportAction();
}

void KELOEditor::tapeFastForward()
{
    auto& engine = processor.getEngine();
    for (const auto loop : transportTargets (loopManager, processor))
    {
        const auto status = engine.getLoopStatus (loop);
        if (status.status != EngineStatus::ok)
            continue;
        // fastForwardRate works from whether the loop plays and its current user rate.
        const double rate = fastForwardRate (status.isPlaying != 0, userRateOf (status));
        setLoopPlaybackRateFromTransport (loop, rate);
        engine.setPlaybackRate (loop, rate);
        // The play command also starts a stopped loop at the new rate.
        engine.recordCommand (loop, command (RecordCommandKind::play));
        rememberTapeRate (loop, rate);
    }
    afterTransportAction();
}

void KELOEditor::tapeRewind()
{
    auto& engine = processor.getEngine();
    for (const auto loop : transportTargets (loopManager, processor))
    {
        const auto status = engine.getLoopStatus (loop);
        if (status.status != EngineStatus::ok)
            continue;
        // Same path as fast forward, with rewindRate.
        const double rate = rewindRate (status.isPlaying != 0, userRateOf (status));
        setLoopPlaybackRateFromTransport (loop, rate);
        engine.setPlaybackRate (loop, rate);
        engine.recordCommand (loop, command (RecordCommandKind::play));
        rememberTapeRate (loop, rate);
    }
    afterTransportAction();
}

void KELOEditor::tapeRecord()
{
    // Record acts only on the selected loop. With none selected, only the lights are refreshed.
    if (const auto selected = loopManager.getSelectedLoopKey())
        processor.toggleLoopRecord (*selected);
    afterTransportAction();
}

void KELOEditor::afterTransportAction()
{
    updateTapeButtons();
    repaintTopStrip();
}

//==============================================================================
// Rates.

double KELOEditor::getLoopPlaybackRate (VoiceHandle loop, double fallback) const
{
    // Candidates in order: published controls, applied state, then the engine's live user rate.
    // usablePlaybackRate decides between the candidate and fallback.
    std::optional<double> rate;
    if (const auto controls = processor.getPublishedLoopControls (loop))
        rate = controls->settings.playbackRate;
    else if (const auto applied = processor.getAppliedLoopState (loop))
        rate = applied->playbackRate;
    else
    {
        const auto status = processor.getEngine().getLoopStatus (loop);
        if (status.status == EngineStatus::ok)
            rate = userRateOf (status);
    }
    return usablePlaybackRate (rate, fallback);
}

void KELOEditor::setLoopPlaybackRateFromTransport (VoiceHandle loop, double rate)
{
    auto* record = footerModel.ensureLoopControls (loop);
    // A loop with no controls record gets no rate written.
    if (record == nullptr)
        return;
    // The clamped rate goes into the record, which is also what the processor receives.
    record->playbackRate = clampTapeRate (rate);
    processor.setLoopControls (loop, toLoopControls (*record));
    const auto footerLoop = footerModel.getFooterLoop();
    // If the footer shows this loop, it reloads so its display matches the new rate.
    if (footerLoop && *footerLoop == loop)
        footerModel.loadFooterFromLoopControls (*record);
}

void KELOEditor::rememberTapeRate (VoiceHandle loop, double rate)
{
    // Keyed by voiceHandleKey, so each loop has one remembered rate, overwritten on each press.
    tapeRates[voiceHandleKey (loop)] = clampTapeRate (rate);
}

std::optional<double> KELOEditor::getRememberedTapeRate (VoiceHandle loop) const
{
    const auto found = tapeRates.find (voiceHandleKey (loop));
    // A loop the transport never touched has no remembered rate.
    if (found == tapeRates.end())
        return std::nullopt;
    return found->second;
}

//==============================================================================
// Lights.

void KELOEditor::updateTapeButtons()
{
    auto& engine = processor.getEngine();
    TapeLights lights;
    // One loop's lights when a loop is selected. Otherwise lights summarising every loop, with
    // unreadable loops passed as nullopt.
    if (const auto selected = loopManager.getSelectedLoopKey())
    {
        lights = selectedLoopLights (transportOf (engine.getLoopStatus (*selected)));
    }
    else
    {
        std::vector<std::optional<TapeLoopState>> loops;
        for (const auto loop : processor.getLoopHandles())
            loops.push_back (transportOf (engine.getLoopStatus (loop)));
        lights = allLoopsLights (loops);
    }

    const auto colours = getThemeColours();
    const auto light = [&colours] (juce::ShapeButton& button, bool lit) {
        // An unlit button is the muted colour at 0.82 alpha.
        setButtonColour (button, lit ? colours.foreground : colours.muted.withAlpha (0.82f));
    };
    light (tapePlayButton, lights.play);
    light (tapeStopButton, lights.stop);
    light (tapeFastForwardButton, lights.fastForward);
    light (tapeRewindButton, lights.rewind);
    light (tapeRecordButton, lights.record);

    // Colours alone do not redraw a button: the strip is repainted when a
    // light changed.
    const int bits = (lights.play ? 1 : 0) | (lights.stop ? 2 : 0) | (lights.fastForward ? 4 : 0)
                     | (lights.rewind ? 8 : 0) | (lights.record ? 16 : 0);
    if (bits != tapeLightsShown)
    {
        tapeLightsShown = bits;
        repaintTopStrip();
    }
}

//==============================================================================

void KELOEditor::openRuntimeWebUi()
{
    // When the processor disallows the runtime, the log says how to enable it and nothing opens.
    if (! processor.isTaviRuntimeAllowed())
    {
        juce::Logger::writeToLog (juce::String ("[tavi] runtime web UI disabled by policy; ")
                                  + "Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
        return;
    }
    const auto address = processor.getTaviWebUiUrl();
    // An empty address means no web UI is running; this is logged only.
    if (address.isEmpty())
    {
        juce::Logger::writeToLog ("[tavi] runtime web UI unavailable");
        return;
    }
    juce::URL (address).launchInDefaultBrowser();
}

} // namespace kelo
