// The export: the host's interchange XML of the sequence, rewritten, in a new private temporary
// file that the grading application is launched to open.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "gradinghandoff/huvelaexport_private.h"
#include "host/QVPlugin.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"

namespace {

using kv::events::FourCC;

constexpr const char* kTempNameTemplate = "HVKVAXML%00dd-%01id.xml";
constexpr uint32_t kTypeXML = QVFourCharCode("XML ");

kv::events::OSType CodeOf(const char* text) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

// Creates the file only when no file, folder or link has its name: 0, 14 when the name is
// taken, or the platform's failure as a host code.
int32_t CreateExclusively(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? int32_t{kQVErrFileExists} : kv::files::CodeOfErrno(errno);
  ::close(fd);
  return kQVNoErr;
}

// Writes the block into the file the spec names, which exists and is empty.
int32_t WriteXML(const QVFileSpec* spec, void* xml) {
  if (const int32_t err = QVFileSpecSetTypeCreator(spec, kTypeXML, kQVHostCreator)) return err;
  QVRef<QVFileRec> file;
  if (const int32_t err = QVFileRecFromFileSpec(spec, nullptr, 0, file.out())) return err;
  if (const int32_t err = QVFileRecOpen(file.get(), 2)) return err;
  const size_t size = QVMemoryPtrGetSize(xml);
  int32_t length = static_cast<int32_t>(size);
  int32_t result =
      size > INT32_MAX ? int32_t{kQVErrTooLarge} : QVFileRecWrite(file.get(), xml, &length);
  if (result == kQVNoErr && static_cast<size_t>(length) != size) result = kQVErrDiskFull;
  const int32_t closed = QVFileRecClose(file.get(), 2);
  return result != kQVNoErr ? result : closed;
}

// The file is written but never reached the grading application: an error alert names it, as it
// stays for the user to open by hand, and the command fails.
int32_t TellNotHandedOff(const QVFileSpec* spec, int32_t string_id) {
  std::string path;
  if (spec == nullptr || kv::files::PathFromSpec(*spec, &path) != kQVNoErr) path = "?";
  QVRef<char> format(QVResourceGetString(string_id, gFile));
  QVRef<char> text(format ? QVStringFormat(0, format.get(), path.c_str(), 0) : nullptr);
  QVAlertShow(0, kQVAlertError, nullptr, text ? text.get() : path.c_str());
  return kQVErrGeneral;
}

// No file could be made in the per-user temporary folder: where the system refused it there
// (the folder cannot be written or is gone, its disk is full), the alert names the folder with
// the system's reason, so that the user knows what to mend. A lack of free names or of memory
// is left to the host's alert for the answer.
int32_t TellTempFileNotMade(int32_t code) {
  if (code == kQVErrGeneral || code == kQVErrMemory) return code;
  QVFileSpec folder{};
  const bool named = kv::files::SpecFromPath(kv::files::UserTemporaryFolder(), &folder) == kQVNoErr;
  QVFileErrorAlert(code, kErrorList, named ? &folder : nullptr);
  return code;
}

int32_t Export(QVDictInt* selection, QVDictInt* options) {
  QVRef<QVDictInt> sequence;
  if (const int32_t err =
          QVDictGetValueAtPath(selection, sequence.out(), kQVTypeDict, "children", 1, 0)) {
    return err;
  }
  QVRef<void> xml;
  if (const int32_t err =
          QVXMLExportItem(sequence.get(), QVDictMakeKey("kvaml"), 4.0, 0, xml.out())) {
    return err;
  }
  void* block = xml.release();
  const int32_t rewritten = InsertProjectInfo(selection, &block, options);
  xml.reset(block);
  if (rewritten != kQVNoErr) return rewritten;
  QVFileSpec spec{};
  if (const int32_t err = MakeTempXMLFile(&spec)) return TellTempFileNotMade(err);
  int32_t result = QVCreateFile(&spec, 0);
  if (result == kQVNoErr) result = WriteXML(&spec, xml.get());
  // A file that does not hold the whole document is never left behind for anyone to open; the
  // alert names it, so that the user knows which disk or folder refused it.
  if (result != kQVNoErr) {
    QVDeleteFile(&spec, 0);
    QVFileErrorAlert(result, kErrorList, &spec);
    return result;
  }
  return LaunchAndOpenInHuvela(&spec);
}

}  // namespace

