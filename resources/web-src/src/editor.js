// The Lua editor: CodeMirror with one state per open file, the run shortcut
// and completion from the fixed list plus the live runtime.

import { EditorState, StateEffect, StateField } from "@codemirror/state";
import {
    Decoration,
    EditorView,
    drawSelection,
    highlightActiveLine,
    highlightActiveLineGutter,
    highlightSpecialChars,
    keymap,
    lineNumbers,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
    HighlightStyle,
    StreamLanguage,
    bracketMatching,
    indentOnInput,
    syntaxHighlighting,
} from "@codemirror/language";
import {
    autocompletion,
    closeBrackets,
    closeBracketsKeymap,
    completionKeymap,
    snippetCompletion,
} from "@codemirror/autocomplete";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { tags } from "@lezer/highlight";

import { completedPartOffset, mergeCompletions, wordBefore } from "./completions.js";
import { byteColumn } from "./protocol.js";

const luaLanguage = StreamLanguage.define(lua);

const highlightStyle = HighlightStyle.define([
    { tag: tags.keyword, color: "var(--syntax-keyword)" },
    { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "var(--syntax-comment)", fontStyle: "italic" },
    { tag: [tags.string, tags.special(tags.string)], color: "var(--syntax-string)" },
    { tag: [tags.number, tags.bool, tags.null, tags.atom], color: "var(--syntax-number)" },
    { tag: [tags.variableName, tags.name], color: "var(--syntax-name)" },
    { tag: [tags.standard(tags.variableName), tags.function(tags.variableName)], color: "var(--syntax-builtin)" },
    { tag: [tags.operator, tags.punctuation, tags.bracket], color: "var(--syntax-punct)" },
]);

const theme = EditorView.theme({
    "&": { height: "100%", backgroundColor: "var(--editor-bg)", color: "var(--text)" },
    ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.6" },
    ".cm-content": { caretColor: "var(--accent)", padding: "10px 0" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)", borderLeftWidth: "2px" },
    "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
        { backgroundColor: "var(--selection)" },
    ".cm-activeLine": { backgroundColor: "var(--active-line)" },
    ".cm-gutters": { backgroundColor: "var(--editor-bg)", color: "var(--text-faint)", border: "none" },
    ".cm-activeLineGutter": { backgroundColor: "var(--active-line)", color: "var(--text-dim)" },
    ".cm-lineNumbers .cm-gutterElement": { padding: "0 12px 0 16px" },
    ".cm-matchingBracket": { backgroundColor: "var(--bracket)", outline: "none" },
    ".cm-selectionMatch": { backgroundColor: "var(--selection-match)" },
    ".cm-tooltip": { backgroundColor: "var(--panel-raised)", border: "1px solid var(--border)", borderRadius: "6px" },
    ".cm-tooltip-autocomplete > ul": { fontFamily: "var(--mono)", maxHeight: "16em" },
    ".cm-tooltip-autocomplete > ul > li[aria-selected]": { backgroundColor: "var(--accent-soft)", color: "var(--text)" },
    ".cm-completionDetail": { color: "var(--text-dim)", fontStyle: "normal", marginLeft: "1em" },
    ".cm-panels": { backgroundColor: "var(--panel)", color: "var(--text)" },
    ".cm-ran": { backgroundColor: "var(--ran)", transition: "background-color 0.4s" },
}, { dark: true });

// A short highlight of the text that was just sent to run.
const flashRun = StateEffect.define();
const clearFlash = StateEffect.define();
const flashField = StateField.define({
    create: () => Decoration.none,
    update(decorations, transaction) {
        decorations = decorations.map(transaction.changes);
        for (const effect of transaction.effects) {
            if (effect.is(flashRun))
                decorations = Decoration.set([Decoration.mark({ class: "cm-ran" }).range(effect.value.from, effect.value.to)]);
            else if (effect.is(clearFlash))
                decorations = Decoration.none;
        }
        return decorations;
    },
    provide: (field) => EditorView.decorations.from(field),
});

const SERVER_KINDS = { function: "function", module: "namespace", variable: "variable" };

function toCompletion(entry) {
    if (entry.kind === "snippet")
        return snippetCompletion(entry.template, { label: entry.label, detail: entry.detail, type: "text" });
    if (entry.kind === "keyword")
        return { label: entry.label, type: "keyword" };
    const completion = { label: entry.label, type: SERVER_KINDS[entry.kind] || "variable" };
    if (entry.detail)
        completion.detail = entry.detail;
    if (entry.insertText)
        completion.apply = entry.insertText;
    return completion;
}

// onRun({ code, hasSelection, lineNumber }) is called by the run shortcut;
// askServer({ code, line, column }) resolves with the server's items or null.
export function createEditor(parent, { onRun, askServer }) {
    async function completionSource(context) {
        const line = context.state.doc.lineAt(context.pos);
        const before = line.text.slice(0, context.pos - line.from);
        const word = wordBefore(before);
        if (word.length === 0 && !context.explicit)
            return null;
        const serverItems = await askServer({
            code: context.state.doc.toString(),
            line: line.number,
            column: byteColumn(before),
        });
        if (context.aborted)
            return null;
        const options = mergeCompletions(word, serverItems).map(toCompletion);
        if (options.length === 0)
            return null;
        return { from: context.pos - word.length + completedPartOffset(word), options };
    }

    function runSelectionOrLine(view) {
        const { state } = view;
        const range = state.selection.main;
        let from = range.from;
        let to = range.to;
        const hasSelection = !range.empty;
        const lineNumber = state.doc.lineAt(range.head).number;
        if (!hasSelection) {
            const line = state.doc.line(lineNumber);
            from = line.from;
            to = line.to;
        }
        onRun({ code: state.sliceDoc(from, to), hasSelection, lineNumber });
        if (to > from) {
            view.dispatch({ effects: flashRun.of({ from, to }) });
            setTimeout(() => view.dispatch({ effects: clearFlash.of(null) }), 350);
        }
        return true;
    }

    const extensions = [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        EditorState.allowMultipleSelections.of(true),
        indentOnInput(),
        bracketMatching(),
        closeBrackets(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        autocompletion({ override: [completionSource], activateOnTypingDelay: 80 }),
        keymap.of([
            { key: "Mod-Enter", run: runSelectionOrLine, preventDefault: true },
            ...closeBracketsKeymap,
            ...completionKeymap,
            ...searchKeymap,
            ...historyKeymap,
            indentWithTab,
            ...defaultKeymap,
        ]),
        EditorState.tabSize.of(2),
        luaLanguage,
        syntaxHighlighting(highlightStyle),
        flashField,
        theme,
    ];

    const view = new EditorView({ parent });

    return {
        view,
        // The cursor starts at the end, where a new file's first line goes.
        makeState: (text, cursorAtEnd = false) =>
            EditorState.create({ doc: text, selection: { anchor: cursorAtEnd ? text.length : 0 }, extensions }),
        show(state) {
            view.setState(state);
            view.focus();
        },
        currentState: () => view.state,
    };
}
