// LoopVoice: construction, configuration, buffer operations and queries.

#include "LoopVoice.h"

#include "SampleAccess.h"

#include "DebugSwitch.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

namespace
{
    // A fresh ramp sitting at value with its target equal, so nothing moves until a new target is
    // set.
    void resetRamp (LinearRamp& ramp, double value) noexcept
    {
        ramp = LinearRamp {};
        ramp.current = ramp.target = value;
    }

    void storeDefaultParameters (VoiceParameterInbox& p) noexcept
    {
        // Note defaults come from a default-constructed NoteSettings, so the inbox agrees with
        // that type's own defaults.
        const NoteSettings notes;
        p.store (VoiceParameter::fadeSeconds, 0.01);
        p.store (VoiceParameter::playbackRate, 1.0);
        p.store (VoiceParameter::sampleRateRatio, 1.0);
        p.store (VoiceParameter::keepGain, 1.0);
        p.store (VoiceParameter::writeGain, 1.0);
        p.store (VoiceParameter::volumeGain, 1.0);
        p.store (VoiceParameter::highpassHz, PostFilters::defaultHighpassHz);
        p.store (VoiceParameter::highpassQ, PostFilters::defaultQ);
        p.store (VoiceParameter::lowpassHz, PostFilters::defaultLowpassHz);
        p.store (VoiceParameter::lowpassQ, PostFilters::defaultQ);
        p.store (VoiceParameter::noteAttackSeconds, notes.attackSeconds);
        p.store (VoiceParameter::noteDecaySeconds, notes.decaySeconds);
        p.store (VoiceParameter::noteSustainLevel, notes.sustainLevel);
        p.store (VoiceParameter::noteReleaseSeconds, notes.releaseSeconds);
        p.store (VoiceParameter::noteFollowsHead, notes.noteFollowsHead);
        p.store (VoiceParameter::noteStartPercent, notes.noteStartPercent);
        p.store (VoiceParameter::resetEverySeconds, notes.resetEverySeconds);
        p.store (VoiceParameter::resetToPercent, notes.resetToPercent);
        p.store (VoiceParameter::postRollSeconds, 0.0);
        p.store (VoiceParameter::continuousRecording, 1.0);
        p.store (VoiceParameter::recordLengthFrames, 1.0);
    }
} // namespace

// The voice starts with no shared block; the default constructor or configure adds one.
LoopVoice::LoopVoice (Unlinked) noexcept
    : traceEnabled (debugHeadsEnabled())
{
    // Each note slot is tagged with its own index as its note number.
    for (uint32_t n = 0; n < ActiveNoteList::capacity; ++n)
        notes[n].note = static_cast<uint8_t> (n);
    resetRamp (rateRamp, 1.0);
    resetRamp (keepRamp, 1.0);
    resetRamp (writeRamp, 1.0);
    resetRamp (volumeRamp, 1.0);
    resetRamp (panRamp, 0.0);
    for (auto& r : sendRamps)
        resetRamp (r, 0.0);
}

LoopVoice::LoopVoice() : LoopVoice (Unlinked {})
{
    // The shared block exists before the defaults are stored and the first status is published, so
    // readers find a complete record from the start.
    shared.adopt (std::make_unique<LoopVoiceShared>());
    storeDefaultParameters (shared->parameters);
    publishStatus();
}

LoopVoice::~LoopVoice() = default;
LoopVoice::LoopVoice (LoopVoice&&) noexcept = default;
LoopVoice& LoopVoice::operator= (LoopVoice&&) noexcept = default;

void LoopVoice::resetInPlace() noexcept
{
    *this = LoopVoice (Unlinked {});

    // The inbox, mailboxes and counters are reset only when a shared block is still attached after
    // the reassignment.
    if (shared == nullptr)
        return;

    // Whatever was posted for the loop that lived here is dropped.
    auto& inbox = shared->parameters;
    inbox.discard();
    // Zeroing every parameter first means one without a default ends at 0 instead of keeping the
    // old loop's value.
    for (uint32_t p = 0; p < VoiceParameterInbox::count; ++p)
        inbox.store (static_cast<VoiceParameter> (p), 0.0);
    storeDefaultParameters (inbox);

    forgetQueuedTransport();
    NoteOp staleNote;
    while (shared->noteMailbox.pop (staleNote)) {}

    shared->cycleCounter.store (0, std::memory_order_relaxed);
    // The source rate equals the voice's own rate after the reset.
    shared->sourceRate.store (sampleRate, std::memory_order_release);
    publishStatus();
}

