// Files: file specifications, creating and deleting files, folders
// (gStreamLib), and the save and open dialogs (gFileDialogsLib).
//
// A QVFileSpec names a file through the files substitute (volume, folder id
// and a name cut to 63 bytes) and keeps the full name in its long Unicode
// name. Every absolute location lies under the host's configurable root.
#ifndef KAVANTA_HOST_QVFILES_H
#define KAVANTA_HOST_QVFILES_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The data block a stream handler is given: count bytes at bytes.
typedef struct QVStreamBlock {
  int32_t reserved;
  int32_t count;
  uint8_t* bytes;
} QVStreamBlock;
enum { kQVStreamCommand = 40, kQVStreamRead = 10, kQVStreamWrite = 11 };
enum { kQVStreamModeWrite = 1, kQVStreamModeRead = 2 };
// A stream's data handler: (40,10) reads block->count bytes into
// block->bytes, (40,11) writes them; argument is the stream.
typedef int32_t (*QVStreamHandlerProc)(int32_t command, int32_t subcommand, QVStreamBlock* block,
                                       void* argument);

// The platform's file reference and catalog information (platform/panels/corvan.h).
struct CorvanFileRef;
struct CorvanCatalogInfo;

typedef struct QVStreamSuite {
  uint32_t structSize;
  int32_t (*FileSpecExists)(const QVFileSpec* spec);
  int32_t (*FileSpecMake)(const QVFileSpec* folder, const char* name, QVFileSpec* out);
  int32_t (*FileSpecGetName)(const QVFileSpec* spec, int32_t form, char** name);
  int32_t (*FileSpecSetName)(QVFileSpec* spec, const char* name, int32_t nameOnly);
  int32_t (*FileSpecGetDisplayName)(const QVFileSpec* spec, char** path);
  int32_t (*FileSpecConvert)(const QVFileSpec* spec, QVFileSpec* temporary);
  int32_t (*FileSpecSetTypeCreator)(const QVFileSpec* spec, uint32_t type, uint32_t creator);
  int32_t (*CreateFile)(const QVFileSpec* spec, int32_t flags);
  int32_t (*CreateFileOtherCreator)(const QVFileSpec* spec, uint32_t creator, int32_t flags);
  int32_t (*DeleteFile)(const QVFileSpec* spec, int32_t flags);
  int32_t (*FolderFindInDomain)(int32_t domain, const char* name, QVFileSpec* spec);
  int32_t (*FileSpecFlush)(const QVFileSpec* spec);
  int32_t (*FileSpecGetFSSpec)(const QVFileSpec* spec, QVPlatformFileSpec* platform);
  int32_t (*FileSpecGetMaxFileSize)(const QVFileSpec* spec, void* information, double* maximum);
  int32_t (*FileSpecCreateReplacement)(const QVFileSpec* target, QVFileSpec* temporary);
  int32_t (*FileSpecCommitReplacement)(const QVFileSpec* temporary, const QVFileSpec* target);
  int32_t (*StreamOpenFile)(QVFileRec* file, void** stream, int32_t mode);
  int32_t (*StreamCreateWithHandler)(QVStreamHandlerProc handler, QVFileRec* file, void** stream,
                                     int32_t mode);
  int32_t (*StreamDefaultHandler)(int32_t command, int32_t subcommand, QVStreamBlock* block,
                                  void* argument);
  int32_t (*StreamWrite)(void* stream, const void* bytes, int32_t* length);
  int32_t (*StreamRead)(void* stream, void* bytes, int32_t* length);
  int32_t (*StreamSetPosition)(void* stream, int64_t position);
  int32_t (*StreamSetFlag)(void* stream, int32_t flag);
  int32_t (*StreamGetFlag)(void* stream);
  int32_t (*DictWriteToStream)(QVDictInt* dictionary, void* stream);
  int32_t (*DictReadFromStream)(void* stream, QVDictInt** dictionary);
  int32_t (*VolumeListGet)(QVListRecord** volumes, int32_t flags);
  int32_t (*FileSpecOpenFork)(const QVFileSpec* spec, int32_t* reference, int32_t permission);
  int32_t (*FileForkClose)(int32_t reference);
  int32_t (*FileSpecFromCatalogInfo)(const struct CorvanFileRef* ref,
                                     const struct CorvanCatalogInfo* info, QVFileSpec* spec);
  int32_t (*FileSpecComplete)(QVFileSpec* spec);
  int32_t (*FolderSpecGetDirID)(const QVPlatformFileSpec* folder, int32_t* directory);
} QVStreamSuite;

