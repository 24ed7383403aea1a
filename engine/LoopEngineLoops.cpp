// LoopEngine loop operations: the loop set, loop audio, transport, jumps,
// window changes and the status queries.

#include "LoopEngine.h"

#include "LoopExport.h"

#include <algorithm>
#include <cmath>

namespace kelo
{

// Every public loop call passes this gate first. An unprepared engine answers invalidState before
// the handle is looked at, so any handle, stale or not, gets invalidState then. Otherwise the slot
// map decides whether the handle still names a live slot.
EngineStatus LoopEngine::check (VoiceHandle handle) const noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    if (! slotMap->isValid (handle))
        return EngineStatus::invalidVoiceId;
    return EngineStatus::ok;
}

// Called after operations that move or stop a loop, so that queries see the new position before
// the next block publishes one. The value is stamped with the current frame clock.
void LoopEngine::publishPosition (VoiceHandle handle, double seconds) noexcept
{
    // Never waits: a publish that collides with the audio thread's is
    // replaced by the next block's anyway.
    slotMap->tryPublishPosition (handle, seconds, frameClock.load (std::memory_order_relaxed));
}

// Returns seconds, not frames: the recorded content's frames are divided by the voice's source
// rate, so content at frames 48000..144000 of a 48000 Hz loop gives 1.0..3.0 s. Without content,
// or with an empty span, the window comes back as given, so callers pass it in seconds too.
LoopEngine::FrameSpan LoopEngine::contentExtent (const LoopVoice& voice, FrameSpan window) const noexcept
{
    const uint32_t start = voice.contentStartFrame();
    const uint32_t end = voice.contentEndFrame();
    const double rate = voice.sourceSampleRate();
    if (voice.hasRecordedContent() && end > start)
        return { start / rate, end / rate };
    return window;
}

//==============================================================================
CreateLoopResult LoopEngine::createLoop (const NewLoopDescriptor& d)
{
    // The one refusal shared by every early test below: invalidArgument with an invalid handle.
    const CreateLoopResult refused { EngineStatus::invalidArgument, VoiceHandle::invalid() };

    // Each test is written negated so that NaN fails it as well as out-of-range values.
    if (! (sampleRate > 0.0) || ! (d.preRollSeconds >= 0.0) || ! (d.loopLengthSeconds > 0.0))
        return refused;

    // The pre-roll becomes the window's start frame and the length its size, both at the engine
    // rate. For example, 0.5 s of pre-roll and 2 s of length at 48000 Hz give 24000 and 96000
    // frames, so the capacity must be at least 120000.
    const auto preRoll = secondsToFrames (d.preRollSeconds, sampleRate);
    const auto length = secondsToFrames (sampleRate, d.loopLengthSeconds);
    const auto capacity = static_cast<int64_t> (d.capacityFrames);
    // A missing value means a non-finite or oversized product. A length that rounds to 0 frames is
    // refused too: 0.00001 s at 48000 Hz is 0.48, which rounds to 0.
    if (! preRoll || ! length || *length <= 0 || *length > capacity || *preRoll + *length > capacity)
        return refused;

    // Both values are at most the uint32 capacity here, so these casts keep their values.
    const auto start = static_cast<uint32_t> (*preRoll);
    const auto created = allocateLoop (d, start, start + static_cast<uint32_t> (*length));
    if (! isOk (created.status))
        return created;

    const VoiceHandle handle = created.handle;
    LoopVoice& voice = voiceOf (handle);

    // The initial settings go through the same public setters that later calls use. The first
    // failure skips the rest and leads to the cleanup below.
    EngineStatus status = setLiveInputLevels (handle, d.liveInputLevelLeft, d.liveInputLevelRight);
    if (isOk (status))
        status = setInputWriteGain (handle, d.inputWriteGain);
    if (isOk (status))
        status = setBufferKeepGain (handle, d.bufferKeepGain);
    if (isOk (status))
        status = setBufferKeepFilterCutoffHz (handle, d.bufferKeepFilterCutoffHz);

    if (isOk (status))
    {
        NoteSettings notes = d.noteSettings;
        // Any value other than 1 is stored as 0.
        notes.noteFollowsHead = notes.noteFollowsHead == 1 ? 1 : 0;
        voice.setNoteSettings (notes);
        // Modes above 3 fall back to 0, as the descriptor's comment promises.
        voice.setTapeStopMode (d.tapeStopMode <= 3 ? d.tapeStopMode : 0);
        // This stops recording and playback, queues the window and puts the play position at its
        // start.
        status = resetWindow (handle, d.preRollSeconds, d.loopLengthSeconds);
    }

    if (! isOk (status))
    {
        // A loop that failed to set up is deleted, so its slot is freed and the caller never
        // receives a handle to it.
        deleteLoop (handle);
        return { status, VoiceHandle::invalid() };
    }

    return { EngineStatus::ok, handle };
}

