/*
 * Shows one square Loop view per loop handle the processor publishes, on a field where a view's
 * place stands for the loop's pan and volume. reconcile brings the views in step with the
 * published list and feeds each view the engine's status and heads; selectLoop, refreshSelection,
 * mouseDown and resized all call it. A single optional selection is kept here and reported through
 * onSelectionChanged. A press on a view selects it and drags it, reporting the new mix. A press on
 * empty field becomes a vertical background drag once it moves far enough, and a double click
 * there clears the selection. Placements from outside are ignored for the loop under the pointer.
 */
#include "LoopManager.h"

#include "EditorEnvironment.h"
#include "KELOProcessor.h"
#include "LoopFieldGeometry.h"
#include "WindowVisibility.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelo
{
namespace
{

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

} // namespace

// Whether timing is reported is decided once here, and a timer is started at refreshHz.
LoopManager::LoopManager (KELOProcessor& p) : processor (p), debugUiTiming (debugUiTimingEnabled())
{
    lastDebugReportSeconds = nowSeconds();
    startTimerHz (refreshHz);
}

LoopManager::~LoopManager() = default;

//==============================================================================
std::optional<VoiceHandle> LoopManager::getSelectedLoopKey() const noexcept
{
    // The stored selection may name a loop whose view is gone; such a selection reads as none.
    if (selection && findLoopView (*selection) != nullptr)
        return selection;
    return std::nullopt;
}

void LoopManager::selectLoop (VoiceHandle key)
{
    // Reconciling first gives a just-published loop its view. An unknown key leaves the selection
    // unchanged.
    reconcile();
    if (findLoopView (key) != nullptr)
        setSelection (key);
}

void LoopManager::refreshSelection (bool keepSelection)
{
    const auto previous = selection;
    reconcile();
    // With keepSelection false, only reconcile runs, which already drops a selection whose loop is
    // gone.
    if (keepSelection && previous)
        setSelection (findLoopView (*previous) != nullptr ? previous : std::nullopt);
}

void LoopManager::setTheme (EditorTheme newTheme)
{
    // Setting the current theme again costs no repaint.
    if (theme == newTheme)
        return;
    theme = newTheme;
    for (auto& view : views)
        view->setTheme (theme);
    repaint();
}

void LoopManager::positionSelectedLoop (double pan, double volumeDb)
{
    // Skipped while the user is dragging the selected loop.
    if (selection && ! (loopPressed && pressedLoop == selection))
        positionLoop (*selection, pan, volumeDb);
}

void LoopManager::positionLoop (VoiceHandle key, double pan, double volumeDb)
{
    if (loopPressed && pressedLoop == key)
        return; // the pointer places it
    auto* view = findLoopView (key);
    // Fields of 1 px or less are left as they are.
    if (view == nullptr || getWidth() <= 1 || getHeight() <= 1)
        return;
    placeLoopView (*view, centreForPanVolume (getLocalBounds(), pan, volumeDb));
}

double LoopManager::volumeDbToY (double volumeDb) noexcept
{
    return kelo::volumeDbToY (volumeDb);
}

void LoopManager::setOnLoopPanVolumeDragged (std::function<void (double, double)> callback)
{
    onLoopPanVolumeDragged = std::move (callback);
}

void LoopManager::setOnSelectionChanged (std::function<void (bool)> callback)
{
    onSelectionChanged = std::move (callback);
}

void LoopManager::setOnBackgroundDragged (std::function<void (double)> callback)
{
    onBackgroundDragged = std::move (callback);
}

void LoopManager::setOnBackgroundDragEnded (std::function<void()> callback)
{
    onBackgroundDragEnded = std::move (callback);
}

void LoopManager::setMouseDownInterceptor (std::function<bool (const juce::MouseEvent&)> callback)
{
    mouseDownInterceptor = std::move (callback);
}

void LoopManager::setOnHover (std::function<void (const juce::MouseEvent&)> callback)
{
    onHover = std::move (callback);
}

//==============================================================================
Loop* LoopManager::findLoopView (VoiceHandle key) const noexcept
{
    for (const auto& view : views)
        if (view->getKey() == key)
            return view.get();
    return nullptr;
}

void LoopManager::repaintViewArea (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    // Areas collect here. reconcile repaints them first whenever viewRepaintsFollowOwner is false.
    pendingViewArea.add (area);
}

void LoopManager::repaintPendingViewArea()
{
    for (const auto& area : pendingViewArea)
        repaint (area);
    pendingViewArea.clear();
}

void LoopManager::reconcile()
{
    if (! viewRepaintsFollowOwner)
        repaintPendingViewArea();

    if (debugUiTiming)
        ++reconcileCount;

    // The published list: immutable, safe while audio runs, read without
    // copying it.
    static const std::vector<VoiceHandle> noLoops;
    const auto published = processor.getPublishedLoopHandles();
    const auto& handles = published != nullptr ? *published : noLoops;

    // Views whose handle is no longer published are destroyed, which also removes them from this
    // component.
    views.erase (std::remove_if (views.begin(), views.end(),
                                 [&handles] (const std::unique_ptr<Loop>& view) {
                                     return std::find (handles.begin(), handles.end(), view->getKey()) == handles.end();
                                 }),
                 views.end());

    const auto field = getLocalBounds();
    const int side = loopViewSide (field);
    for (const auto key : handles)
    {
        if (findLoopView (key) != nullptr)
            continue;
        auto view = std::make_unique<Loop> (processor.getEngine(), key);
        view->setTheme (theme);
        view->setInterceptsMouseClicks (false, false); // every press reaches the field
        // The size is set before placing, because placeLoopViewAt keeps the view's current size.
        view->setBounds (0, 0, side, side);
        // Staggered by the number of views held after removals.
        placeLoopView (*view, newLoopViewCentre (field, views.size()));
        view->setBounds (constrainLoopView (field, view->getBounds(), side));
        addAndMakeVisible (*view);
        views.push_back (std::move (view));
    }

    // A selected loop that is gone takes the selection with it (reported);
    // new views learn the selection.
    setSelection (selection && findLoopView (*selection) != nullptr ? selection : std::nullopt);

    // The views' 120 Hz animations rest while the window is unmapped or
    // minimised: nothing of them can be seen, and their ticks were most of
    // what a hidden window cost. They go on being fed (at the hidden rate),
    // so they show the present state when the window comes back.
    const bool onScreen = isWindowOnScreen (*this);
    for (auto& view : views)
    {
        feedView (*view);
        view->setAnimating (onScreen);
    }
    tickAtWindowRate (*this, onScreen, refreshHz);

    // Prints at most once a second.
    if (debugUiTiming)
        reportTiming();
}

void LoopManager::feedView (Loop& view)
{
    const auto key = view.getKey();
    auto& engine = processor.getEngine();

    // The timing covers only the engine status read.
    const double started = debugUiTiming ? juce::Time::getMillisecondCounterHiRes() : 0.0;
    const auto status = engine.getLoopStatus (key);
    if (debugUiTiming)
    {
        ++snapshotCount;
        snapshotMillisecondsTotal += std::max (0.0, juce::Time::getMillisecondCounterHiRes() - started);
    }
    // A loop the engine cannot report keeps the picture it had.
    if (status.status != EngineStatus::ok)
        return; // this tick leaves the view as it was

    snapshot.isRecording = status.isRecording != 0;
    snapshot.thresholdArmed = processor.isLoopThresholdArmed (key);
    snapshot.windowLengthSeconds = status.windowLengthSeconds;
    snapshot.windowPhase = status.windowPhase;
    snapshot.activeHeadRate = status.activeHeadRate;
    // snapshot is shared by every view fed, so headCount is cleared first. A failed head read then
    // shows no heads instead of the previous view's.
    snapshot.headCount = 0;
    const auto heads = engine.getHeadSnapshots (key);
    if (heads.status == EngineStatus::ok)
        snapshot.setHeads (heads.value);
    view.applySnapshot (snapshot);
}

void LoopManager::reportTiming()
{
    const double now = nowSeconds();
    if (now - lastDebugReportSeconds < 1.0)
        return;
    // Zero when no snapshot was taken in the period; the counters restart after each line.
    const double average = snapshotCount > 0 ? snapshotMillisecondsTotal / static_cast<double> (snapshotCount) : 0.0;
    std::fprintf (stderr, "[UIDBG_SNAPSHOT reconcile=%llu snapshots=%llu avgSnapshotMs=%.3f loops=%zu]\n",
                  static_cast<unsigned long long> (reconcileCount), static_cast<unsigned long long> (snapshotCount),
                  average, views.size());
    lastDebugReportSeconds = now;
    reconcileCount = 0;
    snapshotCount = 0;
    snapshotMillisecondsTotal = 0.0;
}

void LoopManager::setSelection (std::optional<VoiceHandle> newSelection)
{
    const auto previous = selection;
    selection = newSelection;
    for (auto& view : views)
    {
        // Every view learns whether it is selected and whether nothing is. The selected one is
        // brought to the front.
        const bool isSelected = selection && view->getKey() == *selection;
        view->setSelected (isSelected);
        view->setSelectionEmpty (! selection.has_value());
        if (isSelected)
            view->toFront (false);
    }
    // Reported only on a real change, with whether anything is selected.
    if (onSelectionChanged && previous != selection)
        onSelectionChanged (selection.has_value());
}

void LoopManager::placeLoopView (Loop& view, juce::Point<float> centre)
{
    view.setBounds (placeLoopViewAt (getLocalBounds(), view.getBounds(), centre));
}

//==============================================================================
Loop* LoopManager::findPressedView (juce::Point<float> position) const noexcept
{
    // Views overlap (new loops start stacked at the centre): the press goes
    // to the one drawn on top there, the last of the children in paint order.
    const auto pixel = position.toInt();
    // Of the views near the press, the highest child index wins, since it is drawn last.
    Loop* top = nullptr;
    int topIndex = -1;
    for (const auto& view : views)
    {
        if (! view->isNearBlob (view->getLocalPoint (this, pixel).toFloat()))
            continue;
        const int index = getIndexOfChildComponent (view.get());
        if (top == nullptr || index > topIndex)
        {
            top = view.get();
            topIndex = index;
        }
    }
    return top;
}

void LoopManager::mouseDown (const juce::MouseEvent& e)
{
    if (mouseDownInterceptor && mouseDownInterceptor (e))
    {
        // An intercepted press clears all press state, so the following drag and release do
        // nothing.
        backgroundPressed = backgroundDragging = loopPressed = false;
        pressedLoop.reset();
        return;
    }

    // Reconciling first makes the hit test match the current loops.
    reconcile();
    backgroundPressed = backgroundDragging = false;
    loopPressed = false;
    pressedLoop.reset();

    auto* view = findPressedView (e.position);
    if (view == nullptr)
    {
        if (e.getNumberOfClicks() < 2)
        {
            // A single click arms a background drag from here; a double click on empty field
            // clears the selection.
            backgroundPressed = true;
            backgroundDownPosition = e.position;
        }
        else
        {
            setSelection (std::nullopt);
        }
        return;
    }

    const auto key = view->getKey();
    const bool wasSelected = selection == key;
    setSelection (key);
    // A click on the outline of a view that was already selected is handled by the view and starts
    // no drag.
    if (wasSelected && view->handleOutlineClick (view->getLocalPoint (this, e.position)))
        return;

    loopPressed = true;
    pressedLoop = key;
    // Keeps the grab point under the pointer, so the view does not jump to centre on it while
    // dragged.
    dragOffset = view->getBounds().toFloat().getCentre() - e.position;
    view->toFront (false);
    view->grabKeyboardFocus();
}

void LoopManager::mouseDrag (const juce::MouseEvent& e)
{
    // A background press becomes a drag only after 8 px of movement.
    if (backgroundPressed && ! backgroundDragging && isBackgroundDrag (backgroundDownPosition, e.position))
        backgroundDragging = true;

    if (backgroundDragging)
    {
        if (onBackgroundDragged && getHeight() > 1)
            onBackgroundDragged (backgroundDragFraction (getLocalBounds(), e.position.y));
        return;
    }

    if (! loopPressed || ! pressedLoop)
        return;
    auto* view = findLoopView (*pressedLoop);
    if (view == nullptr)
        return;

    placeLoopView (*view, e.position + dragOffset);
    if (getWidth() <= 1 || getHeight() <= 1)
        return;
    // The mix is read from where the view actually landed after clamping. It is reported only
    // while the pressed loop is the selection.
    const auto mix = panVolumeForCentre (getLocalBounds(), view->getBounds().toFloat().getCentre());
    if (selection == pressedLoop && onLoopPanVolumeDragged)
        onLoopPanVolumeDragged (mix.pan, mix.volumeDb);
}

void LoopManager::mouseUp (const juce::MouseEvent&)
{
    const bool wasDragging = backgroundDragging;
    loopPressed = false;
    pressedLoop.reset();
    backgroundPressed = backgroundDragging = false;
    // The end is reported only for a background drag that passed the threshold.
    if (wasDragging && onBackgroundDragEnded)
        onBackgroundDragEnded();
}

void LoopManager::mouseMove (const juce::MouseEvent& e)
{
    if (onHover)
        onHover (e);
}

void LoopManager::mouseExit (const juce::MouseEvent& e)
{
    if (onHover)
        onHover (e);
}

void LoopManager::resized()
{
    reconcile();
    const auto field = getLocalBounds();
    const int side = loopViewSide (field);
    // Each view keeps its corner and is resized to the new side, moved inward where it would leave
    // the field.
    for (auto& view : views)
        view->setBounds (constrainLoopView (field, view->getBounds(), side));
}

} // namespace kelo
