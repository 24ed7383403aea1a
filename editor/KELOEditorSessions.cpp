// The editor's side of session archives: the session global document and
// the loops' "ui" objects built from and applied to the editor's state, and
// the save and load commands with their choosers, log lines and notices.

#include "KELOEditor.h"

#include "JsonVar.h"
#include "KELOProcessor.h"
#include "SessionArchive.h"
#include "SessionDocuments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kelo
{
namespace
{

// A property name of the loop settings by key: voiceHandleKey in signed
// decimal, the whole name.
std::optional<uint64_t> loopKeyFromName (const std::string& name)
{
    // An empty name is refused here. errno is cleared first because strtoll sets it on overflow
    // (ERANGE) but never clears it, so an old value would otherwise refuse a good name.
    if (name.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll (name.c_str(), &end, 10);
    // The parse must consume the whole name, so "12abc" is refused. strtoll still skips leading
    // whitespace and takes a '+', so " 5" and "+5" both read as 5.
    if (errno != 0 || end != name.c_str() + name.size())
        return std::nullopt;
    // The cast is modular, so a negative name maps back to the unsigned key with the same bits:
    // "-1" becomes 18446744073709551615.
    return static_cast<uint64_t> (value);
}

} // namespace

// The standalone name is "kelo_", a four-digit year, month and day, '_', then hour, minute and
// second. The plug-in name is "kelo-" with a two-digit year and no separator. Both end in ".zip".
juce::String defaultSessionArchiveName (bool standalone, juce::Time localTime)
{
    return standalone ? "kelo_" + localTime.formatted ("%Y%m%d_%H%M%S") + ".zip"
                      : "kelo-" + localTime.formatted ("%y%m%d%H%M%S") + ".zip";
}

//==============================================================================
// The documents.

Json KELOEditor::buildSessionGlobalJson() const
{
    // Gathers the footer's globals, both selected parameters and the loop mode. The processor's
    // grid patterns and monome tile assignments are converted to Json and passed alongside them.
    SessionGlobalValues values;
    values.globals = toPresetGlobals (footerModel.footerGlobalValues);
    values.selectedGlobalParameter = footerModel.selectedGlobalParameter;
    values.selectedLoopParameter = footerModel.selectedLoopParameter;
    values.loopMode = isLoopMode();
    return writeSessionGlobal (values, toJson (processor.gridPatternsToJson()),
                               toJson (processor.monomeLoopAssignmentsToJson()));
}

void KELOEditor::applySessionGlobalJson (const Json& document)
{
    // values is seeded from the current footer state before the document is read.
    SessionGlobalValues values;
    values.globals = toPresetGlobals (footerModel.footerGlobalValues);
    values.selectedGlobalParameter = footerModel.selectedGlobalParameter;
    values.selectedLoopParameter = footerModel.selectedLoopParameter;
    SessionGridDocuments grid;
    // A document that does not read leaves the footer and the processor untouched.
    if (! readSessionGlobal (document, values, grid))
        return;

    copyPresetGlobals (values.globals, footerModel.footerGlobalValues);
    processor.gridPatternsFromJson (toVar (grid.gridPatterns));
    processor.monomeLoopAssignmentsFromJson (toVar (grid.tileAssignments));
    // The restored selections are assigned before normalizeSelectedLoopParameter so that it acts
    // on the restored value. commitGlobalSettings runs last, once every footer value is in place.
    footerModel.selectedGlobalParameter = values.selectedGlobalParameter;
    footerModel.selectedLoopParameter = values.selectedLoopParameter;
    footerEditing.normalizeSelectedLoopParameter();
    footerModel.commitGlobalSettings();
}

Json KELOEditor::buildLoopUiJson() const
{
    // Builds one "ui" object per loop handle, keyed by sessionLoopKey.
    Json byKey = Json::object();
    auto& engine = processor.getEngine();
    for (const auto handle : processor.getLoopHandles())
    {
        // The editor's own controls of the loop (the footer's for the loop it
        // shows); a loop the editor holds none for is written from the
        // processor's controls of it, else from what was applied to it, so
        // every loop keeps its window and settings.
        std::optional<LoopSettings> settings;
        // Sources are tried in this order: the footer's live controls, the editor's stored record,
        // the processor's published controls, then the applied state. A loop with none of these is
        // written with default LoopSettings.
        const auto footerLoop = footerModel.getFooterLoop();
        if (footerLoop && *footerLoop == handle)
            settings = toLoopSettings (footerModel.captureSelectedLoopControls());
        else if (const auto record = footerModel.loopControlRecords.find (voiceHandleKey (handle));
                 record != footerModel.loopControlRecords.end())
            settings = toLoopSettings (record->second);
        else if (const auto published = processor.getPublishedLoopControls (handle))
            settings = published->settings;
        else if (const auto applied = processor.getAppliedLoopState (handle))
            settings = LoopSettings (*applied);

        LoopUiTransport transport;
        // A loop without a number is written as loop 0.
        transport.loopNumber = processor.getLoopNumber (handle).value_or (0);
        const auto status = engine.getLoopStatus (handle);
        // When the engine cannot report the loop, playing and recording keep LoopUiTransport's
        // defaults.
        if (status.status == EngineStatus::ok)
        {
            transport.playing = status.isPlaying != 0;
            transport.recording = status.isRecording != 0;
        }
        byKey[sessionLoopKey (handle)] = writeLoopUi (settings.value_or (LoopSettings {}), transport);
    }
    return byKey;
}

void KELOEditor::applyLoopUiJson (const Json& loopUiByKey)
{
    // Anything but an object is ignored whole, including the selected-parameter migration.
    if (! loopUiByKey.is_object())
        return;

    // The selected loop parameter may be migrated from the document before any loop is read, and
    // is then normalized.
    footerModel.selectedLoopParameter = migrateSelectedLoopParameter (loopUiByKey, footerModel.selectedLoopParameter);
    footerEditing.normalizeSelectedLoopParameter();

    for (const auto& [name, ui] : loopUiByKey.items())
    {
        // A property name that is not a whole decimal key is skipped.
        const auto key = loopKeyFromName (name);
        if (! key)
            continue;
        auto& records = footerModel.loopControlRecords;
        const auto found = records.find (*key);
        // A loop with no record starts from a copy of the currently selected loop's controls.
        EditorLoopControls controls = found != records.end() ? found->second : footerModel.captureSelectedLoopControls();
        // A non-object entry still stores the record, unchanged, so the key gains one if it had
        // none.
        if (ui.is_object())
        {
            auto settings = toLoopSettings (controls);
            readLoopUi (ui, settings);
            copySettings (settings, controls);
            // The restored settings replace the controls, so the length is not marked as changed.
            controls.lengthChanged = false;
        }
        records[*key] = controls;
    }
}

//==============================================================================
// The commands.

void KELOEditor::chooseSessionArchiveToSave()
{
    // The default name is offered in the user's documents folder.
    const auto name = defaultSessionArchiveName (standalone, juce::Time::getCurrentTime());
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // The chooser is held in a member so it outlives launchAsync. The callback clears it.
    sessionSaveChooser = std::make_unique<juce::FileChooser> ("Save Session Archive", documents.getChildFile (name),
                                                              "*.zip", true, false, nullptr);
    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    // The SafePointer reads null if the editor was deleted while the dialog was open. The callback
    // then does nothing.
    sessionSaveChooser->launchAsync (chooserFlags, [safe = juce::Component::SafePointer<KELOEditor> (this)] (const juce::FileChooser& chooser) {
        if (safe == nullptr)
            return;
        const auto file = chooser.getResult();
        safe->sessionSaveChooser.reset(); // the chooser is gone after this line
        // A cancelled dialog gives an empty path, and nothing is saved.
        if (file.getFullPathName().isNotEmpty())
            safe->saveSessionArchive (file);
    });
}

void KELOEditor::chooseSessionArchiveToLoad()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Opens on the documents folder with no file preselected.
    sessionLoadChooser = std::make_unique<juce::FileChooser> ("Load Session Archive", documents, "*.zip", true, false, nullptr);
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    sessionLoadChooser->launchAsync (chooserFlags, [safe = juce::Component::SafePointer<KELOEditor> (this)] (const juce::FileChooser& chooser) {
        // Null once the editor is gone.
        if (safe == nullptr)
            return;
        const auto file = chooser.getResult();
        safe->sessionLoadChooser.reset();
        // Cancelling loads nothing.
        if (file.getFullPathName().isNotEmpty())
            safe->loadSessionArchive (file);
    });
}

bool KELOEditor::saveSessionArchive (juce::File file)
{
    // Forces the archive extension: "mysession" becomes "mysession.zip" and "a.txt" becomes
    // "a.zip".
    if (! file.hasFileExtension ("zip"))
        file = file.withFileExtension ("zip");

    SessionExportJson documents;
    if (const auto selected = loopManager.getSelectedLoopKey())
        documents.selectedLoopKey = voiceHandleKey (*selected);
    documents.sessionGlobal = buildSessionGlobalJson();
    documents.loopUiByKey = buildLoopUiJson();

    // Only one archive job may run at a time. A save is refused while either a save or a load
    // exists.
    if (sessionExport != nullptr || sessionImport != nullptr)
    {
        setStatusMessage ("A session save or load is still running", 1, 2.0, false);
        return false;
    }

    juce::String error;
    auto job = std::make_unique<SessionArchiveExport>();
    // A failure to start is reported like a failed save. finishSessionArchiveSave supplies a
    // message if start gave none.
    if (! job->start (processor, file, documents, &error))
    {
        finishSessionArchiveSave (false, error);
        return false;
    }
    // The job is stored, then pumped once at once. Later steps come from further calls to
    // pumpSessionArchiveSave. True means started, not saved.
    sessionExport = std::move (job);
    pumpSessionArchiveSave();
    return true;
}

bool KELOEditor::pumpSessionArchiveSave()
{
    if (sessionExport == nullptr)
        return false;
    // True while the job has work left. For example, progress 0.456 shows "Saving session 46%".
    if (sessionExport->pump())
    {
        const int percent = juce::roundToInt (100.0 * sessionExport->progress());
        setStatusMessage ("Saving session " + juce::String (percent) + "%", 0, 1.0, false);
        return true;
    }

    juce::String error;
    const bool saved = sessionExport->succeeded (&error);
    // The job is dropped before finishing, so the busy check in saveSessionArchive and
    // loadSessionArchive passes again.
    sessionExport.reset();
    finishSessionArchiveSave (saved, error);
    return false;
}

void KELOEditor::finishSessionArchiveSave (bool saved, juce::String error)
{
    // A failure with no message gets a generic one. On success the message is unused.
    if (error.isEmpty())
        error = "Failed to save session archive.";
    if (! saved)
        juce::Logger::writeToLog ("[session_archive] save failed: " + error);
    // The toast's third argument is 0 for success and 1 for failure.
    showToast ("saving", "session", saved ? 0u : 1u, true);
    if (saved)
        clearStatusMessage();
    else
        setStatusMessage ("Session not saved: " + error, 1, saveFailureSeconds, false);
}

bool KELOEditor::loadSessionArchive (const juce::File& file)
{
    if (sessionExport != nullptr || sessionImport != nullptr)
    {
        setStatusMessage ("A session save or load is still running", 1, 2.0, false);
        return false;
    }

    // The result is cleared so no error or loop list from an earlier load is read.
    sessionImportResult = {};
    auto job = std::make_unique<SessionArchiveImport>();
    if (! job->start (processor, file, sessionImportResult))
    {
        finishSessionArchiveLoad (false);
        return false;
    }
    sessionImport = std::move (job);
    // Pumped once now; later steps come from further calls to pumpSessionArchiveLoad.
    pumpSessionArchiveLoad();
    return true;
}

bool KELOEditor::pumpSessionArchiveLoad()
{
    if (sessionImport == nullptr)
        return false;
    if (sessionImport->pump())
    {
        const int percent = juce::roundToInt (100.0 * sessionImport->progress());
        setStatusMessage ("Loading session " + juce::String (percent) + "%", 0, 1.0, false);
        return true;
    }
    sessionImport.reset();
    // The load counts as accepted when the import left no error, even if some loops failed. Those
    // are in loopErrors.
    finishSessionArchiveLoad (sessionImportResult.error.empty());
    return false;
}

void KELOEditor::finishSessionArchiveLoad (bool accepted)
{
    clearStatusMessage();
    const auto& result = sessionImportResult;
    // A rejected load only logs and toasts. The editor state is left as it was.
    if (! accepted)
    {
        juce::Logger::writeToLog ("[session_archive] load failed: "
                                  + (result.error.empty() ? juce::String ("Failed to load session archive.")
                                                          : juce::String (result.error)));
        showToast ("loading", "session", 1, true);
        return;
    }

    // The views are reconciled with the loaded loops first, so selectLoop below finds the loaded
    // loop's view. selectLoop ignores a key without one.
    loopManager.refreshSelection (false);
    applySessionGlobalJson (result.sessionGlobal);
    applyLoopUiJson (result.loopUiByKey);
    if (result.selectedLoop)
        loopManager.selectLoop (*result.selectedLoop);
    pruneRemovedLoopState();
    footerModel.commitSelectedLoopEdits();
    positionLoopsFromProcessor();
    repaint();

    // A partial load has already been applied above, yet it still ends with the failure toast.
    if (result.loopErrors.empty())
    {
        showToast ("loading", "session", 0, true);
        return;
    }
    juce::StringArray errors;
    for (const auto& e : result.loopErrors)
        errors.add (e);
    // Logs, for example, "load partial: loaded=3/4 errors=a | b".
    juce::Logger::writeToLog ("[session_archive] load partial: loaded=" + juce::String (result.loadedLoopCount) + "/"
                              + juce::String (result.manifestLoopCount) + " errors=" + errors.joinIntoString (" | "));
    showToast ("loading", "session", 1, true);
}

} // namespace kelo
