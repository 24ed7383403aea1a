// Drops onto the editor: the reading of dropped text and file URLs as
// tables, and every message of a file or text drop over a real processor,
// with real audio files in a temporary folder.

#include "EditorDrops.h"
#include "EditorWithLoops.h"
#include "grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelo
{
namespace
{

// Whitespace is trimmed both outside and inside the quotes. A lone quote is left as it is, since
// one character cannot be both the opening and the closing quote.
TEST (DroppedText, QuotesUrlsAndLogTexts)
{
    EXPECT_EQ (stripMatchingQuotes ("  \" /tmp/a b.wav \"  "), "/tmp/a b.wav");
    EXPECT_EQ (stripMatchingQuotes ("'/tmp/x.wav'"), "/tmp/x.wav");
    EXPECT_EQ (stripMatchingQuotes ("\"/tmp/x.wav'"), "\"/tmp/x.wav'") << "quotes must match";
    EXPECT_EQ (stripMatchingQuotes ("\""), "\"");

    struct Case
    {
        const char* text;
        std::optional<juce::String> path;
    };
    // Only the file scheme is accepted, in any case, with an empty or localhost host (also in any
    // case), and %20 is decoded. Other hosts, an empty remainder, other schemes and bare paths all
    // give nullopt.
    const Case urls[] = {
        { "file:///tmp/take.wav", juce::String ("/tmp/take.wav") },
        { "FILE:///tmp/take.wav", juce::String ("/tmp/take.wav") },
        { "file://localhost/tmp/take.wav", juce::String ("/tmp/take.wav") },
        { "file://LocalHost/tmp/take.wav", juce::String ("/tmp/take.wav") },
        { "file:///tmp/my%20take.wav", juce::String ("/tmp/my take.wav") },
        { "file://otherhost/tmp/take.wav", std::nullopt }, // somebody else's disk
        { "file://192.168.1.2/share/take.wav", std::nullopt },
        { "file://", std::nullopt },
        { "http://localhost/tmp/take.wav", std::nullopt },
        { "/tmp/take.wav", std::nullopt },
    };
    for (const auto& c : urls)
        EXPECT_EQ (parseFileUrl (c.text), c.path) << c.text;

    // Each of \r, \n and \t becomes a space, so "\r\n" gives two spaces. Text is cut to 180
    // characters plus "..." only when longer: 190 x's are cut, 180 are kept whole.
    EXPECT_EQ (trimForLog (" a\r\nb\tc "), "a  b c");
    const auto longText = juce::String::repeatedString ("x", 190);
    EXPECT_EQ (trimForLog (longText), juce::String::repeatedString ("x", 180) + "...");
    EXPECT_EQ (trimForLog (juce::String::repeatedString ("x", 180)), juce::String::repeatedString ("x", 180));
}

TEST (DroppedText, FirstExistingLineWinsElseTheFirstPathIsNamed)
{
    // The temporary path does not exist until text is written to it, and the parser only accepts
    // lines that name an existing file.
    const juce::TemporaryFile temp (".wav");
    const auto file = temp.getFile();
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto path = file.getFullPathName();

    // The first line is missing, so the quoted second line wins and the third is never needed.
    const auto several = parseDroppedText ("/nowhere/one.wav\n\"" + path + "\"\n/nowhere/two.wav");
    ASSERT_TRUE (several.file.has_value());
    EXPECT_EQ (*several.file, file);

    const auto asUrl = parseDroppedText ("file://" + path);
    ASSERT_TRUE (asUrl.file.has_value());
    EXPECT_EQ (*asUrl.file, file);

    // "hello" is not a path, so the first path-like line becomes the candidate named in the error.
    // The file URL after it is missing as well.
    const auto missing = parseDroppedText ("hello\n/nowhere/one.wav\nfile:///nowhere/two.wav");
    EXPECT_FALSE (missing.file.has_value());
    EXPECT_EQ (missing.error, "Dropped path does not exist: /nowhere/one.wav");
    EXPECT_EQ (missing.firstCandidate, "/nowhere/one.wav");

    // Nothing here counts as a candidate: a relative path and a URL with another host are refused,
    // so only the generic message is given.
    for (const char* text : { "hello", "relative/path.wav", "file://elsewhere/tmp/a.wav" })
    {
        const auto r = parseDroppedText (text);
        EXPECT_FALSE (r.file.has_value());
        EXPECT_EQ (r.error, "Unsupported drop payload. Drop a local audio file path or file:// URL.") << text;
    }
}

class EditorDrops : public test::EditorWithLoops
{
protected:
    // A stereo 16-bit WAV file of a tone, in the test's folder.
    juce::File writeWav (const juce::String& name, double seconds)
    {
        // The file is deleted first because a JUCE output stream writes after an existing file's
        // contents.
        auto file = folder.getChildFile (name);
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        // For example, 0.5 s at 48000 Hz gives 24000 frames. Each case gives a different length,
        // which later tells which file was imported.
        const int frames = static_cast<int> (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, 0.25f * static_cast<float> (std::sin (i * 0.05))), buffer.setSample (1, i, buffer.getSample (0, i));
        // The writer is destroyed on return, which finishes the file before any drop reads it.
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    juce::File writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    void SetUp() override
    {
        // Each test's files sit in a "drops" folder inside the rig's folder, so the folder is
        // removed along with the rig's.
        folder = rig.folder.getChildFile ("drops");
        folder.createDirectory();
    }

    juce::File folder;
};

TEST_F (EditorDrops, EveryRefusalIsToldAndChangesNoLoop)
{
    open ({ { 2.0, 0.0, -6.0 } });
    const auto loop = loops[0];
    const auto wav = writeWav ("take.wav", 0.5);
    const auto alc = writeText ("clip.alc", "not audio");
    const auto wave = writeText ("take.wave", "not audio");
    const auto noExtension = writeText ("take", "not audio");
    // The length is read once, so each refusal below can be checked against it for an unchanged
    // loop.
    const auto lengthBefore = processor->getEngine().getLoopLengthSeconds (loop).value;

    struct Case
    {
        const char* what;
        std::function<void()> drop;
        juce::String message;
        const char* logLine;
    };
    // Each case gives the status text it expects, or an empty text when the importer writes its
    // own, and the start of the single log line it must leave. The ".wave" and no-extension cases
    // are refused by extension. "missing" passes the extension check and fails on existence. "not
    // audio inside" passes every check before import, so it logs an import line and fails while
    // reading.
    const Case cases[] = {
        { "two files", [&] { editor->filesDropped ({ wav.getFullPathName(), wav.getFullPathName() }, 10, 10); },
          "Drop exactly one audio file.", "[drop] rejected: expected exactly one file." },
        { "alc", [&] { editor->filesDropped ({ alc.getFullPathName() }, 10, 10); },
          "Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
          "[drop] rejected kind=files reason=alc-container path=\"" },
        { "missing", [&] { editor->filesDropped ({ folder.getChildFile ("gone.wav").getFullPathName() }, 10, 10); },
          "Dropped file does not exist: " + folder.getChildFile ("gone.wav").getFullPathName(),
          "[drop] rejected kind=files reason=missing-file path=\"" },
        { "wave", [&] { editor->filesDropped ({ wave.getFullPathName() }, 10, 10); },
          "Unsupported file type (.wave). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
          "[drop] rejected kind=files reason=unsupported-extension path=\"" },
        { "no extension", [&] { editor->filesDropped ({ noExtension.getFullPathName() }, 10, 10); },
          "Unsupported file type (). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
          "[drop] rejected kind=files reason=unsupported-extension path=\"" },
        { "text hello", [&] { editor->textDropped ("hello", 10, 10); },
          "Unsupported drop payload. Drop a local audio file path or file:// URL.",
          "[drop] rejected text payload: Unsupported drop payload." },
        { "text missing path", [&] { editor->textDropped ("/nowhere/a.wav", 10, 10); },
          "Dropped path does not exist: /nowhere/a.wav", "[drop] rejected text payload: Dropped path does not exist" },
        { "url of another host", [&] { editor->textDropped ("file://elsewhere" + wav.getFullPathName(), 10, 10); },
          "Unsupported drop payload. Drop a local audio file path or file:// URL.",
          "[drop] rejected text payload: Unsupported drop payload." },
        { "not audio inside", [&] { editor->filesDropped ({ writeText ("fake.wav", "RIFF junk").getFullPathName() }, 10, 10); },
          "", "[drop] import kind=files file=\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::LogCapture log;
        // Clearing the status first means the checks below see only what this drop set.
        editor->clearStatusMessage();
        c.drop();
        EXPECT_TRUE (editor->isStatusActive());
        // Every refusal shows kind 1; the successful imports in the last test show kind 0.
        EXPECT_EQ (editor->getStatusKind(), 1u);
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (editor->getStatusText(), c.message);
        }
        else
        {
            EXPECT_TRUE (editor->getStatusText().isNotEmpty()) << "the import's own text";
        }
        EXPECT_EQ (editor->getNoticeOverlay().getToastKind(), 1u);
        EXPECT_TRUE (editor->getNoticeOverlay().isToastActive());
        EXPECT_EQ (log.countStartingWith (c.logLine), 1u);
        // Exact equality holds because a refusal must not touch the loop at all.
        EXPECT_EQ (processor->getEngine().getLoopLengthSeconds (loop).value, lengthBefore);
    }

    // Shown for its time: 2.8 s for two files.
    editor->filesDropped ({ wav.getFullPathName(), wav.getFullPathName() }, 10, 10);
    // At 2.7 s the status is still shown. At 2.9 s it is gone, past its 2.8 s.
    now += 2.7;
    tick();
    EXPECT_TRUE (editor->isStatusActive());
    now += 0.2;
    tick();
    EXPECT_FALSE (editor->isStatusActive());
}

TEST_F (EditorDrops, WithoutASelectionTheDropIsRefusedBeforeTheFileIsLookedAt)
{
    {
        test::LogCapture log;
        // The log is captured while the editor opens, since the host line is written then and only
        // once.
        open ({ { 2.0, -0.5, -6.0 }, { 2.0, 0.5, -6.0 } });
        EXPECT_TRUE (log.contains ("[drop] host=Unknown wrapper=undefined")) << "the host, once per editor";
    }
    ASSERT_TRUE (processor->removeLoop (loops[0]));
    editor->getLoopManager().reconcile();
    ASSERT_FALSE (editor->getLoopManager().hasSelection());
    test::LogCapture log;
    // gone.wav does not exist, yet the message is about the selection. This shows the selection is
    // checked before the file.
    editor->filesDropped ({ folder.getChildFile ("gone.wav").getFullPathName() }, 0, 0);
    EXPECT_EQ (editor->getStatusText(), "No loop selected. Select a loop, then drop audio.");
    EXPECT_TRUE (log.contains ("[drop] rejected kind=files reason=no-selected-loop"));
}

TEST_F (EditorDrops, AFileOrATextNamingItReplacesTheSelectedLoopsAudio)
{
    open ({ { 2.0, 0.25, -6.0 } });
    auto& engine = processor->getEngine();

    struct Case
    {
        const char* what;
        juce::String fileName;
        double seconds;
        std::function<void (const juce::File&)> drop;
    };
    const Case cases[] = {
        { "upper-case extension", "TAKE.WAV", 0.5, [&] (const juce::File& f) { editor->filesDropped ({ f.getFullPathName() }, 1, 1); } },
        { "quoted path", "quoted take.wav", 0.75,
          [&] (const juce::File& f) { editor->textDropped ("\"" + f.getFullPathName() + "\"", 1, 1); } },
        { "file URL", "url take.wav", 1.25,
          [&] (const juce::File& f) { editor->textDropped (juce::URL (f).toString (false), 1, 1); } },
        { "localhost URL", "host take.wav", 0.4,
          [&] (const juce::File& f) { editor->textDropped ("file://localhost" + f.getFullPathName(), 1, 1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The WAV is written before the log capture starts, so only the drop's own lines are
        // counted.
        const auto file = writeWav (c.fileName, c.seconds);
        test::LogCapture log;
        c.drop (file);
        EXPECT_EQ (editor->getStatusText(), "Imported audio: " + c.fileName);
        EXPECT_EQ (editor->getStatusKind(), 0u);
        // An import that succeeds may still show a toast, but never one of the error kind.
        EXPECT_FALSE (editor->getNoticeOverlay().isToastActive() && editor->getNoticeOverlay().getToastKind() == 1u);
        EXPECT_EQ (log.countStartingWith ("[drop] import kind="), 1u);
        // The import makes the loop anew: the new loop is the one selected,
        // and the footer's values went to it.
        const auto handles = processor->getLoopHandles();
        // Exactly one handle remains, so the import replaced the loop instead of adding one.
        ASSERT_EQ (handles.size(), 1u);
        const auto loop = handles[0];
        EXPECT_EQ (editor->getLoopManager().getSelectedLoopKey(), std::optional (loop));
        EXPECT_EQ (editor->getFooterModel().getFooterLoop(), std::optional (loop));
        // The engine takes the imported window at its next block; the footer
        // follows it at the next tick, and its commit did not undo it.
        block();
        const auto length = engine.getLoopLengthSeconds (loop);
        ASSERT_EQ (length.status, EngineStatus::ok);
        EXPECT_NEAR (length.value, c.seconds, 1.0e-3);
        EXPECT_NEAR (processor->getLoopSettings (loop)->loopLengthSeconds, c.seconds, 1.0e-3);
        juce::Thread::sleep (40); // the processor republishes at most every 1/30 s
        block();
        tick();
        EXPECT_NEAR (editor->getFooterModel().footerLoopValues.loopLengthSeconds, c.seconds, 1.0e-3);
        EXPECT_NEAR (editor->getFooterModel().footerLoopValues.loopStartSeconds, 10.0, 1.0e-3) << "after the padding";
        EXPECT_EQ (engine.getLoopStatus (loop).isPlaying, 1) << "it played before: it plays the new audio";
        EXPECT_NEAR (processor->getPublishedLoopControls (loop)->settings.pan, 0.25, 1.0e-9) << "its settings stay";
        // The notice overlay is ticked forward so this case's toast does not carry into the next
        // case's check.
        editor->getNoticeOverlay().tick (1.0f);
    }
}

} // namespace
} // namespace kelo
