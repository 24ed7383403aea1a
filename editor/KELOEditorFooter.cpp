// The editor's footer: the model and editing it owns, how they follow the
// loop manager's selection and the processor's published state, and what
// the footer paints (title, parameter lines, waveform, status box).

#include "KELOEditor.h"

#include "EditorEnvironment.h"
#include "EditorSeams.h"
#include "FooterGlobalSync.h"
#include "KELOProcessor.h"

#include <algorithm>
#include <cmath>

namespace kelo
{
namespace
{

// Every footer text is one line, squeezed or shortened to fit.
void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification)
{
    // Each line is drawn on at most one row; when it does not fit, JUCE first squeezes it
    // horizontally down to 70% of its width and only then shortens it with an ellipsis.
    g.drawFittedText (text, area, justification, 1, 0.7f);
}

// Gives the bottom strip of the column, at most height pixels tall. For example, a column spanning
// y 0 to 100 with height 24 gives y 76 to 100, and a column only 10 px tall is returned whole.
juce::Rectangle<int> bottomRow (juce::Rectangle<int> column, int height) noexcept
{
    const int h = std::min (height, column.getHeight());
    return column.withTop (column.getBottom() - h);
}

} // namespace

void KELOEditor::setUpFooter()
{
    // Made once: the paint pass sets them every frame.
    footerFonts = { makeEditorFont (18.0f), makeEditorFont (20.0f), makeEditorFont (14.0f) };

    // The footer model moves the selected loop's marker through the loop manager, and footer edits
    // only request a repaint of the whole editor; the model and the editing code hold no pointer
    // back to this editor.
    footerModel.positionSelectedLoop = [this] (double pan, double volumeDb) { loopManager.positionSelectedLoop (pan, volumeDb); };
    footerEditing.repaint = [this] { repaint(); };

    numericEntryEditor.setMultiLine (false);
    numericEntryEditor.setJustification (juce::Justification::centredRight);
    // No frame of its own: the box sits on the footer value it replaces.
    numericEntryEditor.setBorder (juce::BorderSize<int> (0));
    numericEntryEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    numericEntryEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // Return and focus loss both commit, so leaving the box by clicking elsewhere keeps the typed
    // value; only Escape throws it away.
    numericEntryEditor.onReturnKey = [this] { commitNumericEntry(); };
    numericEntryEditor.onFocusLost = [this] { commitNumericEntry(); };
    numericEntryEditor.onEscapeKey = [this] { cancelNumericEntry(); };
    addChildComponent (numericEntryEditor);
    // The loop manager asks here first on each press; true consumes the press. The position is
    // converted to editor coordinates so it can be tested against the footer value and waveform
    // rectangles.
    loopManager.setMouseDownInterceptor ([this] (const juce::MouseEvent& e) {
        return interceptLoopFieldPress (e.getNumberOfClicks(), e.getEventRelativeTo (this).position);
    });
}

//==============================================================================
// The typed-entry box.

void KELOEditor::openNumericEntry()
{
    // No-op when the box is already open or the footer has no value area to cover.
    const auto valueArea = getFooterValueBounds();
    if (footerEditing.isNumericEntryOpen() || ! valueArea)
        return;
    // An empty result means the selected parameter did not open for typing, and the box stays
    // hidden.
    const auto text = footerEditing.openNumericEntry (controlsHidden);
    if (! text)
        return;

    // Colours and font are set at each opening, so the box follows the current theme.
    const auto colours = getThemeColours();
    numericEntryEditor.setColour (juce::TextEditor::backgroundColourId, colours.background.withAlpha (0.96f));
    numericEntryEditor.setColour (juce::TextEditor::textColourId, colours.foreground.withAlpha (0.98f));
    numericEntryEditor.setFont (makeEditorFont (20.0f));
    // The text is set without a notification so that filling the box fires no change callback.
    numericEntryEditor.setText (*text, juce::dontSendNotification);
    layoutNumericEntry();
    numericEntryEditor.setVisible (true);
    // The box is brought forward without taking focus, then focus is taken explicitly; selecting
    // all makes the first typed key replace the shown value.
    numericEntryEditor.toFront (false);
    numericEntryEditor.grabKeyboardFocus();
    numericEntryEditor.selectAll();
    // The 2 px margin also clears the edge of the value row, which paintFooter skips while the box
    // is open.
    repaint (valueArea->expanded (2));
}

