/*
 * Decodes compressed audio with FFmpeg as a DecoderPass. open() feeds the demuxer from the JUCE
 * stream through a custom AVIO context, accepts only listed containers with a strong enough probe,
 * leaves MPEG audio that libmpg123 recognises to that format, takes the first audio stream,
 * refusing it unless its codec is allowed, and decodes one frame up front to learn channels and
 * rate. next() then decodes frame by frame and converts each to planar float with libswresample
 * into buffers that channel() exposes. FfmpegAudioFormat wraps it as a DecoderAudioFormat, so
 * lengths come from DecodedAudioReader's counting pass.
 */
#include "FfmpegAudioFormat.h"

#include "Mpg123AudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <mutex>
#include <vector>

namespace kelo
{

namespace
{
    // Size of the buffer handed to avio_alloc_context, through which FFmpeg reads the stream.
    constexpr int ioBufferBytes = 1 << 15;

    // Below this probe score a guess is too weak to decode the data as audio.
    constexpr int minimumProbeScore = AVPROBE_SCORE_MAX / 4;

    bool allowedContainer (const AVInputFormat* format)
    {
        static const char* const names[] = { "mov,mp4,m4a,3gp,3g2,mj2", "ogg", "flac", "caf", "mp3", "aac" };

        for (auto* name : names)
            if (format != nullptr && std::strcmp (format->name, name) == 0)
                return true;

        return false;
    }

    // Compressed codecs only: uncompressed data is libsndfile's.
    bool allowedCodec (AVCodecID id)
    {
        switch (id)
        {
            case AV_CODEC_ID_AAC:
            case AV_CODEC_ID_ALAC:
            case AV_CODEC_ID_FLAC:
            case AV_CODEC_ID_VORBIS:
            case AV_CODEC_ID_OPUS:
            case AV_CODEC_ID_MP3:
            case AV_CODEC_ID_MP2:
            case AV_CODEC_ID_MP1: return true;
            default: return false;
        }
    }

    // Demuxers that follow references (MPEG-4 data references, playlists)
    // would open other files: refuse every such request.
    int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }

    class FfmpegPass final : public DecoderPass
    {
    public:
        // start is where the pass began; every offset FFmpeg sees, and size, are relative to it.
        explicit FfmpegPass (juce::InputStream& stream) : in (stream), start (stream.getPosition()) {}

        ~FfmpegPass() override
        {
            // Each free function takes a null pointer, so a pass that failed partway through
            // open() is torn down the same way.
            swr_free (&converter);
            av_frame_free (&frame);
            av_packet_free (&packet);
            avcodec_free_context (&codec);
            avformat_close_input (&container);

            // Because of AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves the AVIO context alone;
            // its buffer is freed through io, which holds the current one if FFmpeg replaced it.
            if (io != nullptr)
                av_freep (&io->buffer);

            avio_context_free (&io);
        }

        bool open()
        {
            static std::once_flag quietened;
            // The log level is process-wide in FFmpeg, so it is set once.
            std::call_once (quietened, [] { av_log_set_level (AV_LOG_QUIET); });

            size = in.getTotalLength() - start;

            if (start < 0 || size <= 0)
                return false;

            auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferBytes));

            if (buffer == nullptr)
                return false;

            // Read-only (write flag 0), with this pass as the opaque pointer the static callbacks
            // cast back.
            io = avio_alloc_context (buffer, ioBufferBytes, 0, this, &readBytes, nullptr, &seekTo);

            if (io == nullptr)
            {
                // Until the context owns it, the buffer is freed here.
                av_free (buffer);
                return false;
            }

            const AVInputFormat* format = nullptr;

            // The probe goes by content alone; a score under a quarter of the maximum or a
            // container outside the list refuses the stream.
            if (av_probe_input_buffer2 (io, &format, "", nullptr, 0, 0) < minimumProbeScore
                || ! allowedContainer (format))
                return false;

