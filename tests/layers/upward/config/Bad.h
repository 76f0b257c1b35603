// A config header reaching up into the run and naming a backend: both must be caught.
#include "config/Fine.h"
#include "production/run/Stub.h"
#include "sim/Stub.h"
