/*
 * Builds the plugin's editor window. The constructor sizes the editor from the primary display and
 * the standalone window options, installs the embedded typeface, runs the setup steps for footer,
 * presets, loop manager, icons and buttons, applies the theme and startup selections and starts
 * the tick timer. resized places the top-bar buttons from a computed layout, or hides them all
 * when controls are hidden, and in both cases lets the loop manager fill the window before laying
 * out the notice, parameter map and entry field. Button actions run inside closeHelpIfVisibleElse,
 * and pan/volume gestures still active are ended on destruction.
 */
#include "KELOEditor.h"

#include "EditorEnvironment.h"
#include "EditorFonts.h"
#include "EditorIcons.h"
#include "EditorSeams.h"
#include "KELOProcessor.h"

#include <cstdio>

namespace kelo
{
namespace
{

// Standalone means the processor's resolved wrapper type is the standalone wrapper.
bool isStandaloneWrapper (const KELOProcessor& p) noexcept
{
    return p.getResolvedWrapperType() == juce::AudioProcessor::wrapperType_Standalone;
}

} // namespace

//==============================================================================
KELOEditor::FullBoundsShapeButton::FullBoundsShapeButton (const juce::String& componentId)
    : juce::ShapeButton (componentId, juce::Colour(), juce::Colour(), juce::Colour())
{
}

KELOEditor::FullBoundsShapeButton::~FullBoundsShapeButton() = default;

bool KELOEditor::FullBoundsShapeButton::hitTest (int x, int y)
{
    // Any point inside the button's local bounds counts as a hit.
    return containsPoint (getLocalBounds(), { x, y });
}

//==============================================================================
KELOEditor::KELOEditor (KELOProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), noticeOverlay ([] { return editorRandomFloat(); })
{
    // Must be set before computeScaleAndSize, which reads it for the window options and the resize
    // limits.
    standalone = isStandaloneWrapper (processor);
    computeScaleAndSize();

    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    // Every theme's background is opaque and fills the editor: the window
    // behind it is never painted for nothing.
    setOpaque (true);

    // The typeface also becomes the default look and feel's sans-serif face,
    // so framework-drawn texts (tooltips) match; it stays after the editor.
    embeddedTypeface = loadEmbeddedTypeface (editorTypefaceFileName);
    // When the typeface fails to load, the default look and feel keeps its own face.
    if (embeddedTypeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (embeddedTypeface);

    // The setups run before the buttons exist; the first grid poll comes after them, since it
    // decides whether the grid indicator shows.
    setUpFooter();
    setUpPresets();
    setUpLoopManager();
    buildIcons();
    setUpButtons();
    pollGridStatus();

    // The theme and startup selections are applied only after every component is in place.
    setTheme (loadTheme(), false);
    helpOnStartupEnabled = loadShowHelpOnStartup();
    selectStartupLoop();
    presetStore.selectAtStartup();

    // Seeded just before the timer starts, so the first tick measures its elapsed time from here.
    lastTickSeconds = editorNowSeconds();
    startTimerHz (tickHz);
    // The SafePointer turns the delayed call into nothing when the editor is gone by the time 500
    // ms have passed.
    juce::Timer::callAfterDelay (500, [safe = juce::Component::SafePointer<KELOEditor> (this)] {
        if (safe != nullptr)
            safe->showHelpOnStartup();
    });
    logDropHost();
}

KELOEditor::~KELOEditor()
{
    // A drag cut short by closing the window still ends its host gesture.
    for (const auto& entry : panVolumeGestures)
        if (entry.second.active)
            processor.endPanVolumeGesture();
    // Each active entry has ended one gesture on the processor; the map is emptied after.
    panVolumeGestures.clear();
}

void KELOEditor::computeScaleAndSize()
{
    const auto& desktop = juce::Desktop::getInstance();
    const auto* primary = desktop.getDisplays().getPrimaryDisplay();
    std::optional<DisplayFacts> facts;
    // Display facts exist only with a primary display; without one the scale comes from the
    // desktop's global scale factor.
    if (primary != nullptr)
        facts = DisplayFacts { primary->scale, primary->dpi, primary->userArea.getWidth(),
                               primary->userArea.getHeight() };

    const double primaryOrGlobal = primary != nullptr ? primary->scale : static_cast<double> (desktop.getGlobalScaleFactor());
    const auto forced = getUiScaleOverride();
    const auto scale = computeEditorScale (primaryOrGlobal, facts, forced);
    uiScale = scale.uiScale;
    textScale = scale.textScale;

    int width = scale.width;
    int height = scale.height;
    const auto options = readStandaloneWindowOptions (standalone);
    // The standalone window options override width and height independently and set
    // controlsHidden, which setUpButtons and resized later read.
    if (options.width)
        width = *options.width;
    if (options.height)
        height = *options.height;
    controlsHidden = options.hideControls;

    // The limits derive from the final size; only the standalone window becomes resizable, without
    // a corner resizer.
    setSize (width, height);
    if (standalone)
    {
        const auto limits = standaloneWindowLimits (width, height);
        setResizable (true, false);
        setResizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
    }

    noticeOverlay.setScale (textScale);

    // The facts fields read -1 when there is no primary display; the flush makes each line appear
    // at once.
    if (debugUiScaleEnabled())
    {
        const auto exec = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const auto forcedText = forced ? juce::String (*forced, 3) : juce::String ("none");
        std::fprintf (stderr,
                      "[UI_SCALE] stage=ctor algo=%s exec=%s wrapper=%s standalone=%d globalScale=%.3f displayScale=%.3f "
                      "primaryScale=%.3f primaryDpi=%.1f primaryUser=%dx%d approxScale=%.3f forcedScale=%s "
                      "effectiveScale=%.3f displayDerivedScale=%.3f areaFitScale=%.3f finalScale=%.3f textScale=%.3f "
                      "editorSize=%dx%d\n",
                      "classfit-v3", exec.toRawUTF8(), editorWrapperName (processor.getResolvedWrapperType()),
                      standalone ? 1 : 0, static_cast<double> (desktop.getGlobalScaleFactor()), scale.displayScale,
                      facts ? facts->scale : -1.0, facts ? facts->dpi : -1.0, facts ? facts->userWidth : -1,
                      facts ? facts->userHeight : -1,
                      static_cast<double> (juce::Component::getApproximateScaleFactorForComponent (this)),
                      forcedText.toRawUTF8(), scale.effectiveScale, scale.displayDerivedScale, scale.areaFit,
                      static_cast<double> (uiScale), static_cast<double> (textScale), getWidth(), getHeight());
        std::fflush (stderr);
    }
}

void KELOEditor::buildIcons()
{
    icons.sun = buildPathIcon (PathIcon::sun);
    icons.moon = buildPathIcon (PathIcon::moon);
    icons.smile = loadSvgIcon ("smile.svg");
    icons.maximize = buildPathIcon (PathIcon::maximize);
    icons.minimize = buildPathIcon (PathIcon::minimize);
    icons.runtimeWeb = buildPathIcon (PathIcon::terminal);
    icons.grid = buildPathIcon (PathIcon::grid);
    icons.play = loadSvgIcon ("play.svg");
    icons.stop = loadSvgIcon ("square.svg");
    icons.fastForward = loadSvgIcon ("fast-forward.svg");
    icons.rewind = loadSvgIcon ("rewind.svg");
    icons.record = loadSvgIcon ("circle.svg");
    icons.close = loadSvgIcon ("x.svg");
}

void KELOEditor::setUpChromeButton (FullBoundsShapeButton& button)
{
    // Added hidden and without keyboard focus, so key presses keep reaching the editor; visibility
    // is set by each caller.
    button.setWantsKeyboardFocus (false);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addChildComponent (button);
}

void KELOEditor::setUpTapeButton (FullBoundsShapeButton& button, const char* tooltip)
{
    // Only the tooltip differs per tape button; the shared setup runs in the loop below.
    button.setTooltip (tooltip);
}

void KELOEditor::setUpButtons()
{
    fullscreenButton.onClick = [this] {
        closeHelpIfVisibleElse ([this] {
            // Outside the standalone wrapper the click does nothing; otherwise it toggles the
            // peer's full screen when there is a peer, then refreshes the button.
            if (! standalone)
                return;
            if (auto* peer = getPeer())
                peer->setFullScreen (! peer->isFullScreen());
            updateFullscreenButton();
        });
    };
    fullscreenButton.setTooltip ("Enter full screen");
    setUpChromeButton (fullscreenButton);
    fullscreenButton.setVisible (standalone && ! controlsHidden);

    themeButton.onClick = [this] { closeHelpIfVisibleElse ([this] { cycleTheme(); }); };
    setUpChromeButton (themeButton);
    themeButton.setVisible (! controlsHidden);

    // An indicator, shown only while a grid is connected: the first status
    // poll below decides, so an editor opened with no grid never shows it.
    monomeStatusButton.setWantsKeyboardFocus (false);
    // Disabled, so it does not react to clicks.
    monomeStatusButton.setEnabled (false);
    addChildComponent (monomeStatusButton);

    tapePlayButton.onClick = [this] { closeHelpIfVisibleElse ([this] { tapePlay(); }); };
    tapeStopButton.onClick = [this] { closeHelpIfVisibleElse ([this] { tapeStop(); }); };
    tapeFastForwardButton.onClick = [this] { closeHelpIfVisibleElse ([this] { tapeFastForward(); }); };
    tapeRewindButton.onClick = [this] { closeHelpIfVisibleElse ([this] { tapeRewind(); }); };
    tapeRecordButton.onClick = [this] { closeHelpIfVisibleElse ([this] { tapeRecord(); }); };
    setUpTapeButton (tapePlayButton, "Play");
    setUpTapeButton (tapeStopButton, "Stop (press again for start)");
    setUpTapeButton (tapeFastForwardButton, "Fast Forward");
    setUpTapeButton (tapeRewindButton, "Rewind");
    setUpTapeButton (tapeRecordButton, "Record");
    for (auto* button : { &tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton })
    {
        setUpChromeButton (*button);
        button->setVisible (! controlsHidden);
    }

    // The runtime web button is enabled and shown only when allowed; otherwise the tooltip
    // explaining why replaces the earlier one.
    const bool runtimeAllowed = processor.isTaviRuntimeAllowed();
    runtimeWebButton.setTooltip ("Open runtime web editor");
    runtimeWebButton.onClick = [this] { closeHelpIfVisibleElse ([this] { openRuntimeWebUi(); }); };
    setUpChromeButton (runtimeWebButton);
    runtimeWebButton.setEnabled (runtimeAllowed);
    runtimeWebButton.setVisible (runtimeAllowed && ! controlsHidden);
    if (! runtimeAllowed)
        runtimeWebButton.setTooltip (juce::String ("Runtime web editor is disabled in plugin wrappers. ")
                                     + "Set KELO_TAVI_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.");
}

//==============================================================================
void KELOEditor::resized()
{
    // Every top-bar button, so they can be hidden or raised together.
    juce::ShapeButton* const order[] = { &fullscreenButton, &themeButton, &runtimeWebButton, &monomeStatusButton,
                                         &tapeRewindButton, &tapeStopButton, &tapePlayButton, &tapeFastForwardButton,
                                         &tapeRecordButton };
    if (controlsHidden)
    {
        for (auto* button : order)
        {
            // Zero bounds and hidden: no button can take clicks over the field.
            button->setBounds ({});
            button->setVisible (false);
        }
        loopManager.setBounds (getLocalBounds());
        noticeOverlay.setBounds (getNoticeBounds());
        layoutParameterMap();
        layoutNumericEntry();
        return;
    }

    const auto layout = computeTopBarLayout (getLocalBounds(), standalone);
    // Visibility here follows standalone alone, unlike setUpButtons, which also checks
    // controlsHidden.
    fullscreenButton.setVisible (standalone);
    fullscreenButton.setBounds (layout.fullscreen);
    themeButton.setBounds (layout.theme);
    runtimeWebButton.setBounds (layout.runtimeWeb);
    monomeStatusButton.setBounds (layout.monomeStatus);
    tapeRewindButton.setBounds (layout.rewind);
    tapeStopButton.setBounds (layout.stop);
    tapePlayButton.setBounds (layout.play);
    tapeFastForwardButton.setBounds (layout.fastForward);
    tapeRecordButton.setBounds (layout.record);

    // The footer is painted over the field, which fills the window.
    loopManager.setBounds (getLocalBounds());

    // Raised after the field's bounds are set, so the buttons stay above the field, which covers
    // the whole window; toFront (false) takes no focus.
    for (auto* button : order)
        button->toFront (false);

    // Both branches end with the same three layouts, in the same order.
    noticeOverlay.setBounds (getNoticeBounds());
    layoutParameterMap();
    layoutNumericEntry();
}

juce::Rectangle<float> KELOEditor::getNoticeBounds() const noexcept
{
    return noticeBoundsFor (computeFooterColumns());
}

std::optional<juce::Rectangle<int>> KELOEditor::getVersionTextBounds() const noexcept
{
    // The version text may have no bounds; controlsHidden is passed in to decide.
    return versionTextBoundsFor (computeFooterColumns(), controlsHidden);
}

juce::String KELOEditor::getVersionText()
{
    return juce::String ("Version ") + "1.5.0";
}

juce::String KELOEditor::updateHoverTooltip (juce::Point<int> position)
{
    const auto bounds = getVersionTextBounds();
    // The tooltip is the version text only while the point lies inside the version text's bounds,
    // else empty; the result is also kept in hoverTooltipText.
    const auto text = (bounds && containsPoint (*bounds, position)) ? getVersionText() : juce::String();
    hoverTooltipText = text;
    return text;
}

juce::Font KELOEditor::makeEditorFont (float base) const
{
    return makeFont (embeddedTypeface, scaledFontHeight (base));
}

KELOEditor::Buttons KELOEditor::getButtons() noexcept
{
    // The grid indicator comes before the runtime web button here, unlike the order array in
    // resized.
    return { &fullscreenButton, &themeButton,    &monomeStatusButton,    &runtimeWebButton, &tapeRewindButton,
             &tapeStopButton,   &tapePlayButton, &tapeFastForwardButton, &tapeRecordButton };
}

} // namespace kelo
