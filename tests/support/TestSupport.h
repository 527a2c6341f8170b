#pragma once

#include <QString>

// Shared by the tests: paths of the test environment and small helpers.
namespace TestSupport {
// The stand-in encoder built beside the tests.
QString fakeEncoder();
// The source tree (for fixtures and font files).
QString sourceDir();
// True when the private X display and sound server of tests/env are up.
bool haveDesktop();
bool haveSound();
} // namespace TestSupport
