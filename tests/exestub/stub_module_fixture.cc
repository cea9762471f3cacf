/*
 * Finds the stub built without payload and loads it once as a data-only module for the resource
 * tests.
 */
#include "tests/exestub/stub_module_fixture.h"

#include "tests/testlib/test_util.h"

std::wstring BuiltStubPath() {
  return TestBinDir() + L"\\..\\..\\stubs\\exestub\\OstrelUpdaterInstallerNoPayload.exe";
}

HMODULE BuiltStubResources() {
  static HMODULE module = LoadLibraryExW(BuiltStubPath().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE);
  return module;
}
