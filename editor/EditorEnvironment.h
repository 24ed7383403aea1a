#pragma once

// What the editor reads from the environment: the UI scale override, the
// standalone window options and its debug switches. Values read "once per
// process" are kept until resetEditorEnvironment(), which tests call after
// changing a variable. Message thread.

#include <optional>

namespace kelo
{

// "KELO_UI_SCALE" as text: none when null, empty, not a float followed only
// by white space, not finite or not above 0; else clamped to 0.25 .. 2.0.
std::optional<float> parseUiScaleOverride (const char* text) noexcept;
std::optional<float> readUiScaleOverride() noexcept; // reads the variable now
std::optional<float> getUiScaleOverride() noexcept;  // read once and kept

// The largest window side the standalone options accept: a larger request
// would make a window (and a back buffer) no screen can show.
constexpr int maxStandaloneWindowSide = 16384;

// "WINDOW_WIDTH" / "WINDOW_HEIGHT" as text: a base-10 integer after optional
// white space and sign, followed only by white space, above 0 and at most
// maxStandaloneWindowSide; none otherwise.
std::optional<int> parseWindowDimension (const char* text) noexcept;

struct StandaloneWindowOptions
{
    std::optional<int> width;
    std::optional<int> height;
    bool hideControls = false;
};

// Plug-in wrappers: nothing. Standalone: the two sizes and "HIDE_CONTROLS"
// exactly "1".
StandaloneWindowOptions readStandaloneWindowOptions (bool isStandalone) noexcept;

// Debug switches, each read once and kept.
bool debugUiScaleEnabled() noexcept;
bool debugUiTimingEnabled() noexcept;
bool debugFooterWaveformEnabled() noexcept;

// Forgets every value read once, so the next call reads the environment.
void resetEditorEnvironment() noexcept;

// The editor's log names of the framework's wrapper types.
const char* editorWrapperName (int wrapperType) noexcept;

} // namespace kelo
