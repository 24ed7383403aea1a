#pragma once

// KELO's window: a top bar of icon buttons over the loop field, with the
// footer and the notice overlay painted over it. Runs on the message thread
// only. It reads the processor through what the processor publishes for
// other threads and changes it only through the control mailbox setters and
// host-parameter gestures.

#include "CpuLoadMeter.h"
#include "EditorHolds.h"
#include "EditorLayout.h"
#include "EditorSeams.h"
#include "FooterEditing.h"
#include "FooterModel.h"
#include "FooterPainting.h"
#include "KeyboardFocusKeeper.h"
#include "LoopManager.h"
#include "NoticeOverlay.h"
#include "ParameterMap.h"
#include "PresetStore.h"
#include "SessionArchive.h"
#include "ThemeColours.h"
#include "UiScale.h"
#include "UiSettingsFile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kelo
{

class KELOProcessor;

class KELOEditor : public juce::AudioProcessorEditor,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public juce::Timer
{
public:
    // The window's own tick (notices, holds, polls) while it can be seen.
    static constexpr int tickHz = 60;

    // A shape button that takes clicks over its whole bounds, not only on
    // its icon's outline.
    class FullBoundsShapeButton : public juce::ShapeButton
    {
    public:
        explicit FullBoundsShapeButton (const juce::String& componentId);
        ~FullBoundsShapeButton() override;
        bool hitTest (int x, int y) override;
    };

    explicit KELOEditor (KELOProcessor& processor);
    ~KELOEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void mouseDown (const juce::MouseEvent& event) override;

    //==============================================================================
    // Keys and holds (KELOEditorKeys.cpp). handleKeyPress is the key map
    // without keyPressed's focus test.
    bool handleKeyPress (const juce::KeyPress& key);
    void processHoldKeys();
    void beginHold (HoldAction action);
    HoldAction getHoldAction() const noexcept { return holds.getAction(); }
    std::optional<VoiceHandle> getCopySource() const noexcept { return copySource; }

    //==============================================================================
    // The tape transport (KELOEditorTransport.cpp).
    void tapePlay();
    void tapeStop();
    void tapeFastForward();
    void tapeRewind();
    void tapeRecord();
    void tapePlayLoop (VoiceHandle loop, bool doubleTap);
    void updateTapeButtons();
    double getLoopPlaybackRate (VoiceHandle loop, double fallback) const;
    void setLoopPlaybackRateFromTransport (VoiceHandle loop, double rate);
    void rememberTapeRate (VoiceHandle loop, double rate);
    std::optional<double> getRememberedTapeRate (VoiceHandle loop) const;
    void openRuntimeWebUi();

    //==============================================================================
    // The help overlay and the parameter map (KELOEditorOverlays.cpp).
    bool isHelpVisible() const noexcept;
    float getHelpAlpha() const noexcept { return helpAlpha; }
    float getHelpTargetAlpha() const noexcept { return helpTargetAlpha; }
    void showHelpOnStartup();
    void closeHelpOverlay();
    bool handleHelpOverlayClick (juce::Point<float> position);
    juce::Rectangle<int> getHelpPanelBounds() const noexcept;
    juce::Rectangle<int> getHelpCloseButtonBounds() const noexcept;
    void paintHelpOverlay (juce::Graphics& g);
    void paintParameterMap (juce::Graphics& g);
    void layoutParameterMap();
    void updateParameterMap();
    void updateParameterMapHover();
    bool isParameterMapActive() const noexcept { return parameterMapActive; }
    int getParameterMapHoverIndex() const noexcept { return parameterMapHoverIndex; }
    const ParameterMapLayout& getParameterMapLayout() const noexcept { return parameterMapLayout; }

    //==============================================================================
    // Drops of an audio file, or of a text naming one (KELOEditorDrops.cpp).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;
    void handleFileDrop (const juce::StringArray& files, const juce::String& kind);
    void handleTextDrop (const juce::String& text);
    bool importDroppedFile (const juce::File& file, const juce::String& kind);
    void logDropHost();

    //==============================================================================
    // Scale, fonts and layout.
    float getUiScale() const noexcept { return uiScale; }
    float getTextScale() const noexcept { return textScale; }
    float scaledFontHeight (float base) const noexcept { return kelo::scaledFontHeight (base, textScale); }
    juce::Font makeEditorFont (float base) const;
    bool isStandalone() const noexcept { return standalone; }
    bool areControlsHidden() const noexcept { return controlsHidden; }
    FooterColumns computeFooterColumns() const noexcept { return kelo::computeFooterColumns (getLocalBounds()); }
    juce::Rectangle<float> getNoticeBounds() const noexcept;
    std::optional<juce::Rectangle<int>> getVersionTextBounds() const noexcept;
    static juce::String getVersionText();
    // The tooltip the loop field shows at a point: the version over the
    // footer's title row, else none. Stores it as hoverTooltipText.
    juce::String updateHoverTooltip (juce::Point<int> positionInEditor);
    void updateHoverTooltip (const juce::MouseEvent& event);

    //==============================================================================
    // Themes and the top bar.
    EditorTheme getTheme() const noexcept { return theme; }
    ThemeColours getThemeColours() const noexcept { return themeColoursFor (theme); }
    juce::Colour getThemeMutedColour() const noexcept { return getThemeColours().muted; }
    void setTheme (EditorTheme newTheme, bool persist);
    EditorTheme loadTheme();
    void cycleTheme();
    void toggleTheme() { cycleTheme(); } // the theme button's action by its other name
    void updateChromeButtons();
    void updateFullscreenButton();

    //==============================================================================
    // The loop field.
    LoopManager& getLoopManager() noexcept { return loopManager; }
    // Adopts the loop manager's selection as the processor's selected loop.
    void syncSelectionFromLoopManager();
    // A drag of the selected loop: its pan and volume through the host
    // parameters, inside one host gesture per drag.
    void setPanVolumeFromLoopView (double pan, double volumeDb);
    // Ends the drag gestures that have been still for 0.2 s.
    void finishPanVolumeGestures (double nowSeconds);
    bool isPanVolumeGestureActive (VoiceHandle loop) const;

    // The selected parameter's LFO: switched (key L), its minimum (mode 0),
    // maximum (1) or period (2) moved by delta steps.
    void toggleSelectedLfo();
    void adjustSelectedLfo (double delta, int mode);
    // Places every loop's view by its current pan and volume.
    void positionLoopsFromProcessor();

    //==============================================================================
    // The footer: what it edits, and what it paints over the loop field.
    FooterModel& getFooterModel() noexcept { return footerModel; }
    FooterEditing& getFooterEditing() noexcept { return footerEditing; }
    bool isLoopMode() const noexcept { return footerModel.isLoopMode(); }
    FooterLayout computeFooterLayout() const;
    juce::String describeSelectedParameter() const;
    juce::String getFooterTitle() const;
    std::optional<juce::Rectangle<int>> getFooterValueBounds() const { return computeFooterColumns().valueArea; }
    std::optional<juce::Rectangle<int>> placeFooterWaveform (juce::Rectangle<int> column) const noexcept;
    std::optional<juce::Rectangle<int>> getFooterWaveformBounds();
    void paintFooterWaveform (juce::Graphics& g, juce::Rectangle<int> column);

    // The typed-entry box over the footer value.
    void openNumericEntry();
    void commitNumericEntry();
    void cancelNumericEntry();
    void closeNumericEntry();
    void layoutNumericEntry();
    juce::TextEditor& getNumericEntryEditor() noexcept { return numericEntryEditor; }
    // The loop field's presses, asked before the loop field handles them
    // (positions in the editor's coordinates); true when taken.
    bool interceptLoopFieldPress (int numberOfClicks, juce::Point<float> position);

    // The status line over the loop field: kind 0 success, 1 error; shown
    // until max(seconds, 0.2) have passed.
    void setStatusMessage (const juce::String& text, uint32_t kind, double seconds, bool asToast);
    // How long the status line says why a save failed: long enough to read.
    static constexpr double saveFailureSeconds = 6.0;
    void clearStatusMessage();
    juce::Rectangle<int> getStatusMessageBounds() const noexcept { return statusMessageBoundsFor (getWidth()); }
    void paintStatusMessage (juce::Graphics& g);
    bool isStatusActive() const noexcept { return statusActive; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    uint32_t getStatusKind() const noexcept { return statusKind; }

    // The CPU figure of the top bar, -1 before the first tick.
    int getCpuLoadShown() const noexcept { return cpuMeter.shown(); }

    //==============================================================================
    // Notices.
    void showToast (const juce::String& title, const juce::String& subtitle, uint32_t kind, bool burst);
    NoticeOverlay& getNoticeOverlay() noexcept { return noticeOverlay; }

    //==============================================================================
    // Presets: the editor owns the store (PresetStore) and answers its
    // questions; these forward to it.
    void loadPresets() { presetStore.loadPresets(); }
    int loadLastPresetIndex() const { return presetStore.getUiSettings().loadLastPresetIndex(); }
    void applyPreset (int index, bool persistIndex) { presetStore.applyPreset (index, persistIndex); }
    void stepPreset (int direction) { presetStore.stepPreset (direction); }
    // The preset-save hold's action: captures into the current slot, rewrites
    // presets.json and shows the "saving" / "presets" notice, in the error
    // style when the file could not be written (nothing changed then).
    bool savePresetToCurrentSlot();
    PresetSlot capturePreset() const { return presetStore.capturePreset(); }
    juce::String getCurrentPresetName() const { return presetStore.getCurrentPresetName(); }
    int getCurrentPresetIndex() const noexcept { return presetStore.getCurrentPresetIndex(); }
    int currentPresetIndex() const noexcept { return presetStore.getCurrentPresetIndex(); }
    PresetStore& getPresetStore() noexcept { return presetStore; }

    //==============================================================================
    // ui-settings.json's help flag: read by the constructor; the help
    // overlay's dismissal stores false.
    bool loadShowHelpOnStartup() const { return UiSettingsFile().loadShowHelpOnStartup(); }
    void saveShowHelpOnStartup (bool show);
    bool isHelpOnStartupEnabled() const noexcept { return helpOnStartupEnabled; }

    //==============================================================================
    // Session archives: the two documents the editor builds from its state
    // and applies back, and the save and load commands, which a completed
    // hold on O or I runs. Each command opens a file chooser whose result
    // runs saveSessionArchive or loadSessionArchive (the tests call those
    // directly); failures are logged and shown as error-style notices.
    Json buildSessionGlobalJson() const;
    void applySessionGlobalJson (const Json& document);
    Json buildLoopUiJson() const;
    void applyLoopUiJson (const Json& loopUiByKey);
    void chooseSessionArchiveToSave();
    void chooseSessionArchiveToLoad();
    // Starts the save, which runs beside the message thread: the timer feeds
    // it (pumpSessionArchiveSave) and the status line shows its progress
    // until the notice says how it ended. False when it could not start
    // (said at once) or another save still runs.
    bool saveSessionArchive (juce::File file);
    // One slice of a running save; true while it runs.
    bool pumpSessionArchiveSave();
    bool isSessionArchiveSaving() const noexcept { return sessionExport != nullptr; }
    // Starts the load, which reads and decodes the archive beside the
    // message thread; the timer feeds it (pumpSessionArchiveLoad), one loop
    // a slice, and the documents are applied when it ends. False when it
    // could not start (said at once) or a save or load still runs.
    bool loadSessionArchive (const juce::File& file);
    bool pumpSessionArchiveLoad();
    bool isSessionArchiveLoading() const noexcept { return sessionImport != nullptr; }
    // The pending choosers, none once their result has come.
    const juce::FileChooser* getSessionSaveChooser() const noexcept { return sessionSaveChooser.get(); }
    const juce::FileChooser* getSessionLoadChooser() const noexcept { return sessionLoadChooser.get(); }

    //==============================================================================
    // What the tests look at.
    struct Buttons
    {
        juce::ShapeButton* fullscreen;
        juce::ShapeButton* theme;
        juce::ShapeButton* monomeStatus;
        juce::ShapeButton* runtimeWeb;
        juce::ShapeButton* rewind;
        juce::ShapeButton* stop;
        juce::ShapeButton* play;
        juce::ShapeButton* fastForward;
        juce::ShapeButton* record;
    };
    Buttons getButtons() noexcept;
    juce::Typeface::Ptr getEmbeddedTypeface() const { return embeddedTypeface; }
    bool isMonomeConnected() const noexcept { return monomeConnected; }
    const juce::String& getMonomeStatusText() const noexcept { return monomeStatusText; }

private:
    struct Icons
    {
        juce::Path sun, moon, smile, maximize, minimize, runtimeWeb, grid, play, stop, fastForward, rewind, record,
            close;
    };

    void computeScaleAndSize();
    void buildIcons();
    void setUpButtons();
    void setUpTapeButton (FullBoundsShapeButton& button, const char* tooltip);
    void setUpChromeButton (FullBoundsShapeButton& button);
    void setUpLoopManager();
    void selectStartupLoop();
    void pollGridStatus();
    void repaintTopStrip();
    void setUpFooter();
    void setUpPresets();
    void loadSelectedLoopIntoFooter();
    void pruneRemovedLoopState();
    void updateCpuMeter();
    void pollProcessorState();
    void paintFooter (juce::Graphics& g);
    void repaintChangedFooter();
    void commitLfoEdit (ParameterId id);
    void resumeLfoAfterGesture (EditorLoopControls& r, ParameterId id, double value, bool wasEnabled, double now,
                                double bufferSeconds);
    void endGesturesOfRemovedLoops (const std::vector<VoiceHandle>& live);
    void completeHold (HoldAction action, std::optional<VoiceHandle> deleteTarget, std::optional<VoiceHandle> clearTarget);
    void afterLoopSetChange (std::optional<VoiceHandle> select);
    void afterTransportAction();
    void closeHelpIfVisibleElse (const std::function<void()>& action);
    void showDropRejection (const juce::String& message, double seconds);

    static void setIcon (juce::ShapeButton& button, const juce::Path& icon);
    static void setButtonColour (juce::ShapeButton& button, juce::Colour colour);

    //==============================================================================
    KELOProcessor& processor;
    juce::Typeface::Ptr embeddedTypeface;

    FullBoundsShapeButton fullscreenButton { "standalone-fullscreen" };
    int fullscreenIconShown = -1; // 1: the exit icon, 0: the enter icon, -1: none yet
    FullBoundsShapeButton themeButton { "theme-toggle" };
    juce::ShapeButton monomeStatusButton { "monome-status", juce::Colour(), juce::Colour(), juce::Colour() };
    FullBoundsShapeButton runtimeWebButton { "runtime-web" };
    FullBoundsShapeButton tapePlayButton { "tape-play" };
    FullBoundsShapeButton tapeStopButton { "tape-stop" };
    FullBoundsShapeButton tapeFastForwardButton { "tape-fast-forward" };
    FullBoundsShapeButton tapeRewindButton { "tape-rewind" };
    FullBoundsShapeButton tapeRecordButton { "tape-record" };

    EditorTheme theme = 0;
    Icons icons;
    bool controlsHidden = false;
    bool standalone = false;
    juce::String hoverTooltipText;
    juce::TooltipWindow tooltipWindow { this, 500 };
    LoopManager loopManager { processor };

    // What the preset store asks of the editor: the footer's global values,
    // their commit, and the loop field's reconciling after a replacement.
    class PresetLink : public PresetStore::Editor
    {
    public:
        explicit PresetLink (KELOEditor& e) : editor (e) {}
        PresetGlobals getFooterGlobals() const override;
        void setFooterGlobals (const PresetGlobals& globals) override;
        void commitGlobalSettings() override;
        void loopsReplaced() override;
        void repaint() override;

    private:
        KELOEditor& editor;
    };

    NoticeOverlay noticeOverlay;

    FooterModel footerModel { processor };
    PresetLink presetLink { *this };
    PresetStore presetStore { processor, presetLink };
    bool helpOnStartupEnabled = true;
    std::unique_ptr<juce::FileChooser> sessionSaveChooser;
    std::unique_ptr<juce::FileChooser> sessionLoadChooser;
    std::unique_ptr<SessionArchiveExport> sessionExport;
    void finishSessionArchiveSave (bool saved, juce::String error);
    SessionImportResult sessionImportResult;
    std::unique_ptr<SessionArchiveImport> sessionImport; // after its result: stops before the result goes
    void finishSessionArchiveLoad (bool accepted);
    FooterEditing footerEditing { footerModel, [] { return editorNowSeconds() * 1000.0; } };
    FooterWaveformPainter footerWaveformPainter;
    struct FooterFonts
    {
        juce::Font cpu, lines, status;
    };
    FooterFonts footerFonts;
    juce::TextEditor numericEntryEditor { "numeric-entry" };

    juce::String statusText;
    uint32_t statusKind = 0;
    double statusDeadlineSeconds = 0.0;
    bool statusActive = false;

    CpuLoadMeter cpuMeter;

    std::optional<VoiceHandle> lastPublishedSelection;
    std::optional<VoiceHandle> pendingSelectionEcho;
    bool pendingSelectionEchoValid = false;
    bool suppressSelectionEcho = false;

    float uiScale = 1.0f;
    float textScale = 1.0f;

    double lastTickSeconds = 0.0;
    bool uiScaleTimerLogged = false;
    // One host gesture per drag of a loop view, with the loop's pan and
    // volume LFOs paused meanwhile.
    struct PanVolumeGesture
    {
        bool active = false;
        bool panLfoWasEnabled = false;
        bool volumeLfoWasEnabled = false;
        double lastChangeSeconds = 0.0;
    };
    std::unordered_map<uint64_t, PanVolumeGesture, LoopKeyHash> panVolumeGestures;

    // Holds, the copied loop and the transport's remembered rates.
    EditorHolds holds;
    std::optional<VoiceHandle> copySource;
    double lastPlayPressSeconds = -1.0;
    int tapeLightsShown = -1; // the lit buttons as bits, -1 before the first update
    std::unordered_map<uint64_t, double, LoopKeyHash> tapeRates;

    // The help overlay and the Ctrl-held parameter map.
    float helpAlpha = 0.0f;
    float helpTargetAlpha = 0.0f;
    bool helpOnStartupPending = true;
    bool parameterMapActive = false;
    int parameterMapHoverIndex = -1;
    ParameterMapLayout parameterMapLayout;
    bool monomeConnected = false;
    juce::String monomeStatusText;
    KeyboardFocusKeeper keyboardFocusKeeper { *this };

    // What the footer showed when it was last asked to repaint: each tick
    // repaints only the parts whose content moved since.
    struct FooterPicture
    {
        juce::String title, text;
        bool entryOpen = false, waveformExpanded = false;
        std::optional<WaveformOverview> overview;
        std::vector<HeadSnapshot> heads;
        FooterLayout layout;
    };
    FooterPicture shownFooter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KELOEditor)
};

// "Preset %02d" with max(index + 1, 1).
juce::String defaultPresetName (unsigned int slotIndex);

// The save chooser's proposal at a local time: "kelo_%Y%m%d_%H%M%S.zip" in a
// standalone application, "kelo-%y%m%d%H%M%S.zip" in a plug-in.
juce::String defaultSessionArchiveName (bool standalone, juce::Time localTime);

} // namespace kelo
