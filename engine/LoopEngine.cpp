// LoopEngine: prepare, the block step, the queued commands and the engine's
// three gains.

#include "LoopEngine.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kelo
{

// Rounds to the nearest frame: 1.5 s at 48000 Hz gives 72000, and 0.00001 s gives 0. Callers check
// the sign and range themselves.
std::optional<int64_t> secondsToFrames (double seconds, double sampleRate) noexcept
{
    const double frames = seconds * sampleRate;
    // llround is undefined for values it cannot represent: infinities, NaN
    // and anything beyond 63 bits never reach it.
    if (! (std::abs (frames) < 9.0e18))
        return std::nullopt;
    return static_cast<int64_t> (std::llround (frames));
}

LoopEngine::LoopEngine() = default;
LoopEngine::~LoopEngine() = default;

const LoopVoice* LoopEngine::getVoice (uint32_t index) const noexcept
{
    // Null before the first prepare and for any index at or beyond maxLoops.
    return voices != nullptr && index < maxLoops ? &voices[index] : nullptr;
}

//==============================================================================
EngineStatus LoopEngine::prepare (const EngineConfig& config)
{
    // Checked before prepared is cleared, so a rejected config leaves an engine that is already
    // running as it was.
    if (! (config.sampleRate > 0.0) || ! std::isfinite (config.sampleRate)
        || config.maxLoops == 0 || config.maxBlockFrames == 0)
        return EngineStatus::invalidArgument;

    // Cleared first and set again only at the very end, so a bad_alloc below leaves the engine
    // unprepared.
    prepared.store (false, std::memory_order_release);

    try
    {
        sampleRate = config.sampleRate;
        maxLoops = config.maxLoops;
        maxBlockFrames = config.maxBlockFrames;
        frameClock.store (0, std::memory_order_relaxed);

        slotMap = std::make_unique<HandleSlotMap> (maxLoops);
        routing = std::make_unique<RoutingMatrix> (maxLoops, maxBlockFrames);
        store = std::make_unique<LoopStore> (maxLoops, queues);
        voices.reset (new LoopVoice[maxLoops]);
        activeVoices.assign (maxLoops, 0);
        windowCommandsValidFrom.assign (maxLoops, 0);

        // Each of the four per-loop buffers holds one block of maxBlockFrames frames per loop,
        // laid end to end.
        const size_t total = static_cast<size_t> (maxLoops) * maxBlockFrames;
        for (auto* buffer : { &loopOutputLeft, &loopOutputRight, &loopInputLeft, &loopInputRight })
            buffer->assign (total, 0.0);

        const struct { std::vector<double*>* table; std::vector<double>* buffer; } tables[] = {
            { &loopOutputLeftTable, &loopOutputLeft },
            { &loopOutputRightTable, &loopOutputRight },
            { &loopInputLeftTable, &loopInputLeft },
            { &loopInputRightTable, &loopInputRight },
        };
        // Each table gives loop k a pointer to its own block: with maxBlockFrames 512, loop 3
        // starts at element 1536.
        for (const auto& t : tables)
        {
            t.table->resize (maxLoops);
            for (uint32_t k = 0; k < maxLoops; ++k)
                (*t.table)[k] = t.buffer->data() + static_cast<size_t> (k) * maxBlockFrames;
        }

        activeIndices.assign (maxLoops, 0);
        activeCount = 0;
        for (auto* buffer : { &gainedInputLeft, &gainedInputRight, &dryGainPerFrame, &wetGainPerFrame })
            buffer->assign (maxBlockFrames, 0.0);

        const size_t sendCount = static_cast<size_t> (maxLoops) * BusSends::numSends;
        // The trailing () zeroes every level and every dirty flag.
        sendLevelTargets.reset (new std::atomic<double>[sendCount]());
        sendLevelDirty.reset (new std::atomic<uint8_t>[sendCount]());
        anySendLevelDirty.store (false, std::memory_order_relaxed);

        masterBus.prepare (sampleRate, maxBlockFrames, maxLoops);
        masterBus.reset();
    }
    catch (const std::bad_alloc&)
    {
        return EngineStatus::capacityExceeded;
    }

    // Values posted before this prepare are dropped, so none of them lands on the new state.
    handOffs.discard();
    inputLevel.db.store (0.0, std::memory_order_relaxed);
    // Dry starts at minus infinity dB, which the gain setup below turns into silence, while input
    // and wet start at 0 dB.
    dryLevel.db.store (-std::numeric_limits<double>::infinity(), std::memory_order_relaxed);
    wetLevel.db.store (0.0, std::memory_order_relaxed);

    const struct { LinearRamp* ramp; const GainLevel* level; } gains[] = {
        { &inputGain, &inputLevel }, { &dryGain, &dryLevel }, { &wetGain, &wetLevel }
    };
    // Each ramp is rebuilt and set straight to its level's gain, so the first block starts there
    // without a fade.
    for (const auto& g : gains)
    {
        *g.ramp = LinearRamp {};
        g.ramp->current = g.ramp->target = dbToGain (g.level->db.load (std::memory_order_relaxed));
    }

    voicesHandOff.store (true, std::memory_order_release);
    for (uint32_t k = 0; k < maxLoops; ++k)
        voices[k].setHandOffFlag (&voicesHandOff);

    // No failure from before this prepare is kept.
    firstCommandError = EngineStatus::ok;
    prepared.store (true, std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::changeSampleRate (double newSampleRate)
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return EngineStatus::invalidArgument;
    // An unchanged rate returns before the bus is touched.
    if (newSampleRate == sampleRate)
        return EngineStatus::ok;

    const double oldSampleRate = sampleRate;
    try
    {
        masterBus.changeSampleRate (newSampleRate);
    }
    catch (const std::bad_alloc&)
    {
        // When the bus cannot take the new rate, it is put back to the old one and the engine
        // keeps its old rate; prepared is cleared only when that also fails.
        try
        {
            masterBus.changeSampleRate (oldSampleRate);
        }
        catch (const std::bad_alloc&)
        {
            prepared.store (false, std::memory_order_release); // no reverb to run: renders nothing
        }
        return EngineStatus::capacityExceeded;
    }

    // The engine's rate changes only after the bus has taken the new rate.
    sampleRate = newSampleRate;

    // Ramp times handed over but not applied yet land with the rest below.
    applyHandedOffValues();
    const struct { LinearRamp* ramp; HandOffSlot rampSlot; } gains[] = {
        { &inputGain, inputRampSlot }, { &dryGain, dryRampSlot }, { &wetGain, wetRampSlot }
    };
    // Each gain ramp gets its last handed-off time in seconds again, this time with the new rate.
    for (const auto& g : gains)
        g.ramp->setRampSeconds (handOffs.get (g.rampSlot), sampleRate);

    // Published positions are seconds at the old rate until each loop's next
    // block: they are published anew.
    for (uint32_t k = 0; k < maxLoops; ++k)
    {
        // Only active loops move to the new rate. The blocking publishPosition fits here because
        // this runs on the calling thread, not the audio thread.
        if (activeVoices[k] == 0)
            continue;
        voices[k].changeSampleRate (sampleRate);
        if (const auto handle = slotMap->handleForIndex (k); isOk (handle.status))
            slotMap->publishPosition (handle.handle, voices[k].positionSeconds(), getFrameClock());
    }
    return EngineStatus::ok;
}

//==============================================================================
EngineStatus LoopEngine::process (const AudioBlock& block) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;

    const uint32_t n = block.numFrames;
    // An empty block returns ok even with null pointers and leaves the frame clock where it is.
    if (n == 0)
        return EngineStatus::ok;
    if (block.inputLeft == nullptr || block.inputRight == nullptr
        || block.outputLeft == nullptr || block.outputRight == nullptr)
        return EngineStatus::nullPointer;
    // A larger block would overrun the per-loop buffers sized in prepare.
    if (n > maxBlockFrames)
        return EngineStatus::invalidArgument;

    // Values handed off since the last block take effect before this block's commands and gains
    // are computed.
    applyHandedOffValues();

    // A command that fails is reported by an event; the block renders anyway.
    const uint64_t blockStart = frameClock.load (std::memory_order_relaxed);
    // Reset every block, so firstCommandError only holds the first failure of the latest block.
    firstCommandError = EngineStatus::ok;
    // Each drained command reaches applyCommand through the thunk, together with its offset in the
    // block.
    queues.commands.drain (blockStart, n, &LoopEngine::applyCommandThunk, this);

    // Each gain ramp advances exactly one step per frame here. The dry and wet steps are kept per
    // frame for mixOutput, which runs after the loops.
    for (uint32_t i = 0; i < n; ++i)
    {
        const double g = inputGain.next();
        gainedInputLeft[i] = g * block.inputLeft[i];
        gainedInputRight[i] = g * block.inputRight[i];
        dryGainPerFrame[i] = dryGain.next();
        wetGainPerFrame[i] = wetGain.next();
    }

    // The routing writes every frame of an active loop's input; only the
    // others are cleared.
    activeCount = 0;
    for (uint32_t k = 0; k < maxLoops; ++k)
    {
        if (activeVoices[k] != 0)
        {
            // activeIndices lists the active loops in index order for the routing.
            activeIndices[activeCount++] = k;
            continue;
        }
        std::fill_n (loopInputLeftTable[k], n, 0.0);
        std::fill_n (loopInputRightTable[k], n, 0.0);
    }

    // buildInputs runs before renderLoops, so any loop output it reads is from an earlier block,
    // or zeros after prepare.
    const EngineStatus routed = routing->buildInputs (blockStart, n, gainedInputLeft.data(), gainedInputRight.data(),
                                                      loopOutputLeftTable.data(), loopOutputRightTable.data(),
                                                      loopInputLeftTable.data(), loopInputRightTable.data(),
                                                      activeIndices.data(), activeCount);
    // This and each later early return leave the frame clock unadvanced, so the next block starts
    // at the same frame.
    if (! isOk (routed))
        return routed;

    // From here on the input has been read in full: the outputs may alias it.
    std::fill_n (block.outputLeft, n, 0.0);
    std::fill_n (block.outputRight, n, 0.0);

    // The outputs are zeroed above because renderLoops adds each loop into them.
    masterBus.beginBlock (n);

    if (const EngineStatus rendered = renderLoops (block); ! isOk (rendered))
        return rendered;

    routing->endBlock (loopOutputLeftTable.data(), loopOutputRightTable.data(), n);

    if (const EngineStatus bus = masterBus.process (block.outputLeft, block.outputRight, n); ! isOk (bus))
        return bus;

    // Everything in the outputs at this point is treated as wet and mixed with the dry, gained
    // input.
    mixOutput (block);
    // The clock moves only after a complete block: a 256-frame block at clock 96000 leaves it at
    // 96256.
    frameClock.store (blockStart + n, std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::renderLoops (const AudioBlock& block) noexcept
{
    const uint32_t n = block.numFrames;
    // Same blockStart as process, since the clock is advanced only after this returns.
    const uint64_t blockStart = frameClock.load (std::memory_order_relaxed);

    for (uint32_t k = 0; k < maxLoops; ++k)
    {
        double* outLeft = loopOutputLeftTable[k];
        double* outRight = loopOutputRightTable[k];

        // An inactive loop's output is zeroed, so the routing's end-of-block step and later blocks
        // get silence from it rather than old audio.
        if (activeVoices[k] == 0)
        {
            std::fill_n (outLeft, n, 0.0);
            std::fill_n (outRight, n, 0.0);
            continue;
        }

        LoopVoice& voice = voices[k];
        voice.beginBlock (blockStart);

        VoiceBlock voiceBlock;
        voiceBlock.liveInputLeft = gainedInputLeft.data();
        voiceBlock.liveInputRight = gainedInputRight.data();
        voiceBlock.loopInputLeft = loopInputLeftTable[k];
        voiceBlock.loopInputRight = loopInputRightTable[k];
        voiceBlock.outputLeft = outLeft;
        voiceBlock.outputRight = outRight;
        voiceBlock.numFrames = n;

        if (const EngineStatus s = voice.process (voiceBlock); ! isOk (s))
            return s;
        // After each block the voice's recorded span goes to the store, so the store follows
        // recording as it happens.
        if (const EngineStatus s = store->setRecordedSpan (k, voice.recordedStartFrame(), voice.recordedEndFrame()); ! isOk (s))
            return s;
        if (const EngineStatus s = masterBus.addLoopSend (k, outLeft, outRight, n); ! isOk (s))
            return s;

        // Sums the loop into the block's outputs, which process zeroed before rendering.
        for (uint32_t i = 0; i < n; ++i)
        {
            block.outputLeft[i] += outLeft[i];
            block.outputRight[i] += outRight[i];
        }

        // Never waits: should a direct transport call on another thread hold
        // the slot's lock, the next block publishes again.
        if (const auto handle = slotMap->handleForIndex (k); isOk (handle.status))
            slotMap->tryPublishPosition (handle.handle, voice.positionSeconds(), blockStart + n);
    }

    return EngineStatus::ok;
}

void LoopEngine::mixOutput (const AudioBlock& block) noexcept
{
    // Dry gain scales the gained live input and wet gain scales what renderLoops and the bus left
    // in the outputs: with dry 0.5, input 0.2, wet 1 and output 0.1, the result is 0.5·0.2 + 1·0.1
    // = 0.2.
    for (uint32_t i = 0; i < block.numFrames; ++i)
    {
        block.outputLeft[i] = dryGainPerFrame[i] * gainedInputLeft[i] + wetGainPerFrame[i] * block.outputLeft[i];
        block.outputRight[i] = dryGainPerFrame[i] * gainedInputRight[i] + wetGainPerFrame[i] * block.outputRight[i];
    }
}

EngineCount LoopEngine::pollEvents (PolledEngineEvent* out, uint64_t max) noexcept
{
    if (! isPrepared())
        return { EngineStatus::invalidState, 0 };
    // A null buffer is accepted only when max is 0.
    if (max > 0 && out == nullptr)
        return { EngineStatus::nullPointer, 0 };
    return { EngineStatus::ok, queues.events.popSorted (out, max) };
}

//==============================================================================
void LoopEngine::applyCommandThunk (void* engine, const EngineCommand& command, uint32_t offsetInBlock) noexcept
{
    // Static bridge that lets the command queue call into this engine through a plain function
    // pointer and a void* context.
    static_cast<LoopEngine*> (engine)->applyCommand (command, offsetInBlock);
}

void LoopEngine::applyCommand (const EngineCommand& command, uint32_t offsetInBlock) noexcept
{
    // Transfer commands are handled by the store and skip the loop checks below; a failure from
    // the store is still reported as a dropped command.
    if (command.kind == EngineCommandKind::storeTransferOut || command.kind == EngineCommandKind::storeTransferIn)
    {
        reportFailedCommand (command, offsetInBlock, store->handleTransferCommand (command, offsetInBlock));
        return;
    }

    // The command names a loop by its full handle: one queued for a loop
    // that was deleted meanwhile never acts on a new loop in the same slot.
    const uint32_t index = command.loopIndex();
    // An index out of range or an inactive slot fails before the slot map is consulted.
    if (index >= maxLoops || activeVoices[index] == 0 || ! slotMap->isValid (command.loop))
    {
        reportFailedCommand (command, offsetInBlock, EngineStatus::invalidVoiceId);
        return;
    }

    LoopVoice& voice = voices[index];
    EngineStatus status = EngineStatus::ok;

    switch (command.kind)
    {
        // A value of 0.5 or more turns the flag on: 1.0 enables it, while 0.0 and 0.49 disable it.
        case EngineCommandKind::setRecordEnabled: status = voice.setRecordEnabled (command.value >= 0.5); break;
        case EngineCommandKind::setPlaybackEnabled: status = voice.setPlaybackEnabled (command.value >= 0.5); break;
        case EngineCommandKind::jump: status = voice.jumpTo (command.jumpSeconds, command.jumpRate); break;
        case EngineCommandKind::setLoopWindow:
            // Superseded by new audio: not a failure, nothing to apply.
            if (command.sequence >= windowCommandsValidFrom[index])
                status = applyWindowCommand (command, offsetInBlock);
            break;
        // Any other kind leaves status ok, and nothing is reported.
        default: break;
    }

    // Only failures produce an event; an ok status returns at once inside reportFailedCommand.
    reportFailedCommand (command, offsetInBlock, status);
}

EngineStatus LoopEngine::applyWindowCommand (const EngineCommand& command, uint32_t offsetInBlock) noexcept
{
    const uint32_t index = command.loopIndex();
    LoopVoice& voice = voices[index];

    // At the rate of the loop's audio, which no rate change of the engine
    // moves: a window queued before a host prepares at another rate lands on
    // the frames it was meant for.
    const double rate = voice.sourceSampleRate();
    const auto start = secondsToFrames (command.windowStartSeconds, rate);
    const auto end = secondsToFrames (command.windowEndSeconds, rate);
    // At 44100 Hz, 0.5 s to 1.0 s gives frames 22050 to 44100, accepted only when the voice holds
    // at least 44100 frames. An end equal to or before the start is rejected.
    if (! start || ! end || *start < 0 || *end <= *start || *end > static_cast<int64_t> (voice.capacityFrames()))
        return EngineStatus::invalidArgument;

    const auto s = static_cast<uint32_t> (*start);
    const auto e = static_cast<uint32_t> (*end);

    // The voice is updated before the store, and a voice failure returns before the store is
    // touched.
    if (const EngineStatus status = voice.setWindowFrames (s, e); ! isOk (status))
        return status;
    if (const EngineStatus status = store->applyWindow (index, s, e); ! isOk (status))
        return status;

    EngineEvent applied;
    applied.kind = EngineEventKind::windowApplied;
    applied.loopIndex = index;
    applied.offsetInBlock = offsetInBlock;
    // The frame time is the block start plus the command's offset: 96000 + 32 = 96032.
    applied.frameTime = frameClock.load (std::memory_order_relaxed) + offsetInBlock;
    // The window took effect either way; a full ring counts the lost event.
    queues.events.push (applied);
    return EngineStatus::ok;
}

void LoopEngine::reportFailedCommand (const EngineCommand& command, uint32_t offsetInBlock, EngineStatus failure) noexcept
{
    if (isOk (failure))
        return;

    // Only the block's first failure is kept here, but every failure still gets its own event
    // below.
    if (isOk (firstCommandError))
        firstCommandError = failure;

    EngineEvent dropped;
    dropped.kind = EngineEventKind::commandDropped;
    dropped.loopIndex = command.loopIndex();
    dropped.offsetInBlock = offsetInBlock;
    dropped.frameTime = frameClock.load (std::memory_order_relaxed) + offsetInBlock;
    queues.events.push (dropped);
}

//==============================================================================
void LoopEngine::handOff (uint32_t slot, double value) noexcept
{
    handOffs.post (slot, value);
}

void LoopEngine::handOffSendLevel (uint32_t loop, int send, double level) noexcept
{
    // Levels are laid out loop by loop: were numSends 3, loop 2's send 1 would be element 7.
    const size_t i = static_cast<size_t> (loop) * BusSends::numSends + static_cast<size_t> (send);
    sendLevelTargets[i].store (level, std::memory_order_relaxed);
    // The level is stored before the release store of its flag, so an acquire exchange that sees
    // the flag also sees the level. The summary flag lets the audio thread skip the scan when
    // nothing has changed.
    sendLevelDirty[i].store (1, std::memory_order_release);
    anySendLevelDirty.store (true, std::memory_order_release);
}

void LoopEngine::applyHandedOffValues() noexcept
{
    // Slots past the named ones address bus parameters: below busValueSlot0 they set a parameter's
    // ramp time, from there on its value, and the parameter is the slot's distance from
    // busRampSlot0 or busValueSlot0.
    handOffs.drain ([this] (uint32_t slot, double value)
    {
        switch (slot)
        {
            case inputRampSlot: inputGain.setRampSeconds (value, sampleRate); break;
            case dryRampSlot: dryGain.setRampSeconds (value, sampleRate); break;
            case wetRampSlot: wetGain.setRampSeconds (value, sampleRate); break;
            case inputGainSlot: inputGain.setTarget (value); break;
            case dryGainSlot: dryGain.setTarget (value); break;
            case wetGainSlot: wetGain.setTarget (value); break;
            default:
                if (slot < busValueSlot0)
                    masterBus.setParameterRampSeconds (static_cast<MasterBus::Parameter> (slot - busRampSlot0), value);
                else
                    masterBus.setParameter (static_cast<MasterBus::Parameter> (slot - busValueSlot0), value);
                break;
        }
    });

    // The relaxed load skips the read-modify-write when nothing is pending. The flag is cleared
    // before the scan, so a level posted during the scan raises it again and is applied at the
    // next call.
    if (! anySendLevelDirty.load (std::memory_order_relaxed) || ! anySendLevelDirty.exchange (false, std::memory_order_acquire))
        return;

    for (uint32_t loop = 0; loop < maxLoops; ++loop)
    {
        for (int send = 0; send < BusSends::numSends; ++send)
        {
            const size_t i = static_cast<size_t> (loop) * BusSends::numSends + static_cast<size_t> (send);
            if (sendLevelDirty[i].load (std::memory_order_relaxed) == 0 || sendLevelDirty[i].exchange (0, std::memory_order_acquire) == 0)
                continue;

            const double level = sendLevelTargets[i].load (std::memory_order_relaxed);
            // Send index 0 is the first send, 1 the second, and any other the third.
            if (send == 0)
                masterBus.setSendLevel (loop, level);
            else if (send == 1)
                masterBus.setSend2Level (loop, level);
            else
                masterBus.setSend3Level (loop, level);
        }
    }
}

//==============================================================================
EngineStatus LoopEngine::setLevelDb (GainLevel& level, double db) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    // NaN has to be rejected here because std::min below would pass it on unchanged.
    if (std::isnan (db))
        return EngineStatus::invalidArgument;

    const double limited = std::min (db, maxLevelDb); // minus infinity stays: silence
    // The dB value is stored at once for the getters, while the gain reaches its ramp only at the
    // next applyHandedOffValues, at the start of a block.
    level.db.store (limited, std::memory_order_relaxed);
    handOff (level.gainSlot, dbToGain (limited));
    return EngineStatus::ok;
}

EngineStatus LoopEngine::setLevelRampSeconds (GainLevel& level, double seconds) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    // Zero is allowed; negative times and NaN are not.
    if (std::isnan (seconds) || seconds < 0.0)
        return EngineStatus::invalidArgument;

    handOff (level.rampSlot, seconds);
    return EngineStatus::ok;
}

EngineResult<double> LoopEngine::getLevelDb (const GainLevel& level) const noexcept
{
    if (! isPrepared())
        return { EngineStatus::invalidState, 0.0 };
    // Returns the last level set, which can run ahead of the ramped gain the audio is actually
    // using.
    return { EngineStatus::ok, level.db.load (std::memory_order_relaxed) };
}

EngineStatus LoopEngine::setInputDb (double db) noexcept { return setLevelDb (inputLevel, db); }
EngineStatus LoopEngine::setDryDb (double db) noexcept { return setLevelDb (dryLevel, db); }
EngineStatus LoopEngine::setWetDb (double db) noexcept { return setLevelDb (wetLevel, db); }
EngineResult<double> LoopEngine::getInputDb() const noexcept { return getLevelDb (inputLevel); }
EngineResult<double> LoopEngine::getDryDb() const noexcept { return getLevelDb (dryLevel); }
EngineResult<double> LoopEngine::getWetDb() const noexcept { return getLevelDb (wetLevel); }
EngineStatus LoopEngine::setInputRampSeconds (double seconds) noexcept { return setLevelRampSeconds (inputLevel, seconds); }
EngineStatus LoopEngine::setDryRampSeconds (double seconds) noexcept { return setLevelRampSeconds (dryLevel, seconds); }
EngineStatus LoopEngine::setWetRampSeconds (double seconds) noexcept { return setLevelRampSeconds (wetLevel, seconds); }

EngineStatus LoopEngine::setRecordChainEnabled (bool enabled) noexcept
{
    if (! isPrepared())
        return EngineStatus::invalidState;
    recordChainEnabled.store (enabled, std::memory_order_relaxed);
    return EngineStatus::ok;
}

} // namespace kelo
