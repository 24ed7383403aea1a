/*
 * Opens MPEG audio with libmpg123. looksLikeMpegAudio screens a stream by its first bytes.
 * Mpg123Pass feeds libmpg123 through callbacks over a juce::InputStream and splits its interleaved
 * float output into per-channel blocks. It returns 0 frames once the stream ends or changes
 * format. Every offset libmpg123 sees counts from the stream position at which the pass was made.
 */
#include "Mpg123AudioFormat.h"


#include <mpg123.h>

#include <mutex>
#include <vector>

namespace kelo
{

namespace
{
    // Length in bytes of the MPEG audio frame whose header this is; 0 when it
    // is no valid header.
    int mpegFrameBytes (const unsigned char* h)
    {
        if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
            return 0;

        const int version = (h[1] >> 3) & 3; // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
        const int layer = (h[1] >> 1) & 3;   // 1 layer III, 2 layer II, 3 layer I
        const int bitrateIndex = h[2] >> 4;
        const int rateIndex = (h[2] >> 2) & 3;
        const int padding = (h[2] >> 1) & 1;

        // Reserved version, layer and rate codes are rejected. So are bitrate index 0 (free
        // format, whose length the header does not give) and 15.
        if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            return 0;

        static const int kbps[2][3][15] = {
            { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
              { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
              { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
            { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
              { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
              { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
        };
        static const int rates[3] = { 44100, 48000, 32000 };

        const bool mpeg1 = version == 3;
        const int layerIndex = 3 - layer; // 0 layer I, 1 layer II, 2 layer III
        const int bitrate = kbps[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
        // MPEG 2 halves the rate and MPEG 2.5 quarters it, so rate index 0 gives 44100, 22050 or
        // 11025 Hz.
        const int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);

        if (layerIndex == 0)
            return (12 * bitrate / rate + padding) * 4;

        const int perSlot = (layerIndex == 2 && ! mpeg1) ? 72 : 144;
        // Example: MPEG 1 layer III at 128 kbps and 44100 Hz, without padding, gives 144 * 128000
        // / 44100 = 417 bytes after integer division.
        return perSlot * bitrate / rate + padding;
    }

    class Mpg123Pass final : public DecoderPass
    {
    public:
        explicit Mpg123Pass (juce::InputStream& stream) : in (stream), start (stream.getPosition()) {}

        ~Mpg123Pass() override
        {
            if (handle != nullptr)
                mpg123_delete (handle);
        }

        bool open()
        {
            static std::once_flag initialised;
            std::call_once (initialised, [] { mpg123_init(); });

            size = in.getTotalLength() - start;

            // An empty remainder is refused before any decoder handle is made.
            if (start < 0 || size <= 0 || ! Mpg123AudioFormat::looksLikeMpegAudio (in))
                return false;

            handle = mpg123_new (nullptr, nullptr);

            if (handle == nullptr)
                return false;

            // Gapless, quiet, and a change of format or a second stream glued
            // on ends the stream instead of switching mid-file.
            mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);
            // Clearing every format and then allowing only 32-bit float, mono or stereo, at each
            // supported rate makes the decoder convert whatever the file holds to float.
            mpg123_format_none (handle);

            const long* rates = nullptr;
            size_t rateCount = 0;
            mpg123_rates (&rates, &rateCount);

            for (size_t i = 0; i < rateCount; ++i)
                mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

            // The callbacks get this pass as their handle, so the pass must stay at one address
            // while the decoder exists. The reader is replaced before the handle opens.
            if (mpg123_replace_reader_handle (handle, &readBytes, &seekTo, nullptr) != MPG123_OK
                || mpg123_open_handle (handle, this) != MPG123_OK)
                return false;

            int encoding = 0;

            // This reads the first frame's format; anything other than float with one or two
            // channels is refused.
            if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
                || encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate < 1)
                return false;

            // The format stays what the first frame said.
            mpg123_format_none (handle);
            mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32);

            // One next() returns at most blockFrames frames. The interleaved buffer holds that
            // many for all channels, and each planar buffer holds that many for one channel.
            interleaved.resize ((size_t) blockFrames * (size_t) channels);
            planar.assign ((size_t) channels, std::vector<float> ((size_t) blockFrames));
            return true;
        }

        unsigned int numChannels() const override { return (unsigned int) channels; }
        double sampleRate() const override { return (double) rate; }

        int next() override
        {
            if (ended)
                return 0;

            const auto bytes = interleaved.size() * sizeof (float);
            size_t done = 0;

            // A call may consume a frame without giving samples (an info
            // frame, a skipped delay); a few in a row are normal.
            for (int attempts = 0; attempts < 64; ++attempts)
            {
                const auto result = mpg123_read (handle, interleaved.data(), bytes, &done);

                if (result == MPG123_OK && done == 0)
                    continue;

                // A format event with an unchanged format and no data is skipped. If it brought
                // data, the loop breaks and those samples are returned.
                if (result == MPG123_NEW_FORMAT)
                {
                    long newRate = 0;
                    int newChannels = 0, encoding = 0;

                    if (mpg123_getformat (handle, &newRate, &newChannels, &encoding) != MPG123_OK
                        || newRate != rate || newChannels != channels || encoding != MPG123_ENC_FLOAT_32)
                        ended = true;
                    else if (done == 0)
                        continue;
                }
                else if (result != MPG123_OK)
                {
                    ended = true; // the end, or data it cannot decode
                }

                // Zero bytes from any result that did not continue latches the end, so later calls
                // return 0 without calling the decoder.
                if (done == 0)
                    ended = true;

                break;
            }

            // Stereo example: 8192 bytes / (4 * 2) = 1024 frames.
            const auto frames = done / (sizeof (float) * (size_t) channels);

            for (size_t c = 0; c < (size_t) channels; ++c)
                for (size_t i = 0; i < frames; ++i)
                    planar[c][i] = interleaved[i * (size_t) channels + c];

            return (int) frames;
        }

        const float* channel (unsigned int index) const override { return planar[index].data(); }

    private:
        static constexpr size_t blockFrames = 4608;

        static mpg123_ssize_t readBytes (void* user, void* dest, size_t count)
        {
            auto& self = *static_cast<Mpg123Pass*> (user);
            // InputStream::read takes an int, so one request is capped at 1 GiB. A read error is
            // reported as 0 bytes, the same as the end of the stream.
            const auto got = self.in.read (dest, (int) std::min<size_t> (count, 1 << 30));
            return got < 0 ? 0 : got;
        }

        static off_t seekTo (void* user, off_t offset, int whence)
        {
            auto& self = *static_cast<Mpg123Pass*> (user);
            const auto here = self.in.getPosition() - self.start;
            // The position is made relative to start before seekTarget resolves whence, so to
            // libmpg123 the file begins at start.
            const auto target = seekTarget (here, self.size, offset, whence);

            // Like lseek, a position past the end is allowed (the read-ahead
            // of a cut file looks there); it answers where the stream went.
            if (target < 0)
                return -1;

            self.in.setPosition (self.start + target);
            // The answer is where the stream reports it is after the move, not the requested
            // target.
            return (off_t) (self.in.getPosition() - self.start);
        }

        juce::InputStream& in;
        // start is the stream position when the pass was made; size is the byte count from there
        // to the end, set in open().
        juce::int64 start, size = 0;
        mpg123_handle* handle = nullptr;
        long rate = 0;
        int channels = 0;
        bool ended = false;
        std::vector<float> interleaved;
        std::vector<std::vector<float>> planar;
    };
} // namespace

bool Mpg123AudioFormat::looksLikeMpegAudio (juce::InputStream& in)
{
    const auto start = in.getPosition();
    unsigned char head[4] {};
    bool found = false;

    if (in.read (head, 4) == 4)
    {
        if (head[0] == 'I' && head[1] == 'D' && head[2] == '3')
        {
            found = true;
        }
        else if (const auto bytes = mpegFrameBytes (head); bytes > 4)
        {
            unsigned char following[4] {};
            found = in.setPosition (start + bytes) && in.read (following, 4) == 4 && mpegFrameBytes (following) > 0;
        }
    }

    // The position is restored on every path, including a short read.
    in.setPosition (start);
    return found;
}

Mpg123AudioFormat::Mpg123AudioFormat() : DecoderAudioFormat (formatName, ".mp3", &openPass<Mpg123Pass>) {}

} // namespace kelo
