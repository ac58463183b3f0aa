// Audio file projects: which clips and timeline items may go to one.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "appsintegration/savecontroller.h"
#include "platform/files/kvfiles.h"
#include "platform/movies/nuvtimecode.h"
#include "platform/panels/kvpanels.h"

namespace {

constexpr const char* kRenderName = "render.mov";
constexpr const char* kProjectExtension = "svap";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A project's render file sent on its own, outside its project, may not go: the render is
// opened with its project instead.
bool IsStrayRenderFile(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.filename() != kRenderName) return false;
  std::string extension = p.parent_path().extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return !SameIgnoringCase(extension, kProjectExtension);
}

}  // namespace

extern "C" bool IsAudioFileProjectCandidate(QVDictInt* item, const QVItemSpec* spec) {
  QVRef<QVDictInt> files;
  if (QVClipGetMediaFiles(item, spec, files.out(), 2) != kQVNoErr) return true;
  int32_t count = 0;
  if (QVDictCountAtPath(files.get(), 0, &count, 0) != kQVNoErr || count != 1) return false;
  QVRef<QVFileRec> record;
  if (QVDictGetValueAtPath(files.get(), reinterpret_cast<void**>(record.out()), kQVTypeBlock, 1,
                           0) != kQVNoErr ||
      !record) {
    return false;
  }
  QVRef<QVDictInt> media(QVFileRecGetDict(record.get()));
  QVFileSpec fileSpec{};
  if (!media || QVFileRecGetFileSpec(record.get(), &fileSpec) != kQVNoErr ||
      !QVFileSpecExists(&fileSpec)) {
    return false;
  }
  if (IsStrayRenderFile(PathFromFileSpec(&fileSpec))) return false;
  return QVFileRecIsKind(record.get(), kQVFileKindAudio);
}