void LoopVoice::setHandOffFlag (const std::atomic<bool>* flag) noexcept
{
    // The pointer is stored, not the flag's value; handedOff reads through it on every call.
    if (shared != nullptr)
        shared->handOff.store (flag, std::memory_order_release);
}

EngineStatus LoopVoice::configure (const LoopVoiceConfig& config)
{
    // The negated comparison also refuses a NaN rate. The window must be non-empty and end within
    // capacity.
    if (config.left == nullptr || config.right == nullptr || config.capacityFrames == 0
        || ! (config.sampleRate > 0.0) || ! std::isfinite (config.sampleRate)
        || ! (config.windowStartFrame < config.windowEndFrame) || config.windowEndFrame > config.capacityFrames)
        return EngineStatus::invalidArgument;

    if (shared == nullptr)
        shared.adopt (std::make_unique<LoopVoiceShared>()), storeDefaultParameters (shared->parameters);

    // Settings posted before configuration count; operations posted for the
    // loop that lived here before do not.
    applyPendingParameters();
    // Order matters: pending parameters are applied before queued transport calls and pending
    // notes are discarded.
    forgetQueuedTransport();
    NoteOp staleNote;
    while (shared->noteMailbox.pop (staleNote)) {}

    sampleRate = config.sampleRate;
    shared->sourceRate.store (sampleRate, std::memory_order_release); // audio made here
    left = config.left;
    right = config.right;
    capacity = config.capacityFrames;
    windowStart = config.windowStartFrame;
    windowEnd = config.windowEndFrame;
    // The recorded span and content extent both start equal to the window, with nothing recorded.
    recordedStart = contentStart = windowStart;
    recordedEnd = contentEnd = windowEnd;
    recordedContent = 0;
    clearPostRoll();

    shared->cycleCounter.store (0, std::memory_order_relaxed);
    nextDebugFrame = 0;

    voiceId = config.voiceId;
    noteRandomState = (voiceId * 747796405u) ^ 0x9E3779B9u;
    // The seed is derived from the voice id and is never left at zero.
    if (noteRandomState == 0)
        noteRandomState = 1;

    // A non-finite fade keeps the current fadeTimeSeconds, and a finite one is clamped. The value
    // actually used is posted back so the inbox reports it.
    const double fade = std::isfinite (config.fadeTimeSeconds) ? clampFadeSeconds (config.fadeTimeSeconds) : fadeTimeSeconds;
    heads.configure (sampleRate, left, right, capacity, windowStart, windowEnd, fade);
    fadeTimeSeconds = fade;
    shared->parameters.store (VoiceParameter::fadeSeconds, fade);

    recorder.prepare (sampleRate);

    resetRamp (rateRamp, 1.0);
    // The audio is made at this rate, so the user rate and the rate ratio both restart at 1 and
    // the inbox is told so.
    userRate = rateRatio = 1.0;
    keepFilterHz = 0.0;
    resetCounter = nextResetFrame = resetPeriodFrames = 0;
    shared->parameters.store (VoiceParameter::playbackRate, 1.0);
    shared->parameters.store (VoiceParameter::sampleRateRatio, 1.0);
    shared->parameters.store (VoiceParameter::keepFilterHz, 0.0);

    setTapeSpeedImmediately (1.0);

    applyNoteSettings();
    // With playback on, the reset counter restarts and the next reset is scheduled from here.
    if (playbackEnabled != 0)
    {
        resetCounter = 0;
        scheduleNextReset();
    }

    releaseAllNotes();
    cueValid = 0;
    cuePosition = windowStart;

    // The ramps start over, and so do the targets they report.
    const struct { LinearRamp* ramp; VoiceParameter target; VoiceParameter time; double value; } ramps[] = {
        { &keepRamp, VoiceParameter::keepGain, VoiceParameter::keepRampSeconds, 1.0 },
        { &writeRamp, VoiceParameter::writeGain, VoiceParameter::writeRampSeconds, 1.0 },
        { &volumeRamp, VoiceParameter::volumeGain, VoiceParameter::volumeRampSeconds, 1.0 },
        { &panRamp, VoiceParameter::pan, VoiceParameter::panRampSeconds, 0.0 },
        { &sendRamps[0], VoiceParameter::reverbSend, VoiceParameter::count, 0.0 },
    };
    // The reverb send lists VoiceParameter::count as its time, which marks it as having no ramp
    // time to clear.
    for (const auto& r : ramps)
    {
        resetRamp (*r.ramp, r.value);
        shared->parameters.store (r.target, r.value);
        if (r.time != VoiceParameter::count)
            shared->parameters.store (r.time, 0.0);
    }
    // The other two sends are reset without touching any inbox entry.
    resetRamp (sendRamps[1], 0.0);
    resetRamp (sendRamps[2], 0.0);

    postFilters.prepare (sampleRate);
    chain.prepare (sampleRate);

    // The heads follow the playback flag kept from before configuration.
    heads.setRequested (playbackEnabled != 0);
    if (playbackEnabled == 0)
        heads.stopNow();

    prepared = 1;
    syncWritingFlag();
    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::changeSampleRate (double rate) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return EngineStatus::invalidArgument;

    // Values posted before the change land first, at the rate they were
    // meant for; so do handed-over transport calls.
    applyPendingParameters();
    applyHandedOverCalls();

    // The rate changes only after posted values and handed-over calls have landed at the old one.
    sampleRate = rate;

    // From the audio's own rate, not scaled step by step: a loop that went
    // through many rates plays exactly at its pitch at each.
    rateRatio = sourceSampleRate() / rate;
    shared->parameters.store (VoiceParameter::sampleRateRatio, rateRatio);
    // For example, audio made at 44100 Hz on a 48000 Hz engine gives a ratio of 0.91875. With a
    // user rate of 1, the rate ramp jumps straight to that value (clamped), with no ramping.
    resetRamp (rateRamp, clampPlaybackRate (userRate * rateRatio));

    heads.changeSampleRate (rate);
    heads.setTapeRate (tapeRate());
    recorder.prepare (rate);

    const auto& inbox = shared->parameters;
    const struct { LinearRamp* ramp; VoiceParameter time; } ramps[] = {
        { &keepRamp, VoiceParameter::keepRampSeconds },
        { &writeRamp, VoiceParameter::writeRampSeconds },
        { &volumeRamp, VoiceParameter::volumeRampSeconds },
        { &panRamp, VoiceParameter::panRampSeconds },
    };
    // Ramp times are kept in seconds in the inbox and converted again to frames at the new rate.
    for (const auto& r : ramps)
        r.ramp->setRampSeconds (inbox.get (r.time), rate);

    // Cutoffs were limited at the old rate; the wanted values are retuned.
    postFilters.prepare (rate);
    postFilters.setHighpassHz (inbox.get (VoiceParameter::highpassHz));
    postFilters.setLowpassHz (inbox.get (VoiceParameter::lowpassHz));
    chain.prepare (rate);

    if (playbackEnabled != 0)
        scheduleNextReset();

    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::loadAudio (const double* sourceLeft, const double* sourceRight, uint32_t frames) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (sourceLeft == nullptr || sourceRight == nullptr)
        return EngineStatus::nullPointer;
    // Frames beyond the loaded audio, up to the capacity, are silenced below.
    if (frames == 0 || frames > capacity)
        return EngineStatus::invalidArgument;

    // A stop or jump handed over before the load happens before it.
    applyHandedOverCalls();

    // Audio already in the loop's own buffer (a copy made off the audio
    // thread) stays where it is. The rest is written sample by sample, as the
    // recorder writes: a load can run in the block while a save or an export
    // copies this buffer.
    if (sourceLeft != left)
        for (uint32_t i = 0; i < frames; ++i)
            storeSample (left[i], sourceLeft[i]);
    if (sourceRight != right)
        for (uint32_t i = 0; i < frames; ++i)
            storeSample (right[i], sourceRight[i]);
    // Zeroing the tail leaves nothing of the previous content past the loaded audio.
    fillSamples (left + frames, left + capacity, 0.0);
    fillSamples (right + frames, right + capacity, 0.0);

    // The window, recorded span and content extent all become [0, frames), and recorded content is
    // marked present.
    windowStart = recordedStart = contentStart = 0;
    windowEnd = recordedEnd = contentEnd = frames;
    recordedContent = 1;
    shared->cycleCounter.store (0, std::memory_order_relaxed);
    clearPostRoll();

    releaseAllNotes();
    cueValid = 0;
    cuePosition = 0.0;

    heads.setWindow (0, frames);
    const double rate = heads.activeRate();
    // A head running backward starts from the end. Loading 1000 frames at a negative rate places
    // it at 1000; otherwise it starts at 0.
    heads.cutTo (rate < 0.0 ? static_cast<double> (frames) : 0.0, rate);

    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::clear() noexcept
{
    if (! ready())
        return EngineStatus::invalidState;

    applyHandedOverCalls();

    // Sample by sample as the recorder writes: a save or an export may copy
    // the buffer meanwhile.
    fillSamples (left, left + capacity, 0.0);
    fillSamples (right, right + capacity, 0.0);

    forgetRecording();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::clearOver (double* silentLeft, double* silentRight) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (silentLeft == nullptr || silentRight == nullptr)
        return EngineStatus::nullPointer;

    applyHandedOverCalls();

    // Heads, fades and a stop in progress go on over the silent pair: what
    // they read from here on, and what a recording writes, is the new pair.
    left = silentLeft;
    right = silentRight;
    heads.setBuffers (left, right);

    forgetRecording();
    return EngineStatus::ok;
}

uint32_t LoopVoice::capacityAtEngineRate() const noexcept
{
    // From what the voice published: any thread may ask.
    const auto s = readStatus();
    const double source = sourceSampleRate();
    // For example, 441000 frames of 44100 Hz audio on a 48000 Hz engine give 480000 frames. With
    // no source rate, the capacity is returned unchanged.
    const double frames = source > 0.0 ? std::round (static_cast<double> (s.capacityFrames) * s.sampleRate / source)
                                       : static_cast<double> (s.capacityFrames);
    // Zero or NaN results give 1, and results of 4294967295 or more saturate at that value.
    if (! (frames >= 1.0))
        return 1;
    return frames >= 4294967295.0 ? 4294967295u : static_cast<uint32_t> (frames);
}

EngineStatus LoopVoice::clearOverAtEngineRate (double* silentLeft, double* silentRight, uint32_t silentCapacity) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (silentLeft == nullptr || silentRight == nullptr)
        return EngineStatus::nullPointer;
    if (silentCapacity == 0)
        return EngineStatus::invalidArgument;

    const double source = sourceSampleRate();
    // With the same rate and capacity this reduces to a plain pointer swap.
    if (source == sampleRate && silentCapacity == capacity)
        return clearOver (silentLeft, silentRight);

    // A ratio posted before lands first, so that nothing applied later
    // takes the loop back to its old rate.
    applyPendingParameters();
    applyHandedOverCalls();

    // Frames of the new buffer per frame of the old: the window keeps its
    // seconds, to the nearest whole frame.
    const double scale = source > 0.0 ? sampleRate / source : 1.0;
    // For example, window [44100, 88200) of 44100 Hz audio on a 48000 Hz engine uses a scale of
    // about 1.0884 and becomes [48000, 96000). The start is kept below the new capacity, and the
    // end is kept at least one frame past the start and no more than the capacity.
    const double last = static_cast<double> (silentCapacity - 1);
    const auto start = static_cast<uint32_t> (std::min (last, std::round (windowStart * scale)));
    const auto end = static_cast<uint32_t> (
        std::clamp (std::round (windowEnd * scale), static_cast<double> (start) + 1.0, static_cast<double> (silentCapacity)));

    left = silentLeft;
    right = silentRight;
    capacity = silentCapacity;
    windowStart = start;
    windowEnd = end;
    heads.rebind (left, right, capacity, start, end, scale);

    // From here on the audio is made at the engine rate, so the ratio returns to 1 and playback
    // runs at the user rate alone.
    shared->sourceRate.store (sampleRate, std::memory_order_release);
    rateRatio = 1.0;
    shared->parameters.store (VoiceParameter::sampleRateRatio, 1.0);
    resetRamp (rateRamp, clampPlaybackRate (userRate));
    heads.setTapeRate (tapeRate());

    forgetRecording();
    return EngineStatus::ok;
}

