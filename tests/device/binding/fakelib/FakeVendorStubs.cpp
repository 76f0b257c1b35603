// Every entry of both vendor libraries as a weak stub, so that the stand-in exports the
// full set; the entries the tests drive are defined for real in FakeVendorLibrary.cpp
// and take precedence. The stubs are bound, never called.

#include "protocol/VendorEntries.h"

#define VORLANE_FAKE_STUB(name, type) \
  extern "C" __attribute__((weak, visibility("default"))) int name() { return 0; }
VORLANE_PRETEST_ENTRIES(VORLANE_FAKE_STUB)
VORLANE_PASS_THROUGH_ENTRIES(VORLANE_FAKE_STUB)
#undef VORLANE_FAKE_STUB