// The open check stops a second commit, for example focus loss arriving after Return already
// committed and closed the box.
void KELOEditor::commitNumericEntry()
{
    if (! footerEditing.isNumericEntryOpen())
        return;
    // The raw text goes to footerEditing, which decides how to read and apply it; the box is
    // closed whatever the outcome.
    footerEditing.commitNumericEntry (numericEntryEditor.getText());
    closeNumericEntry();
}

void KELOEditor::cancelNumericEntry()
{
    if (footerEditing.isNumericEntryOpen())
        closeNumericEntry();
}

void KELOEditor::closeNumericEntry()
{
    // footerEditing is marked closed both after a commit and on Escape; a commit has already
    // passed its text on by this point.
    footerEditing.cancelNumericEntry();
    // Hidden before its text goes, so losing the focus commits nothing twice.
    numericEntryEditor.setVisible (false);
    numericEntryEditor.setText ({}, juce::dontSendNotification);
    // The whole editor is repainted because the value row was left undrawn while the box was open.
    repaint();
}

void KELOEditor::layoutNumericEntry()
{
    if (! footerEditing.isNumericEntryOpen())
        return;
    // Without a value area the box keeps its previous bounds.
    if (const auto valueArea = getFooterValueBounds())
        numericEntryEditor.setBounds (valueArea->reduced (1));
}

// Returns true when the press is used here and must not reach the loop field. Checks run in a
// fixed order: the open entry box, the parameter map or help, the footer waveform, then a double
// click on the footer value.
bool KELOEditor::interceptLoopFieldPress (int numberOfClicks, juce::Point<float> position)
{
    if (footerEditing.isNumericEntryOpen())
    {
        // A press in the box stays there; any other confirms the entry and
        // goes on to the loop field.
        if (numericEntryEditor.isVisible() && numericEntryEditor.getBounds().toFloat().contains (position))
            return true;
        // The press is not consumed, so it still acts on the loop field after the commit.
        commitNumericEntry();
        return false;
    }

    // A press while the map is shown only ends the look at it; one on the
    // help stays with the help.
    if (parameterMapActive || handleHelpOverlayClick (position))
        return true;

    // The bounds are empty when controls are hidden, nothing is selected or there is no overview;
    // the waveform handler then receives nullopt.
    const auto waveform = getFooterWaveformBounds();
    if (footerEditing.handleFooterWaveformClick (numberOfClicks, position,
                                                 waveform ? std::optional (waveform->toFloat()) : std::nullopt))
        return true;

    // A double click on the footer value opens the typed entry.
    const auto id = footerModel.getSelectedParameterId();
    const auto valueArea = getFooterValueBounds();
    // Typing is refused for a single click, for a parameter that takes no typed value, for a
    // parameter whose LFO is running, and for a press outside a non-empty value area.
    if (numberOfClicks < 2 || ! acceptsNumericEntry (id) || footerModel.isLfoEnabled (id) || ! valueArea
        || valueArea->isEmpty() || ! valueArea->toFloat().contains (position))
        return false;
    // Returns whether the box really opened, so a double click that could not open it still
    // reaches the loop field.
    openNumericEntry();
    return footerEditing.isNumericEntryOpen();
}

//==============================================================================
// Following the selection.

void KELOEditor::syncSelectionFromLoopManager()
{
    // Records of deleted loops are dropped first, so the check below cannot commit footer values
    // into a loop that no longer exists.
    pruneRemovedLoopState();

    const auto selected = loopManager.getSelectedLoopKey();
    const auto current = footerModel.getFooterLoop();
    // Nothing changes while the same loop stays selected. Two empty selections do not match here,
    // so the footer is still reset to no loop.
    if (selected && current && *selected == *current)
        return;

    // The previous loop keeps what the footer edited on it, unless it is
    // gone (its record was just dropped and must not come back).
    if (current && processor.getAppliedLoopState (*current))
        footerModel.commitFooterToSelectedLoop();
    footerModel.setFooterLoop (selected);
    processor.setSelectedLoop (selected);
    // The editor's own choice is remembered so pollProcessorState waits for the processor to
    // publish it. When the change came from the processor (suppressSelectionEcho set during the
    // poll), nothing is awaited.
    if (! suppressSelectionEcho)
    {
        pendingSelectionEcho = selected;
        pendingSelectionEchoValid = true;
    }

    // The new loop's overview is requested and then refreshed, so the waveform strip can follow
    // the new selection.
    processor.requestWaveformOverview (selected);
    processor.refreshWaveformOverview();

    // The parameter is normalized after loading, since the previously selected loop parameter may
    // not be valid for the newly loaded values.
    loadSelectedLoopIntoFooter();
    footerEditing.normalizeSelectedLoopParameter();
    updateChromeButtons();
}

