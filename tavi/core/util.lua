-- util: small helpers for scripts (levels, ranges, rounding, files, text).

local util = {}

-- Published while loading so helpers required later can already reach it.
_G.util = util

-- Quotes a value as one shell word, so a path never changes what the
-- command does (spaces, quotes, ";", "$(...)").
local function shell_quote(s)
    return "'" .. string.gsub(tostring(s), "'", "'\\''") .. "'"
end

-- Decibels to amplitude; anything below -80 dB counts as silence.
function util.dbamp(db)
    if db < -80 then
        return 0
    end
    return 10 ^ (db / 20)
end

-- Seconds since the runtime's time origin, with microsecond resolution.
function util.time()
    local s, us = _norns.get_time()
    return s + us / 1000000
end

-- Lists a folder: directories first, each with a trailing "/", links followed.
function util.scandir(directory)
    local entries = {}
    local pipe = io.popen("ls -1 -p -L --group-directories-first " .. shell_quote(directory) .. " 2>/dev/null", "r")
    if pipe == nil then
        return entries
    end
    for line in pipe:lines() do
        entries[#entries + 1] = line
    end
    pipe:close()
    return entries
end

function util.file_exists(name)
    local f = io.open(name, "r")
    if f == nil then
        return false
    end
    f:close()
    return true
end

function util.file_size(path)
    if path == nil then
        error("util.file_size requires a path")
    end
    local f = io.open(path, "rb")
    if f == nil then
        error("no file found at " .. tostring(path))
    end
    local size = f:seek("end")
    f:close()
    return size
end

function util.make_dir(path)
    return os.execute("mkdir -p " .. shell_quote(path))
end

-- Runs a shell command and returns its output; unless raw, trimmed and with
-- line breaks folded into single spaces.
function util.os_capture(cmd, raw)
    local pipe = assert(io.popen(cmd, "r"))
    local s = pipe:read("a")
    pipe:close()
    if raw then
        return s
    end
    s = string.gsub(s, "^%s+", "")
    s = string.gsub(s, "%s+$", "")
    s = string.gsub(s, "[\n\r]+", " ")
    return s
end

function util.string_starts(s, start)
    if s == nil then
        return false
    end
    return string.sub(s, 1, #start) == start
end

-- Drops whole characters from the end until the text and "..." fit the width.
function util.trim_string_to_width(s, width)
    local extents = _norns.screen_text_extents
    if extents(s) <= width then
        return s
    end
    s = tostring(s)
    while #s > 0 and extents(s .. "...") > width do
        -- Start of the last UTF-8 character; a stray byte goes on its own.
        local last = utf8.offset(s, -1)
        if last == nil or last < 1 then
            last = #s
        end
        s = string.sub(s, 1, last - 1)
    end
    return s .. "..."
end

function util.clamp(n, min, max)
    return math.min(max, math.max(n, min))
end

-- Range mappings: f at or beyond the source range gives the end of the
-- destination range; inside it, the curve.
local function ranged(curve)
    return function(slo, shi, dlo, dhi, f)
        if f <= slo then
            return dlo
        elseif f >= shi then
            return dhi
        end
        return curve(slo, shi, dlo, dhi, f)
    end
end

util.linlin = ranged(function(slo, shi, dlo, dhi, f)
    return (f - slo) / (shi - slo) * (dhi - dlo) + dlo
end)

util.linexp = ranged(function(slo, shi, dlo, dhi, f)
    return (dhi / dlo) ^ ((f - slo) / (shi - slo)) * dlo
end)

util.explin = ranged(function(slo, shi, dlo, dhi, f)
    return math.log(f / slo) / math.log(shi / slo) * (dhi - dlo) + dlo
end)

util.expexp = ranged(function(slo, shi, dlo, dhi, f)
    return (dhi / dlo) ^ (math.log(f / slo) / math.log(shi / slo)) * dlo
end)

function util.round(number, quant)
    if quant == 0 then
        return number
    end
    quant = quant or 1
    return math.floor(number / quant + 0.5) * quant
end

function util.round_up(number, quant)
    if quant == 0 then
        return number
    end
    quant = quant or 1
    return math.ceil(number / quant) * quant
end

-- "H:MM:SS" of whole seconds; a negative time keeps its sign in front.
function util.s_to_hms(s)
    local sign = ""
    if s < 0 then
        sign = "-"
        s = -s
    end
    s = math.floor(s)
    local hours = s // 3600
    local minutes = (s % 3600) // 60
    local seconds = s % 60
    return string.format("%s%d:%02d:%02d", sign, hours, minutes, seconds)
end

function util.degs_to_rads(degrees)
    return degrees * (math.pi / 180)
end

function util.rads_to_degs(radians)
    return radians * (180 / math.pi)
end

-- "Low Pass Filter" -> "LPF"; words already in capitals stay whole ("LFO rate" -> "LFOr").
function util.acronym(name)
    local short = string.gsub(name, "[%w']+", function(word)
        if string.match(word, "^%u+$") then
            return word
        end
        return string.sub(word, 1, 1)
    end)
    short = string.gsub(short, "%s+", "")
    return short
end

function util.wrap(n, min, max)
    if max < min then
        min, max = max, min
    end
    if n >= min and n <= max then
        return n
    end
    return min + (n - min) % (max - min + 1)
end

function util.wrap_max(n, min, max)
    if max < min then
        min, max = max, min
    end
    if n < min then
        return min
    end
    return util.wrap(n, min, max)
end

return util
