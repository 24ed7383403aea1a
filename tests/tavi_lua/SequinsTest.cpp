/*
 * Tests the Lua 'sequins' module, which returns one value per call from a list. The fixture loads
 * the module as the global S and defines a Lua helper, take, that calls a sequins n times. take
 * renders each value with show and adds ":mark" when a call returns a second value. Each test
 * passes expectCases a list of Lua snippets, each paired with the text its results must print as.
 * Together the tests cover stepping, nesting, flow modifiers, control methods, settable and the
 * arithmetic operators.
 */
#include "CoreLua.h"

#include <gtest/gtest.h>

namespace kelo::test
{
namespace
{

// Fixture whose setup chunk makes S and take available to every case run through the inherited lua
// member.
class Sequins : public CoreLuaTest
{
protected:
    // The setup chunk ends with return true, so its one result is a plain value.
    Sequins()
        : CoreLuaTest (R"(
            S = require 'sequins'
            -- The values of n calls as one table; a held call shows as "v:again".
            function take(s, n)
                local out = {}
                for i = 1, n do
                    local value, mark = s()
                    out[i] = show(value) .. (mark and (":" .. mark) or "")
                end
                return out
            end
            return true)")
    {
    }
};

// Stepping wraps by the list's length: S{1,2,3}:step(2) visits indexes 1, 3, then 5 wrapped to 2,
// giving {1,3,2,1,3}. A nested sequins gives one value each time the parent reaches it and then
// moves on, so S{1,S{10,20},3} yields 10 on its first pass and 20 on its second.
TEST_F (Sequins, StepsWrapsAndNests)
{
    // When the step is itself a sequins, the step amounts take turns. With S{1,2} on {1,2,3,4,5},
    // the index moves 1→2 (+1), →4 (+2), →5 (+1), then →7, which wraps to 2. An empty sequins
    // returns nil and has length 0.
    expectCases (lua,
                 {
                     { "return take(S{1, 2, 3}, 4)", "{1,2,3,1}" },
                     { "return take(S.new{'a', 'b'}, 3), take(S'xy\u00e9', 4)", "{a,b,a}, {x,y,\u00e9,x}" },
                     { "return take(S{1, 2, 3, 4}:step(2), 4), take(S{1, 2, 3}:step(-1), 4)", "{1,3,1,3}, {1,3,2,1}" },
                     { "return take(S{1, 2, 3}:step(2), 5)", "{1,3,2,1,3}" },
                     { "return take(S{1, 2, 3, 4, 5}:step(S{1, 2}), 5)", "{1,2,4,5,2}" },
                     { "return take(S{1, S{10, 20}, 3}, 6)", "{1,10,3,1,20,3}" },
                     { "return take(S{1, S{10, S{100, 200}}, 3}, 9)", "{1,10,3,1,100,3,1,10,3}" },
                     { "local s = S{} return s(), #s", "nil, 0" },
                     { "return S.is_sequins(S{}), S.is_sequins({}), S.is_sequins(nil), S.is_sequins(S)",
                       "true, false, false, false" },
                 });
}

// every(n) yields skip until its n-th call, times(n) yields n values and then dead, and count(n)
// returns the same element's mark "again" until n values have come from it. Nested in a parent,
// these outcomes decide what the parent yields instead.
TEST_F (Sequins, FlowModifiers)
{
    // Worked case: in S{1,S{10,20,30}:count(2),4}, the child gives 10 and then 20 before the
    // parent moves on to 4. The child's place is kept, so the next pass yields 30, and then 10.
    expectCases (lua,
                 {
                     { "return take(S{1, 2, 3}:every(2), 4)", "{skip,1,skip,2}" },
                     { "return take(S{1, 2}:times(3), 5)", "{1,2,1,dead,dead}" },
                     { "return take(S{1, 2}:count(2), 3), select('#', S{1}())", "{1:again,2,1:again}, 1" },
                     // A skipping child hands its turn to the next element...
                     { "return take(S{1, S{10, 20}:every(2), 3}, 9)", "{1,3,1,10,3,1,3,1,20}" },
                     // ...a dead one for good...
                     { "return take(S{1, S{10, 20}:times(1), 3}, 7)", "{1,10,3,1,3,1,3}" },
                     // ...and a counting one holds its parent for n values.
                     { "return take(S{1, S{10, 20, 30}:count(2), 4}, 8)", "{1,10,20,4,1,30,10,4}" },
                     { "return take(S{1, S{10, 20}:all(), 3}, 8)", "{1,10,20,3,1,10,20,3}" },
                     // A held call takes back its every count.
                     { "return take(S{1, 2, 3}:every(2):count(2), 6)", "{skip,1:again,2,skip,3:again,1}" },
                     { "return take(S{1, 2, 3}:every(S{3, 2}), 6)", "{skip,1,2,3,skip,1}" },
                     // Every element dead: the parent is dead too rather than calling itself forever.
                     { "return take(S{S{1}:times(1), S{2}:times(1)}, 4)", "{1,2,dead,dead}" },
                     { "return take(S{5, S{1}:times(1)}:step(0), 3)", "{5,5,5}" },
                 });
}

// select moves the next index, and peek returns the current value without advancing. reset clears
// the counters of the sequins and its nested children, but not those of a sequins used as an every
// amount. copy gives an independent object, and map and bake build new sequences.
TEST_F (Sequins, ControlMethods)
{
    // In the copy case, stepping c leaves s at e[0]. In the bake case, b holds the next values of
    // s ({1,3,2}) while s itself still starts from 1, and bake(3) repeats the list to fill three
    // places.
    expectCases (lua,
                 {
                     { "local s = S{1, 2, 3} s() s:select(3) return s(), s(), s:select(9)(), s:peek()", "3, 1, 3, 3" },
                     { "local s = S{1, 2, 3} return s:peek(), s(), s(), s:peek()", "1, 1, 2, 2" },
                     { "local child = S{10, 20}:every(2) local s = S{1, child, 3}:times(5) take(s, 4) "
                       "local before = tostring(s) s:reset() return before, tostring(s), take(s, 3)",
                       "s[2]{1,s[1]{10,20}:e[2](2),3}:t[5](5), s[2]{1,s[1]{10,20}:e[0](2),3}:t[0](5), {1,3,1}" },
                     { "local amount = S{2, 3} local s = S{1, 2}:every(amount) take(s, 3) s:reset() return tostring(amount)",
                       "s[1]{2,3}" },
                     { "local s = S{1, S{10, 20}, 3}:every(2) local c = s:copy() take(c, 4) "
                       "return tostring(s), tostring(c), take(c, 4), take(s, 2)",
                       "s[1]{1,s[1]{10,20},3}:e[0](2), s[2]{1,s[1]{10,20},3}:e[4](2), {skip,3,skip,1}, {skip,1}" },
                     { "local s = S{1, 2, 3}:map(function(v, a, b) return v * a + b end, 10, 1) return take(s, 3), tostring(s)",
                       "{11,21,31}, s[3]{1,2,3}:map(fn,10,1)" },
                     { "local s = S{1, 2, 3}:step(2) local b = s:bake() return tostring(b), take(b, 4), take(s, 2)",
                       "s[1]{1,3,2}, {1,3,2,1}, {1,3}" },
                     { "return tostring(S{1, 2}:bake(3))", "s[1]{1,2,1}" },
                 });
}

// settable swaps in new contents but keeps the current place, wrapping it if the new list is
// shorter. A nested sequins already in the list is kept as the same object and takes the new
// contents. A sequins passed to settable brings its modifiers and map along.
TEST_F (Sequins, SettableKeepsPlaceAndNestedSequins)
{
    // printed is reset to an empty table before each case that returns it, so the case shows only
    // what was added to it during that settable.
    expectCases (lua,
                 {
                     { "local s = S{1, 2, 3} s() s() s:settable{10, 20, 30} return s()", "30" },
                     { "local s = S{1, 2, 3} take(s, 3) s:settable{10, 20} return s:peek(), s()", "10, 20" },
                     { "local s = S{'q'} s:settable('ab') return take(s, 3)", "{a,b,a}" },
                     { "local child = S{5, 6} local s = S{child, 1} s() s:settable{S{7, 8, 9}, 2} "
                       "return rawequal(s[1], child), tostring(child), take(s, 4)",
                       "true, s[1]{7,8,9}, {2,8,2,9}" },
                     { "printed = {} local s = S{1, 2}:every(3) s:settable(S{4, 5}:every(2):times(9):map(function(v) return -v end)) "
                       "return tostring(s), printed",
                       "s[1]{4,5}:e[0](2):t[0](9):map(fn), {new transformer}" },
                     { "printed = {} local s = S{1}:map(function(v) return v end):count(2) s:settable(S{2}:map(function(v) return v end)) "
                       "return tostring(s), #printed",
                       "s[1]{2}:map(fn), 0" },
                 });
}

// An arithmetic operator with a number maps every value, on either side of the operator. With a
// sequins as the operand, that sequins is stepped once per call: S{1,2,3} * S{1,2} gives 1*1, 2*2,
// 3*1 = {1,4,3}.
TEST_F (Sequins, OperatorsAndAccess)
{
    // s[2] = 9 writes an element and s.n = 2 sets the step, while #s stays 3. take then visits
    // indexes 1, 3 and 5 wrapped to 2, giving {1,3,9}.
    expectCases (lua,
                 {
                     { "return take(S{1, 2, 3} + 10, 3), take(S{1, 2} - 1, 2), take(S{1, 2} * 3, 2)", "{11,12,13}, {0,1}, {3,6}" },
                     { "return take(S{1, 2} / 2, 2), take(S{7, 9} % 4, 2)", "{0.5,1.0}, {3,1}" },
                     { "return take(10 - S{1, 2}, 2), take(2 * S{1, 2}, 2)", "{9,8}, {2,4}" },
                     { "local s = S{1, 2, 3} * S{1, 2} return take(s, 3), tostring(s)", "{1,4,3}, s[3]{1,2,3}:map(fn,s[1]{1,2})" },
                     { "local s = S{1, 2, 3} s[2] = 9 s.n = 2 return #s, s[2], s.n, take(s, 3)", "3, 9, 2, {1,3,9}" },
                     { "return tostring(S{1, 'a', S{2}}:every(2):times(3):count(4))", "s[1]{1,a,s[1]{2}}:e[0](2):t[0](3):c[0](4)" },
                 });
}

} // namespace
} // namespace kelo::test
