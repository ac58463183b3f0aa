// The film-database bundle's entry points, as the host finds them by their
// linker names, and the host functions it calls back.
#ifndef KAVANTA_FILMDB_FILMDB_H
#define KAVANTA_FILMDB_FILMDB_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// What the list exports need to know of a sequence before they ask the user
// anything: keys "name", "tc_timebase", "tc_string", "tc_displayformat"
// (texts) and "timebase", "numVidTracks", "numAudTracks" (numbers), each only
// when the document has it (the track counts always); the list entries add
// "eventid" and "MRUProgDB". Owned by the caller.
struct SequenceSummary {
  using Value = std::variant<std::string, int32_t>;
  std::map<std::string, Value, std::less<>> values;

  void Set(std::string key, Value value) {
    values.insert_or_assign(std::move(key), std::move(value));
  }
  // The text or number under `key`; none when absent or of the other kind.
  const std::string* String(std::string_view key) const {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
  }
  std::optional<int32_t> Number(std::string_view key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    const int32_t* n = std::get_if<int32_t>(&it->second);
    return n != nullptr ? std::optional<int32_t>(*n) : std::nullopt;
  }
};

// The summary of a sequence given as interchange XML, from the file of `url`
// when there is one, else from `data`; none when neither is given or the
// document is no readable sequence (the user has been told why).
FILMDB_EXPORT std::unique_ptr<SequenceSummary> PreParseXMLSequence(const CorvanURL* url,
                                                                   const CorvanData* data);

// The list entries, each given the selected sequence as interchange XML. The
// film list, the XML film list and the change list run the list dialog, whose
// OK button sends the request: 0, or 5 (the change list -1) without the
// plug-in's bundle. The audio EDL is requested at once: 0 when the sequence
// has nothing to send, 5 without the bundle or Telvira, else the last send's
// platform error.
FILMDB_EXPORT int32_t ExportCutListXML(const CorvanData* xml);
FILMDB_EXPORT int32_t ExportXMLCutListXML(const CorvanData* xml);
FILMDB_EXPORT int32_t ExportChangeListXML(const CorvanData* xml);
FILMDB_EXPORT int32_t ExportAudioEDLXML(const CorvanData* xml);

// The target descriptor of a ready Telvira, valid until the next call; none
// when it cannot be reached (the user has been told why, unless they
// cancelled or no resource bundle exists).
FILMDB_EXPORT kv::events::Descriptor* GetTelviraTarget();

#endif  // KAVANTA_FILMDB_FILMDB_H
