// The editor's session archive commands over real processors and real ZIP
// files: the proposed names, the ".zip" the save adds, the log lines and
// notices of each outcome, and a round trip through two editors that gives
// back the loops, their windows, the footer's values, the grid documents and
// the audio, and the same archive byte for byte.

#include "EditorRig.h"
#include "JsonVar.h"
#include "SessionArchiveFormat.h"
#include "processor/SessionArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelo
{
namespace editor_sessions_test
{

constexpr const char* gridPatterns =
    R"({"1":{"durationSeconds":0.5,"events":[{"timeSeconds":0.25,"type":2,"midiNote":0,"normalizedA":0.5,"normalizedB":0.0}]}})";

// Runs a started save to its end as the editor's timer does, the window
// painted between the slices; the number of slices it took, or -1 when it
// did not start.
int saveToTheEnd (KELOEditor& editor, const juce::File& target)
{
    if (! editor.saveSessionArchive (target))
        return -1;
    juce::Image image (juce::Image::ARGB, std::max (editor.getWidth(), 1), std::max (editor.getHeight(), 1), true);
    int slices = 1;
    while (editor.pumpSessionArchiveSave())
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        ++slices;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return slices;
}

// The same for a load; true when its notice says it succeeded.
bool loadToTheEnd (KELOEditor& editor, const juce::File& archive)
{
    if (editor.loadSessionArchive (archive))
        while (editor.pumpSessionArchiveLoad())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return editor.getNoticeOverlay().getToastKind() == 0;
}

class EditorSessions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (rig.folder.createDirectory().wasOk());
        processor = test::makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        processor->clearAllLoops();
    }

    void TearDown() override
    {
        editor.reset();
        processor->releaseResources();
        rig.folder.deleteRecursively();
    }

    juce::File file (const char* name) const { return rig.folder.getChildFile (name); }

    test::EditorRig rig;
    std::unique_ptr<KELOProcessor> processor;
    std::unique_ptr<KELOEditor> editor;
};

TEST_F (EditorSessions, TheSaveProposesANameAndAlwaysWritesAZip)
{
    const juce::Time time (2025, 2, 14, 9, 30, 12, 0, true);
    EXPECT_EQ (defaultSessionArchiveName (true, time), "kelo_20250314_093012.zip");
    EXPECT_EQ (defaultSessionArchiveName (false, time), "kelo-250314093012.zip");

    editor = rig.open (*processor);
    const struct
    {
        const char* chosen;
        const char* written;
    } cases[] = { { "set", "set.zip" }, { "set.ZIP", "set.ZIP" }, { "take.wav", "take.zip" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        EXPECT_GT (saveToTheEnd (*editor, file (c.chosen)), 0);
        EXPECT_TRUE (file (c.written).existsAsFile());
        EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);
    }
    EXPECT_FALSE (file ("take.wav").exists());

    // A target that cannot be written: the log says why, the notice fails.
    ASSERT_TRUE (file ("folder.zip").createDirectory().wasOk());
    test::LogCapture log;
    EXPECT_GT (saveToTheEnd (*editor, file ("folder.zip")), 0);
    EXPECT_TRUE (log.contains ("[session_archive] save failed: Failed to write zip archive"));
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 1u);
    EXPECT_TRUE (editor->isStatusActive());
    EXPECT_EQ (editor->getStatusKind(), 1u);
    EXPECT_EQ (editor->getStatusText(), "Session not saved: Failed to write zip archive");
}

