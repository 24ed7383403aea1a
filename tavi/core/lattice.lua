-- lattice: one fast pulse (ppqn pulses per quarter note, driven by a clock
-- coroutine) divided among sprockets, each calling its action once per its
-- own division of a bar of four quarter notes.

local Lattice = {}
Lattice.__index = Lattice

local Sprocket = {}
Sprocket.__index = Sprocket

local ORDERS = 5

local function clamp(n, min, max)
    return math.min(max, math.max(n, min))
end

local function check_division(division)
    if type(division) ~= "number" or not (division > 0) then
        error("sprocket division must be a positive number", 3)
    end
    return division
end

local function empty_ordering()
    local ordering = {}
    for order = 1, ORDERS do
        ordering[order] = {}
    end
    return ordering
end

function Lattice:new(args)
    args = args or {}
    local ppqn = args.ppqn or 96
    if type(ppqn) ~= "number" or not (ppqn > 0) then
        error("lattice ppqn must be a positive number", 2)
    end
    local l = setmetatable({}, Lattice)
    l.auto = args.auto ~= false
    l.ppqn = ppqn
    l.enabled = false
    l.transport = 0
    l.superclock_id = nil
    l.sprockets = {}
    l.sprocket_id_counter = 100
    l.sprocket_ordering = empty_ordering()
    return l
end

local function cancel_superclock(l)
    if type(l.superclock_id) == "number" then
        clock.cancel(l.superclock_id)
    end
    l.superclock_id = nil
end

-- A superclock whose coroutine has ended (an action raised an error in a
-- later pulse) or was cancelled behind the lattice's back (clock.clear) runs
-- no more, so start must be able to run a new one.
local function superclock_runs(l)
    local id = l.superclock_id
    if type(id) ~= "number" then
        return id ~= nil
    end
    local co = clock.threads[id]
    return co ~= nil and coroutine.status(co) ~= "dead"
end

-- clock.run runs the first pulse before it returns the id, and an action may
-- reset, restart or destroy the lattice in that pulse. superclock_id is true
-- meanwhile; when that pulse replaced or cancelled it, this superclock goes.
function Lattice:start()
    self.enabled = true
    if self.auto and not superclock_runs(self) then
        cancel_superclock(self)
        self.superclock_id = true
        local ok, id = pcall(clock.run, Lattice.auto_pulse, self)
        if not ok then
            if self.superclock_id == true then
                self.superclock_id = nil
            end
            error(id, 0)
        end
        if self.superclock_id == true then
            self.superclock_id = id
        else
            clock.cancel(id)
        end
    end
end

function Lattice:stop()
    self.enabled = false
end

function Lattice:toggle()
    self.enabled = not self.enabled
end

function Lattice:reset()
    self:stop()
    cancel_superclock(self)
    local ppc = self.ppqn * 4
    for _, sprocket in pairs(self.sprockets) do
        sprocket.phase = sprocket.division * ppc * (1 - sprocket.delay)
        sprocket.downbeat = false
    end
    self.transport = 0
    params:set("clock_reset", 1)
end

function Lattice:hard_restart()
    self:reset()
    self:start()
end

function Lattice:destroy()
    self:stop()
    cancel_superclock(self)
    self.sprockets = {}
    self.sprocket_ordering = empty_ordering()
end

function Lattice:set_meter()
    print("meter is deprecated")
end

function Lattice.auto_pulse(s)
    while true do
        s:pulse()
        clock.sync(1 / s.ppqn)
    end
end

function Lattice:pulse()
    if not self.enabled then
        return
    end
    local ppc = self.ppqn * 4
    local removed = false
    -- The ordering in hand stays valid when an action adds or destroys
    -- sprockets: a rebuild makes new tables.
    local ordering = self.sprocket_ordering
    for order = 1, ORDERS do
        for _, id in ipairs(ordering[order]) do
            local sprocket = self.sprockets[id]
            if sprocket == nil then
                -- gone during this pass (the lattice was destroyed)
            elseif sprocket.enabled then
                sprocket.phase = sprocket.phase + 1
                local span = sprocket.division * ppc
                local limit = span
                if sprocket.downbeat then
                    limit = span * 2 * sprocket.swing / 100
                end
                if sprocket.phase > limit then
                    -- A new delay shifts this step by the change, so the
                    -- following steps land on the new offset.
                    local drop = span
                    if sprocket.delay_new ~= nil then
                        drop = span * (1 - (sprocket.delay - sprocket.delay_new))
                        sprocket.delay = sprocket.delay_new
                        sprocket.delay_new = nil
                    end
                    sprocket.phase = sprocket.phase - drop
                    sprocket.action(self.transport)
                    sprocket.downbeat = not sprocket.downbeat
                end
            elseif sprocket.flag then
                self.sprockets[id] = nil
                removed = true
            end
        end
    end
    if removed then
        self:order_sprockets()
    end
    self.transport = self.transport + 1
end

function Lattice:new_sprocket(args)
    args = args or {}
    self.sprocket_id_counter = self.sprocket_id_counter + 1
    local sprocket = setmetatable({}, Sprocket)
    sprocket.id = self.sprocket_id_counter
    sprocket.action = args.action or function() end
    sprocket.division = check_division(args.division or 1 / 4)
    sprocket.enabled = args.enabled ~= false
    sprocket.swing = clamp(args.swing or 50, 0, 100)
    sprocket.delay = clamp(args.delay or 0, 0, 1)
    sprocket.delay_new = nil
    sprocket.order = math.floor(clamp(args.order or 3, 1, ORDERS))
    sprocket.flag = false
    sprocket.downbeat = false
    sprocket.phase = sprocket.division * self.ppqn * 4 * (1 - sprocket.delay)
    self.sprockets[sprocket.id] = sprocket
    self:order_sprockets()
    return sprocket
end

function Lattice:new_pattern(args)
    print("'new_pattern' is deprecated; use 'new_sprocket' instead.")
    return self:new_sprocket(args)
end

function Lattice:order_sprockets()
    local ordering = empty_ordering()
    for id, sprocket in pairs(self.sprockets) do
        local group = ordering[sprocket.order]
        group[#group + 1] = id
    end
    for order = 1, ORDERS do
        table.sort(ordering[order])
    end
    self.sprocket_ordering = ordering
end

function Sprocket:start()
    self.enabled = true
end

-- Both only flip the enabled flag.
Sprocket.stop = Lattice.stop
Sprocket.toggle = Lattice.toggle

function Sprocket:destroy()
    self.enabled = false
    self.flag = true
end

function Sprocket:set_division(n)
    self.division = check_division(n)
end

function Sprocket:set_action(fn)
    self.action = fn
end

function Sprocket:set_swing(swing)
    self.swing = clamp(swing, 0, 100)
end

function Sprocket:set_delay(delay)
    self.delay_new = clamp(delay, 0, 1)
end

return Lattice
