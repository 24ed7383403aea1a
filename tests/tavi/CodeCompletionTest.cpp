/*
 * Tests code completion in three layers: identifierPrefixAt cuts out the word before a line and
 * column, scanLocalAliases finds local names bound to a global, and LuaRuntime::complete lists
 * globals or table members for that word. The alias scan is checked against two regular
 * expressions on random text. The fixture runs setup code in a live runtime and flattens each
 * answer to "label:kind" strings, so tests match whole lists. Later tests cover the item limit,
 * show that a table's __index and __pairs do not run while the global table's __index does, and
 * feed very long input.
 */
#include "CodeCompletion.h"
#include "LuaRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace tavi
{
namespace
{

using ::testing::ElementsAre;

TEST (IdentifierPrefixAt, TakesTheWordBeforeTheCursor)
{
    struct Case
    {
        std::string code;
        std::int32_t line;
        std::int32_t column;
        std::string word;
    };
    // Lines and columns count from 1, and the column is the position just after the word: in
    // "print(pri", column 10 follows the ninth character and gives "pri". Letters, digits,
    // underscores, dots and colons belong to the word, so "string.format" at column 7 gives
    // "string".
    const Case cases[] = {
        { "clock.ru", 1, 9, "clock.ru" },
        { "x = o:pl", 1, 9, "o:pl" },
        { "print(pri", 1, 10, "pri" },
        { "pri ", 1, 5, "" },
        { "string.format", 1, 7, "string" },
        { "abc", 0, 3, "" },
        { "abc", 1, 0, "" },
        { "abc", -4, -4, "" },
        { "abc\nlocal_1", 2, 8, "local_1" },
        { "abc\ndef", 1, 99, "abc" },              // past the line's end: the line's end
        { "abc\ndef\nghi.j", 99, 3, "gh" },        // past the last line: the last line
        { "abc\n", 2, 1, "" },
        { "a\xc3\xa9z", 1, 5, "z" },               // bytes of 128 and above stop the word
        { "ab\r\ncd", 1, 4, "" },                  // a carriage return belongs to its line
        { "ab\r\ncd", 1, 3, "ab" },
        { "", 1, 1, "" },
        { "", 7, 7, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (identifierPrefixAt (c.code, c.line, c.column), c.word) << c.code << " @" << c.line << ":" << c.column;
}

using AliasMap = std::map<std::string, std::string>;

// Copying into a std::map gives a fixed key order, so results compare as whole maps whatever order
// LocalAliasMap iterates in.
AliasMap sorted (const LocalAliasMap& map)
{
    return AliasMap (map.begin(), map.end());
}

TEST (ScanLocalAliases, FindsDeclarationsThatBeginALine)
{
    struct Case
    {
        const char* text;
        AliasMap aliases;
    };
    // An alias comes only from local NAME = NAME at the start of a line, after any blanks. In the
    // field form NAME.NAME or NAME:NAME, the name before the separator is recorded.
    const Case cases[] = {
        { "local seq = sequins.new{1, 2}", { { "seq", "sequins" } } },
        { "local lat = lattice:new()", { { "lat", "lattice" } } },
        { "local mu = musicutil", { { "mu", "musicutil" } } },
        { "  \n\n\t local mu=musicutil\n", { { "mu", "musicutil" } } },
        { "x = 1 local mu = musicutil", {} },                     // text before local on its line
        { "local t = {}\nlocal n = 5\nlocal s = 'x'", {} },
        { "local a, b = c, d", {} },
        { "local function f() end", {} },
        { "locals = x\nlocalx = y", {} },
        // A later declaration of the field form replaces an earlier one; the
        // plain form never replaces the field form.
        { "local a = b.c\nlocal a = d:e", { { "a", "d" } } },
        { "local a = b.c\nlocal a = z", { { "a", "b" } } },
        { "local a = z\nlocal a = y", { { "a", "z" } } },
        { "local a = z\nlocal a = b.c", { { "a", "b" } } },
        // The field form may span blanks and lines.
        { "local a =\n  b\n  .c", { { "a", "b" } } },
        { "local a = b . \n", { { "a", "b" } } },
        { "local a = nil", { { "a", "nil" } } },
        { "\r\nlocal a = b", { { "a", "b" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sorted (scanLocalAliases (c.text)), c.aliases) << c.text;
}

// The scan is hand-written so that no input can exhaust the stack; it must
// still answer what the two regular expressions that define it answer.
AliasMap regexAliases (const std::string& text)
{
    // Both expressions capture the local name and the base name; because \s matches newlines, a
    // declaration may span lines.
    static const std::regex withField (
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*)");
    static const std::regex plain (R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*))");
    AliasMap map;
    // Field-form matches fill the map first, each later one overwriting the earlier.
    for (std::sregex_iterator it (text.begin(), text.end(), withField), end; it != end; ++it)
        map[(*it)[1]] = (*it)[2];
    // emplace keeps any existing entry, so a plain form never replaces a field form, and among
    // plain forms the first one wins.
    for (std::sregex_iterator it (text.begin(), text.end(), plain), end; it != end; ++it)
        map.emplace ((*it)[1], (*it)[2]);
    return map;
}

TEST (ScanLocalAliases, AgreesWithTheRegularExpressionsOnRandomText)
{
    // "local", blanks and newlines are listed twice, so they are drawn twice as often. The fixed
    // seed gives 3000 texts of up to 30 pieces, the same on every run.
    const char* pieces[] = { "local", "local", " ", " ", "\n", "\n", "\t", "\r", "=", ".", ":", "a", "b1", "_c",
                             "x", "{}", "(", "9", "local a = b", "\xc3\xa9" };
    std::mt19937 random (12345);
    std::uniform_int_distribution<std::size_t> piece (0, std::size (pieces) - 1);
    std::uniform_int_distribution<int> length (0, 30);
    for (int i = 0; i < 3000; ++i)
    {
        std::string text;
        for (int n = length (random); n > 0; --n)
            text += pieces[piece (random)];
        ASSERT_EQ (sorted (scanLocalAliases (text)), regexAliases (text)) << text;
    }
}

// A runtime whose completion answers are compared as "label:kind" texts.
class CompletionTest : public ::testing::Test
{
protected:
    std::vector<std::string> complete (const std::string& code, std::int32_t line, std::int32_t column,
                                       std::int32_t maxItems = 64)
    {
        CompletionRequest request;
        request.requestId = "r1";
        request.code = code;
        request.line = line;
        request.column = column;
        request.maxItems = maxItems;
        std::vector<std::string> shown;
        for (const auto& item : runtime.complete (request))
        {
            // Only label and kind are filled for these items; detail and insertText stay empty.
            EXPECT_TRUE (item.detail.empty() && item.insertText.empty());
            shown.push_back (item.label + ":" + item.kind);
        }
        return shown;
    }

    // Completes at the end of the code's last line.
    std::vector<std::string> completeAtEnd (const std::string& code, std::int32_t maxItems = 64)
    {
        // 1 << 30 lies past any line and column, and identifierPrefixAt clamps such a position to
        // the end of the last line.
        return complete (code, 1 << 30, 1 << 30, maxItems);
    }

    void run (const std::string& code) { ASSERT_TRUE (runtime.execute (code, "setup").ok) << code; }

    LuaRuntime runtime;
};

TEST_F (CompletionTest, GlobalsByPrefix)
{
    EXPECT_THAT (completeAtEnd ("pri"), ElementsAre ("print:function"));
    run ("pri_value = 1\nprimes = {}\n_PRIVATE = true");
    // Items sort byte-wise by label. A table global shows as module, a number or boolean as
    // variable, and a built-in function as function.
    EXPECT_THAT (completeAtEnd ("x = pri"), ElementsAre ("pri_value:variable", "primes:module", "print:function"));
    EXPECT_THAT (completeAtEnd ("_P"), ElementsAre ("_PRIVATE:variable"));
    EXPECT_THAT (completeAtEnd ("nothing_like_this"), ElementsAre());
}

TEST_F (CompletionTest, AnEmptyWordListsEveryGlobalSortedByteWise)
{
    run ("Zeta = 1\n_zeta = 2\nzeta = 3\n_G[42] = 'numeric key'\n_G[true] = 'boolean key'");
    for (const auto& items : { completeAtEnd ("x = ", 1000), complete ("abc", 0, 1, 1000), complete ("abc", 1, 0, 1000) })
    {
        EXPECT_TRUE (std::is_sorted (items.begin(), items.end()));
        for (const char* expected : { "math:module", "string:module", "table:module", "_VERSION:variable", "print:function",
                                      "o:module", "tavi:module", "clock:module", "util:module",
                                      "MusicUtil:module", "S:module", "Lattice:module", "params:module", "Zeta:variable", "_zeta:variable",
                                      "zeta:variable" })
            EXPECT_NE (std::find (items.begin(), items.end(), expected), items.end()) << expected;
        const auto zeta = std::find (items.begin(), items.end(), "Zeta:variable");
        const auto underscore = std::find (items.begin(), items.end(), "_zeta:variable");
        const auto lower = std::find (items.begin(), items.end(), "zeta:variable");
        // Byte order puts 'Z' (90) before '_' (95) before 'z' (122).
        EXPECT_TRUE (zeta < underscore && underscore < lower);
        // Keys that are not strings, here 42 and true, produce no items.
        for (const auto& item : items)
            EXPECT_EQ (item.find ("key"), std::string::npos);
    }
}

TEST_F (CompletionTest, MembersOfAGlobalTable)
{
    EXPECT_THAT (completeAtEnd ("string.fo"), ElementsAre ("format:function"));
    // A colon lists the same members as a dot.
    EXPECT_THAT (completeAtEnd ("s = string:fo"), ElementsAre ("format:function"));
    EXPECT_THAT (completeAtEnd ("clock.ru"), ElementsAre ("run:function"));
    EXPECT_THAT (completeAtEnd ("clock.t"), ElementsAre ("threads:module", "transport:module"));

    const auto everything = completeAtEnd ("string.", 1000);
    EXPECT_EQ (everything, completeAtEnd ("string:", 1000));
    EXPECT_TRUE (std::is_sorted (everything.begin(), everything.end()));
    EXPECT_GE (everything.size(), 17u);
    EXPECT_NE (std::find (everything.begin(), everything.end(), "gsub:function"), everything.end());

    run ("song = { tempo = 120, parts = {}, play = function() end, [1] = 'numeric' }");
    // Members get the same kinds as globals, and the numeric key [1] is left out.
    EXPECT_THAT (completeAtEnd ("song."), ElementsAre ("parts:module", "play:function", "tempo:variable"));
    EXPECT_THAT (completeAtEnd ("song.pl"), ElementsAre ("play:function"));
}

TEST_F (CompletionTest, WordsThatNameNoTable)
{
    run ("a = { b = { c = 1, cc = 2 } }\nnumber = 5");
    // a.b.c and a.b. answer nothing even though a.b is a table.
    EXPECT_THAT (completeAtEnd ("a.b.c"), ElementsAre());
    EXPECT_THAT (completeAtEnd ("a.b."), ElementsAre());
    EXPECT_THAT (completeAtEnd ("number."), ElementsAre());
    EXPECT_THAT (completeAtEnd ("missing.x"), ElementsAre());
    // A word that starts with a separator, or is made only of separators, has no base name.
    EXPECT_THAT (completeAtEnd (".pri"), ElementsAre());
    EXPECT_THAT (completeAtEnd ("x = .."), ElementsAre());
}

TEST_F (CompletionTest, LocalAliasesStandForTheirGlobals)
{
    EXPECT_THAT (completeAtEnd ("local seq = sequins.new{1, 2}\nseq.ne"), ElementsAre ("new:function"));
    EXPECT_THAT (completeAtEnd ("local lat = lattice:new()\nlat:new_s"), ElementsAre ("new_sprocket:function"));
    EXPECT_THAT (completeAtEnd ("local s = string\ns.fo"), ElementsAre ("format:function"));
    EXPECT_THAT (completeAtEnd ("local seq = sequins.new{1, 2}\nseq."), ElementsAre ("is_sequins:function", "new:function"));
    EXPECT_THAT (completeAtEnd ("local mu = musicutil\nmu.generate_ch"),
                 ElementsAre ("generate_chord:function", "generate_chord_roman:function", "generate_chord_scale_degree:function"));
    // {} is not a name, so t aliases no global and nothing is listed.
    EXPECT_THAT (completeAtEnd ("local t = {}\nt."), ElementsAre());
    // An alias to a global that is no table answers nothing, without falling
    // back to the globals.
    EXPECT_THAT (completeAtEnd ("local p = print\np.pri"), ElementsAre());

    // Only the code before the cursor counts.
    const std::string code = "s.fo\nlocal s = string";
    EXPECT_THAT (complete (code, 1, 5), ElementsAre());
    EXPECT_THAT (complete (code + "\ns.fo", 3, 5), ElementsAre ("format:function"));

    // A global of that name wins over the alias.
    run ("seq = { only = true }");
    // The member only is a boolean, so it shows as a variable.
    EXPECT_THAT (completeAtEnd ("local seq = sequins.new{1}\nseq."), ElementsAre ("only:variable"));
}

TEST_F (CompletionTest, TheLimitAppliesBeforeSorting)
{
    run ("many = {}\nfor i = 1, 50 do many['k' .. i] = i end");
    // A limit of 0 or below still yields one item. Since the limit is taken before sorting, only
    // how many keys return is fixed, not which.
    EXPECT_EQ (completeAtEnd ("many.", 0).size(), 1u);
    EXPECT_EQ (completeAtEnd ("many.", -7).size(), 1u);
    EXPECT_EQ (completeAtEnd ("many.", 10).size(), 10u);
    EXPECT_EQ (completeAtEnd ("many.", 1000).size(), 50u);
    // k1 and k10 through k19 share the prefix k1: 11 items.
    EXPECT_EQ (completeAtEnd ("many.k1", 1000).size(), 11u);
    // Called directly with a limit of 0, completeMembers returns nothing, unlike a request with
    // maxItems 0.
    EXPECT_EQ (runtime.completeMembers ("many", "", 0).size(), 0u);
}

TEST_F (CompletionTest, RunsNoScriptCodeAndLeavesTheStackAlone)
{
    lua_State* L = runtime.luaState();
    // The stack top is recorded first, so the final check shows that completion leaves no values
    // on the stack.
    const int top = lua_gettop (L);
    run ("guarded = setmetatable({ visible = 1 }, {\n"
         "  __index = function() error('index ran') end,\n"
         "  __pairs = function() error('pairs ran') end })");
    // Only the raw field is listed; had either metamethod run, its error would have ended the
    // call.
    EXPECT_THAT (completeAtEnd ("guarded."), ElementsAre ("visible:variable"));

    // An __index on the global table runs for a base name; its failure
    // gives no items.
    run ("setmetatable(_G, { __index = function(_, name) if name == 'ghost' then error('no ghosts') end end })");
    EXPECT_THAT (completeAtEnd ("ghost."), ElementsAre());
    run ("setmetatable(_G, { __index = function(_, name) if name == 'ghost' then return { boo = 1 } end end })");
    EXPECT_THAT (completeAtEnd ("ghost."), ElementsAre ("boo:variable"));
    EXPECT_EQ (lua_gettop (L), top);
}

// The alias scan and the word search are linear: long runs of blanks, lines
// or declarations return promptly and never exhaust the stack.
TEST_F (CompletionTest, LongTextsAreSafe)
{
    const std::string spaces (100000, ' ');
    // Each input places 100000 blanks or newlines before the word or inside a declaration; the
    // last separates local from its name by newlines.
    const auto all = completeAtEnd (spaces, 1000);
    EXPECT_NE (std::find (all.begin(), all.end(), "print:function"), all.end());
    EXPECT_THAT (completeAtEnd (spaces + "x."), ElementsAre());
    EXPECT_THAT (completeAtEnd (spaces + "local s = string\ns.fo"), ElementsAre ("format:function"));
    EXPECT_THAT (completeAtEnd (std::string (100000, '\n') + "local s = string\n" + spaces + "\ns.fo"),
                 ElementsAre ("format:function"));
    EXPECT_THAT (completeAtEnd ("local" + std::string (100000, '\n') + "s =" + spaces + "string\ns.fo"),
                 ElementsAre ("format:function"));

    std::string declarations;
    // 40000 lines, every other one a bare local with no name; the alias v19999 at the end is still
    // found.
    for (int i = 0; i < 20000; ++i)
        declarations += "local v" + std::to_string (i) + " = string.format\nlocal\n";
    EXPECT_THAT (completeAtEnd (declarations + "v19999.fo"), ElementsAre ("format:function"));
    // A 200000-byte word before the dot names no global, so nothing is listed.
    EXPECT_THAT (completeAtEnd (std::string (200000, 'a') + "."), ElementsAre());
}

} // namespace
} // namespace tavi
