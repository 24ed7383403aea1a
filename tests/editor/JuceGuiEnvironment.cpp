// The framework's GUI runtime for every editor test: the test runner's main
// thread is the message thread.

#include "JuceGuiRuntime.h"

namespace
{

[[maybe_unused]] auto* const juceGui = ::testing::AddGlobalTestEnvironment (new kelo::test::JuceGuiRuntime);

} // namespace
