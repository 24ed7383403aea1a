-- core libraries
-- Loads the embedded modules into globals so scripts find them ready, after
-- the stubs of the tables that the modules call into. package.preload is
-- searched before package.path, so the embedded modules always win; the
-- folder in TAVI_CORE_LUA_PATH serves other modules that scripts require.

local extra_path = os.getenv("TAVI_CORE_LUA_PATH")
if extra_path ~= nil and extra_path ~= "" then
  package.path = extra_path .. "/?.lua;" .. package.path
end

-- Parameters are not kept here: modules may set them, nothing happens.
if params == nil then
  params = {}
  function params.set(...)
  end
end

if _norns == nil then
  _norns = {}
  -- Seconds and microseconds of the process's processor time.
  function _norns.get_time()
    local t = os.clock()
    return math.floor(t), math.floor((t - math.floor(t)) * 1000000)
  end
  -- Text width in bytes: there is no screen.
  function _norns.screen_text_extents(text)
    return #tostring(text)
  end
end

local function load_core(name, ...)
  local ok, module = pcall(require, name)
  if not ok then
    error("failed to load core lib " .. name .. ": " .. tostring(module))
  end
  for _, global in ipairs({ ... }) do
    _G[global] = module
  end
end

load_core("util", "util")
load_core("musicutil", "musicutil", "MusicUtil")
load_core("sequins", "sequins", "S")
load_core("lattice", "lattice", "Lattice")
