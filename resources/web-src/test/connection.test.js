import assert from "node:assert/strict";
import { test } from "node:test";

import { RuntimeConnection } from "../src/connection.js";

// A socket that records what is sent and lets the test drive its events.
function harness() {
    const sockets = [];
    const timers = [];
    const states = [];
    const messages = [];
    const connection = new RuntimeConnection("ws://127.0.0.1:17321/", {
        onState: (state) => states.push(state),
        onMessage: (message) => messages.push(message),
        createSocket: (url) => {
            const socket = { url, sent: [], send(text) { this.sent.push(JSON.parse(text)); } };
            sockets.push(socket);
            return socket;
        },
        setTimer: (fn, ms) => timers.push({ fn, ms }),
    });
    return { connection, sockets, timers, states, messages };
}

test("says hello on open and reconnects 1200 ms after a close", () => {
    const { connection, sockets, timers, states } = harness();
    connection.connect();
    assert.deepEqual(states, ["connecting"]);
    assert.equal(connection.send({ type: "ping" }), false); // not open yet
    sockets[0].onopen();
    assert.deepEqual(sockets[0].sent, [{ type: "hello", clientName: "kelo-web", protocolVersion: "1" }]);
    assert.deepEqual(states, ["connecting", "connected"]);

    sockets[0].onclose();
    assert.deepEqual(states, ["connecting", "connected", "disconnected"]);
    assert.equal(connection.send({ type: "ping" }), false);
    assert.deepEqual(timers.map((t) => t.ms), [1200]);
    timers[0].fn();
    assert.equal(sockets.length, 2);
    assert.equal(states.at(-1), "connecting");
});

test("completion answers go to their request, other frames to the page", async () => {
    const { connection, sockets, messages } = harness();
    connection.connect();
    sockets[0].onopen();
    const answer = connection.requestCompletion({ type: "completion_request", requestId: "c1" });
    sockets[0].onmessage({ data: '{"type":"status","requestId":"x","state":"idle"}' });
    sockets[0].onmessage({ data: '{"type":"completion_response","requestId":"other","items":[]}' });
    sockets[0].onmessage({ data: '{"type":"completion_response","requestId":"c1","items":[{"label":"run","kind":"function"}]}' });
    assert.deepEqual(await answer, [{ label: "run", kind: "function" }]);
    assert.deepEqual(messages, [{ type: "status", requestId: "x", state: "idle" }]);
});

test("a completion fails soft on an error reply, a close or a timeout", async () => {
    const { connection, sockets, timers, messages } = harness();
    connection.connect();
    sockets[0].onopen();

    const refused = connection.requestCompletion({ requestId: "c1" });
    sockets[0].onmessage({ data: '{"type":"error","ok":false,"requestId":"c1","message":"boom"}' });
    assert.equal(await refused, null);
    assert.deepEqual(messages, []); // not shown as a script error

    const late = connection.requestCompletion({ requestId: "c2" }, 500);
    timers.find((t) => t.ms === 500).fn();
    assert.equal(await late, null);

    const cut = connection.requestCompletion({ requestId: "c3" });
    sockets[0].onclose();
    assert.equal(await cut, null);
    assert.equal(await connection.requestCompletion({ requestId: "c4" }), null); // while down
});