// Takes a slot from the slot map and configures that slot's voice, which prepare already built. It
// then attaches the caller's buffers to the store. Any failure resets the voice and releases the
// slot, so the slot map and the voice never disagree about the slot.
CreateLoopResult LoopEngine::allocateLoop (const NewLoopDescriptor& d, uint32_t windowStart, uint32_t windowEnd) noexcept
{
    if (! isPrepared())
        return { EngineStatus::invalidState, VoiceHandle::invalid() };

    const CreateLoopResult allocated = slotMap->allocate();
    if (! isOk (allocated.status))
        return allocated;

    const VoiceHandle handle = allocated.handle;
    const uint32_t index = handle.index;
    LoopVoice& voice = voices[index];

    LoopVoiceConfig config;
    config.sampleRate = sampleRate;
    config.left = d.left;
    config.right = d.right;
    config.capacityFrames = d.capacityFrames;
    config.windowStartFrame = windowStart;
    config.windowEndFrame = windowEnd;
    config.fadeTimeSeconds = d.fadeTimeSeconds;
    config.voiceId = index;

    // The voice works directly on the caller's buffers, with the window in engine-rate frames.
    EngineStatus status = voice.configure (config);
    if (isOk (status))
    {
        voice.setEventQueues (&queues);
        // Starts the voice at the current frame clock before it is first used.
        voice.beginBlock (frameClock.load (std::memory_order_relaxed));

        // The store mirrors the same buffers at the voice's rate. Both the window and the recorded
        // span start as the window the descriptor asked for.
        status = store->attach (index, d.left, d.right, d.capacityFrames, voice.sourceSampleRate());
        if (isOk (status))
            status = store->setWindow (index, windowStart, windowEnd);
        if (isOk (status))
            status = store->setRecordedSpan (index, windowStart, windowEnd);
    }

    if (! isOk (status))
    {
        // The undo runs in reverse order: first the voice, then the slot.
        voice.resetInPlace();
        slotMap->release (handle);
        return { status, VoiceHandle::invalid() };
    }

    // Set only after every step succeeded, so that a partly set-up voice is never marked active.
    activeVoices[index] = 1;
    return allocated;
}

// Works in the loop's own source rate, not the engine rate. The start is recomputed from whole
// frames, so the queued window lands on frame boundaries. For example, 0.1234567 s at 48000 Hz is
// 5926 frames, which sets a start of 0.12345833 s.
EngineStatus LoopEngine::resetWindow (VoiceHandle handle, double startSeconds, double lengthSeconds) noexcept
{
    if (! (sampleRate > 0.0) || ! (startSeconds >= 0.0) || ! (lengthSeconds > 0.0))
        return EngineStatus::invalidArgument;

    LoopVoice& voice = voiceOf (handle);
    const double rate = voice.sourceSampleRate();
    const auto start = secondsToFrames (rate, startSeconds);
    const auto length = secondsToFrames (lengthSeconds, rate);
    const auto capacity = static_cast<int64_t> (voice.capacityFrames());
    // The start, the length and their sum must each fit the capacity. A length that rounds to 0 is
    // refused.
    if (! start || ! length || *length <= 0 || *start > capacity || *length > capacity || *start + *length > capacity)
        return EngineStatus::invalidArgument;

    // Recording and playback stop before the window moves.
    stopForNewAudio (handle);

    const double startAt = static_cast<double> (*start) / rate;
    const double endAt = static_cast<double> (*start + *length) / rate;
    if (const EngineStatus status = setLoopWindow (handle, startAt, endAt); ! isOk (status))
        return status;
    // The window itself is queued, but the jump puts the heads and the published position at its
    // start now.
    return jumpToSeconds (handle, startAt);
}

// Used before a loop gets a new window or new audio. It turns off recording and playback, then
// publishes the position where the loop stopped. Looping is switched on.
void LoopEngine::stopForNewAudio (VoiceHandle handle) noexcept
{
    LoopVoice& voice = voiceOf (handle);
    voice.setRecordEnabled (false);
    voice.setPlaybackEnabled (false);
    publishPosition (handle, voice.positionSeconds());
    voice.setLooping (true);
}

