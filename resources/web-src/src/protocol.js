// The messages this page exchanges with the scripting runtime's WebSocket
// server, and the small pure rules around them (ids, chunk names, urls).

export const PROTOCOL_VERSION = "1";
export const CLIENT_NAME = "kelo-web";
export const RECONNECT_DELAY_MS = 1200;
export const COMPLETION_MAX_ITEMS = 64;

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// "req_<ms>_<six base-36 chars>": unique enough to match a reply to its
// request on one connection; random is injectable for tests.
export function makeRequestId(nowMs = Date.now(), random = Math.random) {
    let suffix = "";
    for (let i = 0; i < 6; ++i)
        suffix += BASE36[Math.min(35, Math.floor(random() * 36))];
    return `req_${Math.floor(nowMs)}_${suffix}`;
}

// The page talks to the server that served it, securely when it came securely.
export function socketUrl(location) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    return `${scheme}//${location.host}/`;
}

// The chunk name the server reports in Lua errors and tracebacks.
export function runFilename(fileName, hasSelection, lineNumber) {
    return hasSelection ? `${fileName}:selection` : `${fileName}:line:${lineNumber}`;
}

export function helloMessage() {
    return { type: "hello", clientName: CLIENT_NAME, protocolVersion: PROTOCOL_VERSION };
}

export function runSegmentMessage(requestId, code, filename) {
    return { type: "run_segment", requestId, code, filename };
}

export function resetVmMessage(requestId) {
    return { type: "reset_vm", requestId };
}

export function completionRequestMessage(requestId, code, line, column, filename) {
    return {
        type: "completion_request",
        requestId,
        code,
        filename,
        cursor: { line, column },
        maxItems: COMPLETION_MAX_ITEMS,
    };
}

const encoder = new TextEncoder();

// The server counts columns in bytes of the line's UTF-8 text, from 1.
export function byteColumn(textBeforeCursor) {
    return encoder.encode(textBeforeCursor).length + 1;
}

// Parses one frame; anything that is not a JSON object with a string "type"
// is dropped rather than shown, since the server never sends such frames.
export function parseServerMessage(text) {
    let message;
    try {
        message = JSON.parse(text);
    } catch {
        return null;
    }
    if (message === null || typeof message !== "object" || Array.isArray(message) || typeof message.type !== "string")
        return null;
    return message;
}
