/*
 * Reads uncompressed audio from selected libsndfile containers through virtual I/O over a
 * juce::InputStream. A stream must first begin with one of the listed four-byte tags. libsndfile
 * then parses it, and the pass keeps it only for a listed container, a fixed-size sample encoding
 * and 1 to maxChannels channels. Samples come back as normalised float and are split into
 * per-channel blocks. The frame count is capped by the bytes actually present.
 */
#include "SndfileAudioFormat.h"


#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace kelo
{

namespace
{
    // Bytes per sample of the sample encodings read here; 0 for the others.
    int bytesPerSample (int format)
    {
        // Any other encoding returns 0, which open() refuses.
        switch (format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_ULAW:
            case SF_FORMAT_ALAW: return 1;
            case SF_FORMAT_PCM_16: return 2;
            case SF_FORMAT_PCM_24: return 3;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT: return 4;
            case SF_FORMAT_DOUBLE: return 8;
            default: return 0;
        }
    }

    bool containerRead (int format)
    {
        switch (format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_CAF:
            case SF_FORMAT_AU:
            case SF_FORMAT_W64:
            case SF_FORMAT_RF64:
            case SF_FORMAT_WAV:
            case SF_FORMAT_WAVEX:
            case SF_FORMAT_AIFF: return true;
            default: return false;
        }
    }

    // libsndfile parses many formats (and leaks memory on some damaged Ogg
    // files): only streams that start like one of ours reach it.
    bool startsLikeOurContainer (juce::InputStream& in)
    {
        static const char* const magics[] = { "caff", ".snd", "dns.", "riff", "RF64", "BW64", "RIFF", "RIFX", "FORM" };
        const auto start = in.getPosition();
        char head[4] {};
        const bool read = in.read (head, 4) == 4;
        // The position is restored before comparing, so the stream is left where it was either
        // way.
        in.setPosition (start);

        for (auto* magic : magics)
            if (read && std::equal (head, head + 4, magic))
                return true;

        return false;
    }

    class SndfilePass final : public DecoderPass
    {
    public:
        explicit SndfilePass (juce::InputStream& stream) : in (stream), start (stream.getPosition()) {}

        ~SndfilePass() override
        {
            if (file != nullptr)
                sf_close (file);
        }

        bool open()
        {
            const auto total = in.getTotalLength();

            if (total < 0 || start < 0 || total <= start || ! startsLikeOurContainer (in))
                return false;

            size = total - start;
            // libsndfile reaches the stream only through these callbacks, with this pass as user
            // data, so the pass must stay at one address while the file is open.
            SF_VIRTUAL_IO io { &getLength, &seekTo, &readBytes, &writeBytes, &tell };
            file = sf_open_virtual (&io, SFM_READ, &info, this);

            if (file == nullptr || ! containerRead (info.format) || info.channels < 1
                || (unsigned int) info.channels > audioformats::maxChannels || info.samplerate < 1)
                return false;

            // Example: 16-bit stereo takes 4 bytes a frame, so 40000 bytes after start allow at
            // most 10000 frames, whatever the header claims. Those bytes include the header, so
            // this is only an upper bound.
            const auto frameBytes = (sf_count_t) bytesPerSample (info.format) * info.channels;

            if (frameBytes == 0)
                return false;

            // A header may claim more frames than the file holds.
            length = std::clamp<sf_count_t> (info.frames, 0, size / frameBytes);
            // Float reads are then scaled to the range -1 to 1, whatever the encoding.
            sf_command (file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

            interleaved.resize ((size_t) blockFrames * (size_t) info.channels);
            planar.assign ((size_t) info.channels, std::vector<float> ((size_t) blockFrames));
            return true;
        }

        unsigned int numChannels() const override { return (unsigned int) info.channels; }
        double sampleRate() const override { return info.samplerate; }

        unsigned int bitsPerSample() const override
        {
            // Mu-law and A-law report 8 bits, float 32 and double 64.
            return (unsigned int) (8 * bytesPerSample (info.format));
        }

        int64_t exactLength() const override { return length; }

        bool seek (int64_t frame) override
        {
            // frame may equal length, the position after the last frame. The seek counts only if
            // libsndfile lands exactly on it.
            if (frame < 0 || frame > length || sf_seek (file, frame, SEEK_SET) != frame)
                return false;

            decoded = frame;
            return true;
        }

        int next() override
        {
            // Reading stops at the clamped length, so a header that overstates the frames never
            // yields more than length frames in all.
            const auto wanted = std::min<sf_count_t> (blockFrames, length - decoded);

            if (wanted <= 0)
                return 0;

            const auto got = sf_readf_float (file, interleaved.data(), wanted);

            if (got <= 0)
                return 0;

            const auto channels = (size_t) info.channels;

            for (size_t c = 0; c < channels; ++c)
                for (sf_count_t i = 0; i < got; ++i)
                    planar[c][(size_t) i] = interleaved[(size_t) i * channels + c];

            decoded += got;
            return (int) got;
        }

        const float* channel (unsigned int index) const override { return planar[index].data(); }

    private:
        static constexpr sf_count_t blockFrames = 4096;

        static sf_count_t getLength (void* user) { return static_cast<SndfilePass*> (user)->size; }

        static sf_count_t seekTo (sf_count_t offset, int whence, void* user)
        {
            auto& self = *static_cast<SndfilePass*> (user);
            const auto here = self.in.getPosition() - self.start;
            const auto target = seekTarget (here, self.size, offset, whence);

            // A target beyond size or a failed setPosition gives -1. Otherwise the answer is the
            // requested offset from start.
            if (target < 0 || target > self.size || ! self.in.setPosition (self.start + target))
                return -1;

            return target;
        }

        static sf_count_t readBytes (void* dest, sf_count_t count, void* user)
        {
            auto& self = *static_cast<SndfilePass*> (user);
            sf_count_t done = 0;

            // InputStream::read takes an int and may return less than asked. So the loop reads in
            // pieces of at most 1 GiB until count bytes arrive or the stream gives nothing.
            while (done < count)
            {
                const auto chunk = (int) std::min<sf_count_t> (count - done, 1 << 30);
                const auto got = self.in.read (static_cast<char*> (dest) + done, chunk);

                if (got <= 0)
                    break;

                done += got;
            }

            return done;
        }

        // The file is opened for reading only; writes report 0 bytes.
        static sf_count_t writeBytes (const void*, sf_count_t, void*) { return 0; }
        static sf_count_t tell (void* user)
        {
            auto& self = *static_cast<SndfilePass*> (user);
            return self.in.getPosition() - self.start;
        }

        juce::InputStream& in;
        juce::int64 start, size = 0;
        SF_INFO info {};
        SNDFILE* file = nullptr;
        // decoded is the frame next() reads from; reads and seek() move it.
        sf_count_t length = 0, decoded = 0;
        std::vector<float> interleaved;
        std::vector<std::vector<float>> planar;
    };
} // namespace

SndfileAudioFormat::SndfileAudioFormat()
    : DecoderAudioFormat (formatName, ".caf .au .snd .w64 .rf64", &openPass<SndfilePass>)
{
}

} // namespace kelo