namespace {

constexpr int32_t kItemRequests = 49;
// Names of projects made beside others: "Name (1)" to "Name (31999)".
constexpr int32_t kMaxNumberedName = 31999;
constexpr double kXMLVersion = 4.0;

std::string TakeText(char* text) {
  std::string s = text != nullptr ? text : "";
  QVMemoryPtrRelease(text);
  return s;
}

// The project to create in the folder: "<name>.svap", else the first free "<name> (n).svap".
std::optional<std::filesystem::path> NumberedTarget(const std::filesystem::path& folder,
                                                    const std::string& name) {
  const std::string legal = LegalFileName(name);
  std::error_code ec;
  std::filesystem::path target = folder / (legal + "." + kProjectExtension);
  for (int32_t n = 1; std::filesystem::exists(target, ec); ++n) {
    if (n > kMaxNumberedName) return std::nullopt;
    target = folder / (legal + " (" + std::to_string(n) + ")." + kProjectExtension);
  }
  return target;
}

int64_t Samples(double frames, int32_t base, uint8_t ntsc, float rate) {
  return static_cast<int64_t>(
      static_cast<uint64_t>(QVSoundTimeToSamples(frames, base, ntsc, rate, 0, 0)));
}

// What one project is made from.
struct Source {
  QVRef<QVDictInt> clip;  // the clip described: the item itself, or one made from the items
  std::string name;
  QVRef<QVFileRec> record;
  QVRef<QVDictInt> media;
  CorvanURL baseMovie;
  QVItemSpec spec{};
  double in = 0.0;
  double out = 0.0;
  double end = 0.0;  // the media's length in frames
  int32_t stream = 1;
  double rate = 30.0;
  int32_t format = NUVTimecode::kNonDropFrame;
};

// The list's specs, in order.
std::vector<QVItemSpec> SpecsOf(QVListRecord* list) {
  std::vector<QVItemSpec> specs;
  const int32_t count = list != nullptr ? QVListGetCount(list) : 0;
  for (int32_t i = 1; i <= count; ++i) {
    QVItemSpec spec{};
    if (QVListGetElement(list, i, &spec) == kQVNoErr) specs.push_back(spec);
  }
  return specs;
}

// The clip that describes the listed items of the sequence. Made in a group of its own so
// that it takes no undo step of its own; it is kept with the command's group.
int32_t ClipOfItems(QVDictInt* sequence, QVListRecord* list, QVRef<QVDictInt>* clip) {
  if (const int32_t err = QVUndoBegin(nullptr, kQVUndoSilent, 0)) return err;
  const int32_t err = QVClipCreateFromItem(sequence, clip->out(), 0, list, 1);
  QVUndoEnd(nullptr, 1);
  return err;
}

// The media file record the item plays: a clip's only media file, or the file of the
// sequence's item at spec.
int32_t MediaRecordOf(QVDictInt* item, const QVItemSpec* spec, QVRef<QVFileRec>* record) {
  if (spec != nullptr) {
    record->reset(QVReaderGetFileRec(item, spec, 0));
    return kQVNoErr;
  }
  QVRef<QVDictInt> files;
  if (const int32_t err = QVClipGetMediaFiles(item, nullptr, files.out(), 2)) return err;
  return QVDictGetValueAtPath(files.get(), reinterpret_cast<void**>(record->out()), kQVTypeBlock, 1,
                              0);
}

// item is a browser clip (specs empty) or a sequence with the specs of the items to send.
int32_t DescribeSource(QVDictInt* item, const std::vector<QVItemSpec>& specs, QVListRecord* list,
                       Source* s) {
  const bool sequence = !specs.empty();
  std::string source;
  if (sequence) {
    if (const int32_t err = ClipOfItems(item, list, &s->clip)) return err;
    QVRef<QVDictInt> first(QVClipGetItemAtSpec(item, &specs.front()));
    if (first) source = TakeText(QVClipItemGetSourceName(first.get()));
  } else {
    s->clip.reset(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
    source = TakeText(QVClipItemGetName(item));
  }
  QVRef<char> tmpl(QVResourceGetString(kStringProjectName, gFile));
  s->name = TakeText(QVStringFormat(4048, tmpl ? tmpl.get() : "%00s", source.c_str()));
  if (const int32_t err = MediaRecordOf(item, sequence ? &specs.front() : nullptr, &s->record)) {
    return err;
  }
  if (!s->record) return kQVErrGeneral;
  s->media.reset(QVFileRecGetDict(s->record.get()));
  if (!s->media) return kQVErrGeneral;
  QVFileSpec fileSpec{};
  if (QVFileRecGetFileSpec(s->record.get(), &fileSpec) != kQVNoErr ||
      !QVFileSpecExists(&fileSpec)) {
    return kQVErrFileNotFound;
  }
  s->baseMovie = CorvanURL{kv::panels::FileUrlFromPath(PathFromFileSpec(&fileSpec))};
  if (sequence) {
    s->spec = specs.front();
  } else {
    QVItemSpecMake(&s->spec, kQVTrackAudio, 1, 1);
  }
  if (const int32_t err = QVClipItemGetMediaInOut(item, &s->spec, 0, &s->in, &s->out, nullptr,
                                                  nullptr, &s->end, 261)) {
    return err;
  }
  QVRef<QVDictInt> at(QVClipGetItemAtSpec(item, &s->spec));
  int32_t channelIndex = 1;
  if (at) QVDictGetValueAtPath(at.get(), &channelIndex, kQVTypeInt32, gChannelIndexKey, 0);
  int32_t channel = 1;
  if (QVFileRecGetChannelInfo(s->media.get(), channelIndex, &s->stream, &channel) != kQVNoErr) {
    s->stream = 1;
  }
  QVTimecodeFormatRec record{};
  if (const int32_t err = QVTimecodeGetFormatForClipItem(at ? at.get() : item, 2, &record, 0)) {
    return err;
  }
  s->rate = record.rate;
  int32_t display = 0;
  QVTimecodeGetForClipAtSpec(item, &s->spec, 2, &display, 0, 0);
  s->format = NUVTimecode::QVTimeCodeDisplayFormatToNUVTimecodeFormat(display);
  return kQVNoErr;
}

// The project file to create: asked for with the save panel, or numbered in the folder.
std::optional<std::filesystem::path> Target(const Source& s, bool ask, const CorvanURL* folder) {
  if (ask) {
    ZAISaveController* c = gSaveController;
    if (c != nullptr) c->setupHandleTCFieldWithFramerate(s.rate, s.rate, s.format);
    const std::optional<CorvanURL> chosen =
        RunSavePanel(c != nullptr ? c->_newAudioWFEProjectOptionsView : nullptr, s.name.c_str(),
                     kProjectExtension);
    if (c != nullptr) c->cleanUpTCStuff();
    if (!chosen) return std::nullopt;
    const std::string path = kv::panels::PathFromFileUrl(chosen->text);
    if (path.empty()) return std::nullopt;
    // The panel's name is the user's; only its last component counts, in the folder chosen.
    const std::filesystem::path p(path);
    return p.parent_path() / LegalFileName(p.filename().string());
  }
  if (folder == nullptr) return std::nullopt;
  const std::string path = kv::panels::PathFromFileUrl(folder->text);
  if (path.empty()) return std::nullopt;
  return NumberedTarget(path, s.name);
}

bool CheckboxOn(const std::shared_ptr<kv::panels::View>& box) { return box && box->state != 0; }

// The clip's interchange XML. The export of a clip made from timeline items runs in a group of
// its own, so that what it touches takes no undo step of its own.
int32_t XMLOf(QVDictInt* clip, bool nested, CorvanData* out) {
  void* xml = nullptr;
  if (nested) {
    if (const int32_t err = QVUndoBegin(nullptr, kQVUndoSilent, 0)) return err;
  }
  const int32_t err = QVXMLExportItem(clip, QVDictMakeKey("kvaml"), kXMLVersion, 0, &xml);
  if (nested) QVUndoEnd(nullptr, 1);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(xml);
    return err;
  }
  const auto* bytes = static_cast<const uint8_t*>(xml);
  out->bytes.assign(bytes, bytes + QVMemoryPtrGetSize(xml));
  // The host's text ends with its NUL, which is no part of the XML.
  while (!out->bytes.empty() && out->bytes.back() == 0) out->bytes.pop_back();
  QVMemoryPtrRelease(xml);
  return kQVNoErr;
}

// Puts the new clip beside the item it came from, named after the project.
int32_t PlaceNewClip(QVDictInt* item, QVDictInt* newClip, const std::filesystem::path& target,
                     const std::string& fallback) {
  QVRef<QVDictInt> request(QVDictCreate(2));
  if (!request) return kQVErrMemory;
  QVDictSetValue(request.get(), &newClip, kQVTypeDict, "item");
  QVDictSetValue(request.get(), &item, kQVTypeDict, "relative");
  if (const int32_t err =
          QVDictSendMessage(item, kItemRequests, kQVItemRequestPutBeside, request.get(), 2, 0, 0)) {
    return err;
  }
  std::string name = target.stem().string();
  if (name.empty()) name = fallback;
  // The name is what the timeline items take: a clip left with its file's name fails the call.
  QVRef<char> text(QVStringCreate(0, name.c_str()));
  if (!text) return kQVErrMemory;
  char* value = text.get();
  if (const int32_t err = QVDictSetValue(newClip, &value, kQVTypeString, "name")) return err;
  return QVDictSendMessage(newClip, kItemRequests, kQVItemRequestAdded, nullptr, 2, 0, 0);
}

// The listed items of the sequence become uses of the new clip: each leaves its master clip,
// takes the new clip's name and is linked to the new clip. Stops at the first failure.
int32_t RelinkItems(QVDictInt* sequence, const std::vector<QVItemSpec>& specs, QVDictInt* newClip) {
  QVRef<char> name(QVClipItemGetName(newClip));
  if (!name) return kQVErrAbsent;
  for (const QVItemSpec& spec : specs) {
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(sequence, &spec));
    if (!item) return kQVErrAbsent;
    if (const int32_t err = QVMasterClipUnlinkItem(sequence, 0, &spec)) return err;
    char* value = name.get();
    if (const int32_t err = QVDictSetValue(item.get(), &value, kQVTypeString, "name")) return err;
    if (const int32_t err = QVMasterClipRelinkItem(newClip, item.get(), sequence, 0, 0)) {
      return err;
    }
  }
  return kQVNoErr;
}

