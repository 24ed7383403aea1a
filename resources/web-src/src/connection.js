// One WebSocket to the runtime server, reconnected after every close.

import {
    RECONNECT_DELAY_MS,
    helloMessage,
    parseServerMessage,
} from "./protocol.js";

export class RuntimeConnection {
    // onState(state, detail) gets "connecting", "connected" or "disconnected";
    // onMessage(message) gets every parsed frame except completion answers,
    // which resolve the request that asked for them.
    constructor(url, { onState, onMessage, createSocket = (u) => new WebSocket(u), setTimer = (fn, ms) => setTimeout(fn, ms) }) {
        this.url = url;
        this.onState = onState;
        this.onMessage = onMessage;
        this.createSocket = createSocket;
        this.setTimer = setTimer;
        this.socket = null;
        this.state = "disconnected";
        this.pendingCompletions = new Map();
    }

    connect() {
        this.setState("connecting");
        let socket;
        try {
            socket = this.createSocket(this.url);
        } catch (error) {
            this.handleClose(String(error && error.message ? error.message : error));
            return;
        }
        this.socket = socket;
        socket.onopen = () => {
            this.setState("connected");
            this.send(helloMessage());
        };
        socket.onmessage = (event) => this.handleFrame(event.data);
        socket.onclose = () => {
            if (this.socket === socket)
                this.handleClose("");
        };
        // An error is always followed by a close, which does the work.
        socket.onerror = () => {};
    }

    isOpen() {
        return this.socket !== null && this.state === "connected";
    }

    // Sends one request; false when there is no open connection.
    send(message) {
        if (!this.isOpen())
            return false;
        this.socket.send(JSON.stringify(message));
        return true;
    }

    // Resolves with the answer's items, or with null when the connection is
    // down, closes first or the answer does not come within timeoutMs.
    requestCompletion(message, timeoutMs = 1500) {
        if (!this.send(message))
            return Promise.resolve(null);
        return new Promise((resolve) => {
            const finish = (items) => {
                if (this.pendingCompletions.get(message.requestId) === finish) {
                    this.pendingCompletions.delete(message.requestId);
                    resolve(items);
                }
            };
            this.pendingCompletions.set(message.requestId, finish);
            this.setTimer(() => finish(null), timeoutMs);
        });
    }

    handleFrame(data) {
        const message = parseServerMessage(typeof data === "string" ? data : "");
        if (message === null)
            return;
        if (message.type === "completion_response") {
            const finish = this.pendingCompletions.get(message.requestId);
            if (finish)
                finish(Array.isArray(message.items) ? message.items : []);
            return;
        }
        // A failed completion request answers with an error reply; the
        // editor falls back to the fixed entries without bothering the user.
        if (message.type === "error" && this.pendingCompletions.has(message.requestId)) {
            this.pendingCompletions.get(message.requestId)(null);
            return;
        }
        this.onMessage(message);
    }

    handleClose(detail) {
        this.socket = null;
        for (const finish of [...this.pendingCompletions.values()])
            finish(null);
        this.setState("disconnected", detail);
        this.setTimer(() => this.connect(), RECONNECT_DELAY_MS);
    }

    setState(state, detail = "") {
        this.state = state;
        this.onState(state, detail);
    }
}
