import assert from "node:assert/strict";
import { test } from "node:test";

import {
    byteColumn,
    completionRequestMessage,
    helloMessage,
    makeRequestId,
    parseServerMessage,
    runFilename,
    socketUrl,
} from "../src/protocol.js";

test("request ids are req_, the time in ms, _ and six base-36 characters", () => {
    assert.equal(makeRequestId(1700000000123, () => 0), "req_1700000000123_000000");
    assert.equal(makeRequestId(5, () => 0.999999), "req_5_zzzzzz");
    assert.match(makeRequestId(), /^req_\d+_[0-9a-z]{6}$/);
});

test("the socket follows the page's host, port and security", () => {
    assert.equal(socketUrl({ protocol: "http:", host: "127.0.0.1:17321" }), "ws://127.0.0.1:17321/");
    assert.equal(socketUrl({ protocol: "https:", host: "localhost:9000" }), "wss://localhost:9000/");
});

test("run chunk names tell a selection from a line", () => {
    assert.equal(runFilename("getting-started.lua", true, 4), "getting-started.lua:selection");
    assert.equal(runFilename("script2.lua", false, 17), "script2.lua:line:17");
});

test("hello and completion requests use the protocol's names", () => {
    assert.deepEqual(helloMessage(), { type: "hello", clientName: "kelo-web", protocolVersion: "1" });
    assert.deepEqual(completionRequestMessage("r", "o.pl", 1, 5, "a.lua"), {
        type: "completion_request", requestId: "r", code: "o.pl", filename: "a.lua",
        cursor: { line: 1, column: 5 }, maxItems: 64,
    });
});

test("columns count UTF-8 bytes from 1", () => {
    assert.equal(byteColumn(""), 1);
    assert.equal(byteColumn("abc"), 4);
    assert.equal(byteColumn("-- é "), 7);
    assert.equal(byteColumn("♪"), 4);
});

test("only JSON objects with a string type are accepted", () => {
    assert.deepEqual(parseServerMessage('{"type":"status","state":"idle"}'), { type: "status", state: "idle" });
    for (const bad of ["", "nope", "[]", "null", "5", '{"type":3}', "{}"])
        assert.equal(parseServerMessage(bad), null, bad);
});
