// Body of the resource-only libraries the payload tests read: they are only
// ever loaded as data files, so the code is never run.
extern "C" __declspec(dllexport) int PayloadFixtureMarker() { return 1; }
