/*
 * Builds test audio and writes it to disk in three ways: through a JUCE AudioFormat writer,
 * through libsndfile, or through an FFmpeg encoder and muxer. Each writer takes Channels, one
 * float vector per channel, all of the same length, and reports any failure by returning false.
 * writeWithJuce and writeWithSndfile hand over all the frames in one call. writeWithFfmpeg lets
 * the path's extension choose the container and picks a sample format. It then feeds fixed-size
 * frames through Encoder, which drains packets into the muxer and is flushed with a null frame
 * before the trailer is written.
 */
#include "FixtureWriters.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <sndfile.h>

#include <cmath>

namespace kelo::test
{

Channels makeTones (int channels, int frames, double rate)
{
    // Channel c is a 330 + 220·c Hz sine at amplitude 0.3/(c+1), plus a 1250 Hz sine at 0.1 shared
    // by all channels. For example, channel 0 is 330 Hz and peaks at 0.4 at most, while channel 1
    // is 550 Hz and peaks at 0.25.
    Channels audio ((size_t) channels, std::vector<float> ((size_t) frames));

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            audio[(size_t) c][(size_t) i] = (float) (0.3 / (c + 1) * std::sin (2.0 * M_PI * (330.0 + 220.0 * c) * t)
                                                     + 0.1 * std::sin (2.0 * M_PI * 1250.0 * t));
        }

    return audio;
}

bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, double rate, const Channels& audio,
                    int bits, int qualityIndex)
{
    // A JUCE FileOutputStream opened on an existing file writes after the old contents, so the old
    // file is removed first.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.size(), bits, {}, qualityIndex));

    if (writer == nullptr)
        return false;

    // The writer owns the stream only once it has been created. If creation fails, the unique_ptr
    // still deletes the stream; on success, ownership passes to the writer here.
    stream.release();
    std::vector<const float*> pointers;

    for (auto& channel : audio)
        pointers.push_back (channel.data());

    // front() needs at least one channel. With zero frames nothing is written and the result is
    // true. The writer is destroyed on return, which finishes the file.
    return audio.front().empty()
        || writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) audio.front().size());
}

bool writeWithSndfile (const juce::File& file, int format, int rate, const Channels& audio)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = (int) audio.size();
    info.format = format;
    // info must carry the rate, channel count and SF_FORMAT bits before opening. A combination
    // libsndfile refuses gives a null handle.
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (handle == nullptr)
        return false;

    const auto frames = audio.front().size();
    // Frame i of channel c goes to i·channels + c. With two channels, frame 3 of channel 1 lands
    // at index 7.
    std::vector<float> interleaved (frames * audio.size());

    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < audio.size(); ++c)
            interleaved[i * audio.size() + c] = audio[c][i];

    const bool written = sf_writef_float (handle, interleaved.data(), (sf_count_t) frames) == (sf_count_t) frames;
    // The handle is closed even after a short write. The result is true only if every frame was
    // written and the close succeeded.
    return sf_close (handle) == 0 && written;
}

namespace
{
    // Copies nb_samples frames, starting at offset in each channel, into the frame's buffers in
    // its sample format. Planar formats use data[c] per channel, and interleaved float uses
    // data[0] with stride audio.size(). Integer formats are scaled and rounded with lrint.
    void fillFrame (AVFrame& frame, const Channels& audio, size_t offset)
    {
        for (size_t c = 0; c < audio.size(); ++c)
            for (int i = 0; i < frame.nb_samples; ++i)
            {
                const auto value = audio[c][offset + (size_t) i];

                switch (frame.format)
                {
                    case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*> (frame.data[c])[i] = value; break;
                    case AV_SAMPLE_FMT_FLT:
                        reinterpret_cast<float*> (frame.data[0])[(size_t) i * audio.size() + c] = value;
                        break;
                    case AV_SAMPLE_FMT_S16P:
                        reinterpret_cast<int16_t*> (frame.data[c])[i] = (int16_t) std::lrint (value * 32767.0f);
                        break;
                    case AV_SAMPLE_FMT_S32P:
                        reinterpret_cast<int32_t*> (frame.data[c])[i] = (int32_t) std::lrint (value * 2147483392.0);
                        break;
                    default: break;
                }
            }
    }

    // Owns every FFmpeg object one write needs. The destructor releases them, so writeWithFfmpeg
    // can return false after any step without cleanup of its own.
    struct Encoder
    {
        AVFormatContext* container = nullptr;
        AVCodecContext* codec = nullptr;
        AVStream* stream = nullptr;
        AVPacket* packet = av_packet_alloc();

