// The grid's LED frame, drawn on the poll thread at every tick: each tile
// shows its loop by its mode, or, during a long press of a corner key, the
// whole grid shows the loop chooser.
//
// The loop list comes from its published copy only (the audio thread may
// create or delete loops meanwhile); the tile records and the menu hold are
// copied under the grid lock, which is held for nothing else; everything
// else is the engine's thread-safe status reads.

#include "KELOProcessor.h"

#include "GridValues.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Levels run from 0 to 1 in fifteenths: full for state keys, dimmer for picker, markers, map and
// echoes.
constexpr float fullLevel = 1.0f;
constexpr float pickerLevel = 7.0f / 15.0f;
constexpr float markerLevel = 4.0f / 15.0f;
constexpr float mapLevel = 3.0f / 15.0f;
constexpr float echoLevel = 2.0f / 15.0f;
// A delete arm blinks its picker key only within this window after arming.
constexpr double deleteBlinkSeconds = 2.0;

// A key within a tile's play area; valid stays false for a note no key plays.
struct LocalKey
{
    int x = 0;
    int y = 0;
    bool valid = false;
};

// The live_iso play keys of every note, row by row from the top, and the
// last of them (the lowest row's rightmost) as the note's home key.
struct LiveIsoKeyTables
{
    // Notes no key reaches keep an empty list and an invalid home key.
    std::array<std::vector<LocalKey>, 128> keysByNote;
    std::array<LocalKey, 128> homeKeyByNote {};

    // Column 0 is skipped as the menu column; each later key overwrites homeKeyByNote, so the last
    // visited key becomes the home key.
    LiveIsoKeyTables()
    {
        for (int y = 0; y < 8; ++y)
            for (int x = 1; x < 8; ++x)
            {
                const auto note = liveIsoNoteForKey (static_cast<uint32_t> (x), static_cast<uint32_t> (y));
                keysByNote[note].push_back ({ x, y, true });
                homeKeyByNote[note] = { x, y, true };
            }
    }
};

const LiveIsoKeyTables& liveIsoKeyTables()
{
    // Built once on first use; a function-local static is initialised once even across threads.
    static const LiveIsoKeyTables tables;
    return tables;
}

// A row-major view over the caller's vector: key (x, y) is index y * cols + x, so (3, 2) with 16
// columns is 35; writes outside the grid are dropped.
class LedFrame
{
public:
    LedFrame (int c, int r, std::vector<float>& l) : cols (c), rows (r), levels (l) {}

    float* at (int x, int y) noexcept
    {
        if (x < 0 || y < 0 || x >= cols || y >= rows)
            return nullptr;
        return &levels[static_cast<size_t> (y) * static_cast<size_t> (cols) + static_cast<size_t> (x)];
    }

    void draw (int x, int y, float level) noexcept
    {
        // Keeps the brighter level, so overlapping draws never dim a key.
        if (auto* key = at (x, y))
            *key = std::max (*key, level);
    }

    void set (int x, int y, float level) noexcept
    {
        // Overwrites whatever was drawn, used where a key must show exactly this level.
        if (auto* key = at (x, y))
            *key = level;
    }

    void add (int x, int y, float level) noexcept
    {
        // Accumulates, capped at 1, so overlapping map blocks show brighter.
        if (auto* key = at (x, y))
            *key = std::min (*key + level, 1.0f);
    }

    const int cols;
    const int rows;

private:
    std::vector<float>& levels;
};

// One tile's grid state, copied under the lock so drawing needs no lock.
struct TileSummary
{
    GridTileMode mode = GridTileMode::live_iso;
    bool patternRecording = false;
    bool patternPlaying = false;
    uint32_t assignedLoopNumber = 0;
};

std::optional<VoiceHandle> findPublishedLoop (const PublishedGridLoops& loops, uint32_t number) noexcept
{
    // Linear search, bounded by the shorter of the two arrays.
    for (size_t i = 0; i < loops.handles.size() && i < loops.numbers.size(); ++i)
        if (loops.numbers[i] == number)
            return loops.handles[i];
    return std::nullopt;
}

