import assert from "node:assert/strict";
import { test } from "node:test";

import { completedPartOffset, fixedEntriesFor, mergeCompletions, wordBefore } from "../src/completions.js";

test("the word before the cursor is what the server completes", () => {
    const cases = [
        ["print(clock.ru", "clock.ru"],
        ["o:pl", "o:pl"],
        ["x = ", ""],
        ["élan", "lan"],
        ["a.b.c", "a.b.c"],
    ];
    for (const [text, word] of cases)
        assert.equal(wordBefore(text), word, text);
});

test("members are completed after the last separator", () => {
    assert.equal(completedPartOffset("clock.ru"), 6);
    assert.equal(completedPartOffset("o:"), 2);
    assert.equal(completedPartOffset("pri"), 0);
    assert.equal(completedPartOffset(".x"), 0); // a leading dot is no member access
});

test("fixed entries match plain words by prefix only", () => {
    assert.deepEqual(fixedEntriesFor("whi").map((e) => e.label), ["while", "whiledo"]);
    assert.deepEqual(fixedEntriesFor(""), []);
    assert.deepEqual(fixedEntriesFor("string.fo"), []);
});

test("a server item is dropped only when a matching fixed entry has its label", () => {
    const server = [
        { label: "for", kind: "variable" },      // shadowed by the keyword
        { label: "format", kind: "function" },   // kept
        { label: "fori", kind: "function" },     // shadowed by the snippet
        { label: "while", kind: "variable" },    // no fixed entry matching "fo" has this label
    ];
    const merged = mergeCompletions("fo", server);
    assert.deepEqual(merged.map((e) => `${e.kind}:${e.label}`),
                     ["keyword:for", "snippet:fori", "snippet:forp", "snippet:foripairs",
                      "function:format", "variable:while"]);
});

test("member answers pass through whole, and a missing answer leaves the fixed list", () => {
    const server = [{ label: "end", kind: "function" }, { label: "run", kind: "function" }];
    assert.deepEqual(mergeCompletions("clock.", server).map((e) => e.label), ["end", "run"]);
    assert.deepEqual(mergeCompletions("unti", null).map((e) => e.label), ["until"]);
});
