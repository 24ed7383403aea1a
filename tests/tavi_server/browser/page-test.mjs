// The embedded live-coding page, served by the real server program and
// driven in Debian's headless Chromium: it connects, runs a line with
// Ctrl+Enter and shows its output and errors, completes from the server,
// and connects again after the server restarts. Run by run-page-test.sh, which installs playwright-core.
//
//     node page-test.mjs --server <kelo-tavi-server> --modules <node_modules>
//                        --chromium <binary> --shots <folder>

import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2)
    options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const { chromium } = createRequire(path.join(options.modules, "noop.js"))("playwright-core");

// Generous: a loaded 2-core machine, and a server built with sanitizers.
const TIMEOUT = 60_000;

let passed = 0;
let failed = 0;
function check(condition, text) {
    console.log(`${condition ? "ok  " : "FAIL"} ${text}`);
    condition ? ++passed : ++failed;
}

// Starts the server program and resolves with it and its port once it
// prints the address it listens on.
function startServer(port) {
    const child = spawn(options.server, ["--port", String(port)], { stdio: ["ignore", "pipe", "pipe"] });
    child.output = "";
    child.stderr.on("data", (data) => { child.output += data; });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`server did not start: ${child.output}`)), TIMEOUT);
        child.stdout.on("data", (data) => {
            child.output += data;
            const found = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(child.output);
            if (found) {
                clearTimeout(timer);
                resolve({ child, port: Number(found[1]) });
            }
        });
        child.on("exit", (code) => reject(new Error(`server exited with ${code}: ${child.output}`)));
    });
}

function stopServer(child) {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null)
            return resolve(child.exitCode);
        child.on("exit", (code) => resolve(code));
        child.kill("SIGTERM");
    });
}

// Types a line into a fresh file and runs it with Ctrl+Enter.
async function runLine(page, code) {
    await page.locator(".tab-add").click();
    await page.keyboard.type(code);
    await page.keyboard.press("Control+Enter");
}

function consoleRow(page, level, text) {
    return page.locator(`.console-row.level-${level}`, { hasText: text });
}

let server = await startServer(0);
const browser = await chromium.launch({
    executablePath: options.chromium,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
});
const pageErrors = [];
try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(TIMEOUT);
    page.on("pageerror", (error) => pageErrors.push(String(error)));

    const base = `http://127.0.0.1:${server.port}`;
    await page.goto(`${base}/`);
    check(await page.title() === "kelo live coding", "the server serves the page");
    await page.waitForSelector(".conn-connected");
    check(true, "header shows connected");

    await runLine(page, 'print("from the page", 6 * 7)');
    await consoleRow(page, "stdout", /from the page\s42/).waitFor();
    check(true, "Ctrl+Enter runs the line and its output reaches the console");

    await runLine(page, 'error("boom from the page")');
    await consoleRow(page, "error", "boom from the page").waitFor();
    check(await page.locator(".console-row.level-error .console-detail").count() === 1, "a run-time error shows its traceback");

    // Completion from the server's live Lua state.
    await page.locator(".tab-add").click();
    await page.keyboard.type("string.fo");
    await page.waitForSelector(".cm-tooltip-autocomplete");
    const labels = await page.locator(".cm-completionLabel").allInnerTexts();
    check(labels.includes("format"), `completion offers the server's answer (${labels.join(", ")})`);
    await page.keyboard.press("Escape");

    // The server goes away and a new one takes its port: the page notices,
    // and connects again by itself.
    check(await stopServer(server.child) === 0, "the server stops cleanly on SIGTERM");
    await page.waitForSelector(".conn-disconnected");
    check(true, "header shows disconnected");
    server = await startServer(server.port);
    await page.waitForSelector(".conn-connected");
    check(true, "the page reconnects after the server restarts");

    await runLine(page, 'print("after the restart")');
    await consoleRow(page, "stdout", "after the restart").waitFor();
    check(true, "runs go to the new server");

    await page.screenshot({ path: path.join(options.shots, "page-test.png") });
    check(pageErrors.length === 0, `no uncaught page errors${pageErrors.length ? ": " + pageErrors.join(" | ") : ""}`);
} catch (error) {
    check(false, String(error && error.stack ? error.stack : error));
    if (server.child.output)
        console.log(`server output:\n${server.child.output}`);
} finally {
    await browser.close();
    await stopServer(server.child);
}

console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
