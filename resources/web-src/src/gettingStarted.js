// The first file of the page: examples to run line by line.

export const GETTING_STARTED_NAME = "getting-started.lua";

export const GETTING_STARTED = `-- kelo live coding
-- Put the cursor on a line and press Ctrl+Enter (Cmd+Enter on a Mac) to run
-- it, or select several lines and run them together. Each run is its own
-- chunk: use globals (no "local") for values that later runs need.

-- loops -----------------------------------------------------------------

-- a new loop of 8 beats at the current tempo; keep its id in a global
loop = o.create({ beats = 8 })
o.record(loop, true)         -- start recording
o.record(loop, false)        -- stop recording
o.play(loop, true)           -- play it
o.set(loop, { rate = 0.5, pan = -0.3, db = -6 })
o.set(loop, { rate_lfo_active = true, rate_lfo_min = 0.5, rate_lfo_period = 4 })
o.jumpn(loop, 0.25)          -- jump to a quarter of the loop
print(o.get(loop).pos_norm)  -- where the playback head is
print(table.concat(o.list(), ", "))  -- the ids of every loop
o.play(loop, false)          -- stop playing

-- the whole engine: levels and reverb
o.set({ wet_db = -12, rv_shimmer = 30 })  -- shimmer in percent
o.bpm(96)                    -- host tempo and clock tempo together
print(o.bpm())

-- clocks ----------------------------------------------------------------

-- a coroutine that waits in beats (clock.sync) or seconds (clock.sleep);
-- select the whole block before running it
pulse = clock.run(function()
  while true do
    clock.sync(1)
    print("beat", clock.get_beats())
  end
end)
clock.cancel(pulse)          -- stop that coroutine

-- back to the loop's start every two bars (8 beats)
jumper = clock.run(function()
  while true do
    clock.sync(8)
    o.jumpn(loop, 0)
  end
end)
clock.cancel(jumper)

clock.internal.set_tempo(110)   -- only the clock's tempo
clock.transport.start = function() print("clock started") end
clock.internal.start()          -- restart the beat count at 0
clock.clear()                   -- cancel every clock coroutine

-- metros ----------------------------------------------------------------

-- metro.event.tick(i, stage) is called for every tick of every metro
metro.event.tick = function(i, stage)
  print("metro", i, "stage", stage)
end
metro.start(1, 0.5, 4, 0)    -- metro 1: every 0.5 s, 4 ticks, from stage 0
metro.start(2, 1, 0, 0)      -- metro 2: every second, until stopped
metro.stop(2)
metro.clear()                -- stop every metro
`;
