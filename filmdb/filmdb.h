// The film-database bundle's entry points, as the host finds them by their
// linker names, and the host functions it calls back.
#ifndef KAVANTA_FILMDB_FILMDB_H
#define KAVANTA_FILMDB_FILMDB_H

#include <cstdint>

#include "platform/events/kvevents.h"
#include "platform/panels/corvan.h"

#define FILMDB_EXPORT __attribute__((visibility("default")))

// The host functions, by the signatures whose linker names the bundle looks up.
using ImportTelecineLogXMLProc = int32_t (*)(const CorvanURL*);
using ReconnectAFileProc = int32_t (*)(const CorvanURL*, const CorvanURL*, const CorvanString*);
using SynchFromTLProc = int32_t (*)(const CorvanData*);

// Null until PluginInit finds the host function of the same name; a null
// pointer means the host does not offer that service.
extern "C" FILMDB_EXPORT ImportTelecineLogXMLProc ImportTelecineLogXML;
extern "C" FILMDB_EXPORT ReconnectAFileProc ReconnectAFile;
extern "C" FILMDB_EXPORT SynchFromTLProc SynchFromTL;
// The drag-and-drop type of the column chooser.
extern "C" FILMDB_EXPORT const char* const privateDataType;

extern "C" FILMDB_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib,
                                             void* object);
FILMDB_EXPORT int32_t PluginInit(CorvanBundle* hostBundle);

FILMDB_EXPORT int32_t HandleImportTamrikEvent(const kv::events::Event* event,
                                              kv::events::Event* reply, intptr_t refcon);
FILMDB_EXPORT int32_t HandleReconnectTamrikEvent(const kv::events::Event* event,
                                                 kv::events::Event* reply, intptr_t refcon);
FILMDB_EXPORT int32_t HandleSynchronizeTamrikEvent(const kv::events::Event* event,
                                                   kv::events::Event* reply, intptr_t refcon);

// The telecine-log import: -1 after a reported failure, 0 when the user
// cancelled or Telvira was not found, else the last send's platform error.
FILMDB_EXPORT int32_t ImportTelecineLog();
// Synchronisation of the host's interchange XML with a Telvira database: 0
// when there is nothing to do, the user cancelled or Telvira was not found;
// -1 after a reported failure; else the send's platform error.
FILMDB_EXPORT int32_t SynchWithTelvira(const CorvanData* xml);
// The media files opened in Telvira: 0 when Telvira was not found, else the
// send's platform error.
FILMDB_EXPORT int32_t OpenClipsInTelvira(const CorvanArray* fileURLs);
// The media files reverse-telecined by Telvira: the send's platform error,
// else 0 (Telvira's own failures are shown, not answered).
FILMDB_EXPORT int32_t ReverseInTelvira(const CorvanArray* fileURLs);

// The target descriptor of a ready Telvira, valid until the next call; none
// when it cannot be reached (the user has been told why, unless they
// cancelled or no resource bundle exists).
FILMDB_EXPORT kv::events::Descriptor* GetTelviraTarget();

#endif  // KAVANTA_FILMDB_FILMDB_H