// Releasing first means that a stale or repeated handle fails here, before any state is touched.
EngineStatus LoopEngine::deleteLoop (VoiceHandle handle) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    if (const EngineStatus status = slotMap->release (handle); ! isOk (status))
        return status;

    const uint32_t index = handle.index;
    // Cleared first, so the loop is no longer marked active while its voice is being reset.
    activeVoices[index] = 0;

    // In place: other threads may still be reading the voice's status, head
    // snapshots and cycle counter through a handle that just turned stale.
    voices[index].resetInPlace();

    // Every send level of the slot goes to 0 through the audio-thread hand-off, and the routing
    // row is cleared. A new loop that reuses the slot therefore starts without the old loop's
    // sends or routes.
    for (int send = 0; send < BusSends::numSends; ++send)
        handOffSendLevel (index, send, 0.0);
    routing->clearLoop (index);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::clearLoop (VoiceHandle handle) noexcept
{
    // The voice's own clear decides the status.
    return withVoice (handle, [] (LoopVoice& v) { return v.clear(); });
}

// The voice switches to the silent pair first. The store is rebound only after that succeeded, so
// that snapshots then read the same pair the voice plays.
EngineStatus LoopEngine::clearLoopOver (VoiceHandle handle, double* silentLeft, double* silentRight) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (silentLeft == nullptr || silentRight == nullptr)
        return EngineStatus::nullPointer;

    if (const EngineStatus status = voiceOf (handle).clearOver (silentLeft, silentRight); ! isOk (status))
        return status;
    return store->rebindBuffers (handle.index, silentLeft, silentRight);
}

EngineResult<uint32_t> LoopEngine::getLoopCapacityFrames (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0 };
    return { EngineStatus::ok, voiceOf (handle).capacityFrames() };
}

EngineResult<uint32_t> LoopEngine::getLoopCapacityFramesAtEngineRate (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0 };
    return { EngineStatus::ok, voiceOf (handle).capacityAtEngineRate() };
}

EngineStatus LoopEngine::clearLoopOverAtEngineRate (VoiceHandle handle, double* silentLeft, double* silentRight,
                                                    uint32_t capacityFrames) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (silentLeft == nullptr || silentRight == nullptr)
        return EngineStatus::nullPointer;

    LoopVoice& voice = voiceOf (handle);
    // The length must match exactly. For example, 441000 frames at 44100 Hz are 10 s, which the
    // header describes as 480000 frames at 48000 Hz.
    if (capacityFrames != voice.capacityAtEngineRate())
        return EngineStatus::invalidArgument;

    if (const EngineStatus status = voice.clearOverAtEngineRate (silentLeft, silentRight, capacityFrames); ! isOk (status))
        return status;

    // The position the loop publishes is seconds at the new rate from now on.
    publishPosition (handle, voice.positionSeconds());
    // The store takes the new pair together with its capacity, the voice's window frames (now
    // counted at the new rate) and the new rate, so snapshots stay consistent with the voice.
    return store->rebindBuffers (handle.index, silentLeft, silentRight, capacityFrames, voice.windowStartFrame(),
                                 voice.windowEndFrame(), voice.sourceSampleRate());
}

EngineFlag LoopEngine::holdsNoRecording (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0 };
    return { EngineStatus::ok, static_cast<uint8_t> (voiceOf (handle).holdsNoRecording() ? 1 : 0) };
}