// The listed items play the render file from now on, in one adjust batch: the batch's answer.
int32_t ReplaceSources(QVDictInt* sequence, const std::vector<QVItemSpec>& specs,
                       QVFileRec* render) {
  if (const int32_t err = QVClipAdjustBegin(0, 0, 0)) return err;
  int32_t result = kQVNoErr;
  for (const QVItemSpec& spec : specs) {
    result = QVClipItemReplaceSource(sequence, &spec, render, 0);
    if (result != kQVNoErr) break;
  }
  return QVClipAdjustEnd(result);
}

// *told: the run showed its own error alert for the failure it answers.
int32_t SendOne(QVDictInt* item, QVListRecord* list, bool ask, bool openAfterwards,
                const CorvanURL* folder, bool* told) {
  const std::vector<QVItemSpec> specs = SpecsOf(list);
  const bool sequence = list != nullptr;
  if (sequence && specs.empty()) return kQVErrBadArgument;
  Source s;
  if (const int32_t err = DescribeSource(item, specs, list, &s)) return err;
  if (gSVIsRenderFile != nullptr && gSVIsRenderFile(&s.baseMovie) != 0) {
    // Already the render of a project: that project is opened instead.
    QVFileRecMakeReady(s.record.get());
    OpenWithApplication(&s.baseMovie, kSonavelIdentifier);
    return kQVErrCancelled;
  }
  const std::optional<std::filesystem::path> target = Target(s, ask, folder);
  if (!target) return kQVErrCancelled;
  ZAISaveController* c = gSaveController;
  const bool handles = c != nullptr && CheckboxOn(c->_onlyUseReferencedMedia);
  if (c != nullptr && CheckboxOn(c->_newAudioWFESaveProject)) {
    if (const int32_t err = SaveProjectOfItem(item, told)) return err;
  }
  CorvanDictionary parameters;
  CorvanData xml;
  if (const int32_t err = XMLOf(s.clip.get(), sequence, &xml)) return err;
  parameters.values["KVA XML Data"] = std::move(xml);
  parameters.values["Base Layer Movie"] = s.baseMovie;
  parameters.values["Target Project URL"] =
      CorvanURL{kv::panels::FileUrlFromPath(target->string())};

  double inHandle = c != nullptr ? c->_inHandleFramecount : 0.0;
  double outHandle = c != nullptr ? c->_outHandleFramecount : 0.0;
  double start = 0.0;
  double end = s.end;
  if (handles) {
    start = s.in - inHandle;
    if (start < 0.0) {
      inHandle = s.in;
      start = 0.0;
    }
    end = outHandle + s.out + 1.0;
    if (end > s.end) {
      outHandle = s.end - (s.out + 1.0);
      end = s.end;
    }
  }
  QVSampleInfo sample{};
  QVFileRecGetSampleInfo(s.media.get(), s.stream, &sample);
  double base = 30.0;
  uint8_t ntsc = 0;
  QVFileGetRate(s.record.get(), 0, &base, &ntsc, 4);
  const auto sampleRate = static_cast<float>(sample.sampleRate);
  const auto timeBase = static_cast<int32_t>(base);
  parameters.values["Media In Sample"] = Samples(s.in, timeBase, ntsc, sampleRate);
  parameters.values["Media Out Sample"] = Samples(s.out + 1.0, timeBase, ntsc, sampleRate);
  if (handles) {
    parameters.values["Media Start Sample"] = Samples(start, timeBase, ntsc, sampleRate);
    parameters.values["Media End Sample"] = Samples(end, timeBase, ntsc, sampleRate);
  }

  CorvanDictionary result;
  if (const int32_t err =
          SonavelProjectAnswer(gSVCreateAudioFileProject(&parameters, &result),
                               kStringAudioFileProjectRefused, target->string(), told)) {
    return err;
  }
  const auto returned = result.values.find("Returned Render File URL");
  const CorvanURL* renderURL =
      returned == result.values.end() ? nullptr : std::get_if<CorvanURL>(&returned->second);
  // The render file as the host names files: its reference, catalog information and spec.
  CorvanFileRef renderRef;
  if (renderURL == nullptr || !CorvanURLGetFileRef(renderURL, &renderRef)) return kQVErrFileAccess;
  CorvanCatalogInfo catalog;
  if (const int32_t status = CorvanGetCatalogInfo(&renderRef, &catalog)) {
    return QVErrorFromOSErr(status);
  }
  QVFileSpec renderSpec{};
  if (const int32_t err = QVFileSpecFromCatalogInfo(&renderRef, &catalog, &renderSpec)) {
    return err;
  }
  QVRef<QVFileRec> render;
  if (const int32_t err = QVFileRecFromFileSpec(&renderSpec, nullptr, 0, render.out())) return err;
  QVFileRec* renderRecord = render.get();
  QVRef<QVDictInt> newClip;
  if (const int32_t err = QVClipCreateFromMedia(&renderRecord, 1, newClip.out())) return err;
  if (const int32_t err = PlaceNewClip(item, newClip.get(), *target, s.name)) return err;
  if (sequence) {
    if (const int32_t err = RelinkItems(item, specs, newClip.get())) return err;
  }

  if (handles) {
    QVItemSpec spec{};
    QVItemSpecMake(&spec, kQVTrackAudio, 1, 1);
    double length = -1.0;
    QVClipItemGetMediaInOut(newClip.get(), &spec, 0, nullptr, nullptr, nullptr, nullptr, &length,
                            261);
    // The render covers the range sent; where the host cannot tell its length, that range is
    // it. The length is a count of frames: the referenced media stops out-handle frames before
    // the render's end.
    if (length <= 0.0) length = end - start;
    QVClipSetInOut(newClip.get(), inHandle, length - outHandle);
  } else {
    QVClipSetInOut(newClip.get(), s.in, s.out + 1.0);
  }
  if (sequence) {
    if (const int32_t err = ReplaceSources(item, specs, renderRecord)) return err;
  }
  if (const int32_t err = QVFileRecMakeReady(renderRecord)) return err;
  if (gRenderFilesMade != nullptr) gRenderFilesMade->push_back(PathFromFileSpec(&renderSpec));
  if (openAfterwards) OpenWithApplication(renderURL, kSonavelIdentifier);
  return kQVNoErr;
}

