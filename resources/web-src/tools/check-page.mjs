// Manual smoke check of the built page (resources/web) in Debian's Chromium:
// serves it on loopback with a stand-in of the runtime's WebSocket protocol,
// drives the editor and writes a screenshot. Not part of CI.
//
//     npm run check [-- screenshot.png]
//
// Needs /usr/bin/chromium (apt-get install chromium).

import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { WebSocketServer } from "ws";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "../../web");
const screenshot = path.resolve(process.argv[2] || "kelo-web-check.png");

const TYPES = {
    ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8", ".json": "application/json; charset=utf-8",
    ".xml": "text/xml; charset=utf-8", ".png": "image/png", ".ico": "image/x-icon", ".woff2": "font/woff2",
};

// Static files, with "/" and dotless routes answered by the page itself.
async function serveFile(request, response) {
    let target = new URL(request.url, "http://x").pathname;
    if (target === "/" || !path.posix.basename(target).includes("."))
        target = "/index.html";
    const file = path.join(webDir, path.posix.normalize(target));
    if (!file.startsWith(webDir + path.sep)) {
        response.writeHead(404).end("not found");
        return;
    }
    try {
        const body = await readFile(file);
        response.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" }).end(body);
    } catch {
        response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("not found");
    }
}

// A stand-in for the runtime: enough of the protocol to exercise the page.
const FAKE_TABLES = {
    "": ["clock", "metro", "o", "print", "pairs", "for"],
    clock: ["cancel", "run", "sleep", "sync"],
};
const received = [];
function answer(socket, message) {
    const send = (object) => socket.send(JSON.stringify(object));
    received.push(message);
    switch (message.type) {
        case "hello":
            send({ capabilities: ["run_segment", "run_file", "reset_vm", "completion", "clock", "metro"],
                   protocolVersion: message.protocolVersion, runtimeVersion: "0.1.0", type: "hello_ack" });
            break;
        case "run_segment":
            send({ requestId: message.requestId, state: "running", type: "status" });
            if (message.code.includes("error(")) {
                send({ message: `[string "${message.filename}"]:1: boom`, ok: false, requestId: message.requestId,
                       traceback: "stack traceback:\n\t[C]: in function 'error'", type: "error" });
            } else {
                send({ source: "lua", stream: "stdout", text: `ran ${message.filename}`, ts: Date.now(), type: "console" });
                send({ ok: true, requestId: message.requestId, type: "result" });
            }
            send({ requestId: message.requestId, state: "idle", type: "status" });
            break;
        case "reset_vm":
            send({ requestId: message.requestId, state: "resetting", type: "status" });
            send({ ok: true, requestId: message.requestId, type: "result" });
            send({ requestId: message.requestId, state: "idle", type: "status" });
            break;
        case "completion_request": {
            const lines = message.code.split("\n");
            const line = lines[Math.min(message.cursor.line, lines.length) - 1];
            const word = /[A-Za-z0-9_.:]*$/.exec(line.slice(0, message.cursor.column - 1))[0];
            const dot = Math.max(word.lastIndexOf("."), word.lastIndexOf(":"));
            const [table, prefix] = dot > 0 ? [word.slice(0, dot), word.slice(dot + 1)] : ["", word];
            const items = (FAKE_TABLES[table] || []).filter((name) => name.startsWith(prefix))
                .map((label) => ({ kind: table === "" && label !== "print" && label !== "pairs" ? "module" : "function", label }));
            send({ items, requestId: message.requestId, type: "completion_response" });
            break;
        }
        default:
            send({ message: "unknown command type", ok: false, type: "error" });
    }
}

function check(condition, text) {
    console.log(`${condition ? "ok  " : "FAIL"} ${text}`);
    if (!condition)
        process.exitCode = 1;
}