// Load checks shared by loadLoopAudio and restoreLoopAudio. An empty source, or one larger than
// the loop's buffer, is refused before anything stops.
EngineStatus LoopEngine::loadAudioIntoVoice (VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (source.left == nullptr || source.right == nullptr)
        return EngineStatus::nullPointer;

    LoopVoice& voice = voiceOf (handle);
    if (source.numFrames == 0 || source.numFrames > voice.capacityFrames())
        return EngineStatus::invalidArgument;

    stopForNewAudio (handle);

    // Windows queued until now (the new loop's own first one among them)
    // were set for other audio: applied at the next block, they would
    // replace the loaded window.
    windowCommandsValidFrom[handle.index] = queues.commandSequence.load (std::memory_order_relaxed);

    // The store names the new rate before the audio goes in: a snapshot taken
    // meanwhile holds what is loaded so far (a fresh loop's silence beside
    // it) with the rate of the audio that comes in.
    const double given = source.sourceSampleRate;
    // A rate that is not above 0, NaN or infinity falls back to the engine's rate.
    const double rate = given > 0.0 && std::isfinite (given) ? given : sampleRate.load();
    // If the voice refuses the audio, the store is set back to the rate the voice still has.
    if (const EngineStatus status = store->setSampleRate (handle.index, rate); ! isOk (status))
        return status;
    if (const EngineStatus status = voice.loadAudio (source.left, source.right, source.numFrames); ! isOk (status))
    {
        store->setSampleRate (handle.index, voice.sourceSampleRate());
        return status;
    }

    // The voice takes the new rate only once its audio is in place.
    voice.setSourceSampleRate (rate);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setLoadedSpans (VoiceHandle handle, uint32_t windowStart, uint32_t windowEnd,
                                         uint32_t recordedStart, uint32_t recordedEnd) noexcept
{
    // The store takes the window at once and the voice at its next block.
    const uint32_t index = handle.index;
    // The window frames become seconds at the loop's rate for the queued command. For example,
    // frames 0..96000 at 48000 Hz become 0..2 s.
    const double rate = voiceOf (handle).sourceSampleRate();
    EngineStatus status = store->setWindow (index, windowStart, windowEnd);
    if (isOk (status))
        status = setLoopWindow (handle, windowStart / rate, windowEnd / rate);
    if (isOk (status))
        status = store->setRecordedSpan (index, recordedStart, recordedEnd);
    return status;
}

EngineStatus LoopEngine::loadLoopAudio (VoiceHandle handle, const LoopAudioSource& source) noexcept
{
    if (const EngineStatus status = loadAudioIntoVoice (handle, source); ! isOk (status))
        return status;
    // A plain load's window and recorded span both cover exactly the loaded frames. This window is
    // queued after windowCommandsValidFrom was moved, so it is not dropped.
    if (const EngineStatus status = setLoadedSpans (handle, 0, source.numFrames, 0, source.numFrames); ! isOk (status))
        return status;

    // The position is published as 0 because the window starts at frame 0.
    publishPosition (handle, 0.0);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::restoreLoopAudio (VoiceHandle handle, const LoopAudioRestore& restore) noexcept
{
    if (restore.left == nullptr || restore.right == nullptr)
        return EngineStatus::nullPointer;

    // A source rate of 0 falls back to the record's sampleRate, which is otherwise used only by
    // the non-zero test.
    const uint32_t sourceRate = restore.sourceSampleRate != 0 ? restore.sourceSampleRate : restore.sampleRate;
    uint32_t windowStart = restore.windowStartFrame, windowEnd = restore.windowEndFrame;
    uint32_t recordedStart = restore.recordedStartFrame, recordedEnd = restore.recordedEndFrame;
    const uint32_t frames = restore.numFrames;

    // Both spans must be non-empty, and the recorded span must contain the window.
    if (frames == 0 || restore.sampleRate == 0 || sourceRate == 0 || recordedEnd <= recordedStart
        || windowEnd <= windowStart || windowStart < recordedStart || windowEnd > recordedEnd)
        return EngineStatus::invalidArgument;

    // Audio shorter than the spans holds only the recorded span.
    if (windowEnd > frames || recordedEnd > frames)
    {
        // Shorter audio must be exactly the recorded span, and all spans are shifted so that the
        // span starts at 0. For example, with 1000 frames, recorded 500..1500 and window 600..900,
        // the result is window 100..400 and recorded 0..1000.
        if (recordedEnd - recordedStart != frames || windowEnd - recordedStart > frames)
            return EngineStatus::invalidArgument;
        windowStart -= recordedStart;
        windowEnd -= recordedStart;
        recordedEnd -= recordedStart;
        recordedStart = 0;
    }

    // Loaded without the whole-buffer window a plain load queues: it would
    // only pass through on the way to the restored window.
    if (const EngineStatus status = loadAudioIntoVoice (handle, { restore.left, restore.right, frames, static_cast<double> (sourceRate) });
        ! isOk (status))
        return status;

    // The voice keeps the recorded span too, as its content extent: the store
    // mirrors the voice's span after every block, and fractions and slices
    // refer to what was recorded, not to the whole buffer. It takes the
    // window at once, its heads at the window's start: what reads its window
    // before the next block (a modulated start or length) sees the restored
    // one, and a playing loop begins where its window does.
    LoopVoice& voice = voiceOf (handle);
    // The store and the queued command take the window first. Then the voice takes its recorded
    // span and its window directly. Any failure ends the restore.
    EngineStatus status = setLoadedSpans (handle, windowStart, windowEnd, recordedStart, recordedEnd);
    if (isOk (status))
        status = voice.setRecordedSpan (recordedStart, recordedEnd);
    if (isOk (status))
        status = voice.placeInWindow (windowStart, windowEnd);
    if (! isOk (status))
        return status;

    // The position published is where placeInWindow put the heads.
    publishPosition (handle, voice.positionSeconds());
    return EngineStatus::ok;
}

//==============================================================================
EngineStatus LoopEngine::recordCommand (VoiceHandle handle, uint8_t kind) noexcept
{
    // The kind is tested before the state and the handle, so an invalid kind gets invalidArgument
    // even before prepare.
    if (kind >= recordCommandKindCount)
        return EngineStatus::invalidArgument;
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;

    // Stop also publishes where the loop stops.
    if (static_cast<RecordCommandKind> (kind) == RecordCommandKind::stop)
        return setPlaybackEnabled (handle, false);

    // The voice decides from the state the calls queued before this one
    // leave it in.
    return voiceOf (handle).recordCommand (static_cast<RecordCommandKind> (kind));
}

// The position is published only when playback is turned off, so that the stopped position shows
// at once.
EngineStatus LoopEngine::setPlaybackEnabled (VoiceHandle handle, bool enabled) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;

    LoopVoice& voice = voiceOf (handle);
    const EngineStatus status = voice.setPlaybackEnabled (enabled);
    if (isOk (status) && ! enabled)
        publishPosition (handle, voice.positionSeconds());
    return status;
}

EngineStatus LoopEngine::noteOn (VoiceHandle handle, uint8_t note, uint8_t velocity) noexcept
{
    return withVoice (handle, [&] (LoopVoice& v) { return v.noteOn (note, velocity); });
}

EngineStatus LoopEngine::noteOff (VoiceHandle handle, uint8_t note) noexcept
{
    return withVoice (handle, [&] (LoopVoice& v) { return v.noteOff (note); });
}

//==============================================================================
EngineStatus LoopEngine::jumpToSeconds (VoiceHandle handle, double seconds) noexcept
{
    // NaN and infinity are refused after the state and the handle are tested. The jump keeps the
    // active head's current rate.
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (! std::isfinite (seconds))
        return EngineStatus::invalidArgument;

    LoopVoice& voice = voiceOf (handle);
    const EngineStatus status = voice.jumpTo (seconds, voice.activeHeadRate());
    if (isOk (status))
        publishPosition (handle, seconds);
    return status;
}

EngineStatus LoopEngine::jumpToWindowFraction (VoiceHandle handle, double fraction) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;

    // The voice validates the fraction. The position published here is computed the same way: the
    // window 48000..144000 at 48000 Hz with fraction 0.25 gives frame 72000, which is 1.5 s.
    LoopVoice& voice = voiceOf (handle);
    const EngineStatus status = voice.jumpToWindowFraction (fraction);
    if (! isOk (status))
        return status;

    // The cut may be handed to the audio thread: publish where it goes.
    const double start = voice.windowStartFrame();
    const double end = voice.windowEndFrame();
    publishPosition (handle, (start + fraction * (end - start)) / voice.sourceSampleRate());
    return EngineStatus::ok;
}