// Uses the stored control record of the footer loop when there is one. Otherwise it builds one
// from the footer's current controls, overlays the processor's applied state, and then either
// merges the published controls or resets every LFO.
void KELOEditor::loadSelectedLoopIntoFooter()
{
    const auto loop = footerModel.getFooterLoop();
    if (! loop)
        return;

    auto* record = footerModel.findSelectedLoopControls();
    if (record == nullptr)
    {
        // Settings copied from the applied state override the captured footer values; published
        // controls, merged next, override both.
        auto built = footerModel.captureSelectedLoopControls();
        if (const auto applied = processor.getAppliedLoopState (*loop))
            copySettings (*applied, built);
        if (const auto published = processor.getPublishedLoopControls (*loop))
        {
            mergePublishedLoopControls (*published, built, nullptr);
        }
        else
        {
            // Without published controls, each loop parameter's LFO starts disabled, centred on
            // the current value and bounded by the parameter's range. The upper bound depends on
            // the loop's buffer length.
            const double bufferSeconds = footerModel.getLoopBufferSeconds (*loop);
            for (ParameterId id = 0; id < loopParameterCount; ++id)
            {
                auto& slot = built.lfos[id];
                slot.enabled = false;
                initializeLfo (id, slot, footerModel.getParameterValue (id), footerModel.getLfoLowerBound (id),
                               footerModel.getLfoUpperBound (id, bufferSeconds));
            }
        }
        // The new record is stored under the handle's key, so the next selection of this loop
        // takes the early path above.
        record = &(footerModel.loopControlRecords[voiceHandleKey (*loop)] = built);
    }

    // The parameter is normalized before loading so the footer does not show a parameter that does
    // not apply.
    footerEditing.normalizeSelectedLoopParameter();
    footerModel.loadFooterFromLoopControls (*record);
    // The loop's marker is moved to the loaded pan and volume, so the loop field matches the
    // footer.
    loopManager.positionSelectedLoop (footerModel.footerLoopValues.pan, footerModel.footerLoopValues.volumeDb);
}

void KELOEditor::pruneRemovedLoopState()
{
    const auto handles = processor.getLoopHandles();
    // A stored key counts as live when any current handle maps to it through voiceHandleKey. This
    // is a linear search per record, which is fine for a small loop count.
    const auto live = [&handles] (uint64_t key) {
        return std::any_of (handles.begin(), handles.end(), [key] (VoiceHandle h) { return voiceHandleKey (h) == key; });
    };
    auto& records = footerModel.loopControlRecords;
    for (auto it = records.begin(); it != records.end();)
        it = live (it->first) ? std::next (it) : records.erase (it);
    for (auto it = tapeRates.begin(); it != tapeRates.end();)
        it = live (it->first) ? std::next (it) : tapeRates.erase (it);
    // Gestures on loops that are gone are ended as part of the same clean-up.
    endGesturesOfRemovedLoops (handles);
}

//==============================================================================
// The tick's reading of the processor.

void KELOEditor::updateCpuMeter()
{
    // Only the top strip is repainted (at most 32 px tall, inset 8 by 4 px), and only when the
    // meter reports a change and controls are shown.
    if (cpuMeter.update (processor.getCpuLoadPercent()) && ! controlsHidden)
        repaint (getLocalBounds().withHeight (std::min (getHeight(), 32)).reduced (8, 4));
}