bool IsApplicationInstalled(const char* bundleIdentifier) {
  CorvanString* identifier = QVStringToCorvanString(bundleIdentifier);
  if (identifier == nullptr) return false;
  const bool found = kv::events::ApplicationPathForIdentifier(identifier->text).has_value();
  CorvanRelease(identifier);
  return found;
}

int32_t IsExportAvailable(int32_t* flag) {
  void* window = QVWindowGetFront();
  QVView* view = window != nullptr ? QVWindowGetContent(window) : nullptr;
  if (view == nullptr) return 0;
  const int32_t kind = QVViewGetKind(view);
  if (kind != kQVViewKindBrowser && kind != kQVViewKindSequenceViewer &&
      kind != kQVViewKindTimeline) {
    return 0;
  }
  if (flag != nullptr) *flag = kind == kQVViewKindBrowser ? 0 : 1;
  return 1;
}

int32_t ExportSequenceToHuvela(QVDictInt* selection, QVDictInt* options) {
  if (const int32_t err = QVUndoBegin(nullptr, 3, 0)) return err;
  const int32_t result =
      QVEntryGuard("ExportSequenceToHuvela", [&] { return Export(selection, options); });
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

// The name carries the attempt number beside the time: the clock need not move between
// attempts, and a name taken by someone else must not end the search while others are free.
int32_t MakeTempXMLFile(QVFileSpec* spec) {
  const std::string folder = kv::files::UserTemporaryFolder();
  QVFileSpec folderSpec{};
  if (folder.empty() || !kv::files::IsFolder(folder)) return kQVErrFileNotFound;
  if (const int32_t err = kv::files::SpecFromPath(folder, &folderSpec)) return err;
  for (int32_t attempt = 1; attempt <= kTempFileAttempts; ++attempt) {
    const double now = QVCurrentTime();
    QVRef<char> name(QVStringFormat(255, kTempNameTemplate, &now, &attempt, 0));
    if (!name) return kQVErrMemory;
    const int32_t created = CreateExclusively(folder + "/" + name.get());
    if (created == kQVErrFileExists) continue;
    if (created != kQVNoErr) return created;
    const int32_t made = QVFileSpecMake(&folderSpec, name.get(), spec);
    if (made != kQVNoErr) ::unlink((folder + "/" + name.get()).c_str());
    return made;
  }
  return kQVErrGeneral;
}

int32_t LaunchAndOpenInHuvela(const QVFileSpec* spec) {
  // The application judged installed is the one launched, whatever its name.
  if (kv::events::LaunchApplicationForIdentifier(HVLA_BUNDLE_ID, 0, nullptr) != 0) {
    return TellNotHandedOff(spec, kStringNotLaunched);
  }
  if (sendFileOpenTamrikEventToApplication(spec) == 1) return kQVNoErr;
  return TellNotHandedOff(spec, kStringNotSent);
}

uint8_t sendFileOpenTamrikEventToApplication(const QVFileSpec* spec) {
  const int32_t sent = QVEntryGuard("sendFileOpenTamrikEventToApplication", [&]() -> int32_t {
    if (spec == nullptr) return kQVErrBadArgument;
    const kv::events::Descriptor target = kv::events::SignatureDescriptor(CodeOf(HVLA_TAG));
    kv::events::Event event = kv::events::MakeEvent(FourCC("tevt"), FourCC("odoc"), target);
    kv::events::Descriptor item;
    item.type = FourCC("fss ");
    item.data.resize(sizeof spec->platform);
    std::memcpy(item.data.data(), &spec->platform, sizeof spec->platform);
    kv::events::Descriptor list;
    list.type = kv::events::kTypeList;
    list.items.push_back(std::move(item));
    event.Put(FourCC("----"), std::move(list));
    return kv::events::Send(event, kv::events::kSendNoReply) == kv::events::kNoErr
               ? int32_t{kQVNoErr}
               : int32_t{kQVNotHandled};
  });
  return sent == kQVNoErr ? 1 : 0;
}
