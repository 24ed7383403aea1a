/*
 * Checks that the embedded fixture bundle lists its files sorted by path, returns their bytes
 * exactly, and that find matches only the exact path, with its case and leading slash.
 */
#include "EmbeddedFile.h"

#include <gtest/gtest.h>

namespace kelo::test
{
const EmbeddedBundle& embeddedFixture();

namespace
{

TEST (EmbeddedFiles, RowsAreSortedAndBytesExact)
{
    const auto& bundle = embeddedFixture();
    ASSERT_EQ (bundle.count, 2u);
    EXPECT_EQ (bundle.files[0].path, "/index.html");
    EXPECT_EQ (bundle.files[1].path, "/sub/bin.dat");

    EXPECT_EQ (bundle.files[0].data, std::string_view ("a\r\nb", 4)); // line ends kept
    // The explicit length of 3 keeps the leading zero byte in the compared view.
    EXPECT_EQ (bundle.files[1].data, std::string_view ("\x00\x01\xff", 3));

    EXPECT_EQ (bundle.find ("/sub/bin.dat"), &bundle.files[1]);
    EXPECT_EQ (bundle.find ("/SUB/bin.dat"), nullptr);
    EXPECT_EQ (bundle.find ("sub/bin.dat"), nullptr);
}

} // namespace
} // namespace kelo::test
