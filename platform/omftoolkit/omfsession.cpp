// Sessions, files and the toolkit's memory: a session is one container session with the
// standard handler set registered under "OMFI"; a file is one container with an OMF header.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/omftoolkit/omftoolkit_private.h"

namespace {

// Passed as both the file type and the creator when a new file is made.
constexpr std::uint32_t kOMFICode = omfpClassCode("OMFI");  // file type and creator
constexpr std::uint8_t kVersionMajor = 2;
constexpr std::uint8_t kVersionMinor = 0;
// Written as the ToolkitVersion of every identification; its major number agrees with
// kVersionMajor.
constexpr omfProductVersion_t kToolkitVersion = {2, 2, 0, 0, kVersionReleased};

// A missing identification text becomes an empty string, so every session field holds a string.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Files whose container is open: the watch on the container's writes finds a file by the
// handler state its record holds.
std::vector<omfFile_*>& OpenFiles() {
  // One list shared by all sessions. LinkRecord adds a file before its container opens, and
  // UnlinkRecord takes it out, so writes made during the open can already be traced to their file.
  static std::vector<omfFile_*> files;
  return files;
}

// The erase-remove pair drops every occurrence of the file; a file that is not listed leaves the
// list unchanged.
void Forget(std::vector<omfFile_*>* files, const omfFile_* file) {
  files->erase(std::remove(files->begin(), files->end(), file), files->end());
}

// A write the container's handlers could not complete: when the platform said the disk is
// full or the file-size limit is reached, the file's errors say which.
void NoteFailedWrite(CMRefCon state) {
  // errno is read once, straight after the failed write. Only the three listed codes are recorded;
  // for example, EIO leaves every file untouched. Each open file whose record holds this handler
  // state is marked, and only its first cause is kept.
  const int error = errno;
  omfErr_t cause = OM_ERR_NONE;
  if (error == ENOSPC || error == EDQUOT) cause = OM_ERR_DISK_FULL;
  if (error == EFBIG) cause = OM_ERR_FILE_TOO_LARGE;
  if (cause == OM_ERR_NONE) return;
  for (omfFile_* file : OpenFiles()) {
    if (file->record.handlerState == state && file->writeRefused == OM_ERR_NONE) {
      file->writeRefused = cause;
    }
  }
}

using WriteStreamHandler = CMSize (*)(CMRefCon, const void*, CMSize, CMSize);
using WriteLabelHandler = void (*)(CMRefCon, const char*, CMContainerFlags, CMSize32, CMSize32,
                                   CMSize32, CMSize, CMSize);

// The base handler is fetched once, on the first call. errno is cleared first so a value left over
// from earlier calls is not blamed on this write. A short count marks the failure: with size 4 and
// count 100, a result of 396 is noted. A size of 0 expects nothing and is never noted.
CMSize WatchedWriteStream(CMRefCon state, const void* buffer, CMSize size, CMSize count) {
  static const auto base =
      reinterpret_cast<WriteStreamHandler>(containerMetahandler(nullptr, "Tamrik:WriteStream"));
  errno = 0;
  const CMSize put = base(state, buffer, size, count);
  if (size != 0 && put != size * count) NoteFailedWrite(state);
  return put;
}

void WatchedWriteLabel(CMRefCon state, const char* magic, CMContainerFlags flags,
                       CMSize32 bufferSizeKB, CMSize32 majorVersion, CMSize32 minorVersion,
                       CMSize tocOffset, CMSize tocSize) {
  static const auto base =
      reinterpret_cast<WriteLabelHandler>(containerMetahandler(nullptr, "Tamrik:WriteLabel"));
  // The label write answers nothing, so an errno set during the call is its only sign of failure.
  errno = 0;
  base(state, magic, flags, bufferSizeKB, majorVersion, minorVersion, tocOffset, tocSize);
  if (errno != 0) NoteFailedWrite(state);
}

// The standard handler set, with its two writes watched.
CMHandlerAddr WatchingMetahandler(CMType targetType, const char* operationType) {
  // Only the two write operations are replaced. Every other operation, including one with no name,
  // goes to the standard set unchanged.
  if (operationType != nullptr && std::strcmp(operationType, "Tamrik:WriteStream") == 0)
    return reinterpret_cast<CMHandlerAddr>(WatchedWriteStream);
  if (operationType != nullptr && std::strcmp(operationType, "Tamrik:WriteLabel") == 0)
    return reinterpret_cast<CMHandlerAddr>(WatchedWriteLabel);
  return containerMetahandler(targetType, operationType);
}

// The record goes to the front of the session's singly linked list, and the file joins the shared
// list of open files.
void LinkRecord(omfSession_* session, omfFile_* file) {
  OpenFiles().push_back(file);
  file->record.next = session->record.files;
  session->record.files = &file->record;
}

void UnlinkRecord(omfSession_* session, omfFile_* file) {
  Forget(&OpenFiles(), file);
  // Walking by pointer-to-link removes the head and an inner record the same way. The walk stops
  // at the first match, and an unlisted record changes nothing.
  for (CMHandlerFileRecord** link = &session->record.files; *link != nullptr;
       link = &(*link)->next) {
    if (*link == &file->record) {
      *link = file->record.next;
      break;
    }
  }
  // Cleared so the detached record keeps no link into the session's list.
  file->record.next = nullptr;
}

// Callers first close the container. This then detaches the record, drops the file from the
// session, clears the magic of every object, media, track and the file itself so stale handles no
// longer carry it, and finally frees the file.
void ForgetFile(omfFile_* file) {
  omfSession_* session = file->session;
  UnlinkRecord(session, file);
  for (auto it = session->files.begin(); it != session->files.end(); ++it) {
    if (*it == file) {
      session->files.erase(it);
      break;
    }
  }
  for (auto& object : file->objects) object->magic = 0;
  for (auto& media : file->media) media->magic = 0;
  for (auto& track : file->simpleTracks) track->magic = 0;
  file->magic = 0;
  delete file;
}

// Gives back the object uses the file's records hold, so the container can close cleanly.
void ReleaseObjects(omfFile_* file) {
  // Each container use is released once, and the pointer is nulled so a second pass releases
  // nothing. The lookup by container object is emptied with it.
  for (auto& object : file->objects) {
    if (object->object != nullptr) CMReleaseObject(object->object);
    object->object = nullptr;
  }
  file->byContainerObject.clear();
}

// Opens the container at path (new when writing); on failure nothing of the file is left.
omfErr_t OpenContainer(omfSession_* session, const std::string& path, bool writing,
                       omfFile_** out) {
  *out = nullptr;
  // Each failure path below unlinks and deletes the file, so an error leaves no trace of it in
  // either list.
  auto* file = new (std::nothrow) omfFile_;
  if (file == nullptr) return OM_ERR_NOMEMORY;
  file->session = session;
  file->writing = writing;
  file->path = path;
  file->record.revisionCode = kOmfRev2x;
  // Cleared so the handler errors seen for this file start from none.
  session->record.error = CMHandlerErrorRecord{};
  LinkRecord(session, file);
  CMRefCon state = createRefConForMyHandlers(session->cm, path.c_str(), nullptr, &file->record);
  if (state == nullptr) {
    UnlinkRecord(session, file);
    delete file;
    return OM_ERR_NOMEMORY;
  }
  // Writing makes a new container with kCMWriting; otherwise an existing one is opened for
  // reading.
  file->container =
      writing ? CMOpenNewContainer(session->cm, state, kOmfContainerType, kCMWriting, 1, 0)
              : CMOpenContainer(session->cm, state, kOmfContainerType, kCMReading);
  if (file->container == nullptr) {
    // An open that failed before its stream was opened leaves the state to the caller.
    if (file->record.handlerState != nullptr)
      CMFree(nullptr, file->record.handlerState, session->cm);
    UnlinkRecord(session, file);
    delete file;
    return OM_ERR_BADOPEN;
  }
  // The record learns its container only after a successful open.
  file->record.container = file->container;
  session->files.push_back(file);
  *out = file;
  return OM_ERR_NONE;
}

// Undoes a successfully opened file after a later step failed. The close's own outcome is dropped,
// and the given error is answered unchanged.
omfErr_t AbandonFile(omfFile_* file, omfErr_t error) {
  ReleaseObjects(file);
  CMCloseContainer(file->container);
  ForgetFile(file);
  return error;
}

omfErr_t WriteIdentification(omfFile_* file) {
  const omfSession_* session = file->session;
  omfObject_* ident = nullptr;
  // Each step runs only while the ones before it succeeded. The object is appended to the header's
  // IdentificationList last, only when all its properties were set.
  if (omfErr_t error = omfpNewObject(file, kClassIDNT, &ident); error != OM_ERR_NONE) return error;
  omfErr_t error =
      omfpSetString(ident, "OMFI:IDNT:CompanyName", "omfi:String", session->companyName);
  if (error == OM_ERR_NONE)
    error = omfpSetString(ident, "OMFI:IDNT:ProductName", "omfi:String", session->productName);
  if (error == OM_ERR_NONE)
    error = omfpSetProductVersion(ident, "OMFI:IDNT:ProductVersion", session->productVersion);
  if (error == OM_ERR_NONE)
    error = omfpSetString(ident, "OMFI:IDNT:ProductVersionString", "omfi:String",
                          session->productVersionString);
  if (error == OM_ERR_NONE)
    error = omfpSetUInt32(ident, "OMFI:IDNT:ProductID", "omfi:Int32",
                          static_cast<std::uint32_t>(session->productID));
  if (error == OM_ERR_NONE)
    error = omfpSetString(ident, "OMFI:IDNT:Platform", "omfi:String", session->platform);
  if (error == OM_ERR_NONE) error = omfpSetTimeStamp(ident, "OMFI:IDNT:Date");
  if (error == OM_ERR_NONE)
    error = omfpSetProductVersion(ident, "OMFI:IDNT:ToolkitVersion", kToolkitVersion);
  if (error == OM_ERR_NONE)
    error = omfpAppendObjRef(file->head, "OMFI:HEAD:IdentificationList", ident);
  return error;
}

// The OMF header is TOC object 1 of its container: its properties follow the container's own
// (2 to 6), where every reader of the format looks for them. The file's record takes a use of
// the object like of any other it holds.
CMObject TOCObject1(CMContainer container) { return CMGetObjectWithID(container, kCMTOCObjectID); }

// The header takes TOC object 1 and gets the byte order "MM", a LastModified stamp (stamped again
// on close), Version 2.0 and then the session's identification.
omfErr_t WriteHeader(omfFile_* file) {
  CMObject object1 = TOCObject1(file->container);
  if (object1 == nullptr) return OM_ERR_CONTAINER;
  if (omfErr_t error = omfpAdoptObject(file, object1, kClassHEAD, &file->head);
      error != OM_ERR_NONE) {
    return error;
  }
  omfErr_t error = omfpSetUInt16(file->head, "OMFI:HEAD:ByteOrder", "omfi:Int16", kOmfpByteOrderMM);
  if (error == OM_ERR_NONE) error = omfpSetTimeStamp(file->head, "OMFI:HEAD:LastModified");
  if (error == OM_ERR_NONE) {
    const unsigned char version[2] = {kVersionMajor, kVersionMinor};
    error = omfpSetBytes(file->head, "OMFI:HEAD:Version", "omfi:VersionType", version, 2);
  }
  if (error == OM_ERR_NONE) error = WriteIdentification(file);
  return error;
}

// The header is rejected unless object 1 has the HEAD class, a 2-byte big-endian byte order equal
// to "MM", and a version whose major is 2. The minor is not checked, so 2.1 opens while 1.0 is
// refused.
omfErr_t ReadHeader(omfFile_* file) {
  CMObject head = TOCObject1(file->container);
  if (head == nullptr) return OM_ERR_NOTOMFIFILE;
  file->head = omfpWrap(file, head, 0);
  if (file->head->classCode != kClassHEAD) return OM_ERR_NOTOMFIFILE;
  std::string type;
  std::vector<unsigned char> bytes;
  if (omfpGetBytes(file->head, "OMFI:HEAD:ByteOrder", &type, &bytes, 2) != OM_ERR_NONE ||
      bytes.size() != 2 || omfpGetBE(bytes.data(), 2) != kOmfpByteOrderMM) {
    return OM_ERR_BAD_DATA;  // only big-endian property data is read
  }
  if (omfpGetBytes(file->head, "OMFI:HEAD:Version", &type, &bytes, 2) != OM_ERR_NONE ||
      bytes.size() != 2 || bytes[0] != kVersionMajor) {
    return OM_ERR_FILEREV_NOT_SUPP;
  }
  return omfpCheckContainer(file);
}

omfErr_t PathOf(fileHandleType spec, std::string* path) {
  // A specification that cannot be resolved answers OM_ERR_BADOPEN.
  if (spec == nullptr) return OM_ERR_NULL_PARAM;
  return kv::files::PathFromPlatformSpec(*spec, path) == 0 ? OM_ERR_NONE : OM_ERR_BADOPEN;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------------------------

void* omfsMalloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void omfsFree(void* block) { std::free(block); }

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

omfErr_t omfsBeginSession(const omfProductIdentification_t* identification,
                          omfSessionHdl_t* session) {
  // The out handle is nulled before any other check, so every failure leaves it null.
  if (session == nullptr) return OM_ERR_NULL_PARAM;
  *session = nullptr;
  auto* made = new (std::nothrow) omfSession_;
  if (made == nullptr) return OM_ERR_NOMEMORY;
  // The container session is handed the session's record.
  made->cm = CMStartSession(sessionRoutinesMetahandler, &made->record);
  if (made->cm == nullptr) {
    delete made;
    return OM_ERR_BADSESSIONOPEN;
  }
  // Registering the watching handler set for type "OMFI" means every container this session opens
  // reports disk-full and file-size failures.
  CMSetMetaHandler(made->cm, kOmfContainerType, WatchingMetahandler);
  if (identification != nullptr) {
    made->companyName = Text(identification->companyName);
    made->productName = Text(identification->productName);
    made->productVersionString = Text(identification->productVersionString);
    made->platform = Text(identification->platform);
    made->productID = identification->productID;
    made->productVersion = identification->productVersion;
  }
  // A clock before the epoch is clamped to 0 so the cast cannot wrap.
  const std::time_t now = std::time(nullptr);
  made->uidMajor = static_cast<std::uint32_t>(now < 0 ? 0 : now);
  *session = made;
  return OM_ERR_NONE;
}

omfErr_t omfmInit(omfSessionHdl_t session) {
  if (!omfpLiveSession(session)) return OM_ERR_BAD_SESSION;
  // Only marks the session; nothing else is set up here.
  session->mediaInitialised = true;
  return OM_ERR_NONE;
}

omfErr_t omfsEndSession(omfSessionHdl_t session) {
  if (!omfpLiveSession(session)) return OM_ERR_BAD_SESSION;
  omfErr_t first = OM_ERR_NONE;
  // Each close removes its file from session->files, so the loop ends. Later errors are still
  // closed over, but only the first one is answered.
  while (!session->files.empty()) {
    const omfErr_t error = omfsCloseFile(session->files.back());
    if (first == OM_ERR_NONE) first = error;
  }
  CMEndSession(session->cm, 1);
  // The magic is cleared before the delete, matching the check in omfpLiveSession.
  session->magic = 0;
  delete session;
  return first;
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

omfErr_t omfsCreateFile(fileHandleType spec, omfSessionHdl_t session, omfFileRev_t rev,
                        omfHdl_t* file) {
  if (file == nullptr) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!omfpLiveSession(session)) return OM_ERR_BAD_SESSION;
  // Only 2.x is accepted, and it is checked before the specification is resolved.
  if (rev != kOmfRev2x) return OM_ERR_FILEREV_NOT_SUPP;
  std::string path;
  if (omfErr_t error = PathOf(spec, &path); error != OM_ERR_NONE) return error;
  omfFile_* made = nullptr;
  if (omfErr_t error = OpenContainer(session, path, true, &made); error != OM_ERR_NONE)
    return error;
  // The container made the file anew under its name, exclusively: where that name is a
  // temporary handed out by the host, this is the file it must hold from now on.
  kv::files::RenewTemporary(path);
  // Both host calls run before the header is written; their answers are not checked.
  kv::files::SetTypeCreator(path, kOMFICode, kOMFICode);
  // A failed header closes and forgets the new file, and its error is answered.
  if (omfErr_t error = WriteHeader(made); error != OM_ERR_NONE) return AbandonFile(made, error);
  *file = made;
  return OM_ERR_NONE;
}

omfErr_t omfpOpenPath(omfSession_* session, const std::string& path, omfFile_** out) {
  if (out == nullptr) return OM_ERR_NULL_PARAM;
  *out = nullptr;
  if (!omfpLiveSession(session)) return OM_ERR_BAD_SESSION;
  omfFile_* made = nullptr;
  if (omfErr_t error = OpenContainer(session, path, false, &made); error != OM_ERR_NONE)
    return error;
  // A container without a valid OMF header is closed and forgotten at once.
  if (omfErr_t error = ReadHeader(made); error != OM_ERR_NONE) return AbandonFile(made, error);
  *out = made;
  return OM_ERR_NONE;
}

omfErr_t omfsOpenFile(fileHandleType spec, omfSessionHdl_t session, omfHdl_t* file) {
  if (file == nullptr) return OM_ERR_NULL_PARAM;
  *file = nullptr;
  if (!omfpLiveSession(session)) return OM_ERR_BAD_SESSION;
  std::string path;
  if (omfErr_t error = PathOf(spec, &path); error != OM_ERR_NONE) return error;
  return omfpOpenPath(session, path, file);
}

omfErr_t omfsCloseFile(omfHdl_t file) {
  // Every path past this check ends in ForgetFile, so the handle is gone whatever is answered.
  if (!omfpLiveFile(file)) return OM_ERR_BAD_FHDL;
  omfErr_t first = OM_ERR_NONE;
  if (file->writing) {
    first = omfpCloseAllMedia(file);
    // LastModified is restamped only when the container has reported no error yet.
    if (file->head != nullptr && omfpCheckContainer(file) == OM_ERR_NONE) {
      const omfErr_t error = omfpSetTimeStamp(file->head, "OMFI:HEAD:LastModified");
      if (first == OM_ERR_NONE) first = error;
    }
  }
  // Taken before the close, so BADCLOSE below is reserved for handler errors that appear only
  // while the container closes.
  const bool hadError = omfpCheckContainer(file) != OM_ERR_NONE;
  ReleaseObjects(file);
  CMCloseContainer(file->container);
  // The order of precedence is: a media or stamp error first, then a disk-full or too-large write,
  // then BADCLOSE, then the container's earlier error. A disk filled by the final write therefore
  // answers OM_ERR_DISK_FULL, not OM_ERR_BADCLOSE.
  if (first == OM_ERR_NONE && file->writing) first = file->writeRefused;
  if (first == OM_ERR_NONE && file->writing && !hadError && file->record.error.hasError) {
    first = OM_ERR_BADCLOSE;
  }
  if (first == OM_ERR_NONE && hadError) first = file->containerError;
  ForgetFile(file);
  return first;
}