EngineStatus LoopEngine::jumpToExtentFraction (VoiceHandle handle, double fraction) noexcept
{
    // Tested before the state and the handle. The fraction is then clamped to [0, 1] against the
    // content extent, or the window without content. For example, with an extent of 1..3 s, 0.5
    // gives 2 s and 7 gives 3 s.
    if (! std::isfinite (fraction))
        return EngineStatus::invalidArgument;

    const EngineRange window = getLoopWindow (handle);
    if (! isOk (window.status))
        return window.status;

    const FrameSpan extent = contentExtent (voiceOf (handle), { window.start, window.end });
    const double length = extent.end - extent.start;
    // An empty extent leaves nothing to jump into.
    if (! (length > 0.0))
        return EngineStatus::invalidState;

    return jumpToSeconds (handle, extent.start + clampUnit (fraction) * length);
}

//==============================================================================
EngineStatus LoopEngine::setLoopWindow (VoiceHandle handle, double startSeconds, double endSeconds) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    // Only the basic shape of the window is tested here. Whether the window fits the loop is
    // decided when the command is applied at the start of the next block.
    if (! (sampleRate > 0.0) || ! (startSeconds >= 0.0) || ! (startSeconds < endSeconds))
        return EngineStatus::invalidArgument;

    EngineCommand command;
    command.kind = EngineCommandKind::setLoopWindow;
    command.loop = handle;
    command.frameTime = frameClock.load (std::memory_order_relaxed);
    command.windowStartSeconds = startSeconds;
    command.windowEndSeconds = endSeconds;
    // A full command ring refuses the window with queueOverflow. Nothing is queued then.
    return queues.commands.push (command) ? EngineStatus::ok : EngineStatus::queueOverflow;
}

