#include "CodeCompletion.h"

#include "LuaGuard.h"
#include "LuaRuntime.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>

namespace tavi
{
namespace
{

// The blanks of a regular expression's \s: space, tab, line feed, carriage
// return, vertical tab and form feed. Bytes of 128 and above are none.
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiLetter (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameStart (char c) noexcept
{
    return isAsciiLetter (c) || c == '_';
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9');
}

bool isWordChar (char c) noexcept
{
    return isNameChar (c) || c == '.' || c == ':';
}

// A small cursor over the text for the declaration matcher.
struct Scanner
{
    std::string_view text;
    std::size_t pos;

    std::size_t skipBlanks() noexcept
    {
        const auto start = pos;
        while (pos < text.size() && isBlank (text[pos]))
            ++pos;
        return pos - start;
    }

    bool take (std::string_view word) noexcept
    {
        if (text.substr (pos, word.size()) != word)
            return false;
        pos += word.size();
        return true;
    }

    bool takeOneOf (char a, char b) noexcept
    {
        if (pos >= text.size() || (text[pos] != a && text[pos] != b))
            return false;
        ++pos;
        return true;
    }

    // [A-Za-z_][A-Za-z0-9_]*, as long as possible.
    bool takeName (std::string_view& name) noexcept
    {
        if (pos >= text.size() || ! isNameStart (text[pos]))
            return false;
        const auto start = pos;
        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;
        name = text.substr (start, pos - start);
        return true;
    }
};

struct Declaration
{
    std::string_view local;
    std::string_view global;
    std::size_t end;
};

// Matches `\s*local\s+NAME\s*=\s*NAME` at from, followed by
// `\s*[:.]\s*NAME` when withField. Every part is greedy and none can give
// back a character that the next part could use, so one left-to-right pass
// decides the match exactly as a backtracking matcher would. firstWord is
// where the leading blanks end.
bool matchDeclaration (std::string_view text, std::size_t from, bool withField, Declaration& found,
                       std::size_t& firstWord) noexcept
{
    Scanner s { text, from };
    s.skipBlanks();
    firstWord = s.pos;
    if (! s.take ("local") || s.skipBlanks() == 0 || ! s.takeName (found.local))
        return false;
    s.skipBlanks();
    if (! s.take ("="))
        return false;
    s.skipBlanks();
    if (! s.takeName (found.global))
        return false;
    if (withField)
    {
        std::string_view field;
        s.skipBlanks();
        if (! s.takeOneOf (':', '.'))
            return false;
        s.skipBlanks();
        if (! s.takeName (field))
            return false;
    }
    found.end = s.pos;
    return true;
}

// Every non-overlapping declaration from the start of the text, each one
// beginning at the text's start or just after a line feed. A failed attempt
// that skipped blanks up to some position rules out every line feed among
// those blanks too (they would skip to the same place and fail the same
// way), so each attempt starts past them: the scan stays linear.
template <typename Visit>
void forEachDeclaration (std::string_view text, bool withField, Visit&& visit)
{
    std::size_t candidate = 0;
    while (candidate != std::string_view::npos && candidate <= text.size())
    {
        Declaration found {};
        std::size_t firstWord = candidate;
        if (matchDeclaration (text, candidate, withField, found, firstWord))
        {
            visit (found);
            candidate = text.find ('\n', found.end);
        }
        else
        {
            candidate = text.find ('\n', std::max (firstWord, candidate + 1));
        }
    }
}

const char* kindOf (int luaType) noexcept
{
    switch (luaType)
    {
        case LUA_TFUNCTION:
            return "function";
        case LUA_TTABLE:
            return "module";
        default:
            return "variable";
    }
}

// Lists the string keys of the table at index that start with prefix, in the
// table's raw order and stopping at the limit, then sorts them by label.
std::vector<CompletionItem> collectFields (lua_State* L, int index, std::string_view prefix, std::size_t limit)
{
    std::vector<CompletionItem> items;
    if (limit == 0)
        return items;

    index = lua_absindex (L, index);
    lua_pushnil (L);
    while (lua_next (L, index) != 0)
    {
        if (lua_type (L, -2) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* key = lua_tolstring (L, -2, &length);
            if (length >= prefix.size() && std::memcmp (key, prefix.data(), prefix.size()) == 0)
                items.push_back ({ std::string (key, length), kindOf (lua_type (L, -1)), {}, {} });
        }
        lua_pop (L, 1);
        if (items.size() >= limit)
        {
            lua_pop (L, 1);
            break;
        }
    }

    // std::string compares bytes as unsigned: "Z" < "_" < "a".
    std::sort (items.begin(), items.end(), [] (const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
    return items;
}

// An ordinary global access, which may run an __index of the global table:
// called in protected mode with the name as a light userdata.
int readGlobalEntry (lua_State* L)
{
    const auto& name = *static_cast<const std::string*> (lua_touserdata (L, 1));
    lua_rawgeti (L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushlstring (L, name.data(), name.size());
    lua_gettable (L, -2);
    return 1;
}

} // namespace

std::size_t cursorOffset (std::string_view code, std::int32_t line, std::int32_t column) noexcept
{
    std::size_t lineStart = 0;
    for (std::int32_t i = 1; i < line; ++i)
    {
        const auto feed = code.find ('\n', lineStart);
        if (feed == std::string_view::npos)
            break;
        lineStart = feed + 1;
    }
    auto lineEnd = code.find ('\n', lineStart);
    if (lineEnd == std::string_view::npos)
        lineEnd = code.size();
    const auto wanted = column > 1 ? static_cast<std::size_t> (column) - 1 : 0;
    return lineStart + std::min (wanted, lineEnd - lineStart);
}

std::string identifierPrefixAt (std::string_view code, std::int32_t line, std::int32_t column)
{
    if (line < 1 || column < 1)
        return {};
    const auto end = cursorOffset (code, line, column);
    auto begin = end;
    while (begin > 0 && isWordChar (code[begin - 1]))
        --begin;
    return std::string (code.substr (begin, end - begin));
}

LocalAliasMap scanLocalAliases (std::string_view text)
{
    LocalAliasMap aliases;
    forEachDeclaration (text, true, [&aliases] (const Declaration& d) {
        aliases[std::string (d.local)] = std::string (d.global);
    });
    forEachDeclaration (text, false, [&aliases] (const Declaration& d) {
        aliases.emplace (std::string (d.local), std::string (d.global));
    });
    return aliases;
}

std::vector<CompletionItem> LuaRuntime::complete (const CompletionRequest& request)
{
    const auto limit = static_cast<std::size_t> (request.maxItems < 1 ? 1 : request.maxItems);
    const auto word = identifierPrefixAt (request.code, request.line, request.column);

    const auto separator = word.find_last_of (".:");
    if (separator != std::string::npos && separator > 0)
    {
        const auto base = word.substr (0, separator);
        const auto memberPrefix = word.substr (separator + 1);
        auto members = completeMembers (base, memberPrefix, limit);
        if (! members.empty())
            return members;

        const std::string_view code (request.code);
        const bool hasCursor = request.line >= 1 && request.column >= 1;
        const auto before = hasCursor ? code.substr (0, cursorOffset (code, request.line, request.column)) : code;
        const auto aliases = scanLocalAliases (before);
        const auto alias = aliases.find (base);
        if (alias != aliases.end())
            return completeMembers (alias->second, memberPrefix, limit);
    }
    return completeGlobals (word, limit);
}

std::vector<CompletionItem> LuaRuntime::completeGlobals (const std::string& prefix, std::size_t limit)
{
    lua_State* L = state;
    if (L == nullptr || ! lua_checkstack (L, 4))
        return {};
    const StackRestorer restorer { L, lua_gettop (L) };
    lua_rawgeti (L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    return collectFields (L, -1, prefix, limit);
}

std::vector<CompletionItem> LuaRuntime::completeMembers (const std::string& globalName, const std::string& memberPrefix,
                                                         std::size_t limit)
{
    lua_State* L = state;
    if (L == nullptr || ! lua_checkstack (L, 4))
        return {};
    const StackRestorer restorer { L, lua_gettop (L) };
    lua_pushcfunction (L, readGlobalEntry);
    lua_pushlightuserdata (L, const_cast<std::string*> (&globalName));
    if (lua_pcall (L, 1, 1, 0) != LUA_OK || ! lua_istable (L, -1))
        return {};
    return collectFields (L, -1, memberPrefix, limit);
}

} // namespace tavi
