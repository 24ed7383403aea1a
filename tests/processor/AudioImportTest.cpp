/*
 * Checks how the processor turns audio files and decoder readers into loop buffers, loads an
 * embedded recording on a standalone first run, and builds waveform overviews. An import places
 * the file's frames between two 10 s pads of silence and keeps the loop's number and play state.
 * It hands back a new loop handle when the buffer length changes, and leaves the loop as it was
 * when anything fails. ClaimingReader acts as a decoder whose header and failures the test sets,
 * and LoopPicture records what a failed import must not change.
 */
#include "ProcessorRig.h"

#include "AllocationCounter.h"
#include "AudioFormats.h"
#include "FirstRunImport.h"
#include "ScopedFileSizeLimit.h"
#include "SettingsDirectory.h"
#include "TempFolder.h"
#include "audio_formats/FixtureWriters.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace kelo
{
namespace
{

using test::Channels;

// Rate the processor's engine runs at; buffer sizes and windows below are counted in its frames.
constexpr double engineRate = 48000.0;
constexpr uint32_t padFrames = 480000; // 10 s at the engine's rate

// Writes 24-bit samples by default. Their step of 2^-23, about 1.2e-7, is why the sample checks
// allow 1e-6.
juce::File writeWav (const juce::File& file, double rate, const Channels& audio, int bits = 24)
{
    juce::WavAudioFormat wav;
    EXPECT_TRUE (test::writeWithJuce (wav, file, rate, audio, bits));
    return file;
}

// Runs one block so that window changes handed to the engine take effect.
void settle (KELOProcessor& processor)
{
    test::runBlock (processor, 256, 0.0f);
}

VoiceHandle firstLoop (KELOProcessor& processor)
{
    return processor.getLoopEntries().front().handle;
}

// A reader whose header claims what the test says and whose decoding may
// fail part way: a damaged or hostile file as a decoder would present it.
class ClaimingReader : public juce::AudioFormatReader
{
public:
    // The claim is fixed at 48 kHz 32-bit float. A negative failAfter never fails, and throwing
    // picks a bad_alloc over a false return.
    ClaimingReader (int64_t length, unsigned int channels, int64_t failAfter = -1, bool throwing = false)
        : juce::AudioFormatReader (nullptr, "claiming"), failFrom (failAfter), throws (throwing)
    {
        lengthInSamples = length;
        numChannels = channels;
        sampleRate = engineRate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Any read whose range ends past failFrom fails. Otherwise channel c is filled with 0.25 * (c
    // + 1), so channel 0 reads 0.25 and channel 1 reads 0.5, and channels the caller passed as
    // null are skipped.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        ++reads;
        widestRead = std::max (widestRead, numDest);
        if (failFrom >= 0 && start + count > failFrom)
        {
            if (throws)
                throw std::bad_alloc();
            return false;
        }
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                juce::FloatVectorOperations::fill (reinterpret_cast<float*> (dest[c]) + offset, 0.25f * float (c + 1), count);
        return true;
    }

    // Public so tests can see whether any decode was attempted and the most channels a single call
    // asked for.
    int reads = 0, widestRead = 0;

private:
    int64_t failFrom;
    bool throws;
};

// What a failed import must leave untouched.
struct LoopPicture
{
    VoiceHandle handle;
    uint32_t number = 0;
    size_t frames = 0;
    double probe = 0.0;
    double volumeDb = 0.0;
    EngineRange window;

    // The sample at frame 1234 catches a buffer rewritten at the same length. A missing entry
    // fails the check and yields a default picture.
    static LoopPicture of (KELOProcessor& p, VoiceHandle loop)
    {
        const auto* entry = p.findLoopEntry (loop);
        EXPECT_NE (entry, nullptr);
        if (entry == nullptr)
            return {};
        return { loop, entry->loopNumber, entry->audioL.size(), entry->audioL[1234],
                 p.getLoopSettings (loop)->volumeDb, p.getEngine().getLoopWindow (loop) };
    }

    void expectSame (const LoopPicture& o) const
    {
        EXPECT_EQ (handle, o.handle);
        EXPECT_EQ (number, o.number);
        EXPECT_EQ (frames, o.frames);
        EXPECT_EQ (probe, o.probe);
        EXPECT_EQ (volumeDb, o.volumeDb);
        EXPECT_EQ (window.start, o.window.start);
        EXPECT_EQ (window.end, o.window.end);
    }
};

class AudioImport : public ::testing::Test
{
protected:
    test::TempFolder temp { "kelo-import" };
    std::unique_ptr<KELOProcessor> processor = test::makeProcessor();
};

// The default loop holds 80 s at 48 kHz and is playing. A 5 s file becomes a 25 s buffer (10 s + 5
// s + 10 s), so the handle changes. Number 1, playback and the published controls move to the new
// handle.
TEST_F (AudioImport, FiveSecondFileReplacesAnEightySecondLoopKeepingNumberAndPlayState)
{
    auto& engine = processor->getEngine();
    const auto original = firstLoop (*processor);
    ASSERT_EQ (processor->findLoopEntry (original)->audioL.size(), 80u * 48000u);
    ASSERT_EQ (engine.recordCommand (original, uint8_t (RecordCommandKind::play)), EngineStatus::ok);
    settle (*processor);
    ASSERT_TRUE (engine.getLoopStatus (original).isPlaying);

    const auto tones = test::makeTones (2, 5 * 48000, engineRate);
    VoiceHandle imported = VoiceHandle::invalid();
    juce::String error;
    ASSERT_TRUE (processor->importAudioFile (writeWav (temp.file ("five.wav"), engineRate, tones), original,
                                             &imported, nullptr, &error))
        << error;
    settle (*processor);

    EXPECT_NE (imported, original); // a buffer of another length is a new loop
    ASSERT_EQ (processor->getLoopEntries().size(), 1u);
    const auto& entry = processor->getLoopEntries().front();
    EXPECT_EQ (entry.handle, imported);
    EXPECT_EQ (entry.loopNumber, 1u);
    EXPECT_EQ (entry.audioL.size(), 25u * 48000u);
    EXPECT_EQ (entry.audioR.size(), 25u * 48000u);

    const auto window = engine.getLoopWindow (imported);
    // The window covers exactly the file's frames: 10 s to 15 s.
    EXPECT_NEAR (window.start, 10.0, 1e-9);
    EXPECT_NEAR (window.end, 15.0, 1e-9);
    const auto status = engine.getLoopStatus (imported);
    EXPECT_TRUE (status.isPlaying);
    EXPECT_DOUBLE_EQ (status.sampleRateRatio, 1.0);
    EXPECT_EQ (processor->getPublishedLoopHandles()->size(), 1u);
    EXPECT_TRUE (processor->getPublishedLoopControls (imported).has_value());
    EXPECT_FALSE (processor->getPublishedLoopControls (original).has_value());

    // The file's samples, in place, with silence around them (24-bit files).
    for (size_t i = 0; i < tones[0].size(); i += 997)
    {
        ASSERT_NEAR (entry.audioL[padFrames + i], tones[0][i], 1e-6) << i;
        ASSERT_NEAR (entry.audioR[padFrames + i], tones[1][i], 1e-6) << i;
    }
    // The last pad frame before the file and the first pad frame after it stay silent.
    EXPECT_EQ (entry.audioL[padFrames - 1], 0.0);
    EXPECT_EQ (entry.audioR[padFrames + tones[0].size()], 0.0);

    // A second file of the same length keeps the loop, and the given settings
    // are applied after the load.
    LoopSettings settings;
    // A mono 5 s file gives the same 25 s buffer, so the handle stays. The volume from the
    // settings shows right after the call, before any block runs.
    settings.volumeDb = -9.0;
    VoiceHandle again = VoiceHandle::invalid();
    ASSERT_TRUE (processor->importAudioFile (writeWav (temp.file ("same.wav"), engineRate, test::makeTones (1, 5 * 48000, engineRate)),
                                             imported, &again, &settings, &error))
        << error;
    EXPECT_EQ (again, imported);
    EXPECT_EQ (processor->getLoopSettings (again)->volumeDb, -9.0);
    settle (*processor);
    EXPECT_NEAR (engine.getLoopWindow (again).start, 10.0, 1e-9);
    EXPECT_NEAR (engine.getLoopWindow (again).end, 15.0, 1e-9);
}

TEST_F (AudioImport, FileKeepsItsOwnRateAndChannelsMapToBothSides)
{
    auto& engine = processor->getEngine();

    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    // One second at 44.1 kHz stereo, at 48 kHz mono and at 96 kHz with six channels. Each import
    // replaces the first loop, which the previous case already replaced.
    const Case cases[] = { { "cd.wav", 44100.0, 2 }, { "mono.wav", 48000.0, 1 }, { "six.wav", 96000.0, 6 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = static_cast<int> (c.rate); // one second of the file's own rate
        const auto tones = test::makeTones (c.channels, frames, c.rate);
        VoiceHandle loop = VoiceHandle::invalid();
        juce::String error;
        ASSERT_TRUE (processor->importAudioFile (writeWav (temp.file (c.name), c.rate, tones), firstLoop (*processor),
                                                 &loop, nullptr, &error))
            << error;
        settle (*processor);

        // Not resampled: the engine plays the samples through its rate ratio.
        const auto* entry = processor->findLoopEntry (loop);
        ASSERT_NE (entry, nullptr);
        // The pads are 480000 frames at any file rate, so 44100 frames give a buffer of 1004100.
        EXPECT_EQ (entry->audioL.size(), size_t (frames) + 2 * padFrames);
        // Playback speed comes from the ratio, for example 44100 / 48000 = 0.91875.
        EXPECT_DOUBLE_EQ (engine.getLoopStatus (loop).sampleRateRatio, c.rate / engineRate);
        // The window is the file's second, in seconds of the file's audio,
        // and lies on the frames the file filled.
        EXPECT_NEAR (engine.getLoopWindow (loop).end - engine.getLoopWindow (loop).start, 1.0, 1e-9);
        const auto window = engine.getStore()->getEntry (loop.index);
        EXPECT_EQ (window.windowStart, padFrames);
        EXPECT_EQ (window.windowEnd, padFrames + uint32_t (frames));

        // A mono file fills both sides from its one channel; wider files give channels 0 and 1 to
        // left and right.
        const auto& right = tones[c.channels > 1 ? 1 : 0];
        for (size_t i = 0; i < size_t (frames); i += 401)
        {
            ASSERT_NEAR (entry->audioL[padFrames + i], tones[0][i], 1e-6) << i;
            ASSERT_NEAR (entry->audioR[padFrames + i], right[i], 1e-6) << i;
        }
    }
}

TEST_F (AudioImport, UnusableFilesFailWithTheirTextAndLeaveTheLoopAsItWas)
{
    const auto loop = firstLoop (*processor);
    // The probe sample and a -12 dB volume make the loop differ from a fresh one, so the picture
    // would show any reset.
    processor->findLoopEntry (loop)->audioL[1234] = 0.5;
    LoopSettings quieter;
    quieter.volumeDb = -12.0;
    processor->applyLoopSettings (loop, quieter, windowKeep, true, nullptr);
    settle (*processor);
    const auto before = LoopPicture::of (*processor, loop);

    const auto empty = writeWav (temp.file ("empty.wav"), engineRate, Channels (2));
    const auto text = temp.file ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    struct Case
    {
        juce::File file;
        const char* error;
    };
    const Case cases[] = {
        { empty, "Audio file length is out of supported range" },
        { text, "Unsupported or unreadable audio file" },
        { temp.file ("missing.wav"), "Unsupported or unreadable audio file" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        VoiceHandle out = VoiceHandle::invalid();
        EXPECT_FALSE (processor->importAudioFile (c.file, loop, &out, nullptr, &error));
        EXPECT_EQ (error, c.error) << c.file.getFileName();
        EXPECT_EQ (out, VoiceHandle::invalid());
    }

    juce::String error;
    ClaimingReader stale (48000, 2);
    // Handle {9, 9} names no live loop, so this reader is refused by its handle.
    EXPECT_FALSE (processor->importReaderIntoLoop (stale, VoiceHandle { 9, 9 }, nullptr, nullptr, &error));
    EXPECT_EQ (error, "Selected loop is no longer active");

    settle (*processor);
    LoopPicture::of (*processor, loop).expectSame (before);
}

// A header may claim any length and channel count: what a loop cannot hold is
// refused before anything is allocated for it, a decoder that fails part way
// changes nothing, and only two channels are ever asked for.
TEST_F (AudioImport, HostileReadersAreBoundedAndLeaveTheLoopAsItWas)
{
    const auto loop = firstLoop (*processor);
    processor->findLoopEntry (loop)->audioL[1234] = -0.5;
    settle (*processor);
    const auto before = LoopPicture::of (*processor, loop);

    // Frames a loop can hold once both pads are counted; one more than this is refused before any
    // read.
    const auto holdable = static_cast<int64_t> (processor->maxLoopBufferFrames()) - 2 * int64_t (padFrames);
    struct Case
    {
        int64_t length;
        unsigned int channels;
        int64_t failFrom;
        bool throws;
        const char* error;
        bool decodes;
    };
    // The first four cases fail on the header's claim and never read: too long for the padded
    // buffer (including 2147483647 frames at 64 channels), or out of range at 2^31 frames or none
    // at all. The last two fail on the read that crosses frame 48000, by false or by bad_alloc, so
    // at least one read happens.
    const Case cases[] = {
        { holdable + 1, 2, -1, false, "Imported audio is too long for padded allocation", false },
        { 2147483647, 64, -1, false, "Imported audio is too long for padded allocation", false },
        { 2147483648LL, 2, -1, false, "Audio file length is out of supported range", false },
        { 0, 2, -1, false, "Audio file length is out of supported range", false },
        { 5 * 48000, 2, 48000, false, "Failed to decode audio file", true },
        { 5 * 48000, 2, 48000, true, "Failed to decode audio file", true }, // out of memory while decoding
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        ClaimingReader reader (c.length, c.channels, c.failFrom, c.throws);
        juce::String error;
        VoiceHandle out = VoiceHandle::invalid();
        EXPECT_FALSE (processor->importReaderIntoLoop (reader, loop, &out, nullptr, &error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (reader.reads > 0, c.decodes);
        EXPECT_EQ (out, VoiceHandle::invalid());
    }
    settle (*processor);
    LoopPicture::of (*processor, loop).expectSame (before);

    // A 64-channel reader still imports, but the importer asks for two channels, so left gets 0.25
    // and right gets 0.5.
    ClaimingReader wide (48000, 64);
    VoiceHandle out = VoiceHandle::invalid();
    ASSERT_TRUE (processor->importReaderIntoLoop (wide, loop, &out, nullptr, nullptr));
    EXPECT_EQ (wide.widestRead, 2);
    const auto* entry = processor->findLoopEntry (out);
    EXPECT_EQ (entry->audioL[padFrames + 100], 0.25);
    EXPECT_EQ (entry->audioR[padFrames + 100], 0.5);
}

TEST_F (AudioImport, ReplacesALoopWhenEveryEngineSlotIsTaken)
{
    // Loops 2 to 16 join the default loop 1, sixteen in all.
    for (uint32_t number = 2; number <= 16; ++number)
        ASSERT_TRUE (test::smallLoop (*processor, number).has_value());
    const auto target = *processor->findLoopByNumber (7);

    VoiceHandle out = VoiceHandle::invalid();
    juce::String error;
    ClaimingReader reader (48000, 1);
    // A one-second mono reader differs in length, so loop 7 is replaced by a new handle with the
    // same number, and the count stays at 16. Its right side holds channel 0's 0.25.
    ASSERT_TRUE (processor->importReaderIntoLoop (reader, target, &out, nullptr, &error)) << error;
    EXPECT_NE (out, target);
    EXPECT_EQ (processor->getLoopEntries().size(), 16u);
    EXPECT_EQ (processor->getLoopNumber (out), 7u);
    EXPECT_EQ (processor->findLoopEntry (out)->audioL.size(), 48000u + 2 * padFrames);
    EXPECT_EQ (processor->findLoopEntry (out)->audioR[padFrames], 0.25);
}

// Imports and overview builds on the message thread while the host's audio
// thread runs blocks, holding the callback lock and skipping suspended
// blocks as the wrappers do.
TEST_F (AudioImport, ImportsAndOverviewsRunBesideTheAudioThread)
{
    processor->prepareToPlay (48000.0, 256);
    auto loop = firstLoop (*processor);
    ASSERT_EQ (processor->getEngine().recordCommand (loop, uint8_t (RecordCommandKind::play)), EngineStatus::ok);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! done.load())
        {
            buffer.clear();
            const juce::ScopedLock lock (processor->getCallbackLock());
            if (! processor->isSuspended())
                processor->processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        // Lengths alternate between 9600 and 4800 frames (rounds 0, 3, 6 and 9 are the longer
        // ones), so some imports keep the loop and others replace it.
        ClaimingReader reader (round % 3 == 0 ? 9600 : 4800, 2);
        VoiceHandle out = VoiceHandle::invalid();
        juce::String error;
        ASSERT_TRUE (processor->importReaderIntoLoop (reader, loop, &out, nullptr, &error)) << error;
        // The handle is carried forward because an import that changes the length returns a new
        // one.
        loop = out;
        processor->requestWaveformOverview (loop);
        for (int i = 0; i < 3; ++i)
        {
            processor->refreshWaveformOverview();
            if (const auto overview = processor->getWaveformOverview (loop))
            {
                // Point 0 lies at frame 0, inside the leading pad, so it is 0 whichever buffer the
                // overview was built from.
                ASSERT_EQ (overview->points[0], 0.0f); // the pad's silence
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // The audio thread is stopped before settle so that only one thread calls processBlock.
    done = true;
    audio.join();
    settle (*processor);
    EXPECT_TRUE (processor->getEngine().getLoopStatus (loop).isPlaying);
    EXPECT_EQ (processor->getLoopEntries().size(), 1u);
}

// The overview reads the buffer the audio thread is recording into: clean
// under ThreadSanitizer, and the recorded signal shows up in the picture.
TEST_F (AudioImport, OverviewIsBuiltWhileTheLoopRecords)
{
    processor->prepareToPlay (48000.0, 256);
    const auto loop = firstLoop (*processor);
    processor->requestWaveformOverview (loop);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! done.load())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.05)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * static_cast<float> (std::sin (phase)));
            const juce::ScopedLock lock (processor->getCallbackLock());
            if (! processor->isSuspended())
                processor->processBlock (buffer, midi), ++blocks;
        }
    });

    // Overviews built while blocks record; on a loaded machine the audio
    // thread may get no turn for a while, so at least 40 blocks are waited
    // for, however long they take.
    ASSERT_TRUE (processor->toggleLoopRecord (loop));
    const int recordedFrom = blocks.load();
    // Runs at least 40 rounds of about 3 ms each, and keeps going until 40 blocks have run since
    // recording was toggled.
    for (int i = 0; i < 40 || blocks.load() < recordedFrom + 40; ++i)
    {
        processor->refreshWaveformOverview();
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    ASSERT_TRUE (processor->stopLoopRecording (loop));
    // 60 ms passes the overview's rate limit, so the last refresh can rebuild.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    processor->refreshWaveformOverview();

    done = true;
    audio.join();

    const auto overview = processor->getWaveformOverview (loop);
    ASSERT_TRUE (overview.has_value());
    const auto loudest = std::max_element (overview->points.begin(), overview->points.end(),
                                           [] (float a, float b) { return std::abs (a) < std::abs (b); });
    // The recorded sine peaks at 0.5, and the overview scales its loudest point to magnitude 1.
    EXPECT_FLOAT_EQ (std::abs (*loudest), 1.0f);
}

Channels shortTones (int channels, int rate)
{
    // A quarter second at the given rate, for example 11025 frames at 44100 Hz.
    return test::makeTones (channels, rate / 4, rate);
}

using Writer = std::function<bool (const juce::File&)>;

// Writes 16-bit samples; quality is passed through (5 for the Ogg fixture).
Writer juceWriter (std::function<juce::AudioFormat*()> make, int rate, int channels, int quality = 0)
{
    return [=] (const juce::File& f) {
        std::unique_ptr<juce::AudioFormat> format (make());
        return test::writeWithJuce (*format, f, rate, shortTones (channels, rate), 16, quality);
    };
}

Writer sndfileWriter (int format, int rate, int channels)
{
    return [=] (const juce::File& f) { return test::writeWithSndfile (f, format, rate, shortTones (channels, rate)); };
}

Writer ffmpegWriter (const char* encoder, int rate, int channels, int bitRate)
{
    return [=] (const juce::File& f) {
        return test::writeWithFfmpeg (f, encoder, rate, shortTones (channels, rate), bitRate);
    };
}

TEST_F (AudioImport, EveryExtensionADropAcceptsImports)
{
    const auto wav = [] { return new juce::WavAudioFormat(); };
    const auto aiff = [] { return new juce::AiffAudioFormat(); };
    const auto flac = [] { return new juce::FlacAudioFormat(); };
    const auto ogg = [] { return new juce::OggVorbisAudioFormat(); };

    struct Fixture
    {
        Writer write;
        int rate;
    };
    const std::map<juce::String, Fixture> writers {
        { ".wav", { juceWriter (wav, 48000, 2), 48000 } },
        { ".aif", { juceWriter (aiff, 44100, 2), 44100 } },
        { ".aiff", { juceWriter (aiff, 48000, 1), 48000 } },
        { ".flac", { juceWriter (flac, 44100, 2), 44100 } },
        { ".mp3", { ffmpegWriter ("libmp3lame", 44100, 2, 128000), 44100 } },
        { ".ogg", { juceWriter (ogg, 48000, 2, 5), 48000 } },
        { ".m4a", { ffmpegWriter ("aac", 48000, 2, 128000), 48000 } },
        { ".caf", { sndfileWriter (SF_FORMAT_CAF | SF_FORMAT_PCM_16, 48000, 2), 48000 } },
        { ".au", { sndfileWriter (SF_FORMAT_AU | SF_FORMAT_PCM_16, 22050, 1), 22050 } },
        { ".snd", { sndfileWriter (SF_FORMAT_AU | SF_FORMAT_PCM_24, 32000, 2), 32000 } },
        { ".w64", { sndfileWriter (SF_FORMAT_W64 | SF_FORMAT_PCM_24, 48000, 2), 48000 } },
        { ".rf64", { sndfileWriter (SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 96000, 2), 96000 } },
    };

    // The extension list comes from the processor, so any extension it accepts that has no entry
    // in the map fails the test.
    for (const auto& extension : importableAudioExtensions())
    {
        SCOPED_TRACE (extension);
        const auto writer = writers.find (extension);
        ASSERT_NE (writer, writers.end()) << "no fixture for an extension the drop accepts";
        const auto file = temp.file ("clip" + extension);
        ASSERT_TRUE (writer->second.write (file));

        VoiceHandle loop = VoiceHandle::invalid();
        juce::String error;
        ASSERT_TRUE (processor->importAudioFile (file, firstLoop (*processor), &loop, nullptr, &error)) << error;

        // A quarter of a second of the tones at the file's own rate, louder than a codec's noise.
        const auto* entry = processor->findLoopEntry (loop);
        ASSERT_NE (entry, nullptr);
        const auto frames = static_cast<int64_t> (entry->audioL.size()) - 2 * int64_t (padFrames);
        // 44100 / 4 = 11025 frames are expected for the 44.1 kHz fixtures; 1200 frames of slack
        // allow for encoder padding.
        EXPECT_NEAR (double (frames), writer->second.rate / 4, 1200.0); // lossy codecs pad a little
        double peak = 0.0;
        for (int64_t i = 0; i < frames; ++i)
            peak = std::max (peak, std::abs (entry->audioL[size_t (padFrames + i)]));
        EXPECT_GT (peak, 0.2);
        // Each import replaces the one loop, so the count stays at 1.
        EXPECT_EQ (processor->getLoopEntries().size(), 1u);
    }
}

//==============================================================================
class FirstRun : public ::testing::Test
{
protected:
    test::TempFolder settings { "kelo-first-run" };
    // Points the settings folder at the temporary folder, which the first check confirms, so the
    // marker is written there.
    test::ScopedEnvironment settingsDir { "KELO_SETTINGS_DIR", settings.folder.getFullPathName().toStdString() };
    juce::File marker = settings.file ("first_run_bootstrap.json");
};

TEST_F (FirstRun, StandaloneLoadsTheRecordingOnceAndWritesTheMarker)
{
    ASSERT_EQ (getSettingsDirectory(), settings.folder);
    int fluteBytes = 0;
    // The flute's byte count sizes the expected buffer below.
    ASSERT_NE (findEmbeddedResourceByFileName ("flute.wav", fluteBytes), nullptr);

    test::LogCapture log;
    {
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import loaded."));
        // Exactly one first-run line is logged per start.
        EXPECT_EQ (log.countStartingWith ("[KELO] First-run"), 1u);

        ASSERT_EQ (processor->getLoopEntries().size(), 1u);
        const auto& entry = processor->getLoopEntries().front();
        EXPECT_EQ (entry.loopNumber, 1u);
        // 16-bit stereo samples after a 44-byte header, plus the pads.
        EXPECT_EQ (entry.audioL.size(), size_t (fluteBytes - 44) / 4 + 2 * padFrames);

        settle (*processor);
        const auto window = processor->getEngine().getLoopWindow (entry.handle);
        // The window lies 15 s to 25 s into the buffer; the peak loop below walks those frames at
        // 48 kHz.
        EXPECT_NEAR (window.start, 15.0, 1e-9);
        EXPECT_NEAR (window.end, 25.0, 1e-9);

        // The window holds the recording, not silence.
        double peak = 0.0;
        for (size_t i = size_t (15 * engineRate); i < size_t (25 * engineRate); ++i)
            peak = std::max (peak, std::abs (entry.audioL[i]));
        EXPECT_GT (peak, 0.1);
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (marker.loadFileAsData (bytes));
    // The marker is CR LF JSON with one key and no trailing line end.
    EXPECT_EQ (bytes.toString().toStdString(), "{\r\n  \"default_flute_loaded\": true\r\n}");

    log.clear();
    auto second = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import skipped (already completed)."));
    EXPECT_EQ (log.countStartingWith ("[KELO] First-run"), 1u);
    // The second start keeps the default 80 s loop.
    EXPECT_EQ (second->getLoopEntries().front().audioL.size(), 80u * 48000u);
}

TEST_F (FirstRun, AFolderThatCannotKeepTheMarkerGetsNoImport)
{
    // As on a full disk: the marker cannot be written, so the import would
    // run again at every start. It does not run at all, and the log says why.
    test::LogCapture log;
    {
        // An 8-byte file size cap is far below the length of the marker's own text, so writing the
        // marker fails.
        test::ScopedFileSizeLimit limit (8);
        auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import skipped: the settings folder cannot keep "
                                   "its marker."));
        EXPECT_FALSE (log.contains ("[KELO] First-run embedded flute import loaded."));
        EXPECT_EQ (processor->getLoopEntries().front().audioL.size(), 80u * 48000u);
    }
    EXPECT_FALSE (marker.exists());

    // Once the folder takes it, the next start imports.
    log.clear();
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import loaded."));
    // The marker now reads back as written.
    EXPECT_TRUE (readFirstRunMarker());
}

TEST_F (FirstRun, PluginWrappersSkipItByPolicy)
{
    test::LogCapture log;
    // A VST3 wrapper neither imports nor writes a marker, and the log names both the given and the
    // resolved wrapper.
    auto processor = test::makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (log.contains ("[KELO] First-run embedded flute import skipped by startup policy. wrapper=vst3 "
                               "resolved_wrapper=vst3"));
    EXPECT_EQ (log.countStartingWith ("[KELO] First-run"), 1u);
    EXPECT_EQ (processor->getLoopEntries().front().audioL.size(), 80u * 48000u);
    EXPECT_FALSE (marker.exists());
}

//==============================================================================
class Overview : public ::testing::Test
{
protected:
    std::unique_ptr<KELOProcessor> processor = test::makeProcessor();
    VoiceHandle loop = firstLoop (*processor);

    // Left channel of the fixture's loop, for writing samples the overview should pick up.
    std::vector<double>& left() { return processor->findLoopEntry (loop)->audioL; }
};

TEST_F (Overview, SilentLoopIsAllZerosAndAQuietPeakIsScaledToOne)
{
    // No overview exists until one is requested and refreshed.
    EXPECT_FALSE (processor->getWaveformOverview (loop).has_value());
    processor->requestWaveformOverview (loop);
    processor->refreshWaveformOverview();

    auto overview = processor->getWaveformOverview (loop);
    ASSERT_TRUE (overview.has_value());
    for (const float point : overview->points)
        ASSERT_EQ (point, 0.0f);
    EXPECT_EQ (overview->sampleRate, 48000.0);
    // The window fractions are of the 80 s buffer: 10 s and 70 s.
    EXPECT_NEAR (overview->windowStart, 10.0f / 80.0f, 1e-6f);
    EXPECT_NEAR (overview->windowEnd, 70.0f / 80.0f, 1e-6f);

    // Point 1 falls between these two frames: a loudest point of 0.5 is drawn at 1.
    const auto frames = left().size();
    // Point i sits at i / 2047 of the buffer's last frame. With 3840000 frames, point 1 falls at
    // frame 1875.9, so frames 1875 and 1876 are both set to -0.5. Any blend of them gives -0.5,
    // which scales to -1 keeping its sign.
    const auto at = static_cast<size_t> (std::floor (1.0f / 2047.0f * float (frames - 1)));
    left()[at] = -0.5;
    left()[at + 1] = -0.5;
    // Requesting nothing drops the stored overview immediately, and a refresh then builds nothing.
    processor->requestWaveformOverview (std::nullopt);
    EXPECT_FALSE (processor->getWaveformOverview (loop).has_value()); // cleared at once
    processor->refreshWaveformOverview();
    EXPECT_FALSE (processor->getWaveformOverview (loop).has_value());

    processor->requestWaveformOverview (loop);
    processor->refreshWaveformOverview(); // after a clear: built at once
    overview = processor->getWaveformOverview (loop);
    ASSERT_TRUE (overview.has_value());
    EXPECT_FLOAT_EQ (overview->points[1], -1.0f);
    EXPECT_EQ (overview->points[0], 0.0f);

    const auto other = test::smallLoop (*processor);
    ASSERT_TRUE (other.has_value());
    // A loop that was never requested has no overview.
    EXPECT_FALSE (processor->getWaveformOverview (*other).has_value());
}

TEST_F (Overview, WithTheHostStoppedTheSameLoopIsBuiltOnce)
{
    processor->requestWaveformOverview (loop);
    processor->refreshWaveformOverview();
    ASSERT_EQ (processor->getWaveformOverview (loop)->points[0], 0.0f);

    left()[0] = 0.75;
    std::this_thread::sleep_for (std::chrono::milliseconds (60)); // past the rate limit
    processor->refreshWaveformOverview();
    // Without a processed block, the refresh does not rebuild, so the 0.75 written at frame 0 is
    // not drawn yet.
    EXPECT_EQ (processor->getWaveformOverview (loop)->points[0], 0.0f) << "rebuilt with no block processed";

    // A processed block counts for the requested loop, without allocating.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // The first two blocks run outside the count; the third must neither allocate nor wait on a
    // lock.
    processor->processBlock (buffer, midi);
    processor->processBlock (buffer, midi);
    {
        test::ScopedAllocationCounter counter;
        processor->processBlock (buffer, midi);
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.lockWaits(), 0u);
    }
    processor->refreshWaveformOverview();
    // 0.75 is the buffer's only nonzero sample, so it scales to 1 at point 0.
    EXPECT_EQ (processor->getWaveformOverview (loop)->points[0], 1.0f);
}

} // namespace
} // namespace kelo
