/*
 * Tests the import's format manager and openAudioFileReader. Files written through JUCE,
 * libsndfile and FFmpeg in many containers and codecs must open with the expected reader name,
 * rate, channel count and length, and decode close to the tone they were made from. Misnamed files
 * must open by their content. Empty, truncated, randomly corrupted and header-inflated files must
 * be refused or stay within bounds. Each test writes its fixtures into its own temporary folder
 * and compares what the reader gives against makeTones' signal.
 */
#include "AudioFormats.h"
#include "EmbeddedResources.h"
#include "FixtureWriters.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <random>

namespace kelo::test
{
namespace
{

// Sizes one buffer from lengthInSamples and reads the whole file into it, returning one vector per
// channel. A failed read is recorded through EXPECT rather than aborting, so the damaged-file
// tests also require any opened file to read to its end.
Channels readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE (reader.read (&buffer, 0, (int) reader.lengthInSamples, 0, true, true));
    Channels audio;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

    return audio;
}

// RMS difference of decoded against expected over the middle of the file,
// with the decoded audio shifted by `lag` frames.
double rmsError (const std::vector<float>& decoded, const std::vector<float>& expected, int lag)
{
    // Frames 2048 to frames - 2048 are compared, which keeps i + lag inside decoded for every lag
    // tried; 44100 frames give 40004 compared samples.
    const auto frames = (int) std::min (decoded.size(), expected.size());
    double sum = 0.0;
    int count = 0;

    for (int i = 2048; i < frames - 2048; ++i)
    {
        const auto d = (double) decoded[(size_t) (i + lag)] - expected[(size_t) i];
        sum += d * d;
        ++count;
    }

    // With 4096 frames or fewer no sample is compared, and max (count, 1) gives 0 rather than a
    // division by zero.
    return std::sqrt (sum / std::max (count, 1));
}

// Compares only the frames that both vectors have, so a length difference is not caught here; the
// tests check lengths separately.
float maxError (const std::vector<float>& decoded, const std::vector<float>& expected)
{
    float worst = 0.0f;

    for (size_t i = 0; i < std::min (decoded.size(), expected.size()); ++i)
        worst = std::max (worst, std::abs (decoded[i] - expected[i]));

    return worst;
}

using Writer = std::function<bool (const juce::File&, int rate, const Channels&)>;

// Each write creates a fresh format from make and owns it for that one call; quality is passed
// through and only the Ogg row sets it.
Writer juceWriter (std::function<juce::AudioFormat*()> make, int bits, int quality = 0)
{
    return [=] (const juce::File& f, int rate, const Channels& audio) {
        std::unique_ptr<juce::AudioFormat> format (make());
        return writeWithJuce (*format, f, rate, audio, bits, quality);
    };
}

Writer sndfileWriter (int format)
{
    return [=] (const juce::File& f, int rate, const Channels& audio) { return writeWithSndfile (f, format, rate, audio); };
}

Writer ffmpegWriter (const char* encoder, int bitRate)
{
    return [=] (const juce::File& f, int rate, const Channels& audio) {
        return writeWithFfmpeg (f, encoder, rate, audio, bitRate);
    };
}

// One fixture: its file name, how it is written, its rate and channel count, and the format name
// the opened reader must report.
struct FormatCase
{
    const char* fileName;
    Writer write;
    int rate, channels;
    const char* reader;
    float lossless;   // largest sample error of a lossless codec; 0 for a lossy one
    int lengthSlack;  // how far a lossy codec's length may be off; 0 = exact
};

// A frame count, not a duration: it is one second only for the 44100 rows.
const int toneFrames = 44100;

// Lossless bounds follow the sample format: 1e-4 for 16 bit, 1e-6 for 24 bit, 1e-7 for float and
// double, 0.02 for A-law. Lossy rows set lossless to 0 and go through the RMS and alignment checks
// instead; the upper-case names check that extension matching ignores case.
std::vector<FormatCase> formatCases()
{
    // Each lambda returns a raw new format, which juceWriter wraps in a unique_ptr.
    const auto wav = [] { return new juce::WavAudioFormat(); };
    const auto aiff = [] { return new juce::AiffAudioFormat(); };
    const auto flac = [] { return new juce::FlacAudioFormat(); };
    const auto ogg = [] { return new juce::OggVorbisAudioFormat(); };

    // The expected reader names fix which registered format wins: JUCE writes the FLAC and Ogg
    // files but FFmpeg must read them, and the ALAC CAF goes to FFmpeg while the PCM CAF goes to
    // libsndfile.
    return {
        { "tone.wav", juceWriter (wav, 16), 48000, 2, "WAV file", 1e-4f, 0 },
        { "mono.wav", juceWriter (wav, 24), 44100, 1, "WAV file", 1e-6f, 0 },
        { "tone.aif", juceWriter (aiff, 16), 44100, 2, "AIFF file", 1e-4f, 0 },
        { "mono.aiff", juceWriter (aiff, 24), 96000, 1, "AIFF file", 1e-6f, 0 },
        { "tone.flac", juceWriter (flac, 24), 48000, 2, "FFmpeg", 1e-6f, 0 },
        { "mono.flac", juceWriter (flac, 16), 22050, 1, "FFmpeg", 1e-4f, 0 },
        { "tone.ogg", juceWriter (ogg, 16, 8), 44100, 2, "FFmpeg", 0, 0 },
        { "tone.mp3", ffmpegWriter ("libmp3lame", 192000), 44100, 2, "MP3 (libmpg123)", 0, 0 },
        { "mono.mp3", ffmpegWriter ("libmp3lame", 128000), 48000, 1, "MP3 (libmpg123)", 0, 0 },
        // FFmpeg's MPEG-4 writer names the encoder delay (an edit list) but
        // not the padding of the last frame.
        { "aac.m4a", ffmpegWriter ("aac", 192000), 48000, 2, "FFmpeg", 0, 1024 },
        { "alac.m4a", ffmpegWriter ("alac", 0), 44100, 1, "FFmpeg", 1e-4f, 0 },
        { "opus.ogg", ffmpegWriter ("libopus", 128000), 48000, 2, "FFmpeg", 0, 0 },
        { "double.wav", sndfileWriter (SF_FORMAT_WAV | SF_FORMAT_DOUBLE), 48000, 2, "libsndfile", 1e-7f, 0 },
        { "pcm.caf", sndfileWriter (SF_FORMAT_CAF | SF_FORMAT_PCM_16), 48000, 2, "libsndfile", 1e-4f, 0 },
        { "alac.caf", sndfileWriter (SF_FORMAT_CAF | SF_FORMAT_ALAC_16), 44100, 2, "FFmpeg", 1e-4f, 0 },
        { "tone.au", sndfileWriter (SF_FORMAT_AU | SF_FORMAT_PCM_16), 8000, 1, "libsndfile", 1e-4f, 0 },
        { "tone.snd", sndfileWriter (SF_FORMAT_AU | SF_FORMAT_PCM_24), 32000, 2, "libsndfile", 1e-6f, 0 },
        { "tone.w64", sndfileWriter (SF_FORMAT_W64 | SF_FORMAT_PCM_24), 88200, 2, "libsndfile", 1e-6f, 0 },
        { "tone.rf64", sndfileWriter (SF_FORMAT_RF64 | SF_FORMAT_FLOAT), 48000, 2, "libsndfile", 1e-7f, 0 },
        // JUCE's WAV reader finds no samples in A-law data; libsndfile reads it.
        { "alaw.wav", sndfileWriter (SF_FORMAT_WAV | SF_FORMAT_ALAW), 8000, 1, "libsndfile", 0.02f, 0 },
        { "LOUD.WAV", juceWriter (wav, 16), 48000, 2, "WAV file", 1e-4f, 0 },
        { "SHOUT.M4A", ffmpegWriter ("alac", 0), 48000, 2, "FFmpeg", 1e-4f, 0 },
    };
}

// Gtest builds the fixture anew for each test, so every test gets its own folder and manager.
class AudioFormatsTest : public ::testing::Test
{
protected:
    TempFolder temp { "kelo-audio-formats" };
    std::unique_ptr<juce::AudioFormatManager> formats = makeAudioFormatManager();
};

TEST_F (AudioFormatsTest, EveryCaseDecodesToItsSignalWithItsOwnRateAndChannels)
{
    for (const auto& c : formatCases())
    {
        SCOPED_TRACE (c.fileName);
        const auto file = temp.file (c.fileName);
        const auto tones = makeTones (c.channels, toneFrames, c.rate);
        ASSERT_TRUE (c.write (file, c.rate, tones));

        auto reader = openAudioFileReader (*formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.reader);
        EXPECT_EQ (reader->sampleRate, c.rate);
        ASSERT_EQ (reader->numChannels, (unsigned int) c.channels);
        // With a slack of 0 the frame count must be exact; only the AAC row allows up to 1024
        // frames either way.
        EXPECT_NEAR ((double) reader->lengthInSamples, toneFrames, c.lengthSlack);

        const auto decoded = readAll (*reader);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE (ch);
            const auto& expected = tones[(size_t) ch];

            // A lossless row checks every sample against its bound and skips the lossy checks.
            if (c.lossless > 0)
            {
                EXPECT_LE (maxError (decoded[(size_t) ch], expected), c.lossless);
                continue;
            }

            // Lossy: close to the signal, and closest without any shift, so
            // the encoder's delay was removed exactly.
            const auto aligned = rmsError (decoded[(size_t) ch], expected, 0);
            EXPECT_LT (aligned, 0.02);

            // Every shift from -64 to 64 frames must fit worse than none: a left-in delay of d
            // frames would make lag d fit best and fail here.
            for (int lag = -64; lag <= 64; ++lag)
            {
                if (lag != 0)
                {
                    EXPECT_LT (aligned, rmsError (decoded[(size_t) ch], expected, lag)) << "lag " << lag;
                }
            }
        }
    }
}