int32_t CountOf(QVDictInt* list) {
  int32_t count = 0;
  return QVDictCountAtPath(list, 0, &count, 0) == kQVNoErr ? count : 0;
}

}  // namespace

namespace {
// The host's answer for a timeline without selected items.
constexpr int32_t kNothingSelected = 50;
}  // namespace

int32_t GatherTimelineGroups(QVDictInt* sequence, std::vector<std::vector<QVItemSpec>>* groups) {
  groups->clear();
  QVRef<QVListRecord> selected(QVClipGetSelectedItems(sequence, 0, 0xC0000000, 3, 0, 2));
  if (!selected || QVListGetCount(selected.get()) == 0) return kNothingSelected;
  const QVCompareProc compare = gClipCreateLib->ItemSpecCompare;
  QVRef<QVListRecord> candidates(
      QVListCreate(sizeof(QVItemSpec), 0, compare, 0, nullptr, nullptr, 0));
  if (!candidates) return kQVErrMemory;
  for (int32_t i = 1; i <= QVListGetCount(selected.get()); ++i) {
    QVItemSpec spec{};
    if (QVListGetElement(selected.get(), i, &spec) == kQVNoErr &&
        IsAudioFileProjectCandidate(sequence, &spec)) {
      if (const int32_t err = QVListAppend(candidates.get(), &spec)) return err;
    }
  }
  QVListSortInfo former{};
  QVListGetSortInfo(candidates.get(), &former);
  QVListSort(candidates.get(), compare, nullptr, 1);
  std::vector<QVItemSpec> sorted(static_cast<std::size_t>(QVListGetCount(candidates.get())));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    QVListGetElement(candidates.get(), static_cast<int32_t>(i) + 1, &sorted[i]);
  }
  QVListSetSortInfo(candidates.get(), &former);
  const auto before = [&](const QVItemSpec& a, const QVItemSpec& b) {
    return compare(&a, &b, nullptr) < 0;
  };
  const auto isCandidate = [&](const QVItemSpec& spec) {
    return std::binary_search(sorted.begin(), sorted.end(), spec, before);
  };
  for (const QVItemSpec& candidate : sorted) {
    QVItemSpec* linked = nullptr;
    int32_t count = 0;
    std::vector<QVItemSpec> group;
    bool made = false;
    // An item outside any link group answers 0 with no links; any other answer is a failure,
    // which would otherwise split a group into items that its first item then drops.
    if (const int32_t err = QVClipGetLinkedItems(sequence, &candidate, &linked, &count, 7)) {
      QVMemoryPtrRelease(linked);
      return err;
    }
    if (linked != nullptr && count > 0) {
      for (int32_t k = 0; k < count; ++k) {
        if (!isCandidate(linked[k])) continue;
        // A linked candidate ahead of this one already made the group.
        if (before(linked[k], candidate)) made = true;
        group.push_back(linked[k]);
      }
    } else {
      group.push_back(candidate);
    }
    QVMemoryPtrRelease(linked);
    if (made || group.empty()) continue;
    if (group.size() == 1) {
      groups->push_back(group);
      continue;
    }
    // Items of one media file share one record: each record's items make one project.
    std::vector<std::pair<QVFileRec*, std::vector<QVItemSpec>>> byFile;
    int32_t err = kQVNoErr;
    for (const QVItemSpec& spec : group) {
      QVFileRec* record = QVReaderGetFileRec(sequence, &spec, 0);
      if (record == nullptr) {
        err = kQVErrBadArgument;
        break;
      }
      auto at = std::find_if(byFile.begin(), byFile.end(),
                             [&](const auto& entry) { return entry.first == record; });
      if (at == byFile.end()) {
        byFile.emplace_back(record, std::vector<QVItemSpec>{spec});
      } else {
        at->second.push_back(spec);
        QVMemoryPtrRelease(record);
      }
    }
    for (auto& entry : byFile) QVMemoryPtrRelease(entry.first);
    if (err != kQVNoErr) return err;
    for (auto it = byFile.rbegin(); it != byFile.rend(); ++it) groups->push_back(it->second);
  }
  std::erase_if(*groups, [](const std::vector<QVItemSpec>& g) {
    return std::none_of(g.begin(), g.end(),
                        [](const QVItemSpec& s) { return s.kind == kQVTrackAudio; });
  });
  return kQVNoErr;
}

