#pragma once

// The processor's side of the host state chunk: one loop of the running
// processor as a chunk record (capture), a decoded chunk put back into the
// processor (apply), and the chunk codec wrapped around both.
//
// Everything here runs on the thread of the host's state callback. The
// restore holds audio processing suspended; the save does not: it takes the
// loop list and the loops' fields as the live state's owner (in the audio
// block while audio runs) and copies the audio while audio goes on. Nothing
// here logs; the state callbacks do.

#include "StateChunk.h"
#include "StateDocuments.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace kelo
{

class KELOProcessor;
struct LoopEntry;

// Fills record with the loop's whole buffer as floats, its window and
// recorded span in frames at the capture rate, its rates, number and playing
// flag. False (record unusable) when the loop has no audio or more than
// 0xFFFFFFFF frames, the engine does not answer for it, the capture rate is
// not finite, or there is no memory for the samples.
bool captureLoopRecord (KELOProcessor& processor, const LoopEntry& entry, ChunkLoopRecord& record) noexcept;

// The same without the samples (record.samples stays empty): what the
// encoder captures, writing each loop's samples from its buffers straight
// into the chunk.
bool captureLoopFields (KELOProcessor& processor, const LoopEntry& entry, ChunkLoopRecord& record) noexcept;

// How many of a decoded state's loop records became loops.
struct StateRestoreCounts
{
    size_t restored = 0;
    size_t skipped = 0;
};

// Replaces every loop with the decoded loops, then applies the global state
// document and the grid documents (read beforehand with readStateDocuments;
// one that could not be read is null and leaves the loops with the settings
// loop creation gives them, or the grid without patterns or assignments);
// the loops come back playing or stopped as their records say, never
// recording. Each record is restored on its own: a
// record that cannot be restored (or throws while it is) leaves no loop
// behind and the next one is tried. True when the apply ran to its end,
// whatever number of loops it recreated; false when a step after the records
// failed (the old loops are gone by then). counts, when given, says how many
// records were restored and skipped. Each record's samples are released once
// its loop holds them.
bool applyDecodedState (KELOProcessor& processor, DecodedState& decoded, const StateDocuments& documents,
                        StateRestoreCounts* counts = nullptr) noexcept;

// Builds the chunk for the processor's state into destination, replacing its
// contents; the loops' samples are converted from their buffers straight
// into destination, so a save holds little beyond the chunk itself. Never
// suspends audio processing. False when the global state document is empty, a loop cannot be
// captured, the chunk would exceed byteLimit (what the host path carries) or
// memory runs out; reason, when given, then names why.
bool encodeStateChunk (KELOProcessor& processor, juce::MemoryBlock& destination, juce::String* reason = nullptr,
                       uint64_t byteLimit = maxStateChunkBytes) noexcept;

// Decodes a host's chunk; nothing outside decoded changes. A negative size
// or missing data fails.
bool decodeStateChunk (KELOProcessor& processor, const void* data, int sizeInBytes, DecodedState& decoded) noexcept;

} // namespace kelo