void KELOEditor::pollProcessorState()
{
    // Each sync call is placed before `|| changed`, so both run every tick and are not skipped by
    // short-circuiting.
    bool changed = syncGlobalValues (processor.getGlobalParameters(), footerModel.footerGlobalValues);
    changed = syncGlobalLfos (processor.getPublishedGlobalSettings(), footerModel.footerLfos) || changed;

    // The processor's selection, unless the editor's own newer one is still
    // on its way there: a stale snapshot must not undo the latest click.
    const auto published = processor.getPublishedSelectedLoop();
    // isNew is true only when the processor's snapshot differs from the one read on the previous
    // tick.
    const bool isNew = published != lastPublishedSelection;
    lastPublishedSelection = published;
    bool followPublished = true;
    // Example: the user clicks loop B while the processor still publishes A. The pending echo is
    // B; on the next tick A is published again, isNew is false, and A is ignored. When B arrives,
    // or any newly published value, the wait ends.
    if (pendingSelectionEchoValid)
    {
        if (published != pendingSelectionEcho && ! isNew)
            followPublished = false;
        else
        {
            pendingSelectionEcho.reset();
            pendingSelectionEchoValid = false;
        }
    }
    // An empty published selection never clears the editor's selection.
    if (followPublished && published && published != footerModel.getFooterLoop())
    {
        // The flag is raised only around this call, so the selection taken from the processor is
        // not recorded as a pending echo.
        suppressSelectionEcho = true;
        loopManager.selectLoop (*published);
        suppressSelectionEcho = false;
    }

    auto& engine = processor.getEngine();
    const auto footerLoop = footerModel.getFooterLoop();
    // Each loop that has applied state is positioned from the engine, has its published controls
    // merged, and, if it is the footer loop, refreshes the footer.
    for (const auto key : processor.getLoopHandles())
    {
        const auto applied = processor.getAppliedLoopState (key);
        if (! applied)
            continue;

        // The engine's ramping values, so a view glides with the sound.
        double pan = applied->pan;
        double volumeDb = applied->volumeDb;
        // The applied pan and volume are used only when the engine cannot report its current
        // ramping values.
        const auto status = engine.getLoopStatus (key);
        if (status.status == EngineStatus::ok)
        {
            pan = status.panCurrent;
            volumeDb = status.volumeDbCurrent;
        }

        const auto found = footerModel.loopControlRecords.find (voiceHandleKey (key));
        auto* record = found != footerModel.loopControlRecords.end() ? &found->second : nullptr;
        // A record is created for a loop that has published controls but was never loaded. LFO
        // changes in the merge count as a visible change.
        if (const auto controls = processor.getPublishedLoopControls (key))
        {
            if (record == nullptr)
                record = footerModel.ensureLoopControls (key);
            if (record != nullptr)
            {
                bool lfoChanged = false;
                mergePublishedLoopControls (*controls, *record, &lfoChanged);
                changed = changed || lfoChanged;
            }
        }

        loopManager.positionLoop (key, pan, volumeDb);

        // The rest of the loop runs only for the footer loop; it always counts as changed, so an
        // open parameter map repaints each tick.
        if (! footerLoop || ! (*footerLoop == key))
            continue;
        changed = true;
        // The editor's own window edit has not been applied yet: keep it.
        if (record != nullptr && (record->lengthChanged || record->startChanged))
            continue;

        // Applied values are copied into both the footer's values and the loop's record, so a
        // later commit from the record does not bring back older values.
        const auto takeApplied = [&applied] (EditorLoopValues& v) {
            v.pan = applied->pan;
            v.volumeDb = applied->volumeDb;
            v.loopStartSeconds = applied->loopStartSeconds;
            v.loopLengthSeconds = applied->loopLengthSeconds;
            v.midiChannelMode = applied->midiChannelMode;
            v.noteMode = applied->noteMode;
            v.recordMode = applied->recordMode;
            v.inputLivePercent = applied->inputLivePercent;
            v.tapeStopMode = applied->tapeStopMode;
            v.dawSyncEnabled = applied->dawSyncEnabled;
        };
        takeApplied (footerModel.footerLoopValues);
        if (record != nullptr)
        {
            takeApplied (*record);
            // The per-loop-number input percentages go only into the record; the footer values
            // have no such field.
            record->loopInputPercentByLoopNumber = applied->loopInputPercentByLoopNumber;
        }
    }

    // A change of the selected loop parameter caused by normalization also counts as a change.
    if (footerModel.isLoopMode())
    {
        const auto before = footerModel.selectedLoopParameter;
        footerEditing.normalizeSelectedLoopParameter();
        changed = changed || before != footerModel.selectedLoopParameter;
    }

    // What the footer shows is compared each tick (repaintChangedFooter), so
    // a poll that changed nothing visible paints nothing. The parameter map
    // shows the values too.
    if (changed && parameterMapActive)
        repaint (parameterMapLayout.bounds.getSmallestIntegerContainer());
}

