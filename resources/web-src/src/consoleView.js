// The console: script output, errors and the page's own notices.

const MAX_ROWS = 5000; // a fast metro printing for an hour must not eat the tab

function timeText(ms) {
    const date = new Date(typeof ms === "number" && Number.isFinite(ms) ? ms : Date.now());
    return date.toLocaleTimeString([], { hour12: false });
}

export class ConsoleView {
    constructor(parent) {
        this.list = document.createElement("div");
        this.list.className = "console-log";
        this.list.setAttribute("role", "log");
        this.list.setAttribute("aria-live", "polite");
        parent.appendChild(this.list);
        this.showEmptyHint();
    }

    // level: the stream name of a console event, "error" or "notice".
    add(level, text, { ts, detail } = {}) {
        if (this.hint) {
            this.hint.remove();
            this.hint = null;
        }
        const stick = this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 4;

        const row = document.createElement("div");
        row.className = `console-row level-${String(level).replace(/[^a-z0-9_-]/gi, "")}`;
        const time = document.createElement("span");
        time.className = "console-time";
        time.textContent = timeText(ts);
        const badge = document.createElement("span");
        badge.className = "console-level";
        badge.textContent = level;
        const body = document.createElement("span");
        body.className = "console-text";
        body.textContent = text;
        row.append(time, badge, body);
        if (detail) {
            const extra = document.createElement("pre");
            extra.className = "console-detail";
            extra.textContent = detail;
            body.appendChild(extra);
        }
        this.list.appendChild(row);

        while (this.list.childElementCount > MAX_ROWS)
            this.list.firstElementChild.remove();
        if (stick)
            this.list.scrollTop = this.list.scrollHeight;
    }

    clear() {
        this.list.replaceChildren();
        this.showEmptyHint();
    }

    showEmptyHint() {
        this.hint = document.createElement("div");
        this.hint.className = "console-empty";
        this.hint.textContent = "Output of print() and errors appear here.";
        this.list.appendChild(this.hint);
    }
}