std::optional<uint32_t> publishedLoopNumber (const PublishedGridLoops& loops, VoiceHandle loop) noexcept
{
    for (size_t i = 0; i < loops.handles.size() && i < loops.numbers.size(); ++i)
        if (loops.handles[i] == loop)
            return loops.numbers[i];
    return std::nullopt;
}

// A tile's loop as the key handlers pick it, from the published list alone:
// its assigned loop number while that loop exists, else the loop at the
// tile's index.
std::optional<VoiceHandle> publishedTileLoop (const PublishedGridLoops& loops, uint32_t tile,
                                              uint32_t assignedNumber) noexcept
{
    // An assigned number of 0 means none; an assigned number whose loop is gone also falls back to
    // the tile's index.
    if (assignedNumber != 0)
        if (const auto assigned = findPublishedLoop (loops, assignedNumber))
            return assigned;
    if (tile < loops.handles.size())
        return loops.handles[tile];
    return std::nullopt;
}

void drawLiveIso (LedFrame& frame, int ox, int oy, const LoopEngine& engine, VoiceHandle loop,
                  const MonomeEnvelopeBindings& bindings)
{
    const auto& tables = liveIsoKeyTables();
    // Every twelfth note from note 0 is marked on all its keys as a guide.
    for (int note = 0; note < 128; note += 12)
        for (const auto& key : tables.keysByNote[static_cast<size_t> (note)])
            frame.draw (ox + key.x, oy + key.y, markerLevel);

    const auto heads = engine.getHeadSnapshots (loop);
    // Without head snapshots only the markers are shown.
    if (heads.status != EngineStatus::ok)
        return;

    std::array<bool, 128> sounding {};
    for (const auto& head : heads.value)
    {
        // Non-note heads and notes past 127 are skipped to stay within the tables.
        if (head.role != HeadRole::note || head.note > 127)
            continue;
        sounding[head.note] = true;
        // A not-a-number level reads as 0; others are clamped to 0..1.
        const float level = static_cast<float> (std::clamp (std::isnan (head.level) ? 0.0 : head.level, 0.0, 1.0));
        // A bound key holds absolute grid coordinates, so it is drawn without the tile offset;
        // otherwise the note's home key is lit.
        if (const auto* bound = bindings.find ({ voiceHandleKey (loop), head.note }))
            frame.draw (static_cast<int> (bound->x), static_cast<int> (bound->y), level);
        else if (const auto& home = tables.homeKeyByNote[head.note]; home.valid)
            frame.draw (ox + home.x, oy + home.y, level);
    }

    // Each sounding note's other keys glow dimly; draw keeps the brighter level on the lit key.
    for (size_t note = 0; note < sounding.size(); ++note)
        if (sounding[note])
            for (const auto& key : tables.keysByNote[note])
                frame.draw (ox + key.x, oy + key.y, echoLevel);
}

void drawSliceKey (LedFrame& frame, int ox, int oy, int k, float level)
{
    // Seven slice keys per row from column 1: k = 9 lands at x = ox + 3, y = oy + 1.
    frame.draw (ox + 1 + k % 7, oy + k / 7, level);
}

void drawLiveSlice (LedFrame& frame, int ox, int oy, const LoopEngine& engine, VoiceHandle loop,
                    const LoopStatus& status)
{
    const auto window = engine.getLoopWindowFractions (loop);
    if (window.status == EngineStatus::ok)
    {
        // The window's keys are marked from start to end; the play position key is drawn at full
        // level over them.
        const int a = gridSliceKeyIndex (window.start);
        const int b = gridSliceKeyIndex (window.end);
        for (int k = std::min (a, b); k <= std::max (a, b); ++k)
            drawSliceKey (frame, ox, oy, k, markerLevel);
    }
    if (status.status == EngineStatus::ok)
        drawSliceKey (frame, ox, oy, gridSliceKeyIndex (status.extentPhase), fullLevel);
}