// Builds a picture of what the footer would show now, compares it with the last one shown, and
// repaints only the columns that differ.
void KELOEditor::repaintChangedFooter()
{
    if (controlsHidden)
        return;

    FooterPicture now;
    now.title = getFooterTitle();
    now.text = describeSelectedParameter();
    // The layout is recomputed from the same text that is compared below, so a text that needs
    // more rows also moves the right column.
    now.layout = kelo::computeFooterLayout (getLocalBounds(), now.text);
    now.entryOpen = footerEditing.isNumericEntryOpen();
    now.waveformExpanded = footerEditing.isFooterWaveformExpanded();
    // Heads are read only when an overview exists, matching what paintFooterWaveform draws.
    if (const auto selected = loopManager.getSelectedLoopKey())
    {
        now.overview = processor.getWaveformOverview (*selected);
        if (now.overview)
        {
            auto heads = processor.getEngine().getHeadSnapshots (*selected);
            if (heads.status == EngineStatus::ok)
                now.heads = std::move (heads.value);
        }
    }

    auto& was = shownFooter;
    // The union of the old and new rectangles is repainted, so a moved or shrunk column also
    // clears where it used to be.
    const auto repaintBoth = [this] (juce::Rectangle<int> before, juce::Rectangle<int> after) {
        repaint (before.getUnion (after));
    };
    if (now.layout.left != was.layout.left || now.title != was.title)
        repaintBoth (was.layout.left, now.layout.left);
    if (now.layout.right != was.layout.right || now.text != was.text || now.entryOpen != was.entryOpen)
        repaintBoth (was.layout.right, now.layout.right);

    // Two empty overviews are equal; otherwise the window ends and every point must match.
    const auto sameOverview = [] (const std::optional<WaveformOverview>& a, const std::optional<WaveformOverview>& b) {
        if (a.has_value() != b.has_value())
            return false;
        return ! a || (a->windowStart == b->windowStart && a->windowEnd == b->windowEnd && a->points == b->points);
    };
    // Heads are compared by role, phase, level and release, but rate only by its direction, so a
    // change of speed alone repaints nothing. The four-iterator std::equal also requires equal
    // counts.
    const auto sameHeads = [] (const std::vector<HeadSnapshot>& a, const std::vector<HeadSnapshot>& b) {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const HeadSnapshot& x, const HeadSnapshot& y) {
            return x.role == y.role && x.windowPhase == y.windowPhase && x.level == y.level
                   && x.releasing == y.releasing && (x.rate >= 0.0) == (y.rate >= 0.0);
        });
    };
    if (now.layout.middle != was.layout.middle || now.waveformExpanded != was.waveformExpanded
        || ! sameOverview (now.overview, was.overview) || ! sameHeads (now.heads, was.heads))
    {
        // The strip sits 10 px inside its column: the head marks stay in it.
        repaintBoth (was.layout.middle, now.layout.middle);
    }
    // The stored picture becomes the reference for the next tick.
    shownFooter = std::move (now);
}

//==============================================================================
// Painting.

FooterLayout KELOEditor::computeFooterLayout() const
{
    return kelo::computeFooterLayout (getLocalBounds(), describeSelectedParameter());
}

juce::String KELOEditor::describeSelectedParameter() const
{
    // The text also depends on the editor clock, so it can change between ticks without any edit;
    // repaintChangedFooter picks this up by comparison.
    return describeFooterParameter (footerModel, editorNowSeconds());
}

juce::String KELOEditor::getFooterTitle() const
{
    const auto selected = loopManager.getSelectedLoopKey();
    // The loop number is looked up only when a loop is selected.
    return footerTitle (isLoopMode(), selected, selected ? processor.getLoopNumber (*selected) : std::nullopt);
}

