#pragma once

// The loop field: one Loop view per loop of the processor, kept in step with
// the processor's published loop-handle list sixty times a second and fed
// each loop's status and head list read from the engine. It holds the
// editor's loop selection and turns presses on the field into selecting,
// dragging (the selected loop's pan and volume), outline clicks (moving the
// playhead) and drags of the empty field, reported through its callbacks.
//
// Message thread only. It reads the processor through its published loop
// handles and threshold marks and the engine through its status and head
// reads, which are safe while the audio thread runs; never the processor's
// live loop list.

#include "LoopView.h"
#include "LoopViewSnapshot.h"
#include "ThemeColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelo
{

class KELOProcessor;

class LoopManager : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::Timer
{
public:
    static constexpr int refreshHz = 60;

    explicit LoopManager (KELOProcessor& processor);
    ~LoopManager() override;

    std::optional<VoiceHandle> getSelectedLoopKey() const noexcept;
    bool hasSelection() const noexcept { return getSelectedLoopKey().has_value(); }
    void selectLoop (VoiceHandle key);
    void refreshSelection (bool keepSelection);
    void setTheme (EditorTheme newTheme);

    void positionSelectedLoop (double pan, double volumeDb);
    void positionLoop (VoiceHandle key, double pan, double volumeDb);
    static double volumeDbToY (double volumeDb) noexcept;

    void setOnLoopPanVolumeDragged (std::function<void (double pan, double volumeDb)> callback);
    void setOnSelectionChanged (std::function<void (bool hasSelection)> callback);
    void setOnBackgroundDragged (std::function<void (double fraction)> callback);
    void setOnBackgroundDragEnded (std::function<void()> callback);
    void setMouseDownInterceptor (std::function<bool (const juce::MouseEvent&)> callback);
    void setOnHover (std::function<void (const juce::MouseEvent&)> callback);

    // Brings the views in step with the processor's loops and feeds them.
    void reconcile();

    // A view's changed area, in the field's coordinates. The areas the views
    // ask for between two refreshes are repainted together at the next
    // refresh, each as it is: the window is painted at most once per
    // refresh, however many views tick, and only where something moved
    // (their bounding rectangle holds most of the field once a few loops
    // play).
    void repaintViewArea (juce::Rectangle<int> area);

    // Repaints what the views asked for since the last call. The field does
    // it at each refresh, unless its owner said it does it on its own tick
    // (the editor: its window is then painted once per tick, whatever the
    // phase between the editor's timer and the field's).
    void repaintPendingViewArea();
    void setViewRepaintsFollowOwner (bool followOwner) noexcept { viewRepaintsFollowOwner = followOwner; }

    Loop* findLoopView (VoiceHandle key) const noexcept;
    size_t getNumLoopViews() const noexcept { return views.size(); }
    Loop* getLoopView (size_t index) const noexcept { return index < views.size() ? views[index].get() : nullptr; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void resized() override;
    void timerCallback() override { reconcile(); }

private:
    void setSelection (std::optional<VoiceHandle> newSelection);
    void placeLoopView (Loop& view, juce::Point<float> centre);
    void feedView (Loop& view);
    Loop* findPressedView (juce::Point<float> position) const noexcept;
    void reportTiming();

    KELOProcessor& processor;
    std::vector<std::unique_ptr<Loop>> views;
    std::optional<VoiceHandle> selection;
    bool loopPressed = false;
    std::optional<VoiceHandle> pressedLoop;
    EditorTheme theme = themeDark;
    bool backgroundPressed = false;
    bool backgroundDragging = false;
    juce::Point<float> backgroundDownPosition;
    juce::Point<float> dragOffset;

    std::function<void (double, double)> onLoopPanVolumeDragged;
    std::function<void (bool)> onSelectionChanged;
    std::function<void (double)> onBackgroundDragged;
    std::function<void()> onBackgroundDragEnded;
    std::function<bool (const juce::MouseEvent&)> mouseDownInterceptor;
    std::function<void (const juce::MouseEvent&)> onHover;

    const bool debugUiTiming;
    double lastDebugReportSeconds = 0.0;
    uint64_t reconcileCount = 0;
    uint64_t snapshotCount = 0;
    double snapshotMillisecondsTotal = 0.0;

    LoopViewSnapshot snapshot; // reused on every tick

    juce::RectangleList<int> pendingViewArea; // reused: no allocation once it has grown
    bool viewRepaintsFollowOwner = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopManager)
};

} // namespace kelo
