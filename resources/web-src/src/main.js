// The live-coding page: editor tabs, console and the runtime connection.

import "./style.css";
import { ConsoleView } from "./consoleView.js";
import { RuntimeConnection } from "./connection.js";
import { createEditor } from "./editor.js";
import { FileList } from "./files.js";
import { GETTING_STARTED, GETTING_STARTED_NAME } from "./gettingStarted.js";
import {
    RECONNECT_DELAY_MS,
    completionRequestMessage,
    makeRequestId,
    resetVmMessage,
    runFilename,
    runSegmentMessage,
    socketUrl,
} from "./protocol.js";

const isMac = /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
const runKeys = isMac ? "⌘ Enter" : "Ctrl Enter";

function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
        node.className = className;
    if (text !== undefined)
        node.textContent = text;
    return node;
}

const MARK_SVG = `<svg viewBox="0 0 32 32" aria-hidden="true"><rect x="1" y="1" width="30" height="30" rx="8" fill="#181c24"/><circle cx="16" cy="16" r="9" fill="none" stroke="#ff9e4a" stroke-width="3.2"/><circle cx="16" cy="7" r="3.2" fill="#4fd1c5" stroke="#181c24" stroke-width="1.4"/></svg>`;

function buildLayout(root) {
    const header = element("header", "topbar");
    const brand = element("div", "brand");
    const mark = element("span", "brand-mark");
    mark.innerHTML = MARK_SVG;
    brand.append(mark, element("span", "brand-name", "kelo"), element("span", "brand-sub", "live coding"));
    const hint = element("span", "run-hint");
    hint.append(element("kbd", "", runKeys), document.createTextNode(" runs the line or selection"));
    const status = element("span", "conn conn-connecting");
    status.setAttribute("role", "status");
    status.append(element("span", "conn-dot"), element("span", "conn-text", "connecting"));
    const resetButton = element("button", "button", "Reset");
    resetButton.type = "button";
    resetButton.title = "Stop a running script, every clock and metro, and start a fresh Lua state";
    header.append(brand, element("div", "spacer"), hint, status, resetButton);

    const workspace = element("main", "workspace");
    const editorPane = element("section", "pane editor-pane");
    const tabs = element("nav", "tabs");
    tabs.setAttribute("aria-label", "Files");
    const editorHost = element("div", "editor-host");
    editorPane.append(tabs, editorHost);

    const consolePane = element("section", "pane console-pane");
    const consoleHead = element("div", "pane-head");
    const clearButton = element("button", "button button-quiet", "Clear");
    clearButton.type = "button";
    consoleHead.append(element("span", "pane-title", "Console"), clearButton);
    consolePane.append(consoleHead);

    workspace.append(editorPane, consolePane);
    root.replaceChildren(header, workspace);
    return { status, resetButton, tabs, editorHost, consolePane, clearButton };
}

function start() {
    const ui = buildLayout(document.getElementById("app"));
    const consoleView = new ConsoleView(ui.consolePane);
    const url = socketUrl(window.location);
    let outageAnnounced = false; // one notice per outage, not one per retry
    // Reset request id -> whether a run was going on when Reset was pressed.
    const pendingResets = new Map();
    const runsInFlight = new Set(); // run request ids not yet idle

    const connection = new RuntimeConnection(url, {
        onState(state) {
            ui.status.className = `conn conn-${state}`;
            ui.status.querySelector(".conn-text").textContent = state;
            if (state === "disconnected")
                runsInFlight.clear(); // their answers went with the connection
            if (state === "connected") {
                consoleView.add("notice", `connected to ${url}`);
                outageAnnounced = false;
            } else if (state === "disconnected" && !outageAnnounced) {
                outageAnnounced = true;
                consoleView.add("notice", `not connected to ${url}; retrying every ${RECONNECT_DELAY_MS / 1000} s`);
            }
        },
        onMessage(message) {
            switch (message.type) {
                case "console":
                    consoleView.add(typeof message.stream === "string" ? message.stream : "stdout",
                                    String(message.text ?? ""), { ts: message.ts });
                    break;
                case "error":
                    consoleView.add("error", String(message.message ?? "error"),
                                    { detail: typeof message.traceback === "string" ? message.traceback : "" });
                    break;
                case "result":
                    if (pendingResets.has(message.requestId)) {
                        const stoppedRun = pendingResets.get(message.requestId);
                        pendingResets.delete(message.requestId);
                        consoleView.add("notice", stoppedRun ? "Lua state reset; the running script was stopped"
                                                             : "Lua state reset");
                    }
                    break;
                case "status":
                    if (message.state === "idle")
                        runsInFlight.delete(message.requestId);
                    break;
                default:
                    break; // hello_ack and pong are not for the console
            }
        },
    });

    const files = new FileList({ name: GETTING_STARTED_NAME });
    const editor = createEditor(ui.editorHost, {
        onRun({ code, hasSelection, lineNumber }) {
            if (code.trim().length === 0)
                return;
            const message = runSegmentMessage(makeRequestId(), code,
                                              runFilename(files.active.name, hasSelection, lineNumber));
            if (connection.send(message))
                runsInFlight.add(message.requestId);
            else
                consoleView.add("notice", "not connected: nothing was run");
        },
        askServer({ code, line, column }) {
            return connection.requestCompletion(
                completionRequestMessage(makeRequestId(), code, line, column, files.active.name));
        },
    });
    files.active.state = editor.makeState(GETTING_STARTED);

    function renderTabs() {
        const nodes = files.files.map((file, index) => {
            const tab = element("div", index === files.activeIndex ? "tab tab-active" : "tab");
            tab.setAttribute("role", "tab");
            tab.setAttribute("aria-selected", String(index === files.activeIndex));
            const label = element("button", "tab-label", file.name);
            label.type = "button";
            label.addEventListener("click", () => switchTo(index));
            tab.append(label);
            if (files.files.length > 1) {
                const close = element("button", "tab-close", "×");
                close.type = "button";
                close.title = `Close ${file.name}`;
                close.addEventListener("click", () => closeFile(index));
                tab.append(close);
            }
            return tab;
        });
        const add = element("button", "tab-add", "+");
        add.type = "button";
        add.title = "New file";
        add.addEventListener("click", () => {
            files.active.state = editor.currentState();
            files.addFile((name) => ({ state: editor.makeState(`-- ${name}\n`, true) }));
            showActive();
        });
        ui.tabs.replaceChildren(...nodes, add);
    }

    function showActive() {
        editor.show(files.active.state);
        renderTabs();
    }

    function switchTo(index) {
        if (index === files.activeIndex)
            return;
        files.active.state = editor.currentState();
        files.select(index);
        showActive();
    }

    function closeFile(index) {
        files.active.state = editor.currentState();
        if (files.close(index))
            showActive();
    }

    ui.resetButton.addEventListener("click", () => {
        const message = resetVmMessage(makeRequestId());
        if (connection.send(message))
            pendingResets.set(message.requestId, runsInFlight.size > 0);
        else
            consoleView.add("notice", "not connected: nothing was reset");
    });
    ui.clearButton.addEventListener("click", () => consoleView.clear());

    showActive();
    connection.connect();
}

start();