EngineStatus LoopEngine::setLoopWindowFractions (VoiceHandle handle, double startFraction, double endFraction) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (! std::isfinite (startFraction) || ! std::isfinite (endFraction))
        return EngineStatus::invalidArgument;

    // Clamping happens before the order test, so fractions of 1.2 and 1.5 both become 1 and are
    // refused as empty.
    startFraction = clampUnit (startFraction);
    endFraction = clampUnit (endFraction);
    if (! (endFraction > startFraction))
        return EngineStatus::invalidArgument;

    const LoopVoice& voice = voiceOf (handle);
    const FrameSpan window { static_cast<double> (voice.windowStartFrame()), static_cast<double> (voice.windowEndFrame()) };
    FrameSpan span = window;
    if (voice.hasRecordedContent() && voice.contentEndFrame() > voice.contentStartFrame())
        span = { static_cast<double> (voice.contentStartFrame()), static_cast<double> (voice.contentEndFrame()) };

    const double length = span.end - span.start;
    if (! (length > 0.0))
        return EngineStatus::invalidState;

    const double rate = voice.sourceSampleRate();
    // The fractions are taken of the content span in frames, then converted to seconds. For
    // example, content 0..96000 at 48000 Hz with 0.25..0.75 gives 24000..72000 frames, which is
    // 0.5..1.5 s.
    return setLoopWindow (handle, (span.start + length * startFraction) / rate, (span.start + length * endFraction) / rate);
}

EngineStatus LoopEngine::setLoopLengthSeconds (VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    if (! (seconds > 0.0))
        return EngineStatus::invalidArgument;

    const LoopVoice& voice = voiceOf (handle);
    const double rate = voice.sourceSampleRate();
    const auto frames = secondsToFrames (seconds, rate);
    const auto start = static_cast<int64_t> (voice.windowStartFrame());
    // The start stays where it is. For example, start 24000 plus 2 s at 48000 Hz gives 120000,
    // which exceeds a capacity of 100000 and is refused.
    if (! frames || *frames == 0 || start + *frames > static_cast<int64_t> (voice.capacityFrames()))
        return EngineStatus::invalidArgument;

    return setLoopWindow (handle, start / rate, (start + *frames) / rate);
}

EngineStatus LoopEngine::setLoopStartSeconds (VoiceHandle handle, double seconds) noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;
    // NaN fails this test. Infinity passes it and is handled below.
    if (! (seconds >= 0.0))
        return EngineStatus::invalidArgument;

    const LoopVoice& voice = voiceOf (handle);
    const uint32_t windowStart = voice.windowStartFrame();
    const uint32_t windowEnd = voice.windowEndFrame();
    const uint32_t capacity = voice.capacityFrames();
    // An empty window, or one longer than the buffer, is refused. This also keeps capacity minus
    // length from wrapping around.
    if (windowEnd <= windowStart || windowEnd - windowStart > capacity)
        return EngineStatus::invalidState;

    // The window keeps its length and stays inside the buffer; a start
    // beyond it (infinity included) puts the window's end at the capacity.
    const uint32_t length = windowEnd - windowStart;
    const int64_t latest = static_cast<int64_t> (capacity - length);
    const double rate = voice.sourceSampleRate();
    const auto wanted = secondsToFrames (seconds, rate);
    // Without a usable frame count, for example for infinity, the start becomes the latest one.
    // For example, with capacity 100000 and window 10000..60000, asking for 2 s at 48000 Hz (96000
    // frames) gives a window of 50000..100000.
    const int64_t start = wanted ? std::min (*wanted, latest) : latest;

    return setLoopWindow (handle, start / rate, (start + length) / rate);
}

//==============================================================================
EngineRange LoopEngine::getLoopWindow (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0.0, 0.0 };

    // The store's window is read, not the voice's. The store takes loaded windows at once and the
    // applied ones after every block.
    const LoopWindowResult window = store->getWindow (handle.index);
    if (! isOk (window.status))
        return { window.status, 0.0, 0.0 };
    const double rate = voiceOf (handle).sourceSampleRate();
    return { EngineStatus::ok, window.windowStart / rate, window.windowEnd / rate };
}