void drawTile (LedFrame& frame, uint32_t tile, const TileSummary& summary, const PublishedGridLoops& loops,
               const MonomeEnvelopeBindings& bindings, const LoopEngine& engine)
{
    // Tiles are 8 x 8, so a row holds cols / 8 rounded up; with 16 columns tile 3 sits at ox 8, oy
    // 8.
    const int tilesPerRow = (frame.cols + 7) / 8;
    const int ox = static_cast<int> (tile % static_cast<uint32_t> (tilesPerRow)) * 8;
    const int oy = static_cast<int> (tile / static_cast<uint32_t> (tilesPerRow)) * 8;

    // The mode is shown on the menu column at the row equal to its enum value.
    frame.draw (ox, oy + static_cast<int> (summary.mode), fullLevel);

    const auto loop = publishedTileLoop (loops, tile, summary.assignedLoopNumber);
    if (! loop.has_value())
        return;
    const auto status = engine.getLoopStatus (*loop);
    const bool statusOk = status.status == EngineStatus::ok;

    // Rows 7 to 4 of the menu column mirror the menu keys: loop play, loop record, pattern play,
    // pattern record.
    if (statusOk && status.isPlaying != 0)
        frame.draw (ox, oy + 7, fullLevel);
    if (statusOk && status.isRecording != 0)
        frame.draw (ox, oy + 6, fullLevel);
    if (summary.patternPlaying)
        frame.draw (ox, oy + 5, fullLevel);
    if (summary.patternRecording)
        frame.draw (ox, oy + 4, fullLevel);

    switch (summary.mode)
    {
        case GridTileMode::live_iso:
            drawLiveIso (frame, ox, oy, engine, *loop, bindings);
            break;
        case GridTileMode::live_slice:
            drawLiveSlice (frame, ox, oy, engine, *loop, status);
            break;
        case GridTileMode::live_mix:
            if (statusOk)
                frame.draw (ox + 1 + gridMixColumnForPan (status.panCurrent),
                            oy + gridMixRowForVolumeDb (status.volumeDbCurrent), fullLevel);
            break;
        case GridTileMode::live_rate:
            if (statusOk)
            {
                // Starts from column 1, row 0; gridRateKeyFor sets the key for the current rate.
                uint32_t x = 1, y = 0;
                gridRateKeyFor (status.activeHeadRate, x, y);
                frame.draw (ox + static_cast<int> (x), oy + static_cast<int> (y), fullLevel);
            }
            break;
    }
}

// The chooser's inputs, copied from the menu hold under the lock, plus the held tile's loop found
// afterwards.
struct ChooserState
{
    std::optional<VoiceHandle> heldLoop;
    bool deleteArmed = false;
    uint32_t deleteArmedLoopNumber = 0;
    double deleteArmedTimeSeconds = 0.0;
};

void drawChooser (LedFrame& frame, const ChooserState& chooser, const PublishedGridLoops& loops,
                  const LoopEngine& engine, double now)
{
    // The loop map: a 2 x 2 block per loop, by pan across and volume down.
    for (const auto& handle : loops.handles)
    {
        const auto status = engine.getLoopStatus (handle);
        if (status.status != EngineStatus::ok)
            continue;
        const int column = gridMapColumnForPan (frame.cols, status.panCurrent);
        const int row = gridMapRowForVolumeDb (frame.rows, status.volumeDbCurrent);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                frame.add (column + dx, row + dy, mapLevel);
    }

    std::optional<uint32_t> heldNumber;
    if (chooser.heldLoop.has_value())
    {
        const auto status = engine.getLoopStatus (*chooser.heldLoop);
        if (status.status == EngineStatus::ok)
        {
            const int column = gridMapColumnForPan (frame.cols, status.panCurrent);
            const int row = gridMapRowForVolumeDb (frame.rows, status.volumeDbCurrent);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    frame.set (column + dx, row + dy, fullLevel);
        }
        // Used below to light and blink this loop's picker key.
        heldNumber = publishedLoopNumber (loops, *chooser.heldLoop);
    }

    // The picker row: one key per loop number, 1 to 16.
    const int row = frame.rows - 1;
    // The picker row is the bottom row and overwrites any map block there.
    for (int column = 0; column < frame.cols; ++column)
    {
        const auto n = static_cast<uint32_t> (column + 1);
        float level = 0.0f;
        // A key lights only when its number is within the loop numbers and a loop with that number
        // exists.
        if (n <= static_cast<uint32_t> (maxLoopNumber) && findPublishedLoop (loops, n).has_value())
        {
            level = pickerLevel;
            if (heldNumber == n)
            {
                const bool blinking = chooser.deleteArmed && chooser.deleteArmedLoopNumber == n
                                      && now - chooser.deleteArmedTimeSeconds < deleteBlinkSeconds;
                // Blinks three times a second: now = 10.1 gives fmod(60.6, 1) = 0.6, so the key is
                // dark.
                level = blinking && std::fmod (now * 6.0, 1.0) >= 0.5 ? 0.0f : fullLevel;
            }
        }
        frame.set (column, row, level);
    }
}

} // namespace