TEST_F (EditorSessions, ASaveAndALoadRunBesideTheWindowAndShowTheirProgress)
{
    for (uint32_t number = 1; number <= 3; ++number)
        ASSERT_TRUE (test::addLoopWithAudio (*processor, 96000, 0, 96000, 0.25f * static_cast<float> (number), number));
    editor = rig.open (*processor);

    // Started, the save has not ended: the window goes on and says how far
    // it is; the timer's slices take one loop each.
    ASSERT_TRUE (editor->saveSessionArchive (file ("set.zip")));
    EXPECT_TRUE (editor->isSessionArchiveSaving());
    EXPECT_TRUE (editor->isStatusActive());
    EXPECT_TRUE (editor->getStatusText().startsWith ("Saving session ")) << editor->getStatusText();
    EXPECT_EQ (editor->getStatusKind(), 0u);
    // A second save waits for the first.
    EXPECT_FALSE (editor->saveSessionArchive (file ("other.zip")));
    EXPECT_EQ (editor->getStatusKind(), 1u);

    int slices = 1;
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    while (editor->pumpSessionArchiveSave())
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        ++slices;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_GE (slices, 3);
    EXPECT_FALSE (editor->isSessionArchiveSaving());
    EXPECT_FALSE (editor->isStatusActive());
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);
    EXPECT_FALSE (file ("other.zip").exists());
    const auto entries = test::readZip (file ("set.zip"));
    ASSERT_EQ (entries.size(), 8u);
    EXPECT_EQ (entries[4].first, "loops/002.wav");
    EXPECT_EQ (entries[4].second.size(), 44u + 96000u * 8u);

    // The load: a slice to remove the loops (perhaps the load's own first
    // one, when the archive's plan is read by then), one for each loop, and
    // the end. Slices that find the reader not done yet only add to these.
    const auto audioBefore = processor->getLoopEntries()[1].audioL;
    ASSERT_TRUE (editor->loadSessionArchive (file ("set.zip")));
    EXPECT_TRUE (editor->isSessionArchiveLoading());
    EXPECT_TRUE (editor->getStatusText().startsWith ("Loading session ")) << editor->getStatusText();
    EXPECT_FALSE (editor->saveSessionArchive (file ("other.zip")));
    slices = 1;
    while (editor->pumpSessionArchiveLoad())
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        ++slices;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_GE (slices, 4);
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);
    ASSERT_EQ (processor->getLoopHandles().size(), 3u);
    EXPECT_EQ (processor->getLoopEntries()[1].audioL, audioBefore);
    EXPECT_FALSE (processor->isSuspended());

    // An editor closed while its save runs leaves the target as it was.
    ASSERT_TRUE (file ("kept.zip").replaceWithText ("old"));
    ASSERT_TRUE (editor->saveSessionArchive (file ("kept.zip")));
    editor.reset();
    EXPECT_EQ (file ("kept.zip").loadFileAsString(), "old");
    EXPECT_EQ (rig.folder.findChildFiles (juce::File::findFiles, false, "kept.zip.tmp-*").size(), 0);
}

TEST_F (EditorSessions, ALoadSaysWhatFailedInTheLogAndFailsItsNotice)
{
    ASSERT_TRUE (test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.5f));
    editor = rig.open (*processor);
    const auto before = processor->getLoopHandles();

    // No manifest: nothing changes.
    ASSERT_TRUE (file ("text.zip").replaceWithText ("not a zip"));
    test::LogCapture log;
    EXPECT_FALSE (loadToTheEnd (*editor, file ("text.zip")));
    EXPECT_TRUE (log.contains ("[session_archive] load failed: Missing manifest.json"));
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 1u);
    EXPECT_EQ (processor->getLoopHandles(), before);

    // One unusable loop of four: three come back, the log names the fourth.
    const auto wav = test::floatWav ({ std::vector<float> (480, 0.25f) }, 48000);
    const std::string document = R"({"engine":{"loopEndFrame":480,"loopStartFrame":0,"recordedEndFrame":480,)"
                                 R"("recordedStartFrame":0,"sampleRateHz":48000},"ui":{}})";
    test::ZipEntries entries;
    std::string loops;
    for (size_t i = 0; i < 4; ++i)
    {
        entries.emplace_back (sessionLoopEntryName (i, ".wav"), i == 2 ? "not audio" : wav);
        entries.emplace_back (sessionLoopEntryName (i, ".json"), document);
        loops += (i > 0 ? "," : "") + std::string (R"({"wavPath":")") + sessionLoopEntryName (i, ".wav")
                 + R"(","jsonPath":")" + sessionLoopEntryName (i, ".json") + "\"}";
    }
    entries.emplace_back ("manifest.json", R"({"schemaVersion":2,"selectedLoopIndex":3,"loops":[)" + loops + "]}");
    ASSERT_TRUE (test::writeZip (file ("partial.zip"), entries));
    EXPECT_FALSE (loadToTheEnd (*editor, file ("partial.zip")));
    EXPECT_TRUE (log.contains ("[session_archive] load partial: loaded=3/4 errors=loop[2]: unreadable wav data"));
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 1u);
    EXPECT_EQ (processor->getLoopHandles().size(), 3u);
    // The selection, the documents and the footer follow all the same.
    ASSERT_TRUE (editor->getLoopManager().getSelectedLoopKey().has_value());
    EXPECT_EQ (*editor->getLoopManager().getSelectedLoopKey(), processor->getLoopHandles()[2]);
}