// After a clear: nothing recorded, spans back to the window, counters,
// post-roll and notes reset.
void LoopVoice::forgetRecording() noexcept
{
    recordedStart = contentStart = windowStart;
    recordedEnd = contentEnd = windowEnd;
    recordedContent = 0;
    shared->cycleCounter.store (0, std::memory_order_relaxed);
    clearPostRoll();

    releaseAllNotes();
    cueValid = 0;
    cuePosition = windowStart;

    publishStatus();
}

// Restored audio's recorded span is its content extent too: fractions and
// slices refer to what was recorded, not to the whole buffer loadAudio
// filled. An empty span is refused.
EngineStatus LoopVoice::setRecordedSpan (uint32_t start, uint32_t end) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (start >= end || end > capacity)
        return EngineStatus::invalidArgument;

    // Only the spans change; the window and the heads stay where they are.
    recordedStart = contentStart = start;
    recordedEnd = contentEnd = end;
    recordedContent = 1;
    publishStatus();
    return EngineStatus::ok;
}

EngineStatus LoopVoice::placeInWindow (uint32_t start, uint32_t end) noexcept
{
    if (! ready())
        return EngineStatus::invalidState;
    if (start >= end || end > capacity)
        return EngineStatus::invalidArgument;

    applyHandedOverCalls();

    // The recorded span and content extent are left as they are; only the window and the heads
    // move.
    windowStart = start;
    windowEnd = end;
    postRoll.clearPassFields();
    heads.setWindow (start, end);
    const double rate = heads.activeRate();
    // As in loadAudio, a backward head is cut to the window end and a forward head to its start.
    heads.cutTo (rate < 0.0 ? static_cast<double> (end) : static_cast<double> (start), rate);
    cueValid = 0;
    cuePosition = start;

    publishStatus();
    return EngineStatus::ok;
}

