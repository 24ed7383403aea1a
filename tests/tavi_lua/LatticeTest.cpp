#include "CoreLua.h"

#include <gtest/gtest.h>

namespace kelo::test
{
namespace
{

// The lattice runs on the test's clock stand-in (CoreLua.cpp): clock.run
// resumes at once and every clock.advance() resumes each waiting coroutine
// once, so one advance is one lattice pulse.
class Lattice : public CoreLuaTest
{
protected:
    // recorder stores transport + 1 because the action receives the count from before the pulse
    // advances it: a sprocket firing on the first pulse sees 0 and is recorded as 1.
    Lattice()
        : CoreLuaTest (R"(
            lattice = require 'lattice'
            -- Pulse numbers (counted from 1) on which a sprocket's action ran.
            function recorder()
                local fired = {}
                return fired, function(transport) fired[#fired + 1] = transport + 1 end
            end
            -- Drives a lattice by hand for n pulses.
            function pulses(l, n) for _ = 1, n do l:pulse() end end
            return true)")
    {
    }
};

// At the default ppqn of 96 a step lasts ppqn × 4 × division pulses: 96 for 1/4, giving 1, 97,
// 193, 289 in 300 pulses. With ppqn 24 the same product is 12 for 1/8 and 96 for 1. Swing 60 makes
// the step after a downbeat about 96 × 60 / 50 ≈ 115 pulses (1 to 116) and the next 77, so the
// pair spans 192. Swing -5 is clamped to 0, shrinking that step to one pulse: 1, 2, then 193, 194.
TEST_F (Lattice, DivisionsSwingAndDelay)
{
    // Settings are clamped: swing to 0–100, delay to 0–1, and order to 1–5, where 0 becomes 1 and
    // 9.5 becomes 5. A delay of 0.5 shifts each firing by 48 pulses (49, 145, 241). set_delay
    // fills delay_new and leaves delay as it was until the next step: in the live-change case the
    // shift applies after the firing at 97, so the next is 241, not 193, and the shift back moves
    // 433 to 385. set_division(1/8) gives 48-pulse steps (49, 97).
    expectCases (lua,
                 {
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "l:new_sprocket{ action = action, division = 1/4 } l:start() pulses(l, 300) return fired, l.transport",
                       "{1,97,193,289}, 300" },
                     { "local l = lattice:new{ auto = false, ppqn = 24 } local a, fa = recorder() local b, fb = recorder() "
                       "l:new_sprocket{ action = fa, division = 1/8 } l:new_sprocket{ action = fb, division = 1 } l:start() pulses(l, 200) "
                       "return a, b",
                       "{1,13,25,37,49,61,73,85,97,109,121,133,145,157,169,181,193}, {1,97,193}" },
                     // Swing stretches the step after each downbeat; the pair keeps its length.
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "l:new_sprocket{ action = action, swing = 60 } l:start() pulses(l, 400) return fired",
                       "{1,116,193,308,385}" },
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "local s = l:new_sprocket{ action = action, swing = -5 } l:start() pulses(l, 200) return fired, s.swing",
                       "{1,2,193,194}, 0" },
                     { "local l = lattice:new{ auto = false } local s = l:new_sprocket{ swing = 150, delay = 3, order = 0 } "
                       "local t = l:new_sprocket{ delay = -1, order = 9.5 } return s.swing, s.delay, s.order, t.delay, t.order",
                       "100, 1, 1, 0, 5" },
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "l:new_sprocket{ action = action, delay = 0.5 } l:start() pulses(l, 300) return fired",
                       "{49,145,241}" },
                     // A new delay shifts the grid at the sprocket's next step, both ways.
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "local s = l:new_sprocket{ action = action } l:start() pulses(l, 1) s:set_delay(0.5) pulses(l, 300) "
                       "s:set_delay(0) pulses(l, 200) return fired, s.delay",
                       "{1,97,241,337,385,481}, 0" },
                     { "local l = lattice:new{ auto = false } local s = l:new_sprocket{} s:set_delay(7) local a = s.delay_new "
                       "s:set_delay(-7) return a, s.delay_new, s.delay",
                       "1, 0, 0" },
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "local s = l:new_sprocket{ action = action } l:start() pulses(l, 1) s:set_division(1/8) pulses(l, 100) "
                       "s:set_swing(200) return fired, s.swing",
                       "{1,49,97}, 100" },
                 });
}

