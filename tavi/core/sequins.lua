-- sequins: sequences that step on every call. Elements may be sequins too;
-- they step when reached and can hold their parent on them ("again") or make
-- it move on ("skip", "dead").

local S = {}
local Sequins = {}
local mt = {}

local FLOW_KINDS = { "every", "times", "count" }

local function is_sequins(x)
    return type(x) == "table" and getmetatable(x) == mt
end

-- Modifier amounts, the step and operator operands may be sequins: each use
-- steps them.
local function value_of(x)
    if is_sequins(x) then
        return (x())
    end
    return x
end

local function wrap(ix, length)
    return (ix - 1) % length + 1
end

-- The elements a table, a string (its characters) or a sequins stands for.
local function elements_of(t)
    local elements = {}
    if type(t) == "string" then
        if utf8.len(t) then
            for _, code in utf8.codes(t) do
                elements[#elements + 1] = utf8.char(code)
            end
        else
            for i = 1, #t do
                elements[i] = string.sub(t, i, i)
            end
        end
        return elements
    end
    if is_sequins(t) then
        t = t.data
    end
    for i = 1, #t do
        elements[i] = t[i]
    end
    return elements
end

local function pack(...)
    return { n = select("#", ...), ... }
end

function S.new(t)
    local s = {
        data = elements_of(t or {}),
        ix = 1, -- the current element
        qix = 1, -- the element the next call goes to, when set
        n = 1, -- the step
        flw = {}, -- flow modifiers by kind: { n = amount, ix = counter }
        fn = nil, -- transformer
        fa = nil, -- its extra arguments
    }
    return setmetatable(s, mt)
end

S.is_sequins = is_sequins

setmetatable(S, {
    __call = function(_, t)
        return S.new(t)
    end,
})

-- One call. dead_run counts the nested sequins in a row that answered "dead"
-- during this call: once every element had its turn and all were dead, the
-- sequins is dead itself instead of calling itself forever.
local function advance(s, dead_run)
    local flw = s.flw

    local every = flw.every
    if every then
        every.ix = every.ix + 1
        if every.ix % value_of(every.n) ~= 0 then
            return "skip"
        end
    end

    local times = flw.times
    if times then
        times.ix = times.ix + 1
        if times.ix > value_of(times.n) then
            return "dead"
        end
    end

    local again
    local count = flw.count
    if count then
        count.ix = count.ix + 1
        if count.ix < value_of(count.n) then
            again = "again"
            if every then
                every.ix = every.ix - 1
            end
        else
            count.ix = 0
        end
    end

    local length = #s.data
    if length == 0 then
        return nil
    end

    local ix
    if s.qix ~= nil then
        ix = wrap(s.qix, length)
    else
        ix = wrap(s.ix + value_of(s.n), length)
    end

    local element = s.data[ix]
    local value, child_again = element, nil
    local nested = is_sequins(element)
    if nested then
        value, child_again = element()
    end
    if child_again == nil then
        s.ix = ix
        s.qix = nil
    end

    if nested and (value == "skip" or value == "dead") then
        if value == "dead" then
            dead_run = dead_run + 1
            if dead_run >= length then
                return "dead"
            end
        else
            dead_run = 0
        end
        return advance(s, dead_run)
    end

    if s.fn then
        value = s.fn(value, table.unpack(s.fa, 1, s.fa.n))
    end
    if again then
        return value, again
    end
    return value
end

local function set_flow(s, kind, n)
    local flow = s.flw[kind]
    if flow then
        flow.n = n
    else
        s.flw[kind] = { n = n, ix = 0 }
    end
    return s
end

function Sequins:step(n)
    self.n = n
    return self
end

function Sequins:every(n)
    return set_flow(self, "every", n)
end

function Sequins:times(n)
    return set_flow(self, "times", n)
end

function Sequins:count(n)
    return set_flow(self, "count", n)
end

function Sequins:all()
    return set_flow(self, "count", #self.data)
end

function Sequins:select(ix)
    self.qix = ix
    return self
end

local function reset_if_sequins(x)
    if is_sequins(x) then
        x:reset()
    end
end

function Sequins:reset()
    self.qix = 1
    for _, flow in pairs(self.flw) do
        flow.ix = 0
        reset_if_sequins(flow.n)
    end
    for _, element in ipairs(self.data) do
        reset_if_sequins(element)
    end
    reset_if_sequins(self.n)
    if self.fa then
        for i = 1, self.fa.n do
            reset_if_sequins(self.fa[i])
        end
    end
    return self
end

function Sequins:peek()
    return self.data[self.ix]
end

-- Tables are copied whole (sequins keep their kind); functions are shared.
local function deep_copy(x, seen)
    if type(x) ~= "table" then
        return x
    end
    if seen[x] then
        return seen[x]
    end
    local copy = {}
    seen[x] = copy
    for k, v in next, x do
        rawset(copy, deep_copy(k, seen), deep_copy(v, seen))
    end
    return setmetatable(copy, getmetatable(x))
end

function Sequins:copy()
    return deep_copy(self, {})
end

function Sequins:map(fn, ...)
    self.fn = fn
    self.fa = pack(...)
    return self
end

function Sequins:bake(n)
    n = n or #self.data
    local values = {}
    for i = 1, n do
        values[i] = (self())
    end
    return S.new(values)
end

function Sequins:settable(t)
    local elements = elements_of(t)
    for i, element in ipairs(elements) do
        local old = self.data[i]
        if is_sequins(old) and is_sequins(element) then
            old:settable(element)
            elements[i] = old
        end
    end
    self.data = elements
    if #elements > 0 then
        self.ix = wrap(self.ix, #elements)
    end

    if is_sequins(t) then
        -- Counters of modifiers kept across the change run on unbroken.
        for _, kind in ipairs(FLOW_KINDS) do
            local incoming = t.flw[kind]
            if incoming == nil then
                self.flw[kind] = nil
            elseif self.flw[kind] then
                self.flw[kind].n = incoming.n
            else
                self.flw[kind] = { n = incoming.n, ix = incoming.ix }
            end
        end
        if t.fn and not self.fn then
            print("new transformer")
        end
        self.fn = t.fn
        self.fa = t.fa
    end
    return self
end

-- Arithmetic with a sequins installs a transformer that combines each value
-- with the other operand, keeping the operands' order.
local function operator(op)
    local value_first = function(v, other)
        return op(v, value_of(other))
    end
    local value_second = function(v, other)
        return op(value_of(other), v)
    end
    return function(a, b)
        if is_sequins(a) then
            a.fn, a.fa = value_first, pack(b)
            return a
        end
        b.fn, b.fa = value_second, pack(a)
        return b
    end
end

mt.__add = operator(function(x, y) return x + y end)
mt.__sub = operator(function(x, y) return x - y end)
mt.__mul = operator(function(x, y) return x * y end)
mt.__div = operator(function(x, y) return x / y end)
mt.__mod = operator(function(x, y) return x % y end)

mt.__call = function(s)
    return advance(s, 0)
end

mt.__len = function(s)
    return #s.data
end

mt.__index = function(s, k)
    if type(k) == "number" then
        return s.data[k]
    end
    return Sequins[k]
end

mt.__newindex = function(s, k, v)
    if type(k) == "number" then
        s.data[k] = v
    else
        rawset(s, k, v)
    end
end

mt.__tostring = function(s)
    local parts = {}
    for i, element in ipairs(s.data) do
        parts[i] = tostring(element)
    end
    local text = "s[" .. tostring(s.ix) .. "]{" .. table.concat(parts, ",") .. "}"
    for _, kind in ipairs(FLOW_KINDS) do
        local flow = s.flw[kind]
        if flow then
            text = text .. ":" .. string.sub(kind, 1, 1) .. "[" .. tostring(flow.ix) .. "](" .. tostring(flow.n) .. ")"
        end
    end
    if s.fn then
        local args = { "fn" }
        for i = 1, s.fa.n do
            args[#args + 1] = tostring(s.fa[i])
        end
        text = text .. ":map(" .. table.concat(args, ",") .. ")"
    end
    return text
end

return S
