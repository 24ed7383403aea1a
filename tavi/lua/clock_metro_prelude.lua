-- clock and metro
-- Clock coroutines suspend themselves with clock.sleep (seconds) or
-- clock.sync (beats) and the runtime's tick resumes them with the time or the
-- beat; metros call metro.event.tick once per period. The schedulers are
-- reached through the tavi functions, looked up by name at every call.

clock = {}
clock.threads = {}
clock.transport = {}
clock.internal = {}

local last_id = 0

function clock.run(f, ...)
  local co = coroutine.create(f)
  last_id = last_id + 1
  local id = last_id
  clock.threads[id] = co
  clock.resume(id, ...)
  return id
end

function clock.sleep(...)
  return coroutine.yield(0, ...)
end

function clock.sync(...)
  return coroutine.yield(1, ...)
end

-- What a resume leaves behind: a finished coroutine is forgotten, a failed
-- one passes its error on (and stays listed), a suspended one that named a
-- mode gets its next timer. A bare coroutine.yield schedules nothing.
local function settle(id, co, ok, mode, value, offset)
  if coroutine.status(co) == "dead" then
    if ok then
      clock.cancel(id)
    else
      error(mode)
    end
  elseif ok and mode ~= nil then
    if mode == 0 then
      tavi.clock_schedule_sleep(id, value)
    elseif mode == 1 then
      tavi.clock_schedule_sync(id, value, offset)
    else
      error("invalid clock scheduler mode")
    end
  end
end

function clock.resume(id, ...)
  local co = clock.threads[id]
  if not co then
    return
  end
  settle(id, co, coroutine.resume(co, ...))
end

function clock.cancel(id)
  tavi.clock_cancel(id)
  clock.threads[id] = nil
end

function clock.clear()
  for id, co in pairs(clock.threads) do
    if co then
      clock.cancel(id)
    end
  end
  clock.transport.start = nil
  clock.transport.stop = nil
end

function clock.set_source(source)
  if type(source) == "number" then
    tavi.clock_set_source(source)
  elseif source == "internal" then
    tavi.clock_set_source(0)
  elseif source == "midi" then
    tavi.clock_set_source(1)
  else
    error("unknown clock source: " .. tostring(source))
  end
end

function clock.get_beats()
  return tavi.clock_get_time_beats()
end

function clock.get_tempo()
  return tavi.clock_get_tempo()
end

function clock.get_beat_sec()
  return 60.0 / clock.get_tempo()
end

function clock.internal.set_tempo(bpm)
  return tavi.clock_internal_set_tempo(bpm)
end

function clock.internal.start()
  return tavi.clock_internal_start()
end

function clock.internal.stop()
  return tavi.clock_internal_stop()
end

metro = {}
metro.event = {}

function metro.event.tick(i, stage)
end

function metro.start(index, time_sec, count, stage)
  return tavi.metro_start(index, time_sec, count, stage)
end

function metro.stop(index)
  return tavi.metro_stop(index)
end

function metro.clear()
  return tavi.metro_clear()
end