namespace {

// A host list of the group's item specs, kept in the host's item order.
int32_t ItemSpecList(const std::vector<QVItemSpec>& group, QVRef<QVListRecord>* list) {
  list->reset(
      QVListCreate(sizeof(QVItemSpec), 0, gClipCreateLib->ItemSpecCompare, 0, nullptr, nullptr, 0));
  if (!*list) return kQVErrMemory;
  for (const QVItemSpec& spec : group) {
    if (const int32_t err = QVListAppend(list->get(), &spec)) return err;
  }
  return kQVNoErr;
}

}  // namespace

int32_t SendClipToAudioFileProject(QVDictInt* item, QVListRecord* list, bool ask,
                                   bool openAfterwards, const CorvanURL* folder) {
  if (item == nullptr || (QVClipIsSequence(item) && list == nullptr)) return kQVErrBadArgument;
  if (const int32_t err = QVUndoBegin(nullptr, 1, 0)) return err;
  QVClipItemHistoryRecord(item, 0);
  bool told = false;
  const int32_t result = SendOne(item, list, ask, openAfterwards, folder, &told);
  if (!told) QVErrorAlert(result, kErrorList, 0, 0);
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

int32_t SendSelectionToAudioFileProjects(bool interactive, bool openAfterwards) {
  if (const int32_t err = QVUndoBegin(nullptr, 1, 0)) return err;
  QVDictInt* found = nullptr;
  QVRef<QVDictInt> children;
  QVRef<QVDictInt> sequence;
  std::vector<std::vector<QVItemSpec>> groups;
  int32_t count = 0;
  if (IsClipsInBrowser(&found)) {
    children.reset(found);
    count = CountOf(children.get());
  } else if (IsTimelineFront(&found, true)) {
    sequence.reset(found);
    const int32_t err =
        sequence ? GatherTimelineGroups(sequence.get(), &groups) : kQVErrBadArgument;
    if (err != kQVNoErr) {
      QVUndoEnd(nullptr, 0);
      return err;
    }
    count = static_cast<int32_t>(groups.size());
    // Selected items of which none may go: the command sends nothing, which is no success.
    if (count == 0) {
      QVUndoEnd(nullptr, 0);
      return kQVErrCancelled;
    }
  } else {
    QVUndoEnd(nullptr, 0);
    return kQVErrAbsent;
  }
  std::optional<CorvanURL> folder;
  if (!interactive || count > 1) {
    QVRef<char> title(QVResourceGetString(kStringFolderPanelTitle, gFile));
    kv::panels::OpenPanel panel;
    panel.title = title ? title.get() : "";
    const std::optional<std::string> chosen = kv::panels::RunOpenPanel(panel);
    if (!chosen) {
      QVUndoEnd(nullptr, 0);
      return kQVErrCancelled;
    }
    // A panel that ended with neither OK nor cancel leaves no folder: nothing has a target.
    if (!chosen->empty() && kv::files::IsFolder(*chosen)) {
      folder = CorvanURL{kv::panels::FileUrlFromPath(*chosen)};
    }
  }
  const bool ask = interactive && count == 1;
  int32_t sent = 0;
  int32_t skipped = 0;
  int32_t last = kQVNoErr;
  const CorvanURL* target = folder ? &*folder : nullptr;
  for (int32_t i = 1; i <= count; ++i) {
    if (sequence) {
      QVRef<QVListRecord> list;
      last = ItemSpecList(groups[static_cast<std::size_t>(i) - 1], &list);
      if (last == kQVNoErr) {
        last = SendClipToAudioFileProject(sequence.get(), list.get(), ask, openAfterwards, target);
      }
    } else {
      QVRef<QVDictInt> clip;
      QVDictGetValueAtPath(children.get(), clip.out(), kQVTypeDict, i, 0);
      if (clip && IsAudioFileProjectCandidate(clip.get(), nullptr)) {
        last = SendClipToAudioFileProject(clip.get(), nullptr, ask, openAfterwards, target);
      } else {
        last = kQVErrCancelled;
      }
    }
    ++(last == kQVNoErr ? sent : skipped);
  }
  ForceFrontRedraw();
  if (last == kQVNoErr && skipped > 0 && interactive) {
    QVRef<char> tmpl(QVResourceGetString(kStringSummary, gFile));
    QVRef<char> text(QVStringFormat(
        1024,
        tmpl ? tmpl.get()
             : "%00id file%00is sent to Sonavel Audio File Projects - %01id file%01is skipped",
        &sent, &skipped));
    QVAlertShow(0, 1, nullptr, text.get());
  }
  // The projects sent stay on disk: the host changes made for them are kept whenever at least
  // one item was sent, whatever the last item answered.
  QVUndoEnd(nullptr, sent > 0 ? 1 : 0);
  return last;
}
