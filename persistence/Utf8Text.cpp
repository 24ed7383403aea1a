/*
 * Checks and repairs UTF-8. scanSequence measures one sequence from its lead byte. For some leads
 * it narrows the allowed range of the second byte, to shut out overlong forms, surrogates and
 * values above U+10FFFF. isWellFormedUtf8 stops at the first bad sequence. appendWellFormedUtf8
 * copies runs of good bytes and puts one U+FFFD in place of each bad part.
 */
#include "Utf8Text.h"

namespace kelo
{
namespace
{

// Bytes that belong to the sequence starting at bytes[0]: the whole sequence
// when it is well-formed (wellFormed set), else the longest prefix that could
// still have begun one, at least 1.
std::size_t scanSequence (const uint8_t* bytes, std::size_t size, bool& wellFormed) noexcept
{
    const uint8_t lead = bytes[0];
    wellFormed = false;

    if (lead < 0x80)
    {
        wellFormed = true;
        return 1;
    }

    std::size_t length = 0;
    // Only the second byte's range depends on the lead; later continuation bytes are always
    // 0x80..0xBF.
    uint8_t secondLow = 0x80, secondHigh = 0xBF;

    if (lead >= 0xC2 && lead <= 0xDF)       length = 2;
    else if (lead == 0xE0)                  { length = 3; secondLow = 0xA0; }
    else if (lead == 0xED)                  { length = 3; secondHigh = 0x9F; } // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF)  length = 3;
    else if (lead == 0xF0)                  { length = 4; secondLow = 0x90; }
    else if (lead == 0xF4)                  { length = 4; secondHigh = 0x8F; } // nothing above U+10FFFF
    else if (lead >= 0xF1 && lead <= 0xF3)  length = 4;
    else                                    return 1; // continuation byte, C0, C1 or F5..FF

    std::size_t taken = 1;

    for (; taken < length; ++taken)
    {
        // The input ended mid-sequence, so the bytes so far form one ill-formed part.
        if (taken >= size)
            return taken;

        const uint8_t low = taken == 1 ? secondLow : uint8_t (0x80);
        const uint8_t high = taken == 1 ? secondHigh : uint8_t (0xBF);

        // Example: for E0 80 the scan stops at taken 1, since 0x80 is below 0xA0. Then 0x80 is
        // scanned alone as a stray continuation byte, which gives two replacements.
        if (bytes[taken] < low || bytes[taken] > high)
            return taken;
    }

    wellFormed = true;
    return taken;
}

} // namespace

bool isWellFormedUtf8 (const uint8_t* bytes, std::size_t size) noexcept
{
    for (std::size_t position = 0; position < size;)
    {
        bool wellFormed = false;
        position += scanSequence (bytes + position, size - position, wellFormed);

        if (! wellFormed)
            return false;
    }

    return true;
}

void appendWellFormedUtf8 (const uint8_t* bytes, std::size_t size, std::string& out)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";

    std::size_t runStart = 0, position = 0;

    while (position < size)
    {
        bool wellFormed = false;
        const auto taken = scanSequence (bytes + position, size - position, wellFormed);

        if (! wellFormed)
        {
            // Flushes the good run before the bad part; the next line then replaces that part.
            out.append (reinterpret_cast<const char*> (bytes + runStart), position - runStart);
            out.append (replacement, 3);
            // Skips the bad bytes. Example: E2 82 at the end of input is taken as two bytes and
            // becomes a single U+FFFD.
            runStart = position + taken;
        }

        position += taken;
    }

    // Appends the final good run, which is the whole input when nothing was ill-formed.
    out.append (reinterpret_cast<const char*> (bytes + runStart), size - runStart);
}

} // namespace kelo