bool LoopVoice::handedOff() const noexcept
{
    // Gives false when there is no shared block or no flag pointer has been set.
    if (shared == nullptr)
        return false;
    const auto* flag = shared->handOff.load (std::memory_order_acquire);
    return flag != nullptr && flag->load (std::memory_order_acquire);
}

VoiceStatusRecord LoopVoice::readStatus() const noexcept
{
    // Gives a default record when there is no shared block, so readers never see a missing status.
    return shared != nullptr ? shared->status.read() : VoiceStatusRecord {};
}

double LoopVoice::parameter (VoiceParameter p, double fallback) const noexcept
{
    // The fallback is used only when there is no shared block; otherwise the inbox value is
    // returned even if it was never posted.
    return shared != nullptr ? shared->parameters.get (p) : fallback;
}

void LoopVoice::publishStatus() noexcept
{
    if (shared == nullptr)
        return;

    const auto headsStatus = heads.status();
    const auto& active = heads.activeHead();
    const auto& inactive = heads.inactiveHead();

    // Every published field comes from one call, so readers get heads, ramps and spans from the
    // same moment.
    VoiceStatusRecord s;
    s.sampleRate = sampleRate;
    s.sampleRateRatio = rateRatio;
    s.positionFrames = headsStatus.positionFrames;
    s.activePhase = active.phase();
    s.activeRate = active.rate();
    s.inactivePhase = inactive.phase();
    s.inactiveRate = inactive.rate();
    s.volumeCurrent = volumeRamp.current;
    s.panCurrent = panRamp.current;
    s.capacityFrames = capacity;
    s.windowStart = windowStart;
    s.windowEnd = windowEnd;
    s.recordedStart = recordedStart;
    s.recordedEnd = recordedEnd;
    s.contentStart = contentStart;
    s.contentEnd = contentEnd;
    s.activeState = static_cast<uint8_t> (active.state());
    s.inactiveState = static_cast<uint8_t> (inactive.state());
    s.playbackEnabled = playbackEnabled;
    s.recordEnabled = recordEnabled;
    s.hasRecordedContent = recordedContent;
    s.prepared = ready() ? 1 : 0;
    s.recorderIdle = recorder.state() == RecorderState::Idle ? 1 : 0;
    shared->status.write (s);

    // Only now may the flag queries fall back on the published status.
    if (transportOpsApplied != 0)
    {
        shared->commandedTransport.fetch_sub (transportOpsApplied, std::memory_order_acq_rel);
        // Resetting the counter makes each applied operation count against commandedTransport only
        // once.
        transportOpsApplied = 0;
    }

    publishSoundingNotes();
}