EngineResult<double> LoopEngine::getLoopSourceSampleRate (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0.0 };
    return { EngineStatus::ok, voiceOf (handle).sourceSampleRate() };
}

EngineRange LoopEngine::getLoopWindowFractions (VoiceHandle handle) const noexcept
{
    const EngineRange window = getLoopWindow (handle);
    // Failures come with the default range 0..1.
    if (! isOk (window.status))
        return { window.status, 0.0, 1.0 };

    const FrameSpan extent = contentExtent (voiceOf (handle), { window.start, window.end });
    const double length = extent.end - extent.start;
    if (! (length > 0.0))
        return { EngineStatus::invalidState, 0.0, 1.0 };

    // Fractions are relative to the extent and may lie outside 0..1. For example, with an extent
    // of 1..3 s, the window 1.5..2.5 s gives 0.25..0.75.
    return { EngineStatus::ok, (window.start - extent.start) / length, (window.end - extent.start) / length };
}

EngineResult<double> LoopEngine::getLoopLengthSeconds (VoiceHandle handle) const noexcept
{
    const EngineRange window = getLoopWindow (handle);
    if (! isOk (window.status))
        return { window.status, 0.0 };
    return { EngineStatus::ok, window.end - window.start };
}

EngineCount LoopEngine::getCycleCount (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0 };
    return { EngineStatus::ok, voiceOf (handle).cycleCount() };
}

EngineFlag LoopEngine::isRecording (VoiceHandle handle) const noexcept
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, 0 };
    return { EngineStatus::ok, static_cast<uint8_t> (voiceOf (handle).isRecording() ? 1 : 0) };
}

LoopStatus LoopEngine::getLoopStatus (VoiceHandle handle) const noexcept
{
    LoopStatus s;
    const auto fail = [] (EngineStatus status)
    {
        LoopStatus failed;
        failed.status = status;
        return failed;
    };

    // On any failure, every field of the status keeps its default and only the status is set.
    if (const EngineStatus status = check (handle); ! isOk (status))
        return fail (status);

    // The position is the published one: from the last block, or from the latest direct change.
    const PositionRead position = slotMap->readPosition (handle);
    if (! isOk (position.status))
        return fail (position.status);
    const EngineRange window = getLoopWindow (handle);
    if (! isOk (window.status))
        return fail (window.status);

    const LoopVoice& voice = voiceOf (handle);
    const double p = position.positionSeconds;
    const double length = window.end - window.start;

    s.positionSeconds = p;
    s.windowLengthSeconds = length;
    const double sourceRate = voice.sourceSampleRate();
    s.bufferSeconds = voice.capacityFrames() / sourceRate;

    if (length > 0.0)
    {
        // This wraps the position into the window. For example, position 0.5 s in the window 1..3
        // s gives x = -0.25, so the phase is 0.75.
        const double x = (p - window.start) / length;
        s.windowPhase = x - std::floor (x);
        if (s.windowPhase < 0.0)
            s.windowPhase += 1.0;
    }

    const FrameSpan extent = contentExtent (voice, { window.start, window.end });
    s.extentStartSeconds = extent.start;
    s.extentEndSeconds = extent.end;
    const double extentLength = extent.end - extent.start;
    // The extent phase is not wrapped. A position outside the extent gives a value below 0 or
    // above 1.
    s.extentPhase = extentLength > 0.0 ? (p - extent.start) / extentLength : 0.0;

    // A gain of 0 or less reads as -160 dB. A gain of 0.5 reads as about -6.02 dB.
    const auto toDb = [] (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -160.0; };
    s.isPlaying = voice.isPlaying() ? 1 : 0;
    s.isRecording = voice.isRecording() ? 1 : 0;
    // For example, a 44100 Hz loop in a 48000 Hz engine gives 0.91875.
    s.sampleRateRatio = sourceRate / sampleRate; // the ratio the next block plays at
    s.activeHeadRate = voice.activeHeadRate();
    s.panCurrent = voice.panCurrent();
    s.panTarget = voice.panTarget();
    s.volumeDbCurrent = toDb (voice.volumeCurrent());
    s.volumeDbTarget = toDb (voice.volumeTarget());
    return s;
}