std::optional<juce::Rectangle<int>> KELOEditor::placeFooterWaveform (juce::Rectangle<int> column) const noexcept
{
    return kelo::placeFooterWaveform (column, footerEditing.isFooterWaveformExpanded());
}

// Returns nullopt under the same conditions in which nothing is painted: controls hidden, no
// selection, or no overview.
std::optional<juce::Rectangle<int>> KELOEditor::getFooterWaveformBounds()
{
    const auto selected = loopManager.getSelectedLoopKey();
    if (controlsHidden || ! selected || ! processor.getWaveformOverview (*selected))
        return std::nullopt;
    return placeFooterWaveform (computeFooterColumns().middle);
}

void KELOEditor::paintFooterWaveform (juce::Graphics& g, juce::Rectangle<int> column)
{
    const auto selected = loopManager.getSelectedLoopKey();
    if (! selected)
        return;
    const auto overview = processor.getWaveformOverview (*selected);
    const auto strip = placeFooterWaveform (column);
    if (! overview || ! strip)
        return;

    const bool expanded = footerEditing.isFooterWaveformExpanded();
    auto& engine = processor.getEngine();
    const auto heads = engine.getHeadSnapshots (*selected);
    // When the engine cannot report heads, a null pointer is passed and the strip is drawn without
    // head marks.
    footerWaveformPainter.paint (g, *strip, *overview, heads.status == EngineStatus::ok ? &heads.value : nullptr,
                                 expanded, getThemeColours().foreground);

    if (! debugFooterWaveformEnabled())
        return;
    static double lastLineSeconds = -1.0e9; // one clock for every editor of the process
    const double now = editorNowSeconds();
    // The debug line is written at most once every half second. For example, after a line at 10.0
    // s, a paint at 10.4 s writes nothing and one at 10.6 s writes.
    if (now - lastLineSeconds <= 0.5)
        return;
    lastLineSeconds = now;
    const auto m = computeWaveformMarks (*strip, overview->windowStart, overview->windowEnd, expanded);
    juce::String line ("[FOOTER_WAVEFORM normStart=");
    // The window ends are clamped to 0..1 for the log only; the painter received the unclamped
    // overview.
    line << juce::String (std::clamp (overview->windowStart, 0.0f, 1.0f), 6)
         << " normEnd=" << juce::String (std::clamp (overview->windowEnd, 0.0f, 1.0f), 6)
         << " startX=" << juce::roundToInt (m.startX) << " endX=" << juce::roundToInt (m.endX)
         << " minX=" << juce::roundToInt (m.x0) << " maxX=" << juce::roundToInt (m.x1) << " width=" << strip->getWidth();
    const auto window = engine.getLoopWindow (*selected);
    if (window.status == EngineStatus::ok)
        line << " boundaryStartSec=" << juce::String (window.start, 6) << " boundaryEndSec=" << juce::String (window.end, 6);
    else
        line << " boundaryErr=" << static_cast<int> (window.status);
    // On failure, each engine query logs its status as an integer in place of its values.
    const auto status = engine.getLoopStatus (*selected);
    if (status.status == EngineStatus::ok)
        line << " allocSec=" << juce::String (status.bufferSeconds, 6) << " posSec=" << juce::String (status.positionSeconds, 6);
    else
        line << " snapshotErr=" << static_cast<int> (status.status);
    juce::Logger::writeToLog (line + "]");
}

