// Inside Pemberly: string numbers, the reader's codes and limits, and the helpers the
// descriptions, the in/out reader and the import browser share.
#ifndef KAVANTA_RECORDERS_PEMBERLY_PRIVATE_H
#define KAVANTA_RECORDERS_PEMBERLY_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recorders/pemberly.h"

inline constexpr int32_t kStringDisplayName = 8001;
inline constexpr int32_t kStringBrowserName = 8005;
inline constexpr int32_t kStringTransferTitle = 8006;
inline constexpr int32_t kStringScanTitle = 8007;
inline constexpr int32_t kStringScanStep = 8008;
inline constexpr int32_t kStringCopyFailed = 8009;
inline constexpr int32_t kStringCopiesFailed = 8010;
inline constexpr int32_t kStringFailedCopyLine = 8011;
inline constexpr int32_t kStringNoneImported = 8012;
inline constexpr int32_t kStringSomeImported = 8013;
inline constexpr int32_t kStringDescriptionRefused = 8014;
inline constexpr int32_t kStringInOutPassedOver = 8015;
inline constexpr int32_t kDialogImport = 8201;
inline constexpr int32_t kHostTextVolumesOffline = 14;

// Platform statuses the plug-in answers itself.
inline constexpr int32_t kOutOfMemory = -108;
inline constexpr int32_t kNoInOutData = -2003;
inline constexpr int32_t kNoSyntax = -2004;
inline constexpr int32_t kNoInOutFile = -2005;
inline constexpr int32_t kInOutNotOpened = -2006;
inline constexpr int32_t kInOutSizeUnread = -2007;
inline constexpr int32_t kBadSyntax = -2008;
inline constexpr int32_t kBadFields = -2009;

// Errors a scan notes for a description it skips.
inline constexpr int32_t kDescriptionUnreadable = 31;
inline constexpr int32_t kDescriptionNotParsed = 60;

// A folder is read this many entries at a time, repeated to its end.
inline constexpr std::size_t kBulkEntries = 200;
// The in/out reader's field list never reserves room for more fields than this, whatever the
// device's syntax asks for, and reads no in/out file larger than this.
inline constexpr int32_t kMaxFieldCapacity = 1024;
inline constexpr int64_t kMaxInOutFileBytes = 16 * 1024 * 1024;
// Description files are read whole; none is larger than this.
inline constexpr std::size_t kMaxDescriptionBytes = 16 * 1024 * 1024;

// The platform file name field holds a length byte and 63 bytes.
inline constexpr std::size_t kPlatformNameMax = 63;

// Releases gSupportedVDUs (with every description) and gMonitoredDirectories (ending their
// subscriptions); the host's shut-down.
void ReleaseRecorderState();

// A string value of the property list's dictionary at key, or none.
const std::string* DescriptionString(const kv::devices::PlistValue* dict, std::string_view key);
// True only for a Boolean true at key.
bool DescriptionFlag(const kv::devices::PlistValue* dict, std::string_view key);

// True when every recorder's volume exists; true for an empty list, false without one.
bool AllVDUVolumesOnline();

// Appends a watched folder with its entry count (no subscription yet) to gMonitoredDirectories,
// which must exist. -> host code.
int32_t AddMonitoredDirectory(const kv::devices::FileRef* folder);

// Text for a debug line: the text itself when it is UTF-8, else every byte outside ASCII
// written as \xNN, so a name that is no text is still shown.
std::string ShownText(std::string_view text);

// A text of the plug-in's strings (the fallback when it is missing) filled with up to four
// texts; empty when memory runs out.
std::string PemberlyText(int32_t id, const char* fallback, const char* a, const char* b,
                         const char* c = nullptr, const char* d = nullptr);

// The text of a platform name field (length byte, then the bytes).
std::string PlatformNameText(const unsigned char* field);

// The browser source's populate procedure: the clip of a clip folder's media file.
int32_t PopulateVDUContents(const QVFileSpec* folder, QVDictInt* node);
// The import dialog's handler.
int32_t VDUImportDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog);

// The name cut before its timecode label " ( ".
std::string_view NameBeforeTimecode(std::string_view name);

#endif  // KAVANTA_RECORDERS_PEMBERLY_PRIVATE_H