// Each importable extension, upper-cased, must be claimed by some registered format's
// canHandleFile, which also covers matching without regard to case.
TEST_F (AudioFormatsTest, EveryImportableExtensionHasAFormatThatClaimsIt)
{
    for (auto& extension : importableAudioExtensions())
    {
        bool claimed = false;

        for (auto* format : *formats)
            claimed = claimed || format->canHandleFile (juce::File ("/x/a" + extension.toUpperCase()));

        EXPECT_TRUE (claimed) << extension;
    }

    // Any change to the number or order of the manager's formats, or to its default, fails these
    // three checks.
    ASSERT_EQ (formats->getNumKnownFormats(), 5);
    EXPECT_EQ (formats->getKnownFormat (2)->getFormatName(), "MP3 (libmpg123)");
    EXPECT_EQ (formats->getDefaultFormat()->getFormatName(), "WAV file");
}

// Each file holds one format's bytes under another format's extension, so the expected reader name
// shows it was opened by content.
TEST_F (AudioFormatsTest, MisnamedFilesOpenByTheirContent)
{
    const auto tones = makeTones (2, toneFrames, 44100);
    const auto m4aNamedWav = temp.file ("really-m4a.wav");
    const auto mp3NamedOgg = temp.file ("really-mp3.ogg");
    const auto cafNamedFlac = temp.file ("really-caf.flac");
    ASSERT_TRUE (writeWithFfmpeg (temp.file ("a.m4a"), "alac", 44100, tones, 0));
    ASSERT_TRUE (writeWithFfmpeg (temp.file ("a.mp3"), "libmp3lame", 44100, tones, 128000));
    ASSERT_TRUE (writeWithSndfile (temp.file ("a.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, tones));
    // Written under the true extension and only then renamed, so the name is the one thing wrong.
    ASSERT_TRUE (temp.file ("a.m4a").moveFileTo (m4aNamedWav));
    ASSERT_TRUE (temp.file ("a.mp3").moveFileTo (mp3NamedOgg));
    ASSERT_TRUE (temp.file ("a.caf").moveFileTo (cafNamedFlac));

    for (auto [file, name] : { std::pair (m4aNamedWav, "FFmpeg"), std::pair (mp3NamedOgg, "MP3 (libmpg123)"),
                               std::pair (cafNamedFlac, "libsndfile") })
    {
        auto reader = openAudioFileReader (*formats, file);
        ASSERT_NE (reader, nullptr) << file.getFileName();
        EXPECT_EQ (reader->getFormatName(), name);
        // The MP3 too must report exactly the written length when misnamed.
        EXPECT_EQ (reader->lengthInSamples, toneFrames);
    }
}

TEST_F (AudioFormatsTest, FilesWithoutSamplesOpenWithLengthZero)
{
    // Two channels of zero frames give files with a header and no samples; they must open, not be
    // refused, and keep channels and rate.
    const Channels none (2);
    ASSERT_TRUE (writeWithJuce (*std::make_unique<juce::WavAudioFormat>(), temp.file ("empty.wav"), 48000, none, 16));
    ASSERT_TRUE (writeWithSndfile (temp.file ("empty.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 48000, none));

    for (auto name : { "empty.wav", "empty.caf" })
    {
        auto reader = openAudioFileReader (*formats, temp.file (name));
        ASSERT_NE (reader, nullptr) << name;
        EXPECT_EQ (reader->lengthInSamples, 0) << name;
        EXPECT_EQ (reader->numChannels, 2u) << name;
        EXPECT_EQ (reader->sampleRate, 48000.0) << name;
    }
}

TEST_F (AudioFormatsTest, OutOfOrderReadsGiveTheSameSamples)
{
    const auto tones = makeTones (2, toneFrames, 48000);
    ASSERT_TRUE (writeWithFfmpeg (temp.file ("seek.m4a"), "alac", 48000, tones, 0));
    ASSERT_TRUE (writeWithSndfile (temp.file ("seek.w64"), SF_FORMAT_W64 | SF_FORMAT_FLOAT, 48000, tones));
    ASSERT_TRUE (writeWithFfmpeg (temp.file ("seek.mp3"), "libmp3lame", 48000, tones, 128000));

    // An ALAC, a float and an MP3 file are each read once whole, then in blocks out of order;
    // every block must equal the whole read exactly, so seeking neither drifts nor changes
    // samples.
    for (auto name : { "seek.m4a", "seek.w64", "seek.mp3" })
    {
        SCOPED_TRACE (name);
        auto reader = openAudioFileReader (*formats, temp.file (name));
        ASSERT_NE (reader, nullptr);
        const auto whole = readAll (*reader);

        // Later, earlier, overlapping and past-the-end blocks.
        for (auto [start, count] : { std::pair (30000, 1000), std::pair (100, 5000), std::pair (4000, 2000),
                                     std::pair (toneFrames - 10, 100) })
        {
            juce::AudioBuffer<float> block (2, count);
            ASSERT_TRUE (reader->read (&block, 0, count, start, true, true));

            for (int i = 0; i < count; ++i)
            {
                // Only the second channel is compared. The last block starts 10 frames before the
                // end and asks for 100, so its last 90 samples must be 0.0.
                const auto expected = start + i < toneFrames ? whole[1][(size_t) (start + i)] : 0.0f;
                ASSERT_EQ (block.getSample (1, i), expected) << start << " + " << i;
            }
        }
    }
}

// Every damaged file either fails to open or opens with no more samples than
// the file holds and reads to its end; none crashes, hangs or throws.
TEST_F (AudioFormatsTest, DamagedFilesFailCleanly)
{
    // A fixed seed makes the 20000 noise bytes the same on every run, so a failure repeats.
    std::mt19937 random (7);
    juce::MemoryBlock noise (20000);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xff);

    for (auto& extension : importableAudioExtensions())
    {
        const auto garbage = temp.file ("noise" + extension);
        ASSERT_TRUE (garbage.replaceWithData (noise.getData(), noise.getSize()));
        // Noise and zero-byte files must be refused under every importable extension.
        EXPECT_EQ (openAudioFileReader (*formats, garbage), nullptr) << extension;

        const auto empty = temp.file ("zero-bytes" + extension);
        ASSERT_TRUE (empty.replaceWithData ("", 0));
        EXPECT_EQ (openAudioFileReader (*formats, empty), nullptr) << extension;
    }

    EXPECT_EQ (openAudioFileReader (*formats, temp.file ("missing.wav")), nullptr);

    for (const auto& c : formatCases())
    {
        const auto whole = temp.file (juce::String ("whole-") + c.fileName);
        ASSERT_TRUE (c.write (whole, c.rate, makeTones (c.channels, toneFrames, c.rate)));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));

        // Each fixture is cut to 12 bytes, 64 bytes, half its size and all but its last 7 bytes. A
        // cut file may be refused; one that opens may claim at most 4096 frames beyond the 44100
        // written and must read to its end.
        for (auto keep : { (size_t) 12, (size_t) 64, bytes.getSize() / 2, bytes.getSize() - 7 })
        {
            SCOPED_TRACE (juce::String (c.fileName) + " cut to " + juce::String ((int) keep));
            const auto cut = temp.file (juce::String ("cut-") + c.fileName);
            ASSERT_TRUE (cut.replaceWithData (bytes.getData(), keep));

            if (auto reader = openAudioFileReader (*formats, cut))
            {
                EXPECT_LE (reader->lengthInSamples, toneFrames + 4096);
                readAll (*reader);
            }
        }
    }
}

// Bytes changed at random (a fixed seed) in the headers and the data: every
// file must open and read to its end or fail, within its bounds.
TEST_F (AudioFormatsTest, CorruptedFilesNeverCrashOrExceedTheirBounds)
{
    std::mt19937 random (11);

    for (const auto& c : formatCases())
    {
        const auto whole = temp.file (juce::String ("whole-") + c.fileName);
        ASSERT_TRUE (c.write (whole, c.rate, makeTones (c.channels, 8000, c.rate)));
        juce::MemoryBlock original;
        ASSERT_TRUE (whole.loadFileAsData (original));

        for (int round = 0; round < 24; ++round)
        {
            // Each round starts from the untouched bytes, so damage does not pile up across
            // rounds.
            auto bytes = original;
            // Even rounds change only bytes among the first 600, odd rounds anywhere; each round
            // makes 1 to 6 changes, and a change may write the byte's old value.
            const auto span = round % 2 == 0 ? std::min<size_t> (bytes.getSize(), 600) : bytes.getSize();

            for (int flips = 1 + (int) (random() % 6); flips > 0; --flips)
                bytes[random() % span] = (char) (random() & 0xff);

            const auto file = temp.file (juce::String ("corrupt-") + c.fileName);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

            if (auto reader = openAudioFileReader (*formats, file))
            {
                SCOPED_TRACE (juce::String (c.fileName) + " round " + juce::String (round));
                EXPECT_GE (reader->numChannels, 1u);
                EXPECT_LE (reader->numChannels, audioformats::maxChannels);
                EXPECT_TRUE (std::isfinite (reader->sampleRate) && reader->sampleRate >= 1.0);
                EXPECT_LE (reader->lengthInSamples, audioformats::maxCountedLength);

                // Reads to the end only under 50 million samples in all, so a large but bounded
                // claimed length does not allocate a huge buffer; the bounds above are checked
                // either way.
                if (reader->lengthInSamples * reader->numChannels < 50'000'000)
                    readAll (*reader);
            }
        }
    }
}

// The first run opens the embedded recording from memory through the
// manager, as the import does.
TEST_F (AudioFormatsTest, TheEmbeddedFluteOpensFromMemory)
{
    const auto* flute = embeddedResources().find ("/flute.wav");
    ASSERT_NE (flute, nullptr);
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (
        std::make_unique<juce::MemoryInputStream> (flute->data.data(), flute->data.size(), false)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // At least 25 seconds of audio at 48000 frames per second.
    EXPECT_GE (reader->lengthInSamples, 25 * 48000);
}

// Overwrites bytes from offset on without changing the file's length; a range past the end fails
// the test and returns before writing.
void patch (const juce::File& file, size_t offset, std::initializer_list<uint8_t> values)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_LE (offset + values.size(), bytes.getSize());

    for (auto value : values)
        bytes[offset++] = (char) value;

    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Byte offset of the first occurrence of tag in the raw file, or std::string::npos when it is
// absent.
size_t find (const juce::File& file, const char* tag)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return text.find (tag);
}

// Headers that claim far more audio than the file holds must not make a
// reader report that length (the import sizes its buffer from it).
TEST_F (AudioFormatsTest, HeadersClaimingHugeLengthsAreNotBelieved)
{
    const auto tones = makeTones (2, 1000, 48000);

    const auto wav = temp.file ("huge.wav");
    ASSERT_TRUE (writeWithJuce (*std::make_unique<juce::WavAudioFormat>(), wav, 48000, tones, 16));
    // The four bytes after "data" are the WAV data chunk size, little-endian; 0x7ffffff0 bytes are
    // claimed against the 4000 written, 1000 frames of two 16-bit channels.
    patch (wav, find (wav, "data") + 4, { 0xf0, 0xff, 0xff, 0x7f });

    const auto flac = temp.file ("huge.flac");
    ASSERT_TRUE (writeWithJuce (*std::make_unique<juce::FlacAudioFormat>(), flac, 48000, tones, 16));
    // STREAMINFO's 36-bit total sample count, all ones.
    juce::MemoryBlock flacBytes;
    ASSERT_TRUE (flac.loadFileAsData (flacBytes));
    ASSERT_GT (flacBytes.getSize(), 26u);
    // Byte 21 keeps its high nibble, the end of the bits-per-sample field, and gets its low nibble
    // set; bytes 22 to 25 become all ones.
    patch (flac, 21, { (uint8_t) (flacBytes[21] | 0x0f), 0xff, 0xff, 0xff, 0xff });

    const auto au = temp.file ("huge.au");
    ASSERT_TRUE (writeWithSndfile (au, SF_FORMAT_AU | SF_FORMAT_PCM_16, 48000, tones));
    // Offset 8 of an AU header is the big-endian data size, here 0x7ffffff0.
    patch (au, 8, { 0x7f, 0xff, 0xff, 0xf0 });

    const auto caf = temp.file ("huge.caf");
    ASSERT_TRUE (writeWithSndfile (caf, SF_FORMAT_CAF | SF_FORMAT_PCM_16, 48000, tones));
    // The CAF data chunk's size is 64-bit big-endian after its "data" type, here 0x7ffffffff0.
    patch (caf, find (caf, "data") + 4, { 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xf0 });

    for (const auto& file : { wav, flac, au, caf })
    {
        SCOPED_TRACE (file.getFileName());
        auto reader = openAudioFileReader (*formats, file);

        // Refusal is allowed; only a reader that opens is bounded.
        if (reader == nullptr)
            continue;

        // What the file holds (libsndfile reads such an AU file as empty).
        EXPECT_LE (reader->lengthInSamples, 1000 + 64); // a header's worth of bytes at most
        const auto decoded = readAll (*reader);
        // The decoded first channel must still match the tone, so bounding the length lost or
        // shifted no samples.
        EXPECT_LE (maxError (decoded[0], tones[0]), 1e-4f);

        // Only the AU file may come back shorter; the others must keep all 1000 written frames.
        if (file != au)
        {
            EXPECT_GE (reader->lengthInSamples, 1000);
        }
    }
}

// A frame wider than JUCE's read buffer would make its WAV reader loop
// forever; such files are refused.
TEST_F (AudioFormatsTest, FramesWiderThanTheReadBufferAreRefused)
{
    const auto wav = temp.file ("wide.wav");
    ASSERT_TRUE (writeWithJuce (*std::make_unique<juce::WavAudioFormat>(), wav, 48000, makeTones (2, 1000, 48000), 24));
    const auto fmt = find (wav, "fmt ");
    // In the fmt chunk, offset 10 from its tag is the channel count and offset 20 the block align,
    // both little-endian.
    patch (wav, fmt + 10, { 0xd0, 0x07 });  // 2000 channels
    patch (wav, fmt + 20, { 0x70, 0x17 });  // block align 6000

    // A refusal passes; a reader that opens must keep its channel count within maxChannels.
    if (auto reader = openAudioFileReader (*formats, wav))
    {
        EXPECT_LE (reader->numChannels, audioformats::maxChannels);
    }
}

TEST_F (AudioFormatsTest, GaplessMp3ReadsBackExactlyWhatWasEncoded)
{
    // 100 frames, exactly one 1152-sample MP3 frame, one second and over two seconds; each must
    // report exactly the written frame count, so encoder delay and final padding are both trimmed.
    // The same file is overwritten in each round.
    for (int frames : { 44100, 100, 1152, 100000 })
    {
        SCOPED_TRACE (frames);
        const auto file = temp.file ("gapless.mp3");
        const auto tones = makeTones (2, frames, 44100);
        ASSERT_TRUE (writeWithFfmpeg (file, "libmp3lame", 44100, tones, 192000));
        auto reader = openAudioFileReader (*formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
    }
}

} // namespace
} // namespace kelo::test