            // MPEG audio that libmpg123 opens is its: it honours the encoder
            // delay and padding in more files. This takes the rest.
            if (std::strcmp (format->name, "mp3") == 0)
            {
                // The probe has moved the stream; that position is saved because the bytes io has
                // buffered must stay in line with it if FFmpeg keeps the file.
                const auto probed = in.getPosition();
                const auto mpg123Takes = in.setPosition (start) && Mpg123AudioFormat::looksLikeMpegAudio (in);

                // A failed restore refuses too, since buffered reads would no longer match the
                // stream.
                if (mpg123Takes || ! in.setPosition (probed))
                    return false;
            }

            container = avformat_alloc_context();

            if (container == nullptr)
                return false;

            container->pb = io;
            container->flags |= AVFMT_FLAG_CUSTOM_IO;
            container->io_open = &refuseToOpen;

            if (avformat_open_input (&container, "", format, nullptr) < 0)
                return false; // frees the context

            // The first audio stream. Its channels and rate may still be
            // unknown here (they are learnt from the first decoded frame).
            for (unsigned int i = 0; i < container->nb_streams && streamIndex < 0; ++i)
                if (container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                    streamIndex = (int) i;

            if (streamIndex < 0)
                return false;

            auto* stream = container->streams[streamIndex];
            const auto* decoder = avcodec_find_decoder (stream->codecpar->codec_id);

            // The codec must also be a compressed one, so uncompressed data in an allowed
            // container is refused.
            if (decoder == nullptr || ! allowedCodec (stream->codecpar->codec_id))
                return false;

            for (unsigned int i = 0; i < container->nb_streams; ++i)
                if ((int) i != streamIndex)
                    container->streams[i]->discard = AVDISCARD_ALL;

            codec = avcodec_alloc_context3 (decoder);
            packet = av_packet_alloc();
            frame = av_frame_alloc();

            if (codec == nullptr || packet == nullptr || frame == nullptr
                || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
                return false;

            codec->thread_count = 1;

            if (avcodec_open2 (codec, decoder, nullptr) < 0)
                return false;

            // The first decoded frame tells the format; a stream with none
            // (an empty file) takes it from the container.
            if (receiveFrame())
            {
                channels = frame->ch_layout.nb_channels;
                rate = frame->sample_rate;
                // The frame decoded here is held so the first next() returns it instead of
                // decoding another.
                firstFramePending = true;
            }
            else
            {
                // Example: an empty file whose codec parameters say 2 channels at 44100 Hz opens
                // with that format and then decodes 0 frames.
                channels = codec->ch_layout.nb_channels;
                rate = codec->sample_rate;
            }

            return channels >= 1 && (unsigned int) channels <= audioformats::maxChannels && rate >= 1;
        }

        unsigned int numChannels() const override { return (unsigned int) channels; }
        double sampleRate() const override { return rate; }

        int next() override
        {
            while (firstFramePending || receiveFrame())
            {
                firstFramePending = false;

                // Example: a stream that switches from stereo to mono ends at the switch, since
                // numChannels() must stay what open() reported.
                if (frame->ch_layout.nb_channels != channels || frame->sample_rate != rate)
                {
                    ended = true; // a change of format mid-stream ends it
                    return 0;
                }

                const auto frames = convert();
                // The samples are already in planar, so the frame is released before the next
                // receive.
                av_frame_unref (frame);

                if (frames < 0)
                {
                    ended = true;
                    return 0;
                }

                if (frames > 0)
                    return frames;
            }

            return 0;
        }

        const float* channel (unsigned int index) const override { return planar[index].data(); }

    private:
        // The next frame with samples from the decoder, feeding it packets of
        // our stream; false at the end of the stream or on an error that ends
        // it. Packets the decoder refuses are skipped.
        bool receiveFrame()
        {
            while (! ended)
            {
                const auto received = avcodec_receive_frame (codec, frame);

                if (received == 0)
                {
                    if (frame->nb_samples > 0)
                        return true;

                    av_frame_unref (frame);
                    continue;
                }

                // Any result but EAGAIN ends the stream, and so does EAGAIN once draining; end of
                // file after draining is the normal end.
                if (received != AVERROR (EAGAIN) || draining)
                {
                    ended = true;
                    break;
                }

                if (av_read_frame (container, packet) < 0)
                {
                    // A null packet puts the decoder into draining, so it still returns the frames
                    // it holds.
                    draining = true;
                    avcodec_send_packet (codec, nullptr);
                    continue;
                }

                // Packets of other streams, and any the decoder refuses, are dropped without
                // ending decoding.
                if (packet->stream_index == streamIndex)
                    avcodec_send_packet (codec, packet);

                av_packet_unref (packet);
            }

            return false;
        }

        int convert()
        {
            const auto frames = frame->nb_samples;

            // Rebuilt whenever the sample format changes; channels and rate cannot differ here
            // because next() ends the stream first.
            if (converter == nullptr || frame->format != converterInput)
            {
                swr_free (&converter);
                AVChannelLayout layout {};
                // One default layout on both sides: only the sample format changes, to planar
                // float, at the same rate.
                av_channel_layout_default (&layout, channels);
                const auto made = swr_alloc_set_opts2 (&converter, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout,
                                                       (AVSampleFormat) frame->format, rate, 0, nullptr);
                av_channel_layout_uninit (&layout);

                if (made < 0 || swr_init (converter) < 0)
                    return -1;

                converterInput = frame->format;
            }

            // Buffers grow to the largest frame seen and are reallocated only then, rebuilding the
            // output pointers with them.
            if (planar.size() != (size_t) channels || planar.front().size() < (size_t) frames)
            {
                planar.assign ((size_t) channels, std::vector<float> ((size_t) frames));
                outputs.clear();

                for (auto& samples : planar)
                    outputs.push_back (reinterpret_cast<uint8_t*> (samples.data()));
            }

            // Returns the samples written per channel, or a negative error that next() treats as
            // the end.
            return swr_convert (converter, outputs.data(), frames, const_cast<const uint8_t**> (frame->extended_data),
                                frames);
        }

        static int readBytes (void* user, uint8_t* dest, int count)
        {
            auto& self = *static_cast<FfmpegPass*> (user);
            const auto got = self.in.read (dest, count);
            // A read of 0 bytes becomes AVERROR_EOF, which FFmpeg expects at the end instead of 0.
            return got > 0 ? got : AVERROR_EOF;
        }

        static int64_t seekTo (void* user, int64_t offset, int whence)
        {
            auto& self = *static_cast<FfmpegPass*> (user);

            if ((whence & AVSEEK_SIZE) != 0)
                return self.size;

            const auto here = self.in.getPosition() - self.start;
            // AVSEEK_FORCE is masked off, leaving the lseek whence. Example: with start 100 and
            // size 5000, SEEK_END with offset -10 targets 4990, moving the JUCE stream to 5090.
            const auto target = seekTarget (here, self.size, offset, whence & ~AVSEEK_FORCE);

            if (target < 0 || target > self.size || ! self.in.setPosition (self.start + target))
                return AVERROR (EINVAL);

            return target;
        }

        juce::InputStream& in;
        juce::int64 start, size = 0;
        AVIOContext* io = nullptr;
        AVFormatContext* container = nullptr;
        AVCodecContext* codec = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;
        SwrContext* converter = nullptr;
        int converterInput = -1;
        int streamIndex = -1;
        int channels = 0, rate = 0;
        bool firstFramePending = false, draining = false, ended = false;
        std::vector<std::vector<float>> planar;
        std::vector<uint8_t*> outputs;
    };
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat()
    : DecoderAudioFormat (formatName, ".m4a .flac .ogg .caf", &openPass<FfmpegPass>)
{
}

} // namespace kelo
