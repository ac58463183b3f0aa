// What a plug-in needs to rewrite a media file in place: walking every open project, letting
// clips and the host's readers go of a file, preparing it for writing, pointing items at the
// rewritten file in one batch, and the movie framework's frame rate and dump. Each release and
// replacement writes one line to the user-interface log, so that their order can be followed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/movies/kvmovies.h"

namespace kvh {
namespace {

// Only the last component of the record's path, for log lines; "?" when the pointer is not a file
// record.
std::string FileName(QVFileRec* file) {
  return IsFileRecord(file) ? std::filesystem::path(FileRecordName(file)).filename().string()
                            : std::string("?");
}

std::string Quoted(QVDictInt* item) { return "\"" + ItemName(item) + "\""; }

// ---------------------------------------------------------------------------
// Walking the open projects.

int32_t WalkItems(QVDictInt* node, QVProjectIterateProc callback, void* context, int depth) {
  // Items below depth 256 are skipped with success, so very deep nesting cannot exhaust the stack.
  if (depth > 256) return kQVNoErr;
  QVDictInt* children = NodeAt(node, "children");
  if (children == nullptr || !children->is_list) return kQVNoErr;
  // The loop has no bound of its own; the index is checked against the list looked up again on
  // each pass.
  for (std::size_t i = 0;; ++i) {
    // Looked up again at each step: a callback may change the tree.
    children = NodeAt(node, "children");
    if (children == nullptr || !children->is_list || i >= children->entries.size()) break;
    const Value& v = children->entries[i].value;
    // Entries that are not dictionary nodes are passed over without a callback.
    if (v.type != kQVTypeDict || !IsNode(v.ref)) continue;
    auto* item = static_cast<QVDictInt*>(QVMemoryPtrUse(v.ref));
    const int32_t subtype = ItemSubtype(item);
    int32_t answer = kQVNoErr;
    // Only listed subtypes reach the callback, but every node is still descended into, so a listed
    // item under an unlisted folder is still found.
    if (IsListedSubtype(subtype)) answer = callback(item, context, subtype);
    // A nonzero answer skips the item's children and returns up through every level, which ends
    // the whole walk.
    if (answer == kQVNoErr) answer = WalkItems(item, callback, context, depth + 1);
    // Paired with the Use above, and done before the answer is checked, so the item is released on
    // every path.
    QVMemoryPtrRelease(item);
    if (answer != kQVNoErr) return answer;
  }
  return kQVNoErr;
}

int32_t IterateProjectsEntry(int32_t, QVProjectIterateProc callback, void* context, int32_t) {
  return Guarded("QVClipIterateProjects", [&] {
    if (callback == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* media = NodeAt(RootNode(), "media");
    // With no media list there is nothing to walk, and the answer is success.
    if (media == nullptr || !media->is_list) return int32_t{kQVNoErr};
    QVMemoryPtrUse(media);
    int32_t answer = kQVNoErr;
    // Projects are walked in list order; the first nonzero answer stops the loop and is returned.
    for (std::size_t i = 0; answer == kQVNoErr && i < media->entries.size(); ++i) {
      const Value& v = media->entries[i].value;
      if (v.type == kQVTypeDict && IsNode(v.ref)) {
        answer = WalkItems(static_cast<QVDictInt*>(v.ref), callback, context, 0);
      }
    }
    QVMemoryPtrRelease(media);
    return answer;
  });
}

// ---------------------------------------------------------------------------
// Source replacement in batches.

int32_t AdjustBegin(int32_t, int32_t, int32_t) {
  return Guarded("QVClipAdjustBegin", [] {
    // Only logged: nothing is begun or recorded for the batch.
    LogMediaCall("QVClipAdjustBegin");
    return int32_t{kQVNoErr};
  });
}

int32_t AdjustEnd(int32_t result) {
  return Guarded("QVClipAdjustEnd", [&] {
    // The caller's result is logged and handed back unchanged.
    LogMediaCall("QVClipAdjustEnd " + std::to_string(result));
    return result;
  });
}

int32_t ReplaceItemSources(QVDictInt* clip, QVFileRec* const* sources, const QVItemSpec* specs,
                           int32_t count, int32_t) {
  return Guarded("QVClipReplaceItemSources", [&] {
    // sources and specs must each hold count entries; a count below 1 is refused.
    if (!IsNode(clip) || sources == nullptr || specs == nullptr || count < 1) {
      return int32_t{kQVErrBadArgument};
    }
    // The log line names only the first source's file, however many items there are.
    LogMediaCall("QVClipReplaceItemSources " + Quoted(clip) + " " + std::to_string(count) +
                 " item(s) -> " + FileName(sources[0]));
    for (int32_t k = 0; k < count; ++k) {
      // Items are replaced in order; on the first failure the loop returns, and the items already
      // replaced stay replaced.
      const int32_t err = kClipAdjustSuite.ItemReplaceSource(clip, &specs[k], sources[k], 0);
      if (err != kQVNoErr) return err;
    }
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Multiclips and viewers.

int32_t IsMulticlip(QVDictInt* item, int32_t) {
  return Guarded("QVClipIsMulticlip", [&] {
    // A value that is not a node is answered 0, not an error.
    if (!IsNode(item)) return int32_t{0};
    const Value* v = ValueAt(item, "multiclip");
    if (v == nullptr) return int32_t{0};
    bool on = false;
    // A flag counts as on by being present; otherwise only a Boolean that reads true gives 1.
    return int32_t{v->type == kQVTypeFlag || (ReadBool(item, "multiclip", &on) && on) ? 1 : 0};
  });
}

int32_t CloseViewers(QVDictInt* clip) {
  return Guarded("QVClipCloseViewers", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    LogMediaCall("QVClipCloseViewers " + Quoted(clip));
    // Each viewer takes itself out of the list as it closes.
    for (int guard = 0; guard < 1024; ++guard) {
      // Looked up again on each pass, because closing a viewer changes the list.
      QVDictInt* viewers = NodeAt(NodeAt(clip, "RUNTIME"), "viewers");
      if (viewers == nullptr || viewers->entries.empty()) break;
      const Value& v = viewers->entries.front().value;
      // Only handler entries get the message; any other front entry is not sent anything, so the
      // size check below ends the loop.
      void* viewer = v.type == kQVTypeHandler ? QVMemoryPtrUse(v.ref) : nullptr;
      const std::size_t before = viewers->entries.size();
      if (viewer != nullptr) SendToHandler(viewer, kQVMsgOpenClass, kQVMsgClose, nullptr);
      QVMemoryPtrRelease(viewer);
      viewers = NodeAt(NodeAt(clip, "RUNTIME"), "viewers");
      // A viewer that stays is left to its owner rather than closed again and again.
      if (viewers != nullptr && viewers->entries.size() >= before) break;
    }
    // Answers 0 even when viewers remain.
    return int32_t{kQVNoErr};
  });
}

int32_t ReleaseFileRefs(QVDictInt* clip) {
  return Guarded("QVClipReleaseFileRefs", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    // Only logged: no file reference is held per clip here.
    LogMediaCall("QVClipReleaseFileRefs " + Quoted(clip));
    return int32_t{kQVNoErr};
  });
}

int32_t ReleaseFileRefs2(QVDictInt* clip) {
  return Guarded("QVClipReleaseFileRefs2", [&] {
    if (!IsNode(clip)) return int32_t{kQVErrBadArgument};
    // As ReleaseFileRefs: logged, with no state changed.
    LogMediaCall("QVClipReleaseFileRefs2 " + Quoted(clip));
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// The movie framework's queries.

double TrackFrameRate(void* track) {
  return Guarded("QVMovieGetTrackFrameRate", [&]() -> double {
    if (track == nullptr) return 0.0;
    Media media = GetTrackMedia(static_cast<Track>(track));
    if (media == nullptr) return 0.0;
    const double scale = GetMediaTimeScale(media);
    const double duration = GetMediaDuration(media);
    const double samples = GetMediaSampleCount(media);
    // Any value that is zero or negative gives 0, which also avoids dividing by zero.
    if (scale <= 0.0 || duration <= 0.0 || samples <= 0.0) return 0.0;
    // The duration in seconds is duration divided by scale. For example, 300 samples at scale 600
    // over duration 6000 is 10 seconds, so the rate is 30.
    return samples * scale / duration;
  });
}

std::string FourCC(OSType t) {
  std::string s(4, ' ');
  // The top byte becomes the first character; unlike CodeText, bytes that are not printable are
  // copied as they are.
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(t >> (24 - 8 * i));
  return s;
}

int32_t MovieDump(QVFileRec* const* file) {
  return Guarded("QVMovieDump", [&] {
    if (file == nullptr || !IsFileRecord(*file)) return int32_t{kQVErrBadArgument};
    QVDictInt* props = FileRecordProps(*file);
    const std::string path = FileRecordPath(*file);
    if (path.empty()) return int32_t{kQVErrBadArgument};
    // The container is looked up only after the reader opened; a missing value, or one that is not
    // a block, is an access error.
    if (const int32_t err = OpenMovieReader(path, props)) return err;
    const Value* held = ValueAt(props, "_rt_movieContainer");
    if (held == nullptr || held->type != kQVTypeBlock) return int32_t{kQVErrFileAccess};
    auto* movie = static_cast<Movie>(static_cast<QVMovieContainer*>(held->ref)->movie);
    // The times and counts are cast to int for printing.
    QVCoreDebugText(0, "movie %s: time scale %d, duration %d, %d track(s)", FileName(*file).c_str(),
                    static_cast<int>(GetMovieTimeScale(movie)),
                    static_cast<int>(GetMovieDuration(movie)),
                    static_cast<int>(GetMovieTrackCount(movie)));
    // Tracks are numbered from 1 through the count, inclusive.
    for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
      Track track = GetMovieIndTrack(movie, i);
      Media media = track != nullptr ? GetTrackMedia(track) : nullptr;
      // Tracks without media are left out of the dump.
      if (media == nullptr) continue;
      OSType type = 0;
      GetMediaHandlerDescription(media, &type, nullptr, nullptr);
      QVCoreDebugText(
          0, "  track %d '%s': time scale %d, duration %d, %d sample(s)", static_cast<int>(i),
          FourCC(type).c_str(), static_cast<int>(GetMediaTimeScale(media)),
          static_cast<int>(GetMediaDuration(media)), static_cast<int>(GetMediaSampleCount(media)));
    }
    return int32_t{kQVNoErr};
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots of suites defined elsewhere.

int32_t ClipIterateProjects(int32_t a, QVProjectIterateProc callback, void* context,
                            int32_t flags) {
  // Each of these entry points only forwards to the function in the unnamed namespace.
  return IterateProjectsEntry(a, callback, context, flags);
}
int32_t ClipAdjustBegin(int32_t a, int32_t b, int32_t c) { return AdjustBegin(a, b, c); }
int32_t ClipAdjustEnd(int32_t result) { return AdjustEnd(result); }
int32_t ClipReplaceItemSources(QVDictInt* clip, QVFileRec* const* sources, const QVItemSpec* specs,
                               int32_t count, int32_t a) {
  return ReplaceItemSources(clip, sources, specs, count, a);
}

int32_t ReaderDetachFile(QVDictInt* clip, QVFileRec* const* file, int32_t, int32_t) {
  return Guarded("QVReaderDetachFile", [&] {
    if (!IsNode(clip) || file == nullptr || !IsFileRecord(*file)) {
      return int32_t{kQVErrBadArgument};
    }
    // Only logged: nothing is held per file here to detach.
    LogMediaCall("QVReaderDetachFile " + Quoted(clip) + " " + FileName(*file));
    return int32_t{kQVNoErr};
  });
}

int32_t FileRecPrepareForWrite(QVFileRec* file, int32_t, int32_t) {
  return Guarded("QVFileRecPrepareForWrite", [&] {
    if (!IsFileRecord(file)) return int32_t{kQVErrBadArgument};
    const std::string path = FileRecordPath(file);
    if (path.empty()) return int32_t{kQVErrBadArgument};
    std::error_code ec;
    // A missing path or one that is not a regular file, such as a folder, is answered as not
    // found.
    if (!std::filesystem::is_regular_file(path, ec)) return int32_t{kQVErrFileNotFound};
    // Refuses before anything is closed when the open projects could not be saved afterwards; the
    // reason goes to the user-interface log with "E".
    if (std::string why; const int32_t err = CheckProjectsSavableBeforeRewrite(path, &why)) {
      LogUi("E " + why);
      return err;
    }
    // The movie reader is closed so that the file is not held open while it is rewritten.
    CloseMovieReader(FileRecordProps(file));
    LogMediaCall("QVFileRecPrepareForWrite " + FileName(file));
    return int32_t{kQVNoErr};
  });
}

// Each suite table records its own size in structSize and fills the slots with the functions
// above.
const QVMulticlipSuite kMulticlipSuite = {
    .structSize = sizeof(QVMulticlipSuite),
    // The flag "multiclip" (or a true Boolean of that name).
    .IsMulticlip = IsMulticlip,
};

const QVClipViewersSuite kClipViewersSuite = {
    .structSize = sizeof(QVClipViewersSuite),
    // (3,8) to each viewer in the item's "RUNTIME"/"viewers".
    .CloseViewers = CloseViewers,
    // Nothing is cached per clip in this host: logged and answered 0.
    .ReleaseFileRefs = ReleaseFileRefs,
    // The same for the second cache.
    .ReleaseFileRefs2 = ReleaseFileRefs2,
};

// The movie framework's queries, answered from the track and movie calls above.
const QVVistraSuite kVistraSuite = {
    .structSize = sizeof(QVVistraSuite),
    // Samples per second of the track's media.
    .MovieGetTrackFrameRate = TrackFrameRate,
    // The movie's tracks and media, to the debug log.
    .MovieDump = MovieDump,
};

}  // namespace kvh