void KELOProcessor::renderGridLeds (int cols, int rows, std::vector<float>& levels)
{
    // The debug log is drained and the loop reserve requested on this poll thread, once per frame.
    gridDebugLog.drain();
    requestGridLoopReserve();
    // Every key starts dark; negative sizes give an empty frame.
    levels.assign (static_cast<size_t> (std::max (cols, 0)) * static_cast<size_t> (std::max (rows, 0)), 0.0f);
    if (cols < 1 || rows < 1)
        return;

    // The clock is an atomically published callable, loaded and called once so the whole frame
    // uses one time.
    const double now = gridClock.load (std::memory_order_acquire)();
    // Both published copies stay pinned for the whole frame.
    const auto loops = publishedLoopHandles.pin();
    const auto bindings = publishedEnvelopeBindings.pin();

    bool chooser = false;
    ChooserState chooserState;
    uint32_t heldTile = 0;
    std::array<TileSummary, maxGridTiles> tiles {};
    {
        const juce::SpinLock::ScopedLockType lock (gridLock);
        // The long-press state is advanced under the lock before being read, so a hold that just
        // turned long shows at once.
        updateGridMenuLongPressLocked (now);
        const auto& hold = gridMenuHold;
        chooser = hold.menuHeld && hold.menuLongPress;
        heldTile = hold.heldTile;
        chooserState.deleteArmed = hold.deleteArmed;
        chooserState.deleteArmedLoopNumber = hold.deleteArmedLoopNumber;
        chooserState.deleteArmedTimeSeconds = hold.deleteArmedTimeSeconds;
        for (uint32_t tile = 0; tile < maxGridTiles; ++tile)
        {
            auto& summary = tiles[tile];
            if (gridTiles[tile].has_value())
                summary.mode = gridTiles[tile]->mode;
            summary.patternRecording = gridPatterns[tile].recording;
            summary.patternPlaying = gridPatterns[tile].playing;
            summary.assignedLoopNumber = gridTileLoopNumbers[tile];
        }
    }

    LedFrame frame (cols, rows, levels);
    if (chooser)
    {
        // The held tile is checked before indexing the summaries.
        if (heldTile < maxGridTiles)
            chooserState.heldLoop = publishedTileLoop (*loops, heldTile, tiles[heldTile].assignedLoopNumber);
        drawChooser (frame, chooserState, *loops, engine, now);
        return;
    }

    // Tiles cover the grid in 8 x 8 blocks, rounded up: 16 x 8 keys gives 2 tiles, and never more
    // than maxGridTiles are drawn.
    const auto tileCount = static_cast<uint32_t> (((rows + 7) / 8) * ((cols + 7) / 8));
    for (uint32_t tile = 0; tile < std::min (tileCount, maxGridTiles); ++tile)
        drawTile (frame, tile, tiles[tile], *loops, *bindings, engine);
}

} // namespace kelo
