// A shared object with one exported entry, for the dynamic-library tests.
extern "C" __attribute__((visibility("default"))) int VorlaneTestEntry(int value) { return value * 2 + 1; }
