// Result codes of the external plug-in interface: 32-bit integers, 0 for
// success. Plug-ins compare against these names.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZARRESULTS_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZARRESULTS_H

#include <cstdint>

enum ZARResult : int32_t {
  kZARSuccess = 0,
  // A host value of another type than asked; refusals of the progress
  // display, of command registration, of XML import and of selection.
  kZARWrongType = 1,
  // A value type number outside the type table.
  kZARBadTypeNumber = 2,
  // A host key absent, a file without property dictionary or name; a plug-in
  // registration the manager refused.
  kZARNotFound = 3,
  // A bad host argument; a required argument missing in raw dictionary access.
  kZARBadArgument = 4,
  // A bundle or class that fails to load; a general host failure.
  kZARLoadFailed = 5,
  // Any other host error; a failed export or write.
  kZARFailed = 6,
  // A required argument missing; nothing to export.
  kZARMissingArgument = 7,
  kZAREmptySearchList = 8,
  kZARNoApi = 15,
  kZARNoSuchPlugin = 16,
  kZARNoPluginsForProtocol = 17,
  kZARNoPluginsFound = 21,
  kZARCancelled = 23,
  kZARCannotMakeHostValue = 24,
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZARRESULTS_H
