// This test binary's own suite globals, as each bundle defines its own.
#include "host/QVSuites.h"

QV_DEFINE_SUITE_GLOBALS()
