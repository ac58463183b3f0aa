// The enable tests of the menu commands.
#include "appsintegration/quenlow_private.h"

namespace {

// What the tests found, handed to the caller who asked for it.
struct Found {
  QVRef<QVDictInt> selection;
};

// A timeline in front with a selection that holds items with media or at least something.
bool TimelineWithSelection(Found* found) {
  QVDictInt* sequence = nullptr;
  if (!IsTimelineFront(&sequence, true)) return false;
  found->selection.reset(sequence);
  return QVSelectionGetKind(sequence) != kQVSelectionKindNoMedia;
}

bool ScriptRule(bool loaded, bool installed, Found* found) {
  if (!loaded || !installed) return false;
  QVDictInt* children = nullptr;
  if (IsClipsInBrowser(&children)) {
    found->selection.reset(children);
    return true;
  }
  return TimelineWithSelection(found);
}

bool EveryClipIsCandidate(QVDictInt* children) {
  int32_t count = 0;
  if (QVDictCountAtPath(children, 0, &count, 0) != kQVNoErr) return false;
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> clip;
    if (QVDictGetValueAtPath(children, clip.out(), kQVTypeDict, i, 0) != kQVNoErr ||
        !IsAudioFileProjectCandidate(clip.get(), nullptr)) {
      return false;
    }
  }
  return true;
}

// Items with media, audio among them, selected in the timeline in front.
bool TimelineHasMediaAndAudio(Found* found) {
  if (!TimelineWithSelection(found)) return false;
  QVSelectionInfo info{};
  return QVSelectionGetInfo(found->selection.get(), &info, kQVSelectionInfoAll) == kQVNoErr &&
         info.mediaItems > 0 && info.audioItems > 0;
}

bool AudioFileProjectsEnabled(bool loaded, bool installed, Found* found) {
  if (!loaded || !installed) return false;
  QVDictInt* children = nullptr;
  if (IsClipsInBrowser(&children)) {
    found->selection.reset(children);
    // A clip that may not go disables the command without a look at a timeline.
    return EveryClipIsCandidate(children);
  }
  return TimelineHasMediaAndAudio(found);
}

bool IsEnabled(int32_t command, Found* found) {
  const bool loaded = gPELLBundle != nullptr;
  const bool installed = IsSonavelInstalled();
  if (command == kCommandScriptsMenu ||
      (command >= kCommandFirstScript && command <= kCommandLastScriptValidated)) {
    return ScriptRule(loaded, installed, found);
  }
  switch (command) {
    case kCommandPreviousScript:
      return !CopyPreviousScriptPath().empty() && ScriptRule(loaded, installed, found);
    case kCommandAudioFileProjects:
      return AudioFileProjectsEnabled(loaded, installed, found);
    case kCommandMultitrack: {
      if (!loaded) return false;
      QVDictInt* sequence = nullptr;
      if (IsSequenceInBrowser(&sequence)) {
        found->selection.reset(sequence);
        return true;
      }
      return TimelineWithSelection(found);
    }
    case kCommandNewMultitrack:
      return loaded;
    case kCommandCompositor: {
      QVDictInt* sequence = nullptr;
      if (IsSequenceInBrowser(&sequence)) {
        found->selection.reset(sequence);
        return true;
      }
      return TimelineWithSelection(found);
    }
    default:
      return false;
  }
}

}  // namespace

int32_t ValidateMenuCommand(QVDictInt** selectionOut, int32_t command) {
  if (selectionOut != nullptr) *selectionOut = nullptr;
  // While the host is busy the menu is left as it stands.
  if (QVEventsIsBusy()) return kQVNotHandled;
  Found found;
  const bool enabled = IsEnabled(command, &found);
  QVMenuEnableCommand(command, enabled ? 1 : 0);
  if (selectionOut != nullptr) *selectionOut = found.selection.release();
  return enabled ? kQVNoErr : kQVNotHandled;
}
