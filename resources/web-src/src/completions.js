// Completion: a fixed list of Lua keywords and snippets, merged with what the
// server finds in the live Lua state.

const KEYWORDS = [
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto",
    "if", "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
];

// Snippet templates use ${name} fields (CodeMirror's snippet syntax).
const SNIPPETS = [
    { label: "fn", detail: "function … end", template: "function ${name}(${args})\n\t${}\nend" },
    { label: "fori", detail: "numeric for", template: "for ${i} = 1, ${n} do\n\t${}\nend" },
    { label: "forp", detail: "for k, v in pairs", template: "for ${k}, ${v} in pairs(${t}) do\n\t${}\nend" },
    { label: "foripairs", detail: "for i, v in ipairs", template: "for ${i}, ${v} in ipairs(${t}) do\n\t${}\nend" },
    { label: "ifthen", detail: "if … then … end", template: "if ${cond} then\n\t${}\nend" },
    { label: "whiledo", detail: "while … do … end", template: "while ${cond} do\n\t${}\nend" },
    { label: "clockrun", detail: "clock.run loop", template: "clock.run(function()\n\twhile true do\n\t\tclock.sync(${1})\n\t\t${}\n\tend\nend)" },
    { label: "metrotick", detail: "metro event handler", template: "metro.event.tick = function(i, stage)\n\t${}\nend" },
];

export const FIXED_ENTRIES = [
    ...KEYWORDS.map((label) => ({ label, kind: "keyword" })),
    ...SNIPPETS.map(({ label, detail, template }) => ({ label, kind: "snippet", detail, template })),
];

// The word before the cursor as the server sees it: letters, digits, "_",
// "." and ":" (ASCII only).
export function wordBefore(textBeforeCursor) {
    const match = /[A-Za-z0-9_.:]*$/.exec(textBeforeCursor);
    return match ? match[0] : "";
}

// Where the completed part of the word begins: after its last "." or ":"
// (member completion), else at the word's start.
export function completedPartOffset(word) {
    const separator = Math.max(word.lastIndexOf("."), word.lastIndexOf(":"));
    return separator > 0 ? separator + 1 : 0;
}

export function fixedEntriesFor(word) {
    if (word.length === 0 || /[.:]/.test(word))
        return [];
    return FIXED_ENTRIES.filter((entry) => entry.label.startsWith(word));
}

// Fixed entries first; a server item is dropped when a fixed entry that
// matches the typed word has the same label.
export function mergeCompletions(word, serverItems) {
    const fixed = fixedEntriesFor(word);
    const fixedLabels = new Set(fixed.map((entry) => entry.label));
    const server = (serverItems || []).filter((item) =>
        item && typeof item.label === "string" && !fixedLabels.has(item.label));
    return [...fixed, ...server.map((item) => ({ ...item, fromServer: true }))];
}
