#pragma once

// Debug switches: a KELO_DEBUG_ variable counts as on when it is set and its
// first character is neither the end of the text nor '0' (so "0" and "00"
// are off, while "false" and "off" are on).

namespace kelo
{

bool isDebugSwitchOn (const char* value) noexcept;

// KELO_DEBUG_HEADS, read once at the first call and kept. Voices call it when
// they are constructed so that the audio thread never makes the first read.
bool debugHeadsEnabled() noexcept;

} // namespace kelo
