// The first-run marker is replaced atomically like every settings file: a
// write that fails part way leaves the marker that was there, and says so.

#include "FirstRunImport.h"
#include "ProcessorRig.h"
#include "ScopedFileSizeLimit.h"
#include "SettingsDirectory.h"

#include <gtest/gtest.h>

namespace kelo
{
namespace
{

TEST (FirstRunMarkerWrite, AFailedWriteKeepsTheOldMarker)
{
    test::OwnSettingsFolder settings;
    const auto marker = getSettingsDirectory().getChildFile ("first_run_bootstrap.json");
    ASSERT_TRUE (marker.replaceWithText ("{\"default_flute_loaded\": false}"));

    test::LogCapture log;
    {
        test::ScopedFileSizeLimit limit (8);
        EXPECT_FALSE (writeFirstRunMarker());
    }
    EXPECT_EQ (log.all(), std::vector<std::string> { "[KELO] First-run bootstrap marker write failed: "
                                                     + marker.getFullPathName().toStdString() });
    EXPECT_EQ (marker.loadFileAsString(), "{\"default_flute_loaded\": false}");
    EXPECT_FALSE (readFirstRunMarker());

    ASSERT_TRUE (writeFirstRunMarker());
    EXPECT_TRUE (readFirstRunMarker());
    marker.deleteFile();
}

} // namespace
} // namespace kelo
