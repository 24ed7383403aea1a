#pragma once

// UTF-8 checks for text that arrives as bytes from outside (a host's stored
// state): a text cut inside a multi-byte sequence must never reach a decoder
// that trusts lead bytes and reads past the end.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo
{

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no
// sequence cut short, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8 (const uint8_t* bytes, std::size_t size) noexcept;

// Appends the bytes to out, each ill-formed part replaced by U+FFFD: one
// replacement per maximal ill-formed subpart, so a cut sequence costs one
// character and the bytes after it are kept. Well-formed input is appended
// unchanged. May throw std::bad_alloc.
void appendWellFormedUtf8 (const uint8_t* bytes, std::size_t size, std::string& out);

} // namespace kelo
