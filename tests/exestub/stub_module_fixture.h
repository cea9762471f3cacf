// The stub built alongside the tests, for tests of its resources.
#ifndef OSTREL_TESTS_EXESTUB_STUB_MODULE_FIXTURE_H_
#define OSTREL_TESTS_EXESTUB_STUB_MODULE_FIXTURE_H_

#include <windows.h>

#include <string>

// Path of the stub without payload in this build tree (tests/bin/../../
// stubs/exestub/OstrelUpdaterInstallerNoPayload.exe).
std::wstring BuiltStubPath();

// The built stub loaded as a data file, for its resources; loaded once and
// kept for the whole test run. Null when it cannot be loaded.
HMODULE BuiltStubResources();

#endif  // OSTREL_TESTS_EXESTUB_STUB_MODULE_FIXTURE_H_
