// The editor's paint pass, its notices and its 60 Hz tick.

#include "KELOEditor.h"

#include "EditorEnvironment.h"
#include "EditorSeams.h"
#include "KELOProcessor.h"
#include "WindowEvents.h"
#include "WindowVisibility.h"

#include <algorithm>
#include <cstdio>

namespace kelo
{

void KELOEditor::paint (juce::Graphics& g)
{
    g.fillAll (getThemeColours().background);
}

void KELOEditor::paintOverChildren (juce::Graphics& g)
{
    if (controlsHidden)
        return;

    paintFooter (g);

    const auto colours = getThemeColours();
    noticeOverlay.setBounds (getNoticeBounds());
    noticeOverlay.draw (g, colours.foreground, colours.muted, colours.accent, embeddedTypeface);

    paintStatusMessage (g);
    paintHelpOverlay (g);
    paintParameterMap (g);
}

void KELOEditor::showToast (const juce::String& title, const juce::String& subtitle, uint32_t kind, bool burst)
{
    noticeOverlay.setBounds (getNoticeBounds());
    noticeOverlay.showToast (title, subtitle, kind, 0.45, burst);
    repaint();
}

void KELOEditor::timerCallback()
{
    if (debugUiScaleEnabled() && ! uiScaleTimerLogged)
    {
        const auto screen = getScreenBounds();
        std::fprintf (stderr,
                      "[UI_SCALE] stage=timer wrapper=%s desktopScale=%.3f approxScale=%.3f localSize=%dx%d "
                      "screenBounds=%dx%d\n",
                      editorWrapperName (processor.getResolvedWrapperType()), static_cast<double> (getDesktopScaleFactor()),
                      static_cast<double> (juce::Component::getApproximateScaleFactorForComponent (this)), getWidth(),
                      getHeight(), screen.getWidth(), screen.getHeight());
        std::fflush (stderr);
        uiScaleTimerLogged = true;
    }

    keyboardFocusKeeper.tick();
    // A key's release must not wait for the next key press to be seen. The
    // events are handled here and now, and one of them may close the window.
    const juce::Component::SafePointer<KELOEditor> self (this);
    deliverQueuedWindowEvents();
    if (self == nullptr)
        return;
    const double now = editorNowSeconds();
    processHoldKeys();
    pumpSessionArchiveSave();
    pumpSessionArchiveLoad();
    const double dt = lastTickSeconds > 0.0 ? std::clamp (now - lastTickSeconds, 0.0, 0.1) : 1.0 / 60.0;
    lastTickSeconds = now;

    // Particles fly at most 110 px/s for 1.25 s from the box's centre; the
    // texts sit just above and below the ring.
    const bool onScreen = isWindowOnScreen (*this);
    if (noticeOverlay.tick (static_cast<float> (dt)) && onScreen)
        repaint (noticeOverlay.getBounds().expanded (140.0f).getSmallestIntegerContainer());

    if (statusActive && now >= statusDeadlineSeconds)
        clearStatusMessage();
    updateFullscreenButton();

    pollGridStatus();
    updateCpuMeter();
    finishPanVolumeGestures (now);
    pollProcessorState();
    processor.refreshWaveformOverview();
    if (onScreen)
        repaintChangedFooter();
    // The loop views' moves of the last tick are painted with this tick's
    // footer and overlays, in one paint of the window.
    loopManager.repaintPendingViewArea();
    updateTapeButtons();

    // The help fades in and out by 0.08 a tick.
    if (controlsHidden)
        helpAlpha = helpTargetAlpha = 0.0f;
    if (helpAlpha != helpTargetAlpha)
    {
        helpAlpha = helpAlpha < helpTargetAlpha ? std::min (helpAlpha + 0.08f, helpTargetAlpha)
                                                : std::max (helpAlpha - 0.08f, helpTargetAlpha);
        repaint();
    }
    updateParameterMap();
    tickAtWindowRate (*this, onScreen, tickHz);
}

void KELOEditor::pollGridStatus()
{
    const auto status = processor.getMonomeStatus();
    const bool connected = status.connected;
    const juce::String& text = status.text;
    if (connected == monomeConnected && text == monomeStatusText)
        return;

    monomeConnected = connected;
    monomeStatusText = text;
    monomeStatusButton.setVisible (monomeConnected && ! controlsHidden);
    monomeStatusButton.setTooltip (monomeStatusText);
    if (! controlsHidden)
        repaintTopStrip();
}

void KELOEditor::repaintTopStrip()
{
    repaint (getLocalBounds().withHeight (std::min (getHeight(), 42)).reduced (8, 4));
}

} // namespace kelo
