// Rendering a sequence's audio groups into AIFF files, half a second at a time under a
// progress window that can cancel and that counts the half seconds of the whole run. Every file of
// a run is planned before the first one is made: its name (legal, and numbered when an earlier file
// of the run took it), its channels and its size, so that a name that cannot be read, a range that
// cannot fit an AIFF file or the user's refusal to replace a file ends the run with nothing
// written.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "audiogroups/fennix_private.h"

namespace {

constexpr uint32_t kLinearPCM = 0x6C70636Du;  // 'lpcm'
constexpr int32_t kAlertStyleReplace = 0x20002;
constexpr int32_t kAnswerKeep = 2;
constexpr int32_t kProgressMode = 4;
constexpr int32_t kNameCapacity = 256;

// One file of a run: the first output it plays (1-based), its channels and its name.
struct PlannedFile {
  int32_t output = 0;
  int32_t channels = 1;
  std::string name;
};

std::string HostText(char* s) {
  std::string text = s != nullptr ? s : "";
  QVMemoryPtrRelease(s);
  return text;
}

// The range of the sequence in samples at rate: its in and out (or its media's, where set),
// 0 and its duration where neither is.
struct SampleRange {
  double in = 0.0;  // frames
  double out = 0.0;
  double first = 0.0;  // samples
  double end = 0.0;
  int32_t frameBase = 0;
  uint8_t ntsc = 0;
};

int32_t ReadRange(QVDictInt* sequence, double rate, SampleRange* range) {
  double duration = 0.0;
  double in = -1.0;
  double out = -1.0;
  if (const int32_t err = QVDictGetValue(sequence, &duration, kQVTypeFloat64, "duration")) {
    return err;
  }
  (void)QVDictGetValue(sequence, &in, kQVTypeFloat64, "in");
  (void)QVDictGetValue(sequence, &out, kQVTypeFloat64, "out");
  double mediaIn = -1.0;
  double mediaOut = -1.0;
  (void)QVDictGetValueAtPath(sequence, &mediaIn, kQVTypeFloat64, "media", "audm", "in", 0);
  (void)QVDictGetValueAtPath(sequence, &mediaOut, kQVTypeFloat64, "media", "audm", "out", 0);
  if (mediaIn != -1.0) in = mediaIn;
  if (mediaOut != -1.0) out = mediaOut;
  if (in == -1.0) in = 0.0;
  if (out == -1.0) out = duration;
  if (const int32_t err = QVDictGetValue(sequence, &range->frameBase, kQVTypeInt32, "framebase")) {
    return err;
  }
  if (const int32_t err = QVDictGetValue(sequence, &range->ntsc, kQVTypeBool, "ntscrate")) {
    return err;
  }
  range->in = in;
  range->out = out;
  const auto r = static_cast<float>(rate);
  range->first = QVSoundTimeToSamples(in, range->frameBase, range->ntsc, r, 0.0);
  range->end = QVSoundTimeToSamples(out, range->frameBase, range->ntsc, r, 0.0);
  return kQVNoErr;
}

// 173 for an end before the start; 189 when the frames or the data of a file of that many
// channels cannot be told in an AIFF header.
int32_t CheckRange(const SampleRange& range, int32_t channels, int32_t bits) {
  const double frames = range.end - range.first;
  if (!(frames >= 0.0)) return kQVErrNothingToExport;
  if (frames > std::numeric_limits<int32_t>::max()) return kQVErrTooLarge;
  const double bytes = frames * channels * (bits / 8);
  return bytes > kQVSoundFileMaxDataBytes ? kQVErrTooLarge : kQVNoErr;
}

// The name of output i (1-based) of the list.
int32_t OutputName(QVDictInt* outputs, int32_t i, std::string* name) {
  char* text = nullptr;
  if (const int32_t err = QVDictGetValueAtPath(outputs, &text, kQVTypeString, i, "name", 0)) {
    return err;
  }
  *name = HostText(text);
  return kQVNoErr;
}

// "<base>_<name>.aif" or "<base>_<first>-<second>.aif", made legal; a name an earlier file of
// the run took gets a number before its ending ("Mix_A1 2.aif").
int32_t FileNameFor(const char* base, const std::vector<std::string>& names,
                    std::set<std::string>* taken, std::string* out) {
  char* made = names.size() == 2
                   ? QVStringFormat(kNameCapacity, "%00s_%01s-%02s.aif", base, names[0].c_str(),
                                    names[1].c_str(), 0)
                   : QVStringFormat(kNameCapacity, "%00s_%01s.aif", base, names[0].c_str(), 0);
  if (made == nullptr) return kQVErrMemory;
  if (const int32_t err = QVFileNameMakeLegal(made)) {
    QVMemoryPtrRelease(made);
    return err;
  }
  std::string name = HostText(made);
  const std::string stem = name.substr(0, name.size() - 4);
  for (int32_t n = 2; taken->count(name) != 0; ++n) {
    name = stem + " " + std::to_string(n) + ".aif";
  }
  taken->insert(name);
  *out = name;
  return kQVNoErr;
}

// The files of the output groups: output i alone, or with i + 1 when it is grouped.
int32_t PlanGroupFiles(QVDictInt* outputs, int32_t count, const char* base,
                       std::vector<PlannedFile>* plan) {
  std::set<std::string> taken;
  for (int32_t i = 1; i <= count; ++i) {
    uint8_t grouped = 0;
    (void)QVDictGetValueAtPath(outputs, &grouped, kQVTypeBool, i, "grouping", 0);
    PlannedFile f;
    f.output = i;
    f.channels = grouped != 0 ? 2 : 1;
    std::vector<std::string> names(static_cast<std::size_t>(f.channels));
    for (int32_t c = 0; c < f.channels; ++c) {
      if (const int32_t err = OutputName(outputs, i + c, &names[static_cast<std::size_t>(c)])) {
        return err;
      }
    }
    if (const int32_t err = FileNameFor(base, names, &taken, &f.name)) return err;
    plan->push_back(f);
    i += f.channels - 1;
  }
  return kQVNoErr;
}

// Asks whether an existing file may be replaced: 0 to go on. Keeping the file is the user's
// cancel (54), as the run then writes nothing at all.
int32_t ConfirmReplace(int32_t stringId) {
  char* text = QVResourceGetString(stringId, gFile);
  if (text == nullptr) return kQVErrMemory;
  const bool keep = QVAlertShow(0, kAlertStyleReplace, nullptr, text) == kAnswerKeep;
  QVMemoryPtrRelease(text);
  return keep ? kQVErrCancelled : kQVNoErr;
}

// What one file's render needs besides its place.
struct Render {
  QVDictInt* sequence = nullptr;
  QVSoundMixer* mixer = nullptr;
  QVSoundOutputGroup* group = nullptr;  // none: the mix
  int32_t progress = 0;
  int32_t* chunksDone = nullptr;  // the half seconds of the run rendered so far
  int32_t bits = 16;
  double rate = 0.0;
  SampleRange range;
};

// The frames of a chunk: half a second.
int64_t ChunkFrames(double rate) { return static_cast<int64_t>(std::floor(0.5 * rate)); }

// The chunks of the whole run, the progress window's total: as many for each of its files.
int32_t RunChunks(const Render& r, std::size_t files) {
  const int64_t half = ChunkFrames(r.rate);
  const auto frames = static_cast<int64_t>(r.range.end - r.range.first);
  if (half <= 0 || frames <= 0) return 0;
  const int64_t chunks = (frames + half - 1) / half * static_cast<int64_t>(files);
  return static_cast<int32_t>(std::min<int64_t>(chunks, std::numeric_limits<int32_t>::max()));
}

// Writes the range into the file half a second at a time, the progress window moving on by
// each. 54 when the user cancelled.
int32_t RenderChunks(const Render& r, int32_t channels, void* buffer, QVSoundFile* file,
                     const char* text) {
  const int64_t half = ChunkFrames(r.rate);
  const auto bytesPerFrame = static_cast<int64_t>(channels) * (r.bits / 8);
  double position = r.range.first;
  auto remaining = static_cast<int64_t>(r.range.end - r.range.first);
  const auto rate = static_cast<float>(r.rate);
  while (remaining > 0) {
    const auto n = static_cast<int32_t>(std::min(remaining, half));
    int32_t err =
        r.group == nullptr
            ? QVReaderRenderMix(r.sequence, position, n, rate, r.range.ntsc, buffer, 0, r.mixer)
            : QVReaderRenderGroup(r.sequence, position, n, rate, r.range.ntsc, r.group, buffer, 0,
                                  r.mixer);
    if (err == kQVNoErr) {
      err = QVSoundFileWrite(file, buffer, static_cast<int32_t>(n * bytesPerFrame));
    }
    if (err == kQVNoErr) err = QVProgressUpdate(r.progress, ++*r.chunksDone, text);
    if (err != kQVNoErr) return err;
    position += n;
    remaining -= n;
  }
  return kQVNoErr;
}

// A host block of half a second of frames.
void* ChunkBuffer(const Render& r, int32_t channels) {
  const auto size = static_cast<int32_t>(0.5 * r.rate * channels * (r.bits / 8));
  return QVMemoryPtrCreate(static_cast<std::size_t>(size), nullptr, 0, 0, -1);
}

// Renders into a new file for spec, which takes the place of any file there only once it is
// complete. On any other answer than 0 nothing took the place: a file that was there keeps
// every byte, and no partial file is left (54 when the user cancelled).
int32_t WriteFile(const Render& r, const QVFileSpec* spec, int32_t channels, void* buffer,
                  const char* text) {
  QVSoundFile* file = nullptr;
  const auto frames = static_cast<int32_t>(r.range.end - r.range.first);
  if (const int32_t err = QVSoundFileCreate(spec, frames, channels, 0, r.bits, r.rate, &file)) {
    return err;
  }
  int32_t err = RenderChunks(r, channels, buffer, file, text);
  if (err == kQVNoErr) err = QVSoundFileFinish(file);
  // Released unfinished, the file is dropped.
  QVMemoryPtrRelease(file);
  return err;
}

int32_t ExportMix(QVFileSpec* spec, Render& r) {
  const QVSoundFormatRec format{2, static_cast<uint32_t>(r.bits), r.rate, 0};
  if (const int32_t err = QVSoundMixerCreate(r.sequence, &r.mixer, &format, 0, 0, 0)) return err;
  (void)QVSoundMixerSetGain(r.mixer, 1.0f);
  QVRef<void> buffer(ChunkBuffer(r, 2));
  if (!buffer) return kQVErrMemory;
  char* name = nullptr;
  if (const int32_t err = QVFileSpecGetName(spec, 1, &name)) return err;
  QVRef<char> text(name);
  if (const int32_t err = QVSoundMixerSetMode(r.mixer, kAudioGroupsModeMix)) return err;
  LinearPCMDescription description;
  FillLinearPCMDescription(&description, &format);
  if (const int32_t err =
          QVSoundMixerSetRange(r.mixer, r.range.first, r.range.end, &description, 0)) {
    return err;
  }
  const int32_t err = WriteFile(r, spec, 2, buffer.get(), text.get());
  const int32_t ended = QVSoundMixerEndRange(r.mixer);
  return err != kQVNoErr ? err : ended;
}

int32_t ExportGroups(QVFileSpec* spec, Render& r, const std::vector<PlannedFile>& plan,
                     int32_t count) {
  const QVSoundFormatRec mixFormat{static_cast<uint32_t>(count), static_cast<uint32_t>(r.bits),
                                   r.rate, 0};
  if (const int32_t err = QVSoundMixerCreate(r.sequence, &r.mixer, &mixFormat, 0, 0, 0)) {
    return err;
  }
  if (const int32_t err = QVSoundMixerSetGain(r.mixer, 1.0f)) return err;
  for (const PlannedFile& f : plan) {
    if (const int32_t err = QVFileSpecSetName(spec, f.name.c_str(), 0)) return err;
    QVRef<void> buffer(ChunkBuffer(r, f.channels));
    if (!buffer) return kQVErrMemory;
    const QVSoundFormatRec format{static_cast<uint32_t>(f.channels), static_cast<uint32_t>(r.bits),
                                  r.rate, 0};
    LinearPCMDescription description;
    FillLinearPCMDescription(&description, &format);
    if (const int32_t err =
            QVSoundMixerSetRange(r.mixer, r.range.first, r.range.end, &description, f.output - 1)) {
      return err;
    }
    QVRef<QVSoundOutputGroup> group;
    int32_t err = QVSoundMixerSetOutputGroup(r.mixer, f.output, group.out());
    if (err == kQVNoErr) {
      r.group = group.get();
      err = WriteFile(r, spec, f.channels, buffer.get(), f.name.c_str());
      r.group = nullptr;
    }
    const int32_t ended = QVSoundMixerEndRange(r.mixer);
    if (err == kQVNoErr) err = ended;
    if (err != kQVNoErr) return err;
  }
  return kQVNoErr;
}

// "enable" of a track or an item, true when it cannot be read.
bool Enabled(QVDictInt* node) {
  uint8_t on = 1;
  return QVDictGetValue(node, &on, kQVTypeBool, "enable") != kQVNoErr || on != 0;
}

// Whether the clip plays in the range: its start and end overlap the range's frames. An edge it
// leaves at -1 runs into a transition, which lies beside it: that edge is taken to reach the
// range, so that no clip that plays in it goes unnamed.
bool PlaysInRange(QVDictInt* item, const SampleRange& range) {
  double start = -1.0;
  double end = -1.0;
  if (QVDictGetValues(item, 0, "start", &start, kQVTypeFloat64, "end", &end, kQVTypeFloat64, 0) !=
      kQVNoErr) {
    return false;
  }
  return (start == -1.0 || start < range.out) && (end == -1.0 || end > range.in);
}

// The clips of the rendered range whose media the host could not read (offline or unreadable),
// or whose renders played past where their media end (a file cut short, or shorter than its
// item plays), which play as silence in whole or from where their media ends: how many, and
// the first few names.
struct UnreadClips {
  int32_t count = 0;
  std::vector<std::string> names;
};

UnreadClips FindUnreadClips(QVDictInt* sequence, const SampleRange& range, QVSoundMixer* mixer) {
  UnreadClips found;
  const int32_t tracks = QVClipGetTrackCount(sequence, kTrackKindAudio);
  for (int32_t t = 1; t <= tracks; ++t) {
    QVRef<QVDictInt> track(QVClipGetTrack(sequence, kTrackKindAudio, t));
    if (!track || !Enabled(track.get())) continue;
    const int32_t items = QVTrackGetItemCount(track.get());
    for (int32_t j = 1; j <= items; ++j) {
      QVRef<QVDictInt> item(QVTrackGetItem(track.get(), j));
      int32_t type = 0;
      if (!item || !Enabled(item.get()) ||
          (QVDictGetValue(item.get(), &type, kQVTypeInt32, "type") == kQVNoErr &&
           type == kItemTypeTransition)) {
        continue;
      }
      QVItemSpec spec{};
      QVItemSpecMake(&spec, kTrackKindAudio, t, j, 0);
      double missing = 0.0;
      if (!PlaysInRange(item.get(), range) ||
          (QVClipHasUnexportableMedia(sequence, &spec, 0) == 0 &&
           (QVSoundMixerGetMissing(mixer, item.get(), &missing) != kQVNoErr || missing == 0.0))) {
        continue;
      }
      ++found.count;
      char* name = nullptr;
      if (found.names.size() < kUnreadClipsNamed &&
          QVDictGetValue(item.get(), &name, kQVTypeString, "name") == kQVNoErr) {
        found.names.push_back(HostText(name));
      }
    }
  }
  return found;
}

// Once the files are complete: an error alert naming the clips that play as silence, so that a
// quieter file is no surprise (the host tells a script of it as a run done with warnings).
void ShowUnreadClips(const UnreadClips& clips) {
  if (clips.count == 0) return;
  std::string named;
  for (const std::string& name : clips.names)
    named += (named.empty() ? "\"" : ", \"") + name + "\"";
  if (static_cast<std::size_t>(clips.count) > clips.names.size()) named += ", ...";
  QVRef<char> templ(
      QVResourceGetString(clips.count == 1 ? kStringOneUnreadClip : kStringUnreadClips, gFile));
  if (!templ) return;
  const std::string counted = std::to_string(clips.count);
  QVRef<char> text(QVStringFormat(0, templ.get(), counted.c_str(), named.c_str(), 0));
  QVRef<char> title(QVResourceGetString(kStringDisplayName, gFile));
  if (text) QVAlertShow(0, kQVAlertError, title.get(), text.get());
}

}  // namespace