        ~Encoder()
        {
            av_packet_free (&packet);
            avcodec_free_context (&codec);

            if (container != nullptr)
            {
                avio_closep (&container->pb);
                avformat_free_context (container);
            }
        }

        // A null frame puts the encoder into flush. After sending, every ready packet is drained.
        // EAGAIN (needs more input) and EOF (flush done) both end the loop as success.
        bool send (const AVFrame* frame)
        {
            if (avcodec_send_frame (codec, frame) < 0)
                return false;

            for (;;)
            {
                const auto result = avcodec_receive_packet (codec, packet);

                if (result == AVERROR (EAGAIN) || result == AVERROR_EOF)
                    return true;

                if (result < 0)
                    return false;

                // Packet times are in codec ticks of 1/rate. The muxer may change the stream's
                // time base while writing the header, so each packet is converted.
                av_packet_rescale_ts (packet, codec->time_base, stream->time_base);
                packet->stream_index = 0;

                if (av_interleaved_write_frame (container, packet) < 0)
                    return false;
            }
        }
    };
} // namespace

bool writeWithFfmpeg (const juce::File& file, const char* encoderName, int rate, const Channels& audio, int bitRate)
{
    const auto path = file.getFullPathName();
    const auto* encoder = avcodec_find_encoder_by_name (encoderName);
    Encoder e;

    if (encoder == nullptr || e.packet == nullptr
        || avformat_alloc_output_context2 (&e.container, nullptr, nullptr, path.toRawUTF8()) < 0)
        return false;

    e.stream = avformat_new_stream (e.container, nullptr);
    e.codec = avcodec_alloc_context3 (encoder);

    if (e.stream == nullptr || e.codec == nullptr)
        return false;

    e.codec->sample_rate = rate;
    av_channel_layout_default (&e.codec->ch_layout, (int) audio.size());
    // The loop below starts from the encoder's first listed format. For example, S16P then FLTP
    // ends at FLTP, FLT then FLTP also ends at FLTP, and S16P alone stays S16P, which fillFrame
    // converts to integers.
    e.codec->sample_fmt = encoder->sample_fmts[0];

    // Float if the encoder takes it, planar or interleaved; else its first.
    for (auto* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || (*f == AV_SAMPLE_FMT_FLT && e.codec->sample_fmt != AV_SAMPLE_FMT_FLTP))
            e.codec->sample_fmt = *f;

    e.codec->bit_rate = bitRate;
    // With a time base of 1/rate, a frame's pts is simply its first sample's index (see the pts
    // set per frame below).
    e.codec->time_base = { 1, rate };

    // This flag must be set before avcodec_open2, so the encoder puts its extradata where the
    // container's header can carry it.
    if ((e.container->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (avcodec_open2 (e.codec, encoder, nullptr) < 0
        || avcodec_parameters_from_context (e.stream->codecpar, e.codec) < 0)
        return false;

    e.stream->time_base = e.codec->time_base;

    if (avio_open (&e.container->pb, path.toRawUTF8(), AVIO_FLAG_WRITE) < 0
        || avformat_write_header (e.container, nullptr) < 0)
        return false;

    // A frame_size of 0 means the encoder takes any length, and 4096 is used instead. For example,
    // 10000 frames with frame_size 1152 give 8 full frames and a last one of 784.
    const auto frameSize = e.codec->frame_size > 0 ? (size_t) e.codec->frame_size : 4096;
    const auto total = audio.front().size();

    for (size_t offset = 0; offset < total; offset += frameSize)
    {
        auto* frame = av_frame_alloc();
        frame->nb_samples = (int) std::min (frameSize, total - offset);
        frame->format = e.codec->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy (&frame->ch_layout, &e.codec->ch_layout);
        frame->pts = (int64_t) offset;
        // The comma operator runs fillFrame only if the buffer was allocated, and the result is
        // send's. The frame is freed every time, because the encoder keeps its own reference or
        // copy.
        const bool sent = av_frame_get_buffer (frame, 0) >= 0 && (fillFrame (*frame, audio, offset), e.send (frame));
        av_frame_free (&frame);

        if (! sent)
            return false;
    }

    // Only after the flush has emptied the encoder may the trailer be written.
    return e.send (nullptr) && av_write_trailer (e.container) >= 0;
}

} // namespace kelo::test
