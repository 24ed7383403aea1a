#include "FluteRecording.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelo::flute
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double beatSeconds = 60.0 / 96.0;

struct Note
{
    int midi;     // 0: a rest
    double beats;
};

// A pastoral phrase in D major, four beats to the bar. Bars 3 to 6 make a
// phrase that ends on the tonic and leads back to its own start.
constexpr std::array<Note, 50> melody { {
    // bars 1-2: a rising call after a breath
    { 0, 0.5 }, { 74, 1.0 }, { 76, 0.5 }, { 78, 1.0 }, { 81, 1.0 },
    { 79, 1.0 }, { 78, 0.5 }, { 76, 0.5 }, { 74, 1.5 }, { 0, 0.5 },
    // bars 3-6: the phrase the first run loops
    { 81, 1.5 }, { 83, 0.5 }, { 81, 1.0 }, { 78, 1.0 },
    { 79, 1.0 }, { 76, 1.0 }, { 78, 1.5 }, { 0, 0.5 },
    { 74, 1.0 }, { 76, 0.5 }, { 78, 0.5 }, { 79, 1.0 }, { 83, 1.0 },
    { 76, 1.0 }, { 78, 0.5 }, { 76, 0.5 }, { 74, 1.5 }, { 0, 0.5 },
    // bars 7-10: the answer, higher
    { 83, 1.5 }, { 85, 0.5 }, { 86, 1.0 }, { 81, 1.0 },
    { 83, 1.0 }, { 79, 1.0 }, { 81, 1.5 }, { 0, 0.5 },
    { 78, 1.0 }, { 79, 0.5 }, { 81, 0.5 }, { 83, 1.0 }, { 79, 1.0 },
    { 78, 1.0 }, { 76, 1.0 }, { 74, 1.5 }, { 0, 0.5 },
    // bar 11: the close, a long tonic
    { 69, 1.0 }, { 74, 5.6 }, { 0, 1.0 },
} };

// xorshift32: the same noise everywhere, unlike the standard distributions.
struct Noise
{
    uint32_t state = 0x9e3779b9u;

    double next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 4294967296.0 * 2.0 - 1.0;
    }
};

