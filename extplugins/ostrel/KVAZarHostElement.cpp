#include "extplugins/ostrel/ostrel_private.h"