const server = http.createServer(serveFile);
const sockets = new WebSocketServer({ server });
sockets.on("connection", (socket) => socket.on("message", (data) => answer(socket, JSON.parse(String(data)))));
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
});
const problems = [];
try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
    page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("requestfailed", (request) => problems.push(`failed: ${request.url()}`));

    await page.goto(`${base}/`);
    check(await page.title() === "kelo live coding", "title");
    await page.waitForSelector(".conn-connected", { timeout: 5000 });
    check(true, "header shows connected");
    const hello = received.find((m) => m.type === "hello");
    check(hello && hello.clientName === "kelo-web" && hello.protocolVersion === "1", "hello with clientName and protocolVersion");
    check(await page.locator(".tab-active").innerText() === "getting-started.lua", "first tab is getting-started.lua");
    check(await page.evaluate(() => document.fonts.check('500 12px "JetBrains Mono"')), "JetBrains Mono loaded");

    // Run the current line.
    await page.locator(".cm-line", { hasText: "loop = o.create({ beats = 8 })" }).click();
    await page.keyboard.press("ControlOrMeta+Enter");
    await page.waitForSelector(".console-row.level-stdout");
    const run = received.filter((m) => m.type === "run_segment").at(-1);
    check(run && run.code === "loop = o.create({ beats = 8 })", "run_segment sends the current line");
    check(run && run.filename === "getting-started.lua:line:9", `filename of a line run (${run && run.filename})`);
    check(run && /^req_\d+_[0-9a-z]{6}$/.test(run.requestId), "requestId form");

    // Run a selection.
    await page.locator(".cm-line", { hasText: "o.record(loop, true)" }).click();
    await page.keyboard.press("Home");
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("ControlOrMeta+Enter");
    await page.waitForFunction(() => document.querySelectorAll(".console-row.level-stdout").length === 2);
    const selection = received.filter((m) => m.type === "run_segment").at(-1);
    check(selection.filename === "getting-started.lua:selection" && selection.code.startsWith("o.record(loop, true)")
          && selection.code.split("\n").length === 3, "run_segment sends the selection");

    const log = await page.locator(".console-log").innerText();
    check(!/running|idle|"result"/.test(log), "status and result are not shown");

    // A new file, an error with its traceback, and completion.
    await page.locator(".tab-add").click();
    check(await page.locator(".tab-active .tab-label").innerText() === "script1.lua", "new file is script1.lua");
    await page.keyboard.type('error("x")');
    await page.keyboard.press("ControlOrMeta+Enter");
    await page.waitForSelector(".console-row.level-error .console-detail");
    check((await page.locator(".level-error").innerText()).includes("script1.lua:line:2"), "error message shown");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("clock.sy");
    await page.waitForSelector(".cm-tooltip-autocomplete", { timeout: 3000 });
    const options = await page.locator(".cm-completionLabel").allInnerTexts();
    check(options.includes("sync"), `member completion from the server (${options.join(", ")})`);
    const request = received.filter((m) => m.type === "completion_request").at(-1);
    check(request.cursor.line === 3 && request.cursor.column === 9 && request.maxItems === 64
          && request.filename === "script1.lua", "completion_request cursor and maxItems");
    await page.waitForTimeout(150); // the list ignores Enter in its first 75 ms
    await page.keyboard.press("Enter");
    await page.keyboard.type("(1)");
    check(await page.locator(".cm-activeLine").innerText() === "clock.sync(1)", "Enter takes the completion");
    await page.keyboard.press("Enter");
    await page.keyboard.type("fo");
    await page.waitForSelector(".cm-tooltip-autocomplete");
    const fixed = await page.locator(".cm-completionLabel").allInnerTexts();
    check(fixed.filter((label) => label === "for").length === 1 && fixed.includes("fori"),
          `keywords and snippets, server duplicate dropped (${fixed.join(", ")})`);
    await page.keyboard.press("Escape");
    await page.screenshot({ path: screenshot.replace(/\.png$/, "-completion.png") });

    // Reset, then clear.
    await page.locator("button", { hasText: "Reset" }).click();
    await page.waitForFunction(() => document.querySelector(".console-log").innerText.includes("Lua state reset"));
    check(received.some((m) => m.type === "reset_vm" && /^req_/.test(m.requestId)), "reset_vm sent");
    await page.locator("button", { hasText: "Clear" }).click();
    check(await page.locator(".console-row").count() === 0, "clear empties the console");

    // The server goes away and comes back: disconnected, then a new hello.
    const hellos = received.filter((m) => m.type === "hello").length;
    for (const client of sockets.clients)
        client.terminate();
    await page.waitForSelector(".conn-disconnected", { timeout: 3000 });
    const lost = Date.now();
    await page.waitForSelector(".conn-connected", { timeout: 5000 });
    const waited = Date.now() - lost;
    check(waited >= 1000 && received.filter((m) => m.type === "hello").length === hellos + 1,
          `reconnected after ${waited} ms with a new hello`);

    await page.locator(".tab-label", { hasText: "getting-started.lua" }).click();
    await page.locator(".cm-line", { hasText: "print(o.bpm())" }).click();
    await page.keyboard.press("ControlOrMeta+Enter");
    await page.waitForSelector(".console-row.level-stdout");
    await page.screenshot({ path: screenshot });
    console.log(`screenshots: ${screenshot} and ${screenshot.replace(/\.png$/, "-completion.png")}`);
    check(problems.length === 0, `no console errors${problems.length ? ": " + problems.join(" | ") : ""}`);
} finally {
    await browser.close();
    sockets.close();
    server.close();
}