TEST_F (EditorSessions, ARoundTripThroughTwoEditorsGivesBackEverything)
{
    // Three loops: the second will be selected and edited in the footer, the
    // first has a window and settings of its own that the editor never
    // showed, the third plays from a 44.1 kHz file.
    const auto a = test::addLoopWithAudio (*processor, 9600, 0, 9600, 0.5f, 2);
    const auto b = test::addLoopWithAudio (*processor, 4800, 0, 4800, 0.25f, 4);
    ASSERT_TRUE (a && b);
    auto settingsA = *processor->getLoopSettings (*a);
    settingsA.loopStartSeconds = 0.025;
    settingsA.loopLengthSeconds = 0.1;
    settingsA.pan = 0.75;
    ASSERT_TRUE (processor->applyLoopSettings (*a, settingsA, windowSetBoth, true, nullptr));
    processor->setLoopControls (*a, LoopControls (settingsA));
    const auto wav44 = test::floatWav ({ std::vector<float> (4410, 0.125f), std::vector<float> (4410, -0.5f) }, 44100);
    ASSERT_TRUE (file ("take.wav").replaceWithData (wav44.data(), wav44.size()));
    const auto target = test::addLoopWithAudio (*processor, 100, 0, 100, 0.1f, 6);
    VoiceHandle c = VoiceHandle::invalid();
    juce::String error;
    ASSERT_TRUE (processor->importAudioFile (file ("take.wav"), *target, &c, nullptr, &error)) << error;
    processor->getEngine().recordCommand (c, static_cast<uint8_t> (RecordCommandKind::play));
    processor->gridPatternsFromJson (juce::JSON::parse (gridPatterns));
    processor->monomeLoopAssignmentsFromJson (juce::JSON::parse (R"({"0":4,"1":2})"));
    test::runBlock (*processor, 512, 0.0f);
    processor->syncControlState();

    editor = rig.open (*processor);
    editor->getLoopManager().selectLoop (*b);
    auto& footer = editor->getFooterModel();
    footer.setParameterValue (0, -0.25); // pan
    footer.commitSelectedLoopEdits();
    footer.footerGlobalValues.inputDb = -9.5;
    footer.footerGlobalValues.lengthQuantizeMode = 2;
    footer.footerGlobalValues.reverbShimmerPercent = 33.0;
    footer.selectedGlobalParameter = 5;
    footer.selectedLoopParameter = 12;
    footer.commitGlobalSettings();
    test::runBlock (*processor, 512, 0.0f);
    ASSERT_GT (saveToTheEnd (*editor, file ("one.zip")), 0);
    EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 0u);

    // A second processor and editor load it.
    auto other = test::makeProcessor();
    other->prepareToPlay (48000.0, 512);
    auto otherEditor = rig.open (*other);
    ASSERT_TRUE (loadToTheEnd (*otherEditor, file ("one.zip")));
    test::runBlock (*other, 512, 0.0f);

    const auto handles = other->getLoopHandles();
    ASSERT_EQ (handles.size(), 3u);
    EXPECT_EQ (other->getLoopNumber (handles[0]), 2u);
    const auto selected = otherEditor->getLoopManager().getSelectedLoopKey();
    ASSERT_TRUE (selected.has_value());
    EXPECT_EQ (other->getLoopNumber (*selected), 4u);
    EXPECT_EQ (other->getLoopSettings (*selected)->pan, -0.25);
    EXPECT_EQ (other->getLoopSettings (handles[0])->pan, 0.75);
    const auto window = other->getEngine().getLoopWindow (handles[0]);
    EXPECT_NEAR (window.start, 0.025, 1e-9); // the loop the editor never showed keeps its window
    EXPECT_NEAR (window.end - window.start, 0.1, 1e-9);
    EXPECT_EQ (other->getEngine().getLoopStatus (handles[2]).sampleRateRatio, 44100.0 / 48000.0);
    EXPECT_EQ (other->getEngine().getLoopStatus (handles[2]).isPlaying, 1);
    EXPECT_EQ (other->getLoopEntries()[2].audioL, processor->getLoopEntries()[2].audioL);
    EXPECT_EQ (other->getLoopEntries()[0].audioR, processor->getLoopEntries()[0].audioR);

    const auto& otherFooter = otherEditor->getFooterModel();
    EXPECT_EQ (otherFooter.footerGlobalValues.inputDb, -9.5);
    EXPECT_EQ (otherFooter.footerGlobalValues.lengthQuantizeMode, 2);
    EXPECT_EQ (otherFooter.footerGlobalValues.reverbShimmerPercent, 33.0);
    EXPECT_EQ (otherFooter.selectedGlobalParameter, 5u);
    EXPECT_EQ (toJson (other->gridPatternsToJson()), toJson (processor->gridPatternsToJson()));
    EXPECT_EQ (toJson (other->monomeLoopAssignmentsToJson()), toJson (processor->monomeLoopAssignmentsToJson()));

    // Saved again, the archive is the same, entry for entry.
    ASSERT_GT (saveToTheEnd (*otherEditor, file ("two.zip")), 0);
    EXPECT_EQ (otherEditor->getNoticeOverlay().getToastKind(), 0u);
    const auto one = test::readZip (file ("one.zip"));
    const auto two = test::readZip (file ("two.zip"));
    ASSERT_EQ (one.size(), two.size());
    for (size_t i = 0; i < one.size(); ++i)
    {
        EXPECT_EQ (one[i].first, two[i].first);
        EXPECT_TRUE (one[i].second == two[i].second) << one[i].first << "\n"
                                                     << one[i].second.substr (0, 1500) << "\n"
                                                     << two[i].second.substr (0, 1500);
    }
    otherEditor.reset();
    other->releaseResources();
}

} // namespace editor_sessions_test
} // namespace kelo