typedef struct QVFileDialogsSuite {
  uint32_t structSize;
  int32_t (*Save)(QVFileSpec* spec, int32_t reserved1, const char* defaultName, const char* prompt,
                  QVDictInt* fileTypes, int32_t* options, int32_t reserved2, int32_t reserved3);
  int32_t (*Open)(QVFileSpec* spec, QVDictInt* filter, int32_t reserved1, int32_t reserved2,
                  int32_t reserved3);
} QVFileDialogsSuite;

// The host's creator code, given to files that QVCreateFile makes.
#define kQVHostCreator 0x51766F72u /* 'Qvor' */
// The type of a file whose spec sets none.
#define kQVUnknownType 0x3F3F3F3Fu /* '????' */

#ifdef __cplusplus
}  // extern "C"

extern const QVStreamSuite* gStreamLib __attribute__((visibility("hidden")));
extern const QVFileDialogsSuite* gFileDialogsLib __attribute__((visibility("hidden")));

// Streams on a file record. A stream opened with QVStreamOpenFile goes to
// the file's data fork; one made with QVStreamCreateWithHandler goes to its
// second fork, kept in the same file behind the data fork, so that writing
// the data fork afterwards (QVFileRecWrite, QVFileRecSetEOF) keeps it. A
// write stream (mode 1) replaces its fork with what it writes, starting
// empty; a read stream (mode 2) reads the fork as it is. Each write reaches
// the file before it answers. Streams are released with QVMemoryPtrRelease.
// -> 0 and a new ref; kQVErrBadArgument for no record or an unknown mode, kQVErrFileNotFound when
// the file does not exist.
inline int32_t QVStreamOpenFile(QVFileRec* file, void** stream, int32_t mode) {
  return gStreamLib->StreamOpenFile(file, stream, mode);
}
inline int32_t QVStreamCreateWithHandler(QVStreamHandlerProc handler, QVFileRec* file,
                                         void** stream, int32_t mode) {
  return gStreamLib->StreamCreateWithHandler(handler, file, stream, mode);
}
// The plain handler: reads or writes the block's bytes at the stream's
// (the argument's) position and moves it on; a read gives fewer bytes at
// the end of the fork (block->count is set to the count read) -> 0, kQVErrDiskFull
// disk full, kQVErrBadArgument for a bad block or a command of the wrong direction.
inline int32_t QVStreamDefaultHandler(int32_t command, int32_t subcommand, QVStreamBlock* block,
                                      void* argument) {
  return gStreamLib->StreamDefaultHandler(command, subcommand, block, argument);
}
// Writes (reads) *length bytes through the stream's handler; *length
// receives the count done -> 0 or the handler's failure.
inline int32_t QVStreamWrite(void* stream, const void* bytes, int32_t* length) {
  return gStreamLib->StreamWrite(stream, bytes, length);
}
inline int32_t QVStreamRead(void* stream, void* bytes, int32_t* length) {
  return gStreamLib->StreamRead(stream, bytes, length);
}
inline int32_t QVStreamSetPosition(void* stream, int64_t position) {
  return gStreamLib->StreamSetPosition(stream, position);
}
// A number the stream keeps for its handler (1: encoded) -> 0.
inline int32_t QVStreamSetFlag(void* stream, int32_t flag) {
  return gStreamLib->StreamSetFlag(stream, flag);
}
inline int32_t QVStreamGetFlag(void* stream) { return gStreamLib->StreamGetFlag(stream); }
// The dictionary in the host's serialisation (the project format's JSON,
// keys in order, LF line ends) through the stream -> 0 or the stream's
// failure; read back whole from a read stream -> 0 and a new ref, kQVErrBadArgument for
// data that is no dictionary.
inline int32_t QVDictWriteToStream(QVDictInt* dictionary, void* stream) {
  return gStreamLib->DictWriteToStream(dictionary, stream);
}
inline int32_t QVDictReadFromStream(void* stream, QVDictInt** dictionary) {
  return gStreamLib->DictReadFromStream(stream, dictionary);
}