struct BandPass
{
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    BandPass (double centreHz, double q)
    {
        const auto w = 2.0 * pi * centreHz / sampleRate;
        const auto alpha = std::sin (w) / (2.0 * q);
        const auto a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x) noexcept
    {
        const auto y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A small room: four damped combs into two all-passes per side, with other
// lengths on each side so the reverberation is wide.
class Room
{
public:
    explicit Room (int side)
    {
        static constexpr int combs[2][4] = { { 1557, 1617, 1491, 1422 }, { 1580, 1640, 1514, 1445 } };
        static constexpr int allPasses[2][2] = { { 556, 441 }, { 579, 464 } };

        for (int i = 0; i < 4; ++i)
            comb[(size_t) i].assign ((size_t) combs[side][i], 0.0);

        for (int i = 0; i < 2; ++i)
            allPass[(size_t) i].assign ((size_t) allPasses[side][i], 0.0);
    }

    double process (double x) noexcept
    {
        double sum = 0.0;

        for (size_t i = 0; i < comb.size(); ++i)
        {
            auto& line = comb[i];
            auto& pos = combPos[i];
            const auto out = line[pos];
            combLow[i] = out * 0.7 + combLow[i] * 0.3; // damping
            line[pos] = x + combLow[i] * 0.6;
            pos = (pos + 1) % line.size();
            sum += out;
        }

        for (size_t i = 0; i < allPass.size(); ++i)
        {
            auto& line = allPass[i];
            auto& pos = allPassPos[i];
            const auto delayed = line[pos];
            line[pos] = sum + delayed * 0.5;
            sum = delayed - sum * 0.5;
            pos = (pos + 1) % line.size();
        }

        return sum * 0.25;
    }

private:
    std::array<std::vector<double>, 4> comb;
    std::array<std::vector<double>, 2> allPass;
    std::array<size_t, 4> combPos {};
    std::array<size_t, 2> allPassPos {};
    std::array<double, 4> combLow {};
};

double raisedCosine (double x) noexcept
{
    x = std::clamp (x, 0.0, 1.0);
    return 0.5 - 0.5 * std::cos (pi * x);
}

struct ScheduledNote
{
    double start, end, hz, level;
    bool tiedFromPrevious, tiedToNext; // sounding notes on both sides
};

std::vector<ScheduledNote> schedule()
{
    std::vector<ScheduledNote> notes;
    double time = 0.0;

    for (size_t i = 0; i < melody.size(); ++i)
    {
        const auto& note = melody[i];
        const auto seconds = note.beats * beatSeconds;

        if (note.midi > 0)
        {
            const bool afterNote = i > 0 && melody[i - 1].midi > 0;
            const bool beforeNote = i + 1 < melody.size() && melody[i + 1].midi > 0;
            // Higher notes a little louder, longer ones fuller, as a player
            // leans into them; every two-bar phrase swells towards its
            // middle, and the whole towards the high answer.
            const auto level = 0.58 + 0.012 * (note.midi - 74) + 0.04 * std::min (note.beats, 2.0)
                             + 0.14 * std::sin (pi * std::fmod (time, 5.0) / 5.0)
                             + 0.08 * std::sin (pi * time / 30.0);
            notes.push_back ({ time, time + seconds, 440.0 * std::pow (2.0, (note.midi - 69) / 12.0), level,
                               afterNote, beforeNote });
        }

        time += seconds;
    }

    return notes;
}

// Amplitude of a note at time t: a tongued attack and a release that meet the
// neighbouring notes at a floor instead of silence when the line continues.
double noteEnvelope (const ScheduledNote& n, double t) noexcept
{
    constexpr double floorLevel = 0.38;
    const auto attack = n.tiedFromPrevious ? 0.035 : 0.07;
    const auto release = n.tiedToNext ? 0.03 : 0.12;
    const auto startLevel = n.tiedFromPrevious ? floorLevel : 0.0;
    const auto endLevel = n.tiedToNext ? floorLevel : 0.0;

    if (t < n.start || t >= n.end)
        return 0.0;

    const auto rise = startLevel + (1.0 - startLevel) * raisedCosine ((t - n.start) / attack);
    const auto fall = endLevel + (1.0 - endLevel) * raisedCosine ((n.end - t) / release);

    // A long note swells a little and relaxes before it ends.
    const auto length = n.end - n.start;
    const auto swell = length > 1.0 ? 0.9 + 0.1 * std::sin (pi * (t - n.start) / length) : 1.0;
    return std::min (rise, fall) * swell * n.level;
}

std::vector<double> renderDry (std::vector<double>& breathOut)
{
    const auto notes = schedule();
    std::vector<double> tone ((size_t) numFrames, 0.0);
    breathOut.assign ((size_t) numFrames, 0.0);

    Noise noise;
    BandPass breathBand (1800.0, 1.0), breathLow (700.0, 1.5);
    double phase = 0.0, hz = notes.front().hz, vibratoPhase = 0.0;
    size_t current = 0;

    // Slow wander of the vibrato rate and of the tone, from smoothed noise.
    double wander = 0.0;

    for (int64_t i = 0; i < numFrames; ++i)
    {
        const auto t = (double) i / sampleRate;

        while (current + 1 < notes.size() && t >= notes[current + 1].start)
            ++current;

        const auto& note = notes[current];
        const auto envelope = noteEnvelope (note, t);

        // Pitch glides into each note over about 15 ms.
        hz += (note.hz - hz) * (1.0 - std::exp (-1.0 / (0.015 * sampleRate)));

        // Vibrato fades in after the note has settled.
        wander += (noise.next() - wander) * 0.0004;
        const auto age = t - note.start;
        const auto vibratoDepth = raisedCosine ((age - 0.18) / 0.5);
        vibratoPhase += 2.0 * pi * (5.1 + 0.6 * wander) / sampleRate;
        const auto vibrato = std::sin (vibratoPhase) * vibratoDepth;
        const auto pitch = hz * (1.0 + 0.0035 * vibrato);

        phase += 2.0 * pi * pitch / sampleRate;

        if (phase > 2.0 * pi)
            phase -= 2.0 * pi;

        // A soft flute tone: strong fundamental, a few quiet harmonics that
        // grow with the breath; high notes are purer.
        const auto brightness = envelope * (1.0 - 0.35 * std::clamp ((hz - 600.0) / 900.0, 0.0, 1.0));
        const auto sample = std::sin (phase) + 0.22 * brightness * std::sin (2.0 * phase)
                          + 0.07 * brightness * std::sin (3.0 * phase + 0.4)
                          + 0.025 * brightness * std::sin (4.0 * phase + 1.1)
                          + 0.01 * brightness * std::sin (5.0 * phase + 0.3);

        const auto amplitude = envelope * (1.0 + 0.06 * vibrato);
        tone[(size_t) i] = sample * amplitude;

        // Breath: band-passed noise under the tone, with a little chiff at
        // every attack from silence.
        const auto chiff = note.tiedFromPrevious ? 0.0 : 0.5 * std::exp (-age / 0.03) * (age >= 0.0 ? 1.0 : 0.0);
        const auto white = noise.next();
        const auto air = 0.7 * breathBand.process (white) + 0.3 * breathLow.process (white);
        breathOut[(size_t) i] = air * (0.03 * envelope + chiff * envelope);
    }

    return tone;
}
} // namespace

std::vector<uint8_t> renderFluteWav()
{
    std::vector<double> breath;
    const auto tone = renderDry (breath);

    std::array<std::vector<double>, numChannels> out;
    Room left (0), right (1);

    for (auto& channel : out)
        channel.resize ((size_t) numFrames);

    for (size_t i = 0; i < (size_t) numFrames; ++i)
    {
        const auto dry = tone[i] + breath[i];
        // The player stands a little left of centre in a small room.
        out[0][i] = 0.86 * dry + 0.1 * left.process (dry);
        out[1][i] = 0.78 * dry + 0.1 * right.process (dry);
    }

    // The last half second fades to silence so the room's tail is not cut.
    const auto fadeFrames = (size_t) (sampleRate / 2);

    for (auto& channel : out)
        for (size_t k = 0; k < fadeFrames; ++k)
            channel[(size_t) numFrames - 1 - k] *= raisedCosine ((double) k / (double) fadeFrames);

    // Peak at -3 dBFS.
    double peak = 0.0;

    for (auto& channel : out)
        for (auto v : channel)
            peak = std::max (peak, std::abs (v));

    const auto gain = peak > 0.0 ? std::pow (10.0, -3.0 / 20.0) / peak : 0.0;

    const auto dataBytes = (uint32_t) (numFrames * numChannels * (bitsPerSample / 8));
    std::vector<uint8_t> wav;
    wav.reserve (44 + dataBytes);

    const auto put = [&wav] (uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            wav.push_back ((uint8_t) (value >> (8 * b)));
    };
    const auto tag = [&wav] (const char* name) { wav.insert (wav.end(), name, name + 4); };

    tag ("RIFF");
    put (36 + dataBytes, 4);
    tag ("WAVE");
    tag ("fmt ");
    put (16, 4);
    put (1, 2); // PCM
    put (numChannels, 2);
    put (sampleRate, 4);
    put (sampleRate * numChannels * bitsPerSample / 8, 4);
    put (numChannels * bitsPerSample / 8, 2);
    put (bitsPerSample, 2);
    tag ("data");
    put (dataBytes, 4);

    // Triangular dither from its own fixed-seed noise.
    Noise dither { 0x2545f491u };

    for (size_t i = 0; i < (size_t) numFrames; ++i)
        for (auto& channel : out)
        {
            const auto scaled = channel[i] * gain * 32767.0 + (dither.next() + dither.next()) * 0.5;
            const auto quantised = (int) std::lround (std::clamp (scaled, -32768.0, 32767.0));
            put ((uint32_t) (uint16_t) (int16_t) quantised, 2);
        }

    return wav;
}

} // namespace kelo::flute
