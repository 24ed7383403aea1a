/*
 * Checks the generated table of embedded core Lua files and how require serves them in a CoreLua
 * state. One test reads the rows directly: four paths in name order, each with more than 1000
 * bytes of text. The other runs cases in one shared state. It checks that each module loads as a
 * table and that repeated requires give the cached table. It also checks that errors raised inside
 * module code name the chunk core/<name>.lua.
 */
#include "CoreLua.h"

#include "EmbeddedCoreModules.h"

#include <gtest/gtest.h>

namespace kelo::test
{
namespace
{

TEST (EmbeddedCoreModules, FourRowsInNameOrder)
{
    const auto& bundle = tavi::embeddedCoreLua();
    ASSERT_EQ (bundle.count, 4u);
    EXPECT_EQ (bundle.files[0].path, "/lattice.lua");
    EXPECT_EQ (bundle.files[1].path, "/musicutil.lua");
    EXPECT_EQ (bundle.files[2].path, "/sequins.lua");
    EXPECT_EQ (bundle.files[3].path, "/util.lua");
    for (const auto& file : bundle)
        EXPECT_GT (file.data.size(), 1000u) << file.path;
}

TEST (EmbeddedCoreModules, RequireLoadsEachOnceUnderItsChunkName)
{
    CoreLua lua;
    // The first case sets clock to nil for the rest of this state, so every later case here also
    // runs without it.
    expectCases (lua,
                 {
                     // Loading needs no clock: lattice reaches it only when started.
                     { "clock = nil "
                       "for _, name in ipairs({ 'lattice', 'musicutil', 'sequins', 'util' }) do "
                       "  assert(type(require(name)) == 'table') end return true",
                       "true" },
                     { "return require('util') == util, require('musicutil') == require('musicutil')", "true, true" },
                     { "return package.loaded.lattice == require('lattice'), type(require('sequins').new)", "true, function" },
                     // The text ran once: util publishes itself only while loading.
                     { "util = nil local again = require('util') return util, type(again)", "nil, table" },
                     { "return select(2, pcall(require('util').file_size)):match('^(core/util%.lua):%d+: ')", "core/util.lua" },
                     { "local s = require('sequins').new{ 1 }:every(0) return select(2, pcall(s)):match('^(core/sequins%.lua):%d+: ')",
                       "core/sequins.lua" },
                 });
}

} // namespace
} // namespace kelo::test