// A four-character code from its text, the first character in the high byte
// (QVFourCharCode("TEXT") == 0x54455854).
constexpr uint32_t QVFourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// True when the file or folder exists (never for offline media, kind 4).
inline bool QVFileSpecExists(const QVFileSpec* spec) {
  return gStreamLib->FileSpecExists(spec) != 0;
}
// out = name inside folder (kind 1, or 3 for an existing folder) -> 0, kQVErrFileNotFound
// when the folder does not exist.
inline int32_t QVFileSpecMake(const QVFileSpec* folder, const char* name, QVFileSpec* out) {
  return gStreamLib->FileSpecMake(folder, name, out);
}
// The file's name as a new host string (form 1: without a hidden extension).
inline int32_t QVFileSpecGetName(const QVFileSpec* spec, int32_t form, char** name) {
  return gStreamLib->FileSpecGetName(spec, form, name);
}
// Renames the spec (not the file) in the same folder; 1 keeps it name-only.
inline int32_t QVFileSpecSetName(QVFileSpec* spec, const char* name, int32_t nameOnly) {
  return gStreamLib->FileSpecSetName(spec, name, nameOnly);
}
// The full POSIX path under the root as a new host string.
inline int32_t QVFileSpecGetDisplayName(const QVFileSpec* spec, char** path) {
  return gStreamLib->FileSpecGetDisplayName(spec, path);
}
// A spec for a new temporary file: a unique name in the host's temporary
// folder, never an existing file.
inline int32_t QVFileSpecConvert(const QVFileSpec* spec, QVFileSpec* temporary) {
  return gStreamLib->FileSpecConvert(spec, temporary);
}
// kQVErrFileNotFound when the file does not exist.
inline int32_t QVFileSpecSetTypeCreator(const QVFileSpec* spec, uint32_t type, uint32_t creator) {
  return gStreamLib->FileSpecSetTypeCreator(spec, type, creator);
}
// Creates the file or empties an existing one; type = the spec's value (or
// '????'), creator 'Qvor'. kQVErrDiskFull when the disk is full.
inline int32_t QVCreateFile(const QVFileSpec* spec, int32_t flags) {
  return gStreamLib->CreateFile(spec, flags);
}
// The same with another creator; an existing file is left as it is and
// answers kQVErrFileExists.
inline int32_t QVCreateFileOtherCreator(const QVFileSpec* spec, uint32_t creator, int32_t flags) {
  return gStreamLib->CreateFileOtherCreator(spec, creator, flags);
}
inline int32_t QVDeleteFile(const QVFileSpec* spec, int32_t flags) {
  return gStreamLib->DeleteFile(spec, flags);
}
// The folder inside the host's user (1), local (2) and system (3) domains.
inline int32_t QVFolderFindInDomain1(const char* name, QVFileSpec* spec) {
  return gStreamLib->FolderFindInDomain(1, name, spec);
}
inline int32_t QVFolderFindInDomain2(const char* name, QVFileSpec* spec) {
  return gStreamLib->FolderFindInDomain(2, name, spec);
}
inline int32_t QVFolderFindInDomain3(const char* name, QVFileSpec* spec) {
  return gStreamLib->FolderFindInDomain(3, name, spec);
}
// Flushes the file's data to disk -> 0, kQVErrFileNotFound when the file does not exist.
inline int32_t QVFileSpecFlush(const QVFileSpec* spec) { return gStreamLib->FileSpecFlush(spec); }
// Copies the platform file specification out -> 0, kQVErrBadArgument without a spec.
inline int32_t QVFileSpecGetFSSpec(const QVFileSpec* spec, QVPlatformFileSpec* platform) {
  return gStreamLib->FileSpecGetFSSpec(spec, platform);
}
// The largest file the spec's volume can hold (a setting for tests, 2^63 by
// default) -> 0, or the failure a test injects. information is not used.
inline int32_t QVFileSpecGetMaxFileSize(const QVFileSpec* spec, void* information,
                                        double* maximum) {
  return gStreamLib->FileSpecGetMaxFileSize(spec, information, maximum);
}