EngineResult<std::vector<HeadSnapshot>> LoopEngine::getHeadSnapshots (VoiceHandle handle) const
{
    if (const EngineStatus status = check (handle); ! isOk (status))
        return { status, {} };

    auto list = voiceOf (handle).collectHeadSnapshots();
    // Any role outside the three known ones is reported as active.
    for (auto& head : list)
        if (head.role != HeadRole::active && head.role != HeadRole::inactive && head.role != HeadRole::note)
            head.role = HeadRole::active;
    return { EngineStatus::ok, std::move (list) };
}

LoopSnapshot LoopEngine::snapshotLoop (VoiceHandle handle) const noexcept
{
    LoopSnapshot failed;
    // Tested before the store is touched: before prepare, no store exists.
    if (! isPrepared())
    {
        failed.status = EngineStatus::invalidState;
        return failed;
    }

    // The handle is checked under the lock: a loop deleted before it was
    // taken is refused here, and one deleted after keeps its buffers until
    // the copy is done.
    const std::shared_lock<std::shared_mutex> reading (store->bufferLifetime());
    if (const EngineStatus status = check (handle); ! isOk (status))
    {
        failed.status = status;
        return failed;
    }
    return store->exportSnapshot (handle.index);
}

EngineStatus LoopEngine::exportLoop (VoiceHandle handle, const std::string& wavPath, const std::string& jsonPath) const
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    // Empty paths are refused before the handle is tested.
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalidArgument;
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;

    const LoopSnapshot snapshot = snapshotLoop (handle);
    if (! isOk (snapshot.status))
        return snapshot.status;
    // The snapshot's own rate: a clear or load beside the copy may have given
    // the loop another one since.
    const double rate = sampleRate;
    return writeLoopExportFiles (snapshot, wavPath, jsonPath, rate, snapshot.sampleRate / rate);
}

EngineStatus LoopEngine::takeLoopSnapshot (VoiceHandle handle, LoopSnapshot& snapshot, double& sampleRateRatio) const
{
    if (! isPrepared())
        return EngineStatus::invalidState;

    // As snapshotLoop: the handle checked and the buffer copied under the
    // buffers' lifetime lock, so a deletion in the block meanwhile cannot
    // free them under the copy.
    const std::shared_lock<std::shared_mutex> reading (store->bufferLifetime());
    if (const EngineStatus status = check (handle); ! isOk (status))
        return status;

    // Into the snapshot's own vectors: a caller that keeps them from one
    // loop to the next spares itself the first touch of fresh memory, which
    // costs more than the copy.
    const auto entry = store->getEntry (handle.index); // buffers paired with their own length and rate
    snapshot.status = EngineStatus::ok;
    // A slot the store no longer holds reports invalidVoiceId. Spans that do not fit the capacity
    // report invalidState before any copy. An empty recorded span is accepted, but an empty window
    // is not.
    if (! entry.valid)
        snapshot.status = EngineStatus::invalidVoiceId;
    else if (entry.recordedEnd < entry.recordedStart || entry.recordedEnd > entry.capacityFrames
             || entry.windowEnd <= entry.windowStart || entry.windowEnd > entry.capacityFrames)
        snapshot.status = EngineStatus::invalidState;
    if (! isOk (snapshot.status))
        return snapshot.status;

    try
    {
        // Resizing reuses the vectors' existing room when it is large enough. If memory runs out,
        // capacityExceeded is both stored in the snapshot and returned.
        snapshot.left.resize (entry.capacityFrames);
        snapshot.right.resize (entry.capacityFrames);
    }
    catch (const std::bad_alloc&)
    {
        return snapshot.status = EngineStatus::capacityExceeded;
    }
    copySamples (entry.left, entry.left + entry.capacityFrames, snapshot.left.data());
    copySamples (entry.right, entry.right + entry.capacityFrames, snapshot.right.data());
    // The whole buffer is copied, so the snapshot starts at frame 0 and spans the full capacity.
    snapshot.startFrame = 0;
    snapshot.numFrames = entry.capacityFrames;
    snapshot.windowStart = entry.windowStart;
    snapshot.windowEnd = entry.windowEnd;
    snapshot.recordedStart = entry.recordedStart;
    snapshot.recordedEnd = entry.recordedEnd;
    // The rate of the copied audio, from the same read as its buffers: the
    // voice's rate may already be that of a pair a clear or load swapped in
    // during the copy, and its published ratio, right after a load or
    // restore, still that of the audio it replaced.
    snapshot.sampleRate = entry.sampleRate;
    // The ratio is the copied audio's rate over the engine's rate. For example, 44100 / 48000
    // gives 0.91875.
    sampleRateRatio = entry.sampleRate / sampleRate;
    return EngineStatus::ok;
}

} // namespace kelo
