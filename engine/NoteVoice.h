#pragma once

// A MIDI note playing the loop's own buffer as a pitched voice: one per note
// number, shaped by a linear attack-decay-sustain-release envelope, looping
// in the loop window with a crossfade at the edge as the playback heads do.
// The voice owns all 128 and runs them on the audio thread.

#include <cstdint>

namespace kelo
{

enum class NoteStage : uint8_t
{
    Idle = 0,
    Attack = 1,
    Decay = 2,
    Sustain = 3,
    Release = 4,
};

struct NoteVoice
{
    uint8_t active = 0;
    uint8_t note = 0;
    double phase = 0.0;
    double pitchRatio = 1.0;
    NoteStage stage = NoteStage::Idle;
    double level = 0.0;
    double stageStartLevel = 0.0;
    double stageTime = 0.0;
    uint8_t crossfading = 0;
    double crossfadeOldPhase = 0.0;
    double crossfadeMix = 1.0;  // 1 at the start of an edge crossfade, down to 0
    double crossfadeStep = 1.0; // decrease of crossfadeMix per frame
};

// 2^((note - 60) / 12): note 60 plays the loop at its own pitch.
double notePitchRatio (uint8_t note) noexcept;

// The head state a note's stage shows as: Idle -> Stopped, Attack -> FadeIn,
// Decay and Sustain -> Playing, Release -> FadeOut, anything else Stopped.
uint8_t noteStageHeadState (uint8_t stage) noexcept;

} // namespace kelo