// Replacing a file safely. A writer never opens the file it replaces: it
// asks for a replacement, an empty file beside the target under a new
// hidden name (created exclusively, never an existing file), writes that,
// and commits it, which flushes it and renames it over the target. A writer
// that fails or is cancelled deletes the replacement (QVDeleteFile); the
// target then keeps every byte it had.
// -> 0 and the replacement's spec (its value copied from target); kQVErrFileNotFound when
// target's folder does not exist; kQVErrFileAccess when the folder cannot be written;
// kQVErrDiskFull when the disk is full.
inline int32_t QVFileSpecCreateReplacement(const QVFileSpec* target, QVFileSpec* temporary) {
  return gStreamLib->FileSpecCreateReplacement(target, temporary);
}
// Flushes the replacement and renames it over target (which need not
// exist); the file keeps the type and creator set on the replacement and
// takes target's permissions. -> 0; on a failure (kQVErrFileAccess, kQVErrDiskFull, ...) target is
// left as it was and the caller deletes the replacement.
inline int32_t QVFileSpecCommitReplacement(const QVFileSpec* temporary, const QVFileSpec* target) {
  return gStreamLib->FileSpecCommitReplacement(temporary, target);
}

// Runs the save dialog (answered by the scripted user; by default the
// default name in the output folder). fileTypes is a list of {"name",
// "NorvoExt", "WinExt", "defaultName"}; options 1 asks before replacing a
// file. Nonzero when a file was chosen (spec names it), 0 when cancelled.
inline int32_t QVFileDialogSave(QVFileSpec* spec, int32_t reserved1, const char* defaultName,
                                const char* prompt, QVDictInt* fileTypes, int32_t* options,
                                int32_t reserved2, int32_t reserved3) {
  return gFileDialogsLib->Save(spec, reserved1, defaultName, prompt, fileTypes, options, reserved2,
                               reserved3);
}
// Runs the open dialog; nonzero when a file was chosen, 0 when cancelled.
inline int32_t QVFileDialogOpen(QVFileSpec* spec, QVDictInt* filter, int32_t reserved1,
                                int32_t reserved2, int32_t reserved3) {
  return gFileDialogsLib->Open(spec, filter, reserved1, reserved2, reserved3);
}

// The mounted volumes (the folders of <root>/Volumes, in name order) as a new host list of
// QVFileSpec records (kind 3) -> 0, kQVErrMemory when out of memory. flags is not used.
inline int32_t QVVolumeListGet(QVListRecord** volumes, int32_t flags) {
  return gStreamLib->VolumeListGet(volumes, flags);
}
// Opens the file's data fork (permission 1 read, 2 read and write) and keeps it open until
// QVFileForkClose -> 0 and a reference above 0; kQVErrFileNotFound when the file does not exist,
// kQVErrBadArgument for a folder, anything else that is no regular file (a FIFO is refused
// without waiting on it) or an unknown permission.
inline int32_t QVFileSpecOpenFork(const QVFileSpec* spec, int32_t* reference, int32_t permission) {
  return gStreamLib->FileSpecOpenFork(spec, reference, permission);
}
// -> 0, kQVErrBadArgument for a reference that is not open.
inline int32_t QVFileForkClose(int32_t reference) { return gStreamLib->FileForkClose(reference); }
// The spec of the item a platform file reference names, with its kind from the catalog
// information's node flags (3 for a folder, else 1): the spec a file URL turned into a
// reference stands for -> 0; kQVErrBadArgument for a missing argument or a path no spec can name,
// kQVErrFileNotFound when the item no longer exists.
inline int32_t QVFileSpecFromCatalogInfo(const CorvanFileRef* ref, const CorvanCatalogInfo* info,
                                         QVFileSpec* spec) {
  return gStreamLib->FileSpecFromCatalogInfo(ref, info, spec);
}
// Completes a spec whose platform part names an existing file or folder: its
// kind (1 or 3) and its long name from the platform name when it has none ->
// 0, kQVErrFileNotFound when nothing is there, kQVErrBadArgument for a spec that names no place.
inline int32_t QVFileSpecComplete(QVFileSpec* spec) { return gStreamLib->FileSpecComplete(spec); }
// The directory id of the folder a platform spec names (its files' parent
// id) -> 0, kQVErrFileNotFound when it does not exist, kQVErrBadArgument when it is not a folder.
inline int32_t QVFolderSpecGetDirID(const QVPlatformFileSpec* folder, int32_t* directory) {
  return gStreamLib->FolderSpecGetDirID(folder, directory);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVFILES_H
