#pragma once

// Code completion for the web page's editor: the word before the cursor is
// completed from the live Lua state (LuaRuntime::complete), not by parsing the
// script. This header holds the records and the two text steps that need no
// Lua state: finding the word at a cursor and the scan that tells which local
// variables stand for which global tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavi
{

struct CompletionRequest
{
    std::string requestId;
    std::string code;         // the whole editor buffer
    std::int32_t line = 1;    // 1-based
    std::int32_t column = 1;  // 1-based, in bytes of the line
    std::string filename;     // not used by the completer
    std::int32_t maxItems = 64;
};

// kind is "function", "module" (a table) or "variable" (anything else);
// detail and insertText stay empty.
struct CompletionItem
{
    std::string label;
    std::string kind;
    std::string detail;
    std::string insertText;
};

// From a local variable's name to the name of the global it stands for.
using LocalAliasMap = std::unordered_map<std::string, std::string>;

// The byte offset of a cursor in code: the line starts after the (line-1)-th
// line feed (past the last line means the last line), the column is clamped
// to the line's end. A carriage return is an ordinary character. Line and
// column are at least 1.
std::size_t cursorOffset (std::string_view code, std::int32_t line, std::int32_t column) noexcept;

// The word that ends at the cursor: ASCII letters, digits, "_", "." and ":".
// Empty when the line or the column is below 1.
std::string identifierPrefixAt (std::string_view code, std::int32_t line, std::int32_t column);

// Finds declarations that begin the text or a line (blanks and blank lines
// before them allowed): `local a = b.c` or `local a = b:c` maps a to b, and
// `local a = b` maps a to b unless a is already mapped by the first form. A
// later declaration of the first form replaces an earlier one. Runs in time
// linear in the text, so any request text is safe.
LocalAliasMap scanLocalAliases (std::string_view text);

} // namespace tavi
