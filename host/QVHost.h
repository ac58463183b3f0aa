// The whole host interface a plug-in sees.
#ifndef KAVANTA_HOST_QVHOST_H
#define KAVANTA_HOST_QVHOST_H

#include "host/QVCore.h"
#include "host/QVPlugin.h"
#include "host/QVSuites.h"
#include "host/QVTypes.h"

#endif  // KAVANTA_HOST_QVHOST_H
