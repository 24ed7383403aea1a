#pragma once

// The record-command table: what each of the six record commands does to a
// loop's transport, decided from the state the loop is in when the command
// takes effect. The voice resolves queued commands with it on the audio
// thread, in call order, and predicts the commanded state for queries with
// it on the calling thread.

#include <cstdint>

namespace kelo
{

enum class RecordCommandKind : uint8_t
{
    togglePlay = 0,
    toggleRecord = 1,
    play = 2,
    stop = 3,
    playAndRecord = 4,
    stopRecording = 5,
};

constexpr uint8_t recordCommandKindCount = 6;

struct TransportFlags
{
    bool playing = false;
    bool recording = false;

    friend constexpr bool operator== (TransportFlags a, TransportFlags b) noexcept
    {
        return a.playing == b.playing && a.recording == b.recording;
    }
};

enum class TransportStep : uint8_t
{
    playbackOn,
    playbackOff,
    recordOn,
    recordOff,
};

// At most two steps, taken in order.
struct TransportSteps
{
    TransportStep steps[2] {};
    uint8_t count = 0;
};

constexpr TransportSteps transportStepsFor (RecordCommandKind kind, TransportFlags state) noexcept
{
    using S = TransportStep;
    const auto one = [] (S a) { return TransportSteps { { a, a }, 1 }; };
    const auto two = [] (S a, S b) { return TransportSteps { { a, b }, 2 }; };

    switch (kind)
    {
        case RecordCommandKind::togglePlay:
            if (state.playing && state.recording)
                return one (S::recordOff);
            return one (state.playing ? S::playbackOff : S::playbackOn);
        case RecordCommandKind::toggleRecord:
            if (state.playing && state.recording)
                return two (S::recordOff, S::playbackOn);
            if (state.playing)
                return one (S::recordOn);
            return two (S::playbackOn, S::recordOn);
        case RecordCommandKind::play: return one (S::playbackOn);
        case RecordCommandKind::stop: return one (S::playbackOff);
        case RecordCommandKind::playAndRecord: return two (S::playbackOn, S::recordOn);
        case RecordCommandKind::stopRecording: return one (S::recordOff);
    }
    return {};
}

constexpr TransportFlags afterStep (TransportFlags state, TransportStep step) noexcept
{
    switch (step)
    {
        case TransportStep::playbackOn: state.playing = true; break;
        case TransportStep::playbackOff: state.playing = false; break;
        case TransportStep::recordOn: state.recording = true; break;
        case TransportStep::recordOff: state.recording = false; break;
    }
    return state;
}

constexpr TransportFlags afterCommand (RecordCommandKind kind, TransportFlags state) noexcept
{
    const TransportSteps s = transportStepsFor (kind, state);
    for (uint8_t k = 0; k < s.count; ++k)
        state = afterStep (state, s.steps[k]);
    return state;
}

} // namespace kelo
