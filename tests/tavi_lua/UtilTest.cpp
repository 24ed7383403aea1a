/*
 * Tests the Lua 'util' module through the same CoreLuaTest fixture, with the module loaded as the
 * global util. The cases pin exact results for level and range conversions, rounding and wrapping,
 * and text helpers. Another test checks file and shell helpers against a temporary directory that
 * the test creates, fills and finally removes.
 */
#include "CoreLua.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace kelo::test
{
namespace
{

// Fixture whose setup loads util once for all the cases of a test.
class Util : public CoreLuaTest
{
protected:
    Util()
        : CoreLuaTest ("util = require 'util' return true")
    {
    }
};

TEST_F (Util, LevelsAndRangesGiveExactNumbers)
{
    expectCases (lua,
                 {
                     { "return util.dbamp(0), util.dbamp(-20), util.dbamp(20)", "1.0, 0.1, 10.0" },
                     { "return util.dbamp(-80), util.dbamp(-80.0001), util.dbamp(-81)", "0.0001, 0, 0" },
                     { "return util.clamp(5, 0, 3), util.clamp(-1, 0, 3), util.clamp(2, 0, 3)", "3, 0, 2" },
                     { "return util.linlin(0, 1, 0, 10, 0.25), util.linlin(0, 1, 0, 10, -1), util.linlin(0, 1, 0, 10, 2)",
                       "2.5, 0, 10" },
                     { "return util.linexp(0, 1, 20, 20000, 0.5)", "632.4555320336758" },
                     { "return util.linexp(0, 1, 20, 20000, 0), util.linexp(0, 1, 20, 20000, 1)", "20, 20000" },
                     { "return util.explin(20, 20000, 0, 1, 632.4555320336758)", "0.5" },
                     { "return util.explin(20, 20000, 0, 1, 10), util.explin(20, 20000, 0, 1, 30000)", "0, 1" },
                     { "return util.expexp(1, 100, 1, 10000, 10)", "100.0" },
                     { "return util.expexp(1, 100, 1, 10000, 0.5), util.expexp(1, 100, 1, 10000, 100)", "1, 10000" },
                     { "return util.degs_to_rads(180) == math.pi, util.rads_to_degs(math.pi / 2)", "true, 90.0" },
                 });
}

// round goes to the nearest multiple of the quantum, with halves going up (-2.5 gives -2), and
// round_up goes to the next multiple. A quantum of 0 leaves the value unchanged. wrap treats its
// range as inclusive and accepts the bounds in either order: 13 in 1..12 gives 1, and 0 gives 12.
TEST_F (Util, RoundingAndWrapping)
{
    expectCases (lua,
                 {
                     { "return util.round(7, 5), util.round_up(7, 5)", "5, 10" },
                     { "return util.round(2.5), util.round(-2.5), util.round(2.4)", "3, -2, 2" },
                     { "return util.round(3.7, 0), util.round_up(3.2, 0), util.round_up(3.2)", "3.7, 3.2, 4" },
                     { "return util.round(0.26, 0.5), util.round_up(0.26, 0.5)", "0.5, 0.5" },
                     { "return util.wrap(13, 1, 12), util.wrap(0, 1, 12), util.wrap(25, 1, 12)", "1, 12, 1" },
                     { "return util.wrap(5, 12, 1), util.wrap(-1, 0, 3), util.wrap(7, 1, 12)", "5, 3, 7" },
                     { "return util.wrap_max(-5, 1, 12), util.wrap_max(13, 1, 12), util.wrap_max(0, 12, 1)", "1, 1, 1" },
                 });
}

// s_to_hms drops fractions (59.9 gives 0:00:59) and puts the sign before the hours.
// trim_string_to_width counts the "..." in the width: 'hello world' at width 8 keeps 5 characters
// plus three dots, and at width 2 only the dots are left.
TEST_F (Util, Texts)
{
    expectCases (lua,
                 {
                     { "return util.s_to_hms(3725), util.s_to_hms(0), util.s_to_hms(36000)", "1:02:05, 0:00:00, 10:00:00" },
                     { "return util.s_to_hms(59.9), util.s_to_hms(-61)", "0:00:59, -0:01:01" },
                     { "return util.string_starts('hello', 'he'), util.string_starts('he', 'hello')", "true, false" },
                     { "return util.string_starts(nil, 'x'), util.string_starts('x', '')", "false, true" },
                     { "return util.acronym('Low Pass Filter'), util.acronym('LFO rate')", "LPF, LFOr" },
                     { "return util.acronym(\"don't stop\"), util.acronym('  Band 2 Gain '), util.acronym('')", "ds, B2G, " },
                     { "return util.trim_string_to_width('hello world', 8), util.trim_string_to_width('short', 5)",
                       "hello..., short" },
                     // Whole UTF-8 characters go: "ééé" is 6 bytes, 5 fit.
                     { "return util.trim_string_to_width('\u00e9\u00e9\u00e9', 5)", "\u00e9..." },
                     { "return util.trim_string_to_width('abc', 2)", "..." },
                     { "local t = util.time() return math.type(t), t >= 0", "float, true" },
                 });
}

// Works in a fresh temporary directory holding one subdirectory and one 5-byte file, so that
// file_size, scandir and the missing-path cases have known answers.
TEST_F (Util, FilesAndCommands)
{
    std::random_device random;
    // A random number in the directory name keeps runs of this test from sharing a directory.
    const auto base = std::filesystem::temp_directory_path() / ("kelo-util-" + std::to_string (random()));
    std::filesystem::create_directories (base / "b_dir");
    std::ofstream (base / "a_file.txt") << "12345";
    // The path is pasted into a single-quoted Lua string to make the global base, so it must
    // contain no quote.
    ASSERT_EQ (lua.run ("base = '" + base.string() + "' return true"), "true");

    // scandir marks directories with a trailing slash and returns an empty table for a missing
    // path. Error messages are matched after the "core/util.lua:N:" prefix, so the checks do not
    // depend on line numbers.
    expectCases (lua,
                 {
                     { "return util.file_exists(base .. '/a_file.txt'), util.file_exists(base .. '/none')", "true, false" },
                     { "return util.file_size(base .. '/a_file.txt')", "5" },
                     { "return util.scandir(base)", "{b_dir/,a_file.txt}" },
                     { "return util.scandir(base .. '/none')", "{}" },
                     { "return select(2, pcall(util.file_size)):match('^core/util%.lua:%d+: (.*)$')",
                       "util.file_size requires a path" },
                     { "return select(2, pcall(util.file_size, base .. '/none')):match('^core/util%.lua:%d+: (.*)$') "
                       "== 'no file found at ' .. base .. '/none'",
                       "true" },
                     // A path is one shell word: quotes and separators make no second command.
                     { "util.make_dir(base .. \"/x y/it's; touch \" .. base .. '/injected') "
                       "return util.file_exists(base .. \"/x y/it's; touch \" .. base .. '/injected'), "
                       "util.file_exists(base .. '/injected')",
                       "true, false" },
                     { "return util.os_capture(\"printf '  a\\\\r\\\\n\\\\nb \\\\n c\\\\n\\\\n'\")", "a b   c" },
                     { "return util.os_capture(\"printf ' a\\\\n'\", true) == ' a\\n'", "true" },
                 });

    // Removes the whole temporary tree, including the directory made by make_dir.
    std::filesystem::remove_all (base);
}

} // namespace
} // namespace kelo::test