// Orders 5, 1, 3, 1 create sprockets 101 to 104. One pulse runs bucket 1 (102, then 104 in
// creation order), then bucket 3 (103), then bucket 5 (101). The restarted sprocket keeps its
// count across a stop: it fires at 107 and has three pulses of phase at 110. It is then off for 50
// pulses and needs the other 93, so it fires at 253. After destroy the sprocket stays in
// l.sprockets until the next pulse removes it.
TEST_F (Lattice, OrderIdsAndSprocketStates)
{
    // The defaults case shows a new sprocket with phase 96.0, a full step, matching the first
    // firing on the very first pulse above. Bad ppqn or division values raise errors positioned at
    // the snippet's line, case:1.
    expectCases (lua,
                 {
                     { "local l = lattice:new{ auto = false } local seen = {} "
                       "for _, order in ipairs({ 5, 1, 3, 1 }) do "
                       "  local s s = l:new_sprocket{ order = order, action = function() seen[#seen + 1] = s.id end } end "
                       "l:start() l:pulse() return seen, l.sprocket_ordering",
                       "{102,104,103,101}, {{102,104},{},{103},{},{101}}" },
                     // A stopped sprocket holds its phase; started again it goes on from there.
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "local s = l:new_sprocket{ action = action, enabled = false } l:start() pulses(l, 10) s:start() pulses(l, 100) "
                       "s:toggle() pulses(l, 50) s:toggle() pulses(l, 100) return fired",
                       "{11,107,253}" },
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() "
                       "local s = l:new_sprocket{ action = action } l:new_sprocket{} l:start() pulses(l, 1) s:stop() pulses(l, 200) "
                       "return fired, s.phase",
                       "{1}, 1.0" },
                     { "local l = lattice:new{ auto = false } local s = l:new_sprocket{} local t = l:new_sprocket{} l:start() "
                       "s:destroy() local kept = l.sprockets[s.id] ~= nil l:pulse() return kept, l.sprockets[s.id], l.sprocket_ordering[3]",
                       "true, nil, {102}" },
                     // A stopped lattice neither counts nor fires.
                     { "local l = lattice:new{ auto = false } local fired, action = recorder() l:new_sprocket{ action = action } "
                       "pulses(l, 5) l:start() l:toggle() pulses(l, 5) l:toggle() pulses(l, 1) return fired, l.transport",
                       "{1}, 1" },
                     { "local l = lattice:new() return l.auto, l.ppqn, l.enabled, l.transport, l.superclock_id, l.sprocket_ordering",
                       "true, 96, false, 0, nil, {{},{},{},{},{}}" },
                     { "local s = lattice:new():new_sprocket() return s.id, s.division, s.enabled, s.swing, s.delay, s.order, s.phase, "
                       "s.downbeat, s.action()",
                       "101, 0.25, true, 50, 0, 3, 96.0, false" },
                     { "printed = {} local l = lattice:new() local s = l:new_pattern{ division = 1 } l:set_meter() "
                       "return s.division, s.id, printed",
                       "1, 101, {'new_pattern' is deprecated; use 'new_sprocket' instead.,meter is deprecated}" },
                     { "return select(2, pcall(function() lattice:new{ ppqn = 0 } end))", "case:1: lattice ppqn must be a positive number" },
                     { "local l = lattice:new() return select(2, pcall(function() l:new_sprocket{ division = 0 } end))",
                       "case:1: sprocket division must be a positive number" },
                     { "local s = lattice:new():new_sprocket() return select(2, pcall(function() s:set_division('1/4') end))",
                       "case:1: sprocket division must be a positive number" },
                 });
}

// These cases share the globals l and fired, so each starts where the last one stopped. start runs
// the superclock as thread 1 and pulses once at once (transport 1), and 200 rounds then give 201.
// A second start reuses thread 1, so next_id stays 2. After 50 stopped rounds and 10 running ones
// the transport is 211. reset clears the lattice and calls params:set with clock_reset and 1.
// hard_restart starts thread 2, which pulses at once, so 96 rounds reach 97.
TEST_F (Lattice, RunsOnTheClock)
{
    // waiting holds what the superclock yielded: 1 marks a sync, and 1/96 = 0.0104166… beats is
    // one pulse at ppqn 96. Later cases use a local lattice m. Destroying it from the order-1
    // action keeps the order-2 action from running in that pulse. A hard_restart inside the first
    // pulse leaves one waiting thread, the new one.
    expectCases (lua,
                 {
                     // The superclock pulses at once, then syncs every 1/ppqn beat.
                     { "l = lattice:new() fired, action = recorder() l:new_sprocket{ action = action } l:start() "
                       "return l.superclock_id, fired, clock.waiting[l.superclock_id]",
                       "1, {1}, {1,0.010416666666666666,n=2}" },
                     { "clock.advance(200) return fired, l.transport", "{1,97,193}, 201" },
                     { "l:start() return l.superclock_id, clock.next_id", "1, 2" },
                     // Stopped, the superclock keeps running but nothing counts.
                     { "l:stop() clock.advance(50) l:start() clock.advance(10) return l.transport, clock.threads[1] ~= nil", "211, true" },
                     { "params.last_set = nil l:reset() return l.enabled, l.transport, l.superclock_id, clock.threads[1], "
                       "l.sprockets[101].phase, l.sprockets[101].downbeat, params.last_set",
                       "false, 0, nil, nil, 96.0, false, {clock_reset,1,n=2}" },
                     { "fired[#fired + 1] = 'restart' l:hard_restart() clock.advance(96) return l.superclock_id, fired, l.transport",
                       "2, {1,97,193,restart,1,97}, 97" },
                     { "l:destroy() clock.advance(5) return l.enabled, l.superclock_id, clock.threads[2], l.sprockets, l.transport",
                       "false, nil, nil, {}, 97" },
                     // An action may destroy its own lattice in the middle of a pulse.
                     { "local m = lattice:new() local n = 0 m:new_sprocket{ order = 1, action = function() m:destroy() end } "
                       "m:new_sprocket{ order = 2, action = function() n = n + 1 end } m:start() clock.advance(3) "
                       "return n, m.superclock_id, m.transport",
                       "0, nil, 1" },
                     { "local m = lattice:new() local once = true "
                       "m:new_sprocket{ action = function() if once then once = false m:hard_restart() end end } local before = clock.next_id "
                       "m:start() local running = 0 for _ in pairs(clock.waiting) do running = running + 1 end "
                       "return m.superclock_id == before + 1, clock.threads[before] == nil, running",
                       "true, true, 1" },
                     // A failing first pulse leaves the lattice able to start again.
                     { "local m = lattice:new() local fail = true m:new_sprocket{ action = function() if fail then error('boom', 0) end end } "
                       "local ok, err = pcall(m.start, m) fail = false m:start() return ok, err:match('boom$'), type(m.superclock_id)",
                       "false, boom, number" },
                 });
}

} // namespace
} // namespace kelo::test
