/*
 * Turns the editor's environment variables into checked values. Each parse function rejects
 * malformed text instead of guessing. The UI scale and the three debug switches sit in one
 * process-wide cache of OnceValue slots: each slot's first get runs its reader, and
 * resetEditorEnvironment clears them all at once. The standalone window options are not cached and
 * are read fresh on every call.
 */
#include "EditorEnvironment.h"

#include "DebugSwitch.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelo
{
namespace
{

// True for an empty string, so a number that ends exactly at the terminator passes the
// trailing-text check.
bool onlyWhiteSpace (const char* text) noexcept
{
    for (; *text != '\0'; ++text)
        if (! std::isspace (static_cast<unsigned char> (*text)))
            return false;
    return true;
}

// A value read once per process, forgettable by tests.
template <typename Value>
struct OnceValue
{
    bool read = false;
    Value value {};

    template <typename Reader>
    Value get (Reader&& reader) noexcept
    {
        // The reader's result is kept even when it is nullopt or false, so an unset variable stays
        // unset until the cache is reset.
        if (! read)
        {
            value = reader();
            read = true;
        }
        return value;
    }
};

struct EnvironmentCache
{
    OnceValue<std::optional<float>> uiScale;
    OnceValue<bool> debugUiScale, debugUiTiming, debugFooterWaveform;
};

EnvironmentCache& cache() noexcept
{
    // A function-local static, so the whole process shares one cache.
    static EnvironmentCache instance;
    return instance;
}

} // namespace

std::optional<float> parseUiScaleOverride (const char* text) noexcept
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;

    char* end = nullptr;
    const float value = std::strtof (text, &end);
    // end == text means no number was read. "1.5x" fails the trailing check, and "inf" or "nan"
    // parse but fail isfinite.
    if (end == text || ! onlyWhiteSpace (end) || ! std::isfinite (value) || value <= 0.0f)
        return std::nullopt;
    // For example, 3 becomes 2.0 and 0.1 becomes 0.25.
    return std::min (std::max (value, 0.25f), 2.0f);
}

std::optional<float> readUiScaleOverride() noexcept
{
    return parseUiScaleOverride (std::getenv ("KELO_UI_SCALE"));
}

std::optional<float> getUiScaleOverride() noexcept
{
    return cache().uiScale.get ([] { return readUiScaleOverride(); });
}

std::optional<int> parseWindowDimension (const char* text) noexcept
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;

    const char* p = text;
    while (std::isspace (static_cast<unsigned char> (*p)))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    // The digit check rejects a bare sign or white space before strtol runs, so end == text cannot
    // occur below.
    if (! std::isdigit (static_cast<unsigned char> (*p)))
        return std::nullopt;

    // errno is cleared so that ERANGE can only come from this strtol call.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);
    // "-5" is rejected by value <= 0, and "20000" by the 16384 limit.
    if (errno == ERANGE || ! onlyWhiteSpace (end) || value <= 0 || value > maxStandaloneWindowSide)
        return std::nullopt;
    return static_cast<int> (value);
}

StandaloneWindowOptions readStandaloneWindowOptions (bool isStandalone) noexcept
{
    StandaloneWindowOptions options;
    if (! isStandalone)
        return options;

    options.width = parseWindowDimension (std::getenv ("WINDOW_WIDTH"));
    options.height = parseWindowDimension (std::getenv ("WINDOW_HEIGHT"));
    const char* hide = std::getenv ("HIDE_CONTROLS");
    // Only the exact text "1" counts, so "true" or " 1" leaves controls shown.
    options.hideControls = hide != nullptr && std::strcmp (hide, "1") == 0;
    return options;
}

bool debugUiScaleEnabled() noexcept
{
    return cache().debugUiScale.get ([] { return isDebugSwitchOn (std::getenv ("KELO_DEBUG_UI_SCALE")); });
}

bool debugUiTimingEnabled() noexcept
{
    return cache().debugUiTiming.get ([] { return isDebugSwitchOn (std::getenv ("KELO_DEBUG_UI_TIMING")); });
}

bool debugFooterWaveformEnabled() noexcept
{
    return cache().debugFooterWaveform.get (
        [] { return isDebugSwitchOn (std::getenv ("KELO_DEBUG_FOOTER_WAVEFORM")); });
}

void resetEditorEnvironment() noexcept
{
    // Assigning a fresh cache clears every read flag, so the next get of each value reads the
    // environment again.
    cache() = EnvironmentCache {};
}

const char* editorWrapperName (int wrapperType) noexcept
{
    // The processor's names for the plug-in formats and the standalone; the
    // editor calls every other type undefined.
    return wrapperType >= 1 && wrapperType <= 6 ? wrapperTypeName (wrapperType) : "undefined";
}

} // namespace kelo