void KELOEditor::paintFooter (juce::Graphics& g)
{
    // Most repaints are small (a loop's outline, a footer value): each part
    // is laid out and drawn only where the repaint reaches it.
    const auto colours = getThemeColours();

    // The CPU figure of the top bar.
    const auto b = getLocalBounds();
    // CPU row: inset 10 px at the sides and 6 px from the top, at most 28 px tall. An 800 by 600
    // editor gives (10, 6, 780, 28).
    const juce::Rectangle<int> cpuRow { b.getX() + 10, b.getY() + 6, std::max (b.getWidth() - 20, 0),
                                        std::min (std::max (b.getHeight() - 12, 0), 28) };
    if (g.clipRegionIntersects (cpuRow))
    {
        // A negative shown value means the meter has nothing yet, so the live load is rounded and
        // clamped to 0..100 instead.
        const int cpu = cpuMeter.shown() >= 0
                            ? cpuMeter.shown()
                            : static_cast<int> (std::clamp (std::round (processor.getCpuLoadPercent()), 0.0, 100.0));
        g.setColour (colours.muted);
        g.setFont (footerFonts.cpu);
        drawFittedLine (g, juce::String (cpu) + "%", cpuRow, juce::Justification::centredRight);
    }

    const auto columns = computeFooterColumns();
    // The CPU figure is already drawn by this point; the footer columns are skipped when the
    // repaint does not reach them.
    if (! g.clipRegionIntersects (columns.left.getUnion (columns.middle).getUnion (columns.right)))
        return;

    const auto layout = computeFooterLayout();
    g.setColour (colours.muted);
    g.setFont (footerFonts.lines);
    if (g.clipRegionIntersects (layout.left))
        drawFittedLine (g, getFooterTitle(), bottomRow (layout.left, 24), juce::Justification::centredLeft);

    if (g.clipRegionIntersects (layout.middle))
        paintFooterWaveform (g, layout.middle);

    if (! g.clipRegionIntersects (layout.right))
        return;
    g.setColour (colours.muted);
    const bool entryOpen = footerEditing.isNumericEntryOpen();
    // With several lines, rows of 24 px are taken from the bottom upward, last line lowest.
    // Example: three lines in a 60 px column give 24, 24 and the last 12 px to the first line.
    if (layout.lines.size() >= 2)
    {
        auto rest = layout.right;
        // Once the column's height is used up, the remaining earlier lines are not drawn.
        for (int i = layout.lines.size() - 1; i >= 0 && rest.getHeight() > 0; --i)
        {
            const auto row = rest.removeFromBottom (std::min (24, rest.getHeight()));
            if (i == layout.lines.size() - 1 && entryOpen)
                continue; // the entry box covers the value row
            drawFittedLine (g, layout.lines[i], row, juce::Justification::centredRight);
        }
    }
    else if (! entryOpen)
    {
        // A single-line text is drawn only while the entry box is closed, since the box covers
        // that row.
        drawFittedLine (g, layout.text, bottomRow (layout.right, 24), juce::Justification::centredRight);
    }
}

//==============================================================================
// The status message.

void KELOEditor::setStatusMessage (const juce::String& text, uint32_t kind, double seconds, bool asToast)
{
    statusText = text;
    statusKind = kind;
    // Every message stays for at least 0.2 s; passing 0 seconds gives a deadline 0.2 s from now.
    statusDeadlineSeconds = editorNowSeconds() + std::max (seconds, 0.2);
    statusActive = true;
    // On the toast path the status box is not repainted here; the toast carries fixed texts and
    // the message's kind.
    if (asToast)
        showToast ("loading", "audio", kind, true);
    else
        repaint (getStatusMessageBounds());
}

void KELOEditor::clearStatusMessage()
{
    // Clearing an inactive status does nothing and repaints nothing.
    if (! statusActive)
        return;
    statusActive = false;
    statusText.clear();
    repaint (getStatusMessageBounds());
}

void KELOEditor::paintStatusMessage (juce::Graphics& g)
{
    if (! statusActive || statusText.isEmpty())
        return;
    const auto colours = getThemeColours();
    // Kind 1 is drawn as an error in the accent colour; every other kind is drawn in the normal
    // colours.
    const bool error = statusKind == 1;
    const auto box = getStatusMessageBounds();
    g.setColour (error ? colours.accent.withAlpha (0.16f) : colours.muted.withAlpha (0.2f));
    g.fillRoundedRectangle (box.toFloat(), 7.0f);
    g.setColour (error ? colours.accent.withAlpha (0.95f) : colours.foreground.withAlpha (0.85f));
    g.drawRoundedRectangle (box.toFloat(), 7.0f, 1.1f);
    g.setColour (error ? colours.accent : colours.foreground);
    g.setFont (footerFonts.status);
    // The text sits 10 px inside the sides and 3 px inside the top and bottom, and may wrap onto
    // two lines.
    const auto textArea = juce::Rectangle<int> (box.getX() + 10, box.getY() + 3, std::max (box.getWidth() - 20, 0),
                                                std::max (box.getHeight() - 6, 0));
    g.drawFittedText (statusText, textArea, juce::Justification::centred, 2);
}

} // namespace kelo
