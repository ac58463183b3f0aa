// Bundle Pemberly: disk-based recorders on the IEEE 1394 bus, recognised from description
// files, browsed in an import dialog and copied into the project with their in/out marks.
//
// The command entry does nothing; everything is reached through the functions and data below,
// which the host looks up by name. Whoever drives the plug-in makes gMonitoredDirectories,
// subscribes ScanForSupportedVDUs to each watched folder, sets the destination project, its
// scratch folder, the selection key and gScratchReady, and runs DoVDUImportDialog.
#ifndef KAVANTA_RECORDERS_PEMBERLY_H
#define KAVANTA_RECORDERS_PEMBERLY_H

#include <cstdint>
#include <vector>

#include "host/QVHost.h"
#include "platform/devices/kvdevices.h"

#define PEMBERLY_EXPORT __attribute__((visibility("default")))

extern "C" {

// One recorder description, an element of gSupportedVDUs (kept by value).
struct VDURecord {
  int32_t clipFolderIndex;  // entry of "VolumeStructure" that holds the clips; -1
  QVPlatformFileSpec clipFolder;
  int32_t inOutIndex;  // entry whose folder holds the in/out file; -1
  QVPlatformFileSpec inOutFile;
  QVPlatformFileSpec markersFile;  // filled by nothing: the lock's fallback never opens
  kv::devices::FileRef descriptionFile;
  QVFileSpec volume;                     // kind 4 until a volume matches
  int32_t lock;                          // the open fork that holds the volume; 0
  kv::devices::PlistValue* description;  // owned by the element
};

// One watched folder, an element of gMonitoredDirectories.
struct MonitoredDirectory {
  int32_t entryCount;
  kv::devices::FileRef folder;
  void* subscription;
};

enum MatchCriteria : int32_t {
  kMatchDeviceName = 0,
  kMatchVendorName = 1,
  kMatchDescriptionFile = 2,
  kMatchDescriptionNamedAfterVolume = 3
};

// The record of one field of an in/out line, an element of the reader's field list.
struct InOutFieldDesc {
  uint8_t position;
  char name[95];
  int32_t dataType;
  char method[16];
  uint8_t required;
  int32_t possibleValueCount;
  char** possibleValues;  // a host block of host strings
  union {
    int32_t integer;
    double real;
    char* string;
  } value;
};

typedef int16_t (*VDUMovieProgressProc)(void* movie, int16_t message, int16_t operation,
                                        int32_t percentDone, void* refcon);

PEMBERLY_EXPORT extern QVListRecord* gSupportedVDUs;
PEMBERLY_EXPORT extern QVListRecord* gMonitoredDirectories;
PEMBERLY_EXPORT extern QVDictInt* gCurrentProject;
PEMBERLY_EXPORT extern QVFileSpec gCurrentProjectScratchFolder;
PEMBERLY_EXPORT extern int32_t gSelectedKey;
PEMBERLY_EXPORT extern VDUMovieProgressProc gMovieProgressUPP;
PEMBERLY_EXPORT extern void* gIncomingDevicesUPP;
PEMBERLY_EXPORT extern int32_t gScratchReady;
PEMBERLY_EXPORT extern void* gFile;

PEMBERLY_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object);
int32_t PemberlyEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference);

// The file-change procedure of a watched folder: loads its descriptions and matches the
// mounted volumes against them.
PEMBERLY_EXPORT void ScanForSupportedVDUs(int32_t message, int32_t flags, void* refcon,
                                          void* subscription);
// -> 0; index = the element of the last description matched, -1 when none.
PEMBERLY_EXPORT int32_t MountApplicableDevices(QVListRecord* volumes, int32_t* index);
PEMBERLY_EXPORT int32_t GetSupportedDeviceMatching(const VDURecord* record, const void* value,
                                                   int32_t criteria);
PEMBERLY_EXPORT void LockVolume(VDURecord* record);
PEMBERLY_EXPORT int32_t UnLockVolume(VDURecord* record);
PEMBERLY_EXPORT uint8_t EqualPStrings(const unsigned char* pattern, const unsigned char* name);
// Every entry of the folder (read 200 at a time to its end), in name order, into entries when
// given. -> host code; count = the number of entries.
PEMBERLY_EXPORT int32_t GetAllFilesInThisDirectory(const kv::devices::FileRef* folder, int32_t flag,
                                                   int32_t* count,
                                                   std::vector<kv::devices::CatalogEntry>* entries);
PEMBERLY_EXPORT int32_t GetVolumeMiscInformation(const char* name, char* deviceName,
                                                 int16_t volumeRef, uint8_t* a, uint8_t* b,
                                                 uint8_t* c, uint8_t* d);
PEMBERLY_EXPORT void FreeVDUEntry(void* element, void* refcon);
PEMBERLY_EXPORT void FreeMonitoredDirectoryEntry(void* element, void* refcon);

// Reads the recorder's in/out file into marks of the node's clips. -> 0, -108, -2003 to -2009
// or a host failure.
PEMBERLY_EXPORT int32_t Import_In_Out_Data(const kv::devices::FileRef* fileReference,
                                           VDURecord* record, QVDictInt** node);
PEMBERLY_EXPORT void FreeDataItem(void* element, void* refcon);

PEMBERLY_EXPORT int32_t DoVDUImportDialog(void);
PEMBERLY_EXPORT int32_t HandleUserSelection(QVDictInt* browser, int32_t transfer, int32_t* count);
PEMBERLY_EXPORT int32_t TransferVDUData(QVDictInt* item, QVProgressInfoRec* progress);
PEMBERLY_EXPORT int16_t VDUMovieExportProgress(void* movie, int16_t message, int16_t operation,
                                               int32_t percentDone, void* refcon);

}  // extern "C"

#endif  // KAVANTA_RECORDERS_PEMBERLY_H