// Buffer frames are seconds at the audio's own rate.
double LoopVoice::positionSeconds() const noexcept
{
    const auto s = readStatus();
    const double rate = sourceSampleRate();
    return rate > 0.0 ? s.positionFrames / rate : 0.0;
}

double LoopVoice::headPositionSeconds() const noexcept
{
    const auto s = readStatus();
    const double rate = sourceSampleRate();
    // Uses the active head's phase rather than the combined position used by positionSeconds.
    return rate > 0.0 ? s.activePhase / rate : 0.0;
}

double LoopVoice::windowPhase (double frame) const noexcept
{
    const auto s = readStatus();
    // Reads the published window, so any thread may call it.
    return windowPhaseOf (frame, s.windowStart, s.windowEnd);
}

double LoopVoice::wrapIntoWindow (double frame) const noexcept
{
    const auto s = readStatus();
    return wrapIntoWindowOf (frame, s.windowStart, s.windowEnd);
}

uint64_t LoopVoice::cycleCount() const noexcept
{
    // A relaxed load: the counter orders no other data.
    return shared != nullptr ? shared->cycleCounter.load (std::memory_order_relaxed) : 0;
}

uint32_t LoopVoice::collectHeadSnapshots (HeadSnapshot* out, uint32_t maxEntries) const noexcept
{
    // The active head goes in out[0], the inactive head in out[1], then sounding notes until
    // maxEntries is reached, and the count written is returned. For example, maxEntries 5 with
    // four sounding notes returns 5: two heads and three notes.
    if (out == nullptr || maxEntries == 0)
        return 0;

    const auto s = readStatus();
    const double sourceRate = sourceSampleRate();
    const auto fill = [&s, sourceRate] (HeadSnapshot& h, HeadRole role, uint8_t state, double phase, double rate)
    {
        h.role = role;
        h.state = state;
        h.positionSeconds = sourceRate > 0.0 ? phase / sourceRate : 0.0;
        h.windowPhase = windowPhaseOf (phase, s.windowStart, s.windowEnd);
        h.rate = rate;
        // A head reports level 1 unless it is stopped; note entries overwrite this with their own
        // level below.
        h.level = state != static_cast<uint8_t> (HeadState::Stopped) ? 1.0 : 0.0;
        h.note = 0;
        h.releasing = state == static_cast<uint8_t> (HeadState::FadeOut) ? 1 : 0;
    };

    fill (out[0], HeadRole::active, s.activeState, s.activePhase, s.activeRate);
    if (maxEntries < 2)
        return 1;
    fill (out[1], HeadRole::inactive, s.inactiveState, s.inactivePhase, s.inactiveRate);

    if (maxEntries <= 2 || shared == nullptr)
        return 2;

    // The count and the entries come from one consistent record.
    const auto sounding = shared->soundingNotes.read();
    // The count is clamped to the list capacity so the loop never reads past the notes array.
    const uint32_t count = std::min (sounding.count, ActiveNoteList::capacity);
    uint32_t n = 2;

    for (uint32_t k = 0; k < count && n < maxEntries; ++k, ++n)
    {
        const auto& note = sounding.notes[k];
        // A note plays at the active head's rate times its pitch ratio, clamped like any playback
        // rate.
        fill (out[n], HeadRole::note, noteStageHeadState (note.stage), note.phase,
              clampPlaybackRate (s.activeRate * note.pitchRatio));
        out[n].level = note.level;
        out[n].note = note.note;
        out[n].releasing = note.stage == static_cast<uint8_t> (NoteStage::Release) ? 1 : 0;
    }

    return n;
}

std::vector<HeadSnapshot> LoopVoice::collectHeadSnapshots() const
{
    // Allocates room for maxHeadSnapshots and then shrinks to the number actually written.
    std::vector<HeadSnapshot> list (maxHeadSnapshots);
    list.resize (collectHeadSnapshots (list.data(), maxHeadSnapshots));
    return list;
}

} // namespace kelo
