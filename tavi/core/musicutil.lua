-- musicutil: scales, chords, note names and frequencies for MIDI notes 0..127.

local musicutil = {}

musicutil.NOTE_NAMES = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

-- Intervals end with the octave, which the scale builder climbs by.
musicutil.SCALES = {
    { name = "Major", alt_names = { "Ionian" }, intervals = { 0, 2, 4, 5, 7, 9, 11, 12 } },
    { name = "Natural Minor", alt_names = { "Minor", "Aeolian" }, intervals = { 0, 2, 3, 5, 7, 8, 10, 12 } },
    { name = "Harmonic Minor", intervals = { 0, 2, 3, 5, 7, 8, 11, 12 } },
    { name = "Melodic Minor", intervals = { 0, 2, 3, 5, 7, 9, 11, 12 } },
    { name = "Dorian", intervals = { 0, 2, 3, 5, 7, 9, 10, 12 } },
    { name = "Phrygian", intervals = { 0, 1, 3, 5, 7, 8, 10, 12 } },
    { name = "Lydian", intervals = { 0, 2, 4, 6, 7, 9, 11, 12 } },
    { name = "Mixolydian", intervals = { 0, 2, 4, 5, 7, 9, 10, 12 } },
    { name = "Locrian", intervals = { 0, 1, 3, 5, 6, 8, 10, 12 } },
    { name = "Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 12 } },
    { name = "Major Pentatonic", alt_names = { "Gagaku Ryo Sen Pou" }, intervals = { 0, 2, 4, 7, 9, 12 } },
    { name = "Minor Pentatonic", alt_names = { "Zokugaku Yo Sen Pou" }, intervals = { 0, 3, 5, 7, 10, 12 } },
    { name = "Major Bebop", intervals = { 0, 2, 4, 5, 7, 8, 9, 11, 12 } },
    { name = "Altered Scale", intervals = { 0, 1, 3, 4, 6, 8, 10, 12 } },
    { name = "Dorian Bebop", intervals = { 0, 2, 3, 4, 5, 7, 9, 10, 12 } },
    { name = "Mixolydian Bebop", intervals = { 0, 2, 4, 5, 7, 9, 10, 11, 12 } },
    { name = "Blues Scale", alt_names = { "Blues" }, intervals = { 0, 3, 5, 6, 7, 10, 12 } },
    { name = "Diminished Whole Half", intervals = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
    { name = "Diminished Half Whole", intervals = { 0, 1, 3, 4, 6, 7, 9, 10, 12 } },
    { name = "Neapolitan Major", intervals = { 0, 1, 3, 5, 7, 9, 11, 12 } },
    { name = "Hungarian Major", intervals = { 0, 3, 4, 6, 7, 9, 10, 12 } },
    { name = "Harmonic Major", intervals = { 0, 2, 4, 5, 7, 8, 11, 12 } },
    { name = "Hungarian Minor", intervals = { 0, 2, 3, 6, 7, 8, 11, 12 } },
    { name = "Lydian Minor", intervals = { 0, 2, 4, 6, 7, 8, 10, 12 } },
    { name = "Neapolitan Minor", alt_names = { "Byzantine" }, intervals = { 0, 1, 3, 5, 7, 8, 11, 12 } },
    { name = "Major Locrian", intervals = { 0, 2, 4, 5, 6, 8, 10, 12 } },
    { name = "Leading Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 11, 12 } },
    { name = "Six Tone Symmetrical", intervals = { 0, 1, 4, 5, 8, 9, 11, 12 } },
    { name = "Balinese", intervals = { 0, 1, 3, 7, 8, 12 } },
    { name = "Persian", intervals = { 0, 1, 4, 5, 6, 8, 11, 12 } },
    { name = "East Indian Purvi", intervals = { 0, 1, 4, 6, 7, 8, 11, 12 } },
    { name = "Oriental", intervals = { 0, 1, 4, 5, 6, 9, 10, 12 } },
    { name = "Double Harmonic", intervals = { 0, 1, 4, 5, 7, 8, 11, 12 } },
    { name = "Enigmatic", intervals = { 0, 1, 4, 6, 8, 10, 11, 12 } },
    { name = "Overtone", intervals = { 0, 2, 4, 6, 7, 9, 10, 12 } },
    { name = "Eight Tone Spanish", intervals = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
    { name = "Prometheus", intervals = { 0, 2, 4, 6, 9, 10, 12 } },
    { name = "Gagaku Rittsu Sen Pou", intervals = { 0, 2, 5, 7, 9, 10, 12 } },
    -- Kept in this order on purpose: it is not sorted.
    { name = "In Sen Pou", intervals = { 0, 1, 5, 2, 8, 12 } },
    { name = "Okinawa", intervals = { 0, 4, 5, 7, 11, 12 } },
    { name = "Chromatic", intervals = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

musicutil.CHORDS = {
    { name = "Major", alt_names = { "Maj" }, intervals = { 0, 4, 7 } },
    { name = "Major 6", alt_names = { "Maj6" }, intervals = { 0, 4, 7, 9 } },
    { name = "Major 7", alt_names = { "Maj7" }, intervals = { 0, 4, 7, 11 } },
    { name = "Major 69", alt_names = { "Maj69" }, intervals = { 0, 4, 7, 9, 14 } },
    { name = "Major 9", alt_names = { "Maj9" }, intervals = { 0, 4, 7, 11, 14 } },
    { name = "Major 11", alt_names = { "Maj11" }, intervals = { 0, 4, 7, 11, 14, 17 } },
    { name = "Major 13", alt_names = { "Maj13" }, intervals = { 0, 4, 7, 11, 14, 17, 21 } },
    { name = "Dominant 7", intervals = { 0, 4, 7, 10 } },
    { name = "Ninth", intervals = { 0, 4, 7, 10, 14 } },
    { name = "Eleventh", intervals = { 0, 4, 7, 10, 14, 17 } },
    { name = "Thirteenth", intervals = { 0, 4, 7, 10, 14, 17, 21 } },
    { name = "Augmented", intervals = { 0, 4, 8 } },
    { name = "Augmented 7", intervals = { 0, 4, 8, 10 } },
    { name = "Sus4", intervals = { 0, 5, 7 } },
    { name = "Seventh sus4", intervals = { 0, 5, 7, 10 } },
    { name = "Minor Major 7", alt_names = { "MinMaj7" }, intervals = { 0, 3, 7, 11 } },
    { name = "Minor", alt_names = { "Min" }, intervals = { 0, 3, 7 } },
    { name = "Minor 6", alt_names = { "Min6" }, intervals = { 0, 3, 7, 9 } },
    { name = "Minor 7", alt_names = { "Min7" }, intervals = { 0, 3, 7, 10 } },
    { name = "Minor 69", alt_names = { "Min69" }, intervals = { 0, 3, 7, 9, 14 } },
    { name = "Minor 9", alt_names = { "Min9" }, intervals = { 0, 3, 7, 10, 14 } },
    { name = "Minor 11", alt_names = { "Min11" }, intervals = { 0, 3, 7, 10, 14, 17 } },
    { name = "Minor 13", alt_names = { "Min13" }, intervals = { 0, 3, 7, 10, 14, 17, 21 } },
    { name = "Diminished", alt_names = { "Dim" }, intervals = { 0, 3, 6 } },
    { name = "Diminished 7", alt_names = { "Dim7" }, intervals = { 0, 3, 6, 9 } },
    { name = "Half Diminished 7", alt_names = { "Min7b5" }, intervals = { 0, 3, 6, 10 } },
    { name = "Augmented Major 7", alt_names = { "Maj7#5" }, intervals = { 0, 4, 8, 11 } },
}

for _, row in ipairs(musicutil.SCALES) do
    row.alt_names = row.alt_names or {}
end
for _, row in ipairs(musicutil.CHORDS) do
    row.alt_names = row.alt_names or {}
end

-- Chords that fit each scale degree: for every interval of a scale (the
-- octave too), the CHORDS indices whose notes, built on that interval, all
-- land on the scale's intervals modulo 12.
for _, scale in ipairs(musicutil.SCALES) do
    local in_scale = {}
    for _, interval in ipairs(scale.intervals) do
        in_scale[interval] = true
    end
    scale.chords = {}
    for degree, base in ipairs(scale.intervals) do
        local fitting = {}
        for index, chord in ipairs(musicutil.CHORDS) do
            local fits = true
            for _, interval in ipairs(chord.intervals) do
                if not in_scale[(base + interval) % 12] then
                    fits = false
                    break
                end
            end
            if fits then
                fitting[#fitting + 1] = index
            end
        end
        scale.chords[degree] = fitting
    end
end

-- Roman chord names of the seven degrees: triads, then seventh chords.
musicutil.SCALE_CHORD_DEGREES = {
    { name = "Major", chords = { "I", "ii", "iii", "IV", "V", "vi", "vii\u{B0}",
        "IM7", "ii7", "iii7", "IVM7", "V7", "vi7", "vii\u{F8}7" } },
    { name = "Natural Minor", chords = { "i", "ii\u{B0}", "III", "iv", "v", "VI", "VII",
        "i7", "ii\u{F8}7", "IIIM7", "iv7", "v7", "VIM7", "VII7" } },
    { name = "Harmonic Minor", chords = { "i", "ii\u{B0}", "III+", "iv", "V", "VI", "vii\u{B0}",
        "i\u{266E}7", "ii\u{F8}7", "III+M7", "iv7", "V7", "VIM7", "vii\u{B0}7" } },
    { name = "Melodic Minor", chords = { "i", "ii", "III+", "IV", "V", "vi\u{B0}", "vii\u{B0}",
        "i\u{266E}7", "ii7", "III+M7", "IV7", "V7", "vi\u{F8}7", "vii\u{F8}7" } },
    { name = "Dorian", chords = { "i", "ii", "III", "IV", "v", "vi\u{B0}", "VII",
        "i7", "ii7", "IIIM7", "IV7", "v7", "vi\u{F8}7", "VIIM7" } },
    { name = "Phrygian", chords = { "i", "II", "III", "iv", "v\u{B0}", "VI", "vii",
        "i7", "IIM7", "III7", "iv7", "v\u{F8}7", "VIM7", "vii7" } },
    { name = "Lydian", chords = { "I", "II", "iii", "iv\u{B0}", "V", "vi", "vii",
        "IM7", "II7", "iii7", "iv\u{F8}7", "VM7", "vi7", "vii7" } },
    { name = "Mixolydian", chords = { "I", "ii", "iii\u{B0}", "IV", "v", "vi", "VII",
        "I7", "ii7", "iii\u{F8}7", "IVM7", "v7", "vi7", "VIIM7" } },
    { name = "Locrian", chords = { "i\u{B0}", "II", "iii", "iv", "V", "VI", "vii",
        "i\u{F8}7", "IIM7", "iii7", "iv7", "VM7", "VI7", "vii7" } },
}

-- A row of SCALES or CHORDS by index, or by name or alternative name in any
-- letter case; nil when nothing matches.
local function lookup(rows, type_)
    if type(type_) == "number" then
        return rows[type_]
    end
    if type(type_) ~= "string" then
        return nil
    end
    local wanted = string.lower(type_)
    for _, row in ipairs(rows) do
        if string.lower(row.name) == wanted then
            return row
        end
    end
    for _, row in ipairs(rows) do
        for _, alt in ipairs(row.alt_names) do
            if string.lower(alt) == wanted then
                return row
            end
        end
    end
    return nil
end

local function is_note(n)
    return type(n) == "number" and n >= 0 and n <= 127
end

local function round(x)
    return math.floor(x + 0.5)
end

-- Notes of a scale from root upwards; the octave note of one pass is the
-- root of the next, so it is not repeated.
local function build_scale(root, intervals, length)
    local notes = {}
    local n = #intervals
    local i = 0
    while #notes < length do
        if i > 0 and i % n == 0 then
            root = root + intervals[n]
        else
            local note = root + intervals[(i % n) + 1]
            if note > 127 then
                break
            end
            notes[#notes + 1] = note
        end
        i = i + 1
    end
    return notes
end

function musicutil.generate_scale(root_num, scale_type, octaves)
    if not is_note(root_num) then
        return nil
    end
    local scale = lookup(musicutil.SCALES, scale_type or 1)
    if scale == nil then
        return nil
    end
    octaves = octaves or 1
    local length = octaves * #scale.intervals - (round(octaves) - 1)
    return build_scale(root_num, scale.intervals, length)
end

function musicutil.generate_scale_of_length(root_num, scale_type, length)
    local scale = lookup(musicutil.SCALES, scale_type)
    if scale == nil then
        return nil
    end
    return build_scale(root_num, scale.intervals, length or 8)
end

function musicutil.generate_chord(root_num, chord_type, inversion)
    if not is_note(root_num) then
        return nil
    end
    local chord = lookup(musicutil.CHORDS, chord_type or 1)
    if chord == nil then
        return nil
    end
    local notes = {}
    for _, interval in ipairs(chord.intervals) do
        local note = root_num + interval
        if note > 127 then
            break
        end
        notes[#notes + 1] = note
    end
    inversion = math.min(math.max(inversion or 0, 0), #notes - 1)
    for _ = 1, inversion do
        local lowest = table.remove(notes, 1)
        notes[#notes + 1] = lowest + 12
    end
    return notes
end

local ROMAN_DEGREES = { i = 1, ii = 2, iii = 3, iv = 4, v = 5, vi = 6, vii = 7 }

-- Chord name from the quality marks and added number of a numeral.
local function roman_chord_name(upper, marks, added, bass)
    local seventh = added == "7"
    if marks == "+" then
        return seventh and "Augmented 7" or "Augmented"
    elseif marks == "o" then
        return seventh and "Diminished 7" or "Diminished"
    elseif marks == "0" and seventh then
        return "Half Diminished 7"
    elseif marks == "h" and seventh then
        return "Minor Major 7"
    elseif marks == "+M" and seventh then
        return "Augmented Major 7"
    elseif marks == "M" and seventh then
        return "Major 7"
    elseif marks == "" and seventh then
        return upper and "Dominant 7" or "Minor 7"
    end
    local quality = upper and "Major" or "Minor"
    if added == "6" then
        return quality .. (bass == "-9" and " 69" or " 6")
    elseif added == "9" or added == "11" or added == "13" then
        return quality .. " " .. added
    end
    return quality
end

function musicutil.generate_chord_roman(root_num, scale_type, roman_chord_type)
    if not is_note(root_num) then
        return nil
    end
    local scale = lookup(musicutil.SCALES, scale_type or 1)
    if scale == nil then
        return nil
    end
    local numeral = tostring(roman_chord_type or "I")
    numeral = string.gsub(numeral, "\u{B0}", "o")
    numeral = string.gsub(numeral, "\u{BA}", "o")
    numeral = string.gsub(numeral, "%*", "o")
    numeral = string.gsub(numeral, "\u{D8}", "0")
    numeral = string.gsub(numeral, "\u{F8}", "0")
    numeral = string.gsub(numeral, "\u{266E}", "h")

    local degree_text, marks, added, rest = string.match(numeral, "^([ivxIVX]+)([%+o0hM]*)([1-9]*)(.*)$")
    if degree_text == nil then
        return nil
    end
    local bass, inversion_letter = string.match(rest, "^(%-[1-9])([b-g]?)$")
    if bass == nil then
        bass = ""
        inversion_letter = string.match(rest, "^([b-g]?)$")
        if inversion_letter == nil then
            return nil
        end
    end

    -- The numeral's case gives the chord's quality, so it must be one case.
    local upper
    if degree_text == string.upper(degree_text) then
        upper = true
    elseif degree_text == string.lower(degree_text) then
        upper = false
    else
        return nil
    end
    local degree = ROMAN_DEGREES[string.lower(degree_text)]
    if degree == nil then
        return nil
    end
    local offset = scale.intervals[degree]
    if offset == nil then
        return nil
    end

    local inversion = 0
    if inversion_letter ~= "" then
        inversion = string.byte(inversion_letter) - string.byte("a")
    end
    return musicutil.generate_chord(root_num + offset, roman_chord_name(upper, marks, added, bass), inversion)
end

function musicutil.generate_chord_scale_degree(root_num, scale_type, degree, seventh)
    local scale = lookup(musicutil.SCALES, scale_type or 1)
    if scale == nil then
        return nil
    end
    local degrees
    for _, row in ipairs(musicutil.SCALE_CHORD_DEGREES) do
        if row.name == scale.name then
            degrees = row
            break
        end
    end
    if degrees == nil then
        return nil
    end
    local index = math.floor(math.min(math.max(degree, 1), 7))
    if seventh then
        index = index + 7
    end
    return musicutil.generate_chord_roman(root_num, scale_type or 1, degrees.chords[index])
end

function musicutil.chord_types_for_note(note_num, key_root, key_type)
    if not is_note(key_root) then
        return nil
    end
    local scale = lookup(musicutil.SCALES, key_type or 1)
    if scale == nil then
        return nil
    end
    local names = {}
    local offset = (note_num - key_root) % 12
    for degree, interval in ipairs(scale.intervals) do
        if interval == offset then
            for _, index in ipairs(scale.chords[degree]) do
                names[#names + 1] = musicutil.CHORDS[index].name
            end
            break
        end
    end
    return names
end

-- Nearest value of an ascending array; a tie goes to the lower value. An
-- empty array leaves the note as it is.
function musicutil.snap_note_to_array(note_num, snap_array)
    local count = #snap_array
    if count == 0 then
        return note_num
    end
    if note_num <= snap_array[1] then
        return snap_array[1]
    end
    if note_num >= snap_array[count] then
        return snap_array[count]
    end
    for i = 2, count do
        local upper = snap_array[i]
        if note_num <= upper then
            local lower = snap_array[i - 1]
            if upper - note_num < note_num - lower then
                return upper
            end
            return lower
        end
    end
    return snap_array[count]
end

function musicutil.snap_notes_to_array(notes, snap_array)
    for i = 1, #notes do
        notes[i] = musicutil.snap_note_to_array(notes[i], snap_array)
    end
    return notes
end

-- Note 60 is C3.
function musicutil.note_num_to_name(note_num, include_octave)
    local name = musicutil.NOTE_NAMES[math.floor(note_num) % 12 + 1]
    if include_octave == true then
        name = name .. math.floor(note_num / 12 - 2)
    end
    return name
end

-- A new array of fn(value, extra) for each value.
local function map_array(fn, values, extra)
    local mapped = {}
    for i = 1, #values do
        mapped[i] = fn(values[i], extra)
    end
    return mapped
end

function musicutil.note_nums_to_names(notes, include_octave)
    return map_array(musicutil.note_num_to_name, notes, include_octave)
end

-- Note 69 is A at 440 Hz.
function musicutil.note_num_to_freq(note_num)
    return 13.75 * 2 ^ ((note_num - 9) / 12)
end

function musicutil.note_nums_to_freqs(notes)
    return map_array(musicutil.note_num_to_freq, notes)
end

-- Nearest note; frequencies out of range (zero and negative ones too) give
-- the nearest end.
function musicutil.freq_to_note_num(freq)
    local note = math.floor(12 * math.log(freq / 440, 2) + 69.5)
    if not (note >= 0) then
        return 0
    end
    return math.min(note, 127)
end

function musicutil.freqs_to_note_nums(freqs)
    return map_array(musicutil.freq_to_note_num, freqs)
end

function musicutil.interval_to_ratio(interval)
    return 2 ^ (interval / 12)
end

function musicutil.intervals_to_ratios(intervals)
    return map_array(musicutil.interval_to_ratio, intervals)
end

function musicutil.ratio_to_interval(ratio)
    return 12 * math.log(ratio, 2)
end

function musicutil.ratios_to_intervals(ratios)
    return map_array(musicutil.ratio_to_interval, ratios)
end

return musicutil