void StripAiffSuffix(char* name) {
  int32_t length = 0;
  const int32_t at = QVStringSearch(name, ".aif", 0, &length);
  // The search answers a 1-based position, 0 when there is none.
  if (at != 0 && at - 1 == QVStringGetLength(name) - 4) QVStringDelete(name, at - 1, 4);
}

void FillLinearPCMDescription(LinearPCMDescription* description, const QVSoundFormatRec* format) {
  *description = LinearPCMDescription{};
  description->sampleRate = format->rate;
  description->formatID = kLinearPCM;
  description->formatFlags = kLinearPCMFormatFlagIsBigEndian | kLinearPCMFormatFlagIsSignedInteger |
                             kLinearPCMFormatFlagIsPacked;
  description->bytesPerPacket = format->channels * ((format->bits + 7) / 8);
  description->framesPerPacket = 1;
  description->bytesPerFrame = description->bytesPerPacket;
  description->channelsPerFrame = format->channels;
  description->bitsPerChannel = format->bits;
}

int32_t ExportAudioGroups(QVFileSpec* spec, QVDictInt* sequence, int32_t, int32_t bits, double rate,
                          uint8_t, int32_t mode) {
  if (spec == nullptr || sequence == nullptr || (bits != 16 && bits != 24) || !(rate > 0.0)) {
    return kQVErrBadArgument;
  }
  Render r;
  r.sequence = sequence;
  r.bits = bits;
  r.rate = rate;
  if (const int32_t err = ReadRange(sequence, rate, &r.range)) return err;

  std::vector<PlannedFile> plan;
  QVRef<QVDictInt> outputs;
  int32_t count = 0;
  if (mode == kAudioGroupsModeMix) {
    if (const int32_t err = CheckRange(r.range, 2, bits)) return err;
    if (QVFileSpecExists(spec)) {
      if (const int32_t err = ConfirmReplace(kStringReplaceMix)) return err;
    }
  } else {
    char* name = nullptr;
    if (const int32_t err = QVFileSpecGetName(spec, 0, &name)) return err;
    QVRef<char> base(name);
    StripAiffSuffix(base.get());
    if (const int32_t err = QVDictGetValueAtPath(sequence, outputs.out(), kQVTypeDict, "seqProps",
                                                 "audioGroup", "outputs", 0)) {
      return err;
    }
    count = QVDictGetItemCount(outputs.get());
    if (count <= 0) return kQVNoErr;
    if (const int32_t err = PlanGroupFiles(outputs.get(), count, base.get(), &plan)) return err;
    for (const PlannedFile& f : plan) {
      if (const int32_t err = CheckRange(r.range, f.channels, bits)) return err;
    }
    // The first planned file that exists asks once for all of them.
    QVFileSpec probe = *spec;
    for (const PlannedFile& f : plan) {
      if (const int32_t err = QVFileSpecSetName(&probe, f.name.c_str(), 0)) return err;
      if (!QVFileSpecExists(&probe)) continue;
      if (const int32_t err = ConfirmReplace(kStringReplaceGroup)) return err;
      break;
    }
  }

  QVRef<char> title(QVResourceGetString(kStringProgressTitle, gFile));
  if (!title) return kQVErrMemory;
  int32_t chunksDone = 0;
  r.chunksDone = &chunksDone;
  r.progress =
      QVProgressOpen(title.get(), RunChunks(r, mode == kAudioGroupsModeMix ? 1 : plan.size()), 0,
                     kProgressMode, 0, 0);
  const int32_t result =
      mode == kAudioGroupsModeMix ? ExportMix(spec, r) : ExportGroups(spec, r, plan, count);
  // The mixer outlives the renders: it counts what each clip played past its media's end.
  QVRef<QVSoundMixer> mixer(r.mixer);
  QVProgressClose(r.progress);
  if (result == kQVNoErr) ShowUnreadClips(FindUnreadClips(sequence, r.range, mixer.get()));
  return result;
}
