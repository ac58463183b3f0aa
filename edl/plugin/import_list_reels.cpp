// What the reels of an imported list stand for beyond their own fields: the
// preread source where the list's format numbers or labels it, and the B-reel
// list beside the list. A list the export resolved by
// B-reel lists plays the second side of a transition between two parts of one
// reel from a B reel, at the times the B-reel list records the dub there. The
// real source lies on the reel the B-reel list dubbed, and only that list
// says where: the import reads it from beside the list under the name the
// export gave it. A file of that name may be left from another list (an
// older cut, a list renamed): it is used only when it is this list's own, by
// the title the export gives it and by a dub where each B-reel side starts,
// and a B-reel side it cannot so place keeps its own reel and times and is
// marked.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "edl/plugin/export_private.h"
#include "edl/plugin/import_private.h"

namespace {

// The B reel of the first B-reel list, the one list the export writes.
constexpr const char* kFirstBReel = "BREEL1";

// The words of a replacement note: "** REEL REPLACEMENT:  003  IS USED TO
// REPRESENT:   BREEL1." names the reel a label stands for.
constexpr std::string_view kReplacementWord = "REEL REPLACEMENT:";
constexpr std::string_view kRepresentWord = "IS USED TO REPRESENT:";

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The label and the name of a replacement note, when the note is one.
bool ReadReplacementNote(std::string_view note, std::string* label, std::string* name) {
  const std::size_t at = note.find(kReplacementWord);
  if (at == std::string_view::npos) return false;
  const std::size_t represent = note.find(kRepresentWord, at);
  if (represent == std::string_view::npos) return false;
  *label =
      Trimmed(note.substr(at + kReplacementWord.size(), represent - at - kReplacementWord.size()));
  std::string value = Trimmed(note.substr(represent + kRepresentWord.size()));
  // The note ends its name with a full stop.
  if (!value.empty() && value.back() == '.') value.pop_back();
  *name = Trimmed(value);
  return !label->empty() && !name->empty();
}

// The first note that labels a reel names it: the export writes one note
// for every event of the reel, all alike.
void GatherLabels(const Edl_note* first, std::map<std::string, std::string>* labels) {
  for (const Edl_note* n = first; n != nullptr; n = n->next) {
    std::string label;
    std::string name;
    if (!ReadReplacementNote(FieldText(n->text), &label, &name)) continue;
    labels->emplace(label, name);
  }
}

void GatherListLabels(const Edl* list, std::map<std::string, std::string>* labels) {
  for (const Edl* e = list; e != nullptr; e = e->next) GatherLabels(e->first_note, labels);
}

bool ListPlaysABReel(const Edl* list, const ListReels& reels) {
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if (IsBReel(&reels, FieldText(e->reel_a)) || IsBReel(&reels, FieldText(e->reel_b))) return true;
  }
  return false;
}

// The spec of the B-reel list beside the list, named as the export names it
// (the list's name without its extension, cut as the export cuts it). A list
// whose extension was written in other capitals ("cut.EDL") has its B-reel
// list so written too, where the export's own name is looked for after it.
bool BesideSpec(QVFileSpec* file, QVFileSpec* beside, std::string* besideName) {
  QVRef<char> name;
  if (QVFileSpecGetName(file, 0, name.out()) != 0 || !name) return false;
  QVRef<char> nameTemplate(QVResourceGetString(kStringFirstExtraListName, gFile));
  if (!nameTemplate) return false;
  std::string base = name.get();
  std::string extension;
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    extension = base.substr(dot);
    base.erase(dot);
  }
  const std::string cut = CutUtf8(base, 25, std::string::npos);
  QVRef<char> listName(QVStringFormat(256, nameTemplate.get(), cut.c_str(), 0));
  if (!listName) return false;
  const std::string named = listName.get();
  std::vector<std::string> candidates;
  const std::size_t namedDot = named.rfind('.');
  if (namedDot != std::string::npos && !extension.empty() &&
      QVStringCompare(named.substr(namedDot).c_str(), extension.c_str(), 1) == 0 &&
      named.substr(namedDot) != extension)
    candidates.push_back(named.substr(0, namedDot) + extension);
  candidates.push_back(named);
  *besideName = named;
  for (const std::string& candidate : candidates) {
    *beside = *file;
    if (QVFileSpecSetName(beside, candidate.c_str(), 0) == 0 && QVFileSpecExists(beside)) {
      *besideName = candidate;
      return true;
    }
  }
  return false;
}

// The dubs of the B-reel list at path, each on the reel the list's own
// replacement notes name, in their order on the B reel, with the list's
// title; read on an engine state of their own so that the list being
// imported, and what its reading left, stay as they are. False when the list
// cannot be read.
bool ReadDubs(const char* path, int32_t standard, ListReels* reels, std::string* title) {
  QuilState* own = Quil_NewState();
  if (own == nullptr) return false;
  QuilState* const imported = Quil_SelectState(own);
  Edl* list = nullptr;
  bool read = Quil_SetSystemStandard(standard) == 0 && Quil_ImportEDL(path, &list, FCM_DROP) == 0 &&
              list != nullptr;
  if (read) {
    *title = ListTitle(list);
    std::map<std::string, std::string> labels;
    GatherListLabels(list, &labels);
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      if (e->dur_a <= 0) continue;
      std::string reel = FieldText(e->reel_a);
      const auto named = labels.find(Trimmed(reel));
      if (named != labels.end()) reel = named->second;
      reels->dubs.push_back(BReelDub{reel, e->src_in_a, e->rec_in_a, e->dur_a, EDL_GetFcmA(e),
                                     named != labels.end()});
    }
    std::stable_sort(reels->dubs.begin(), reels->dubs.end(),
                     [](const BReelDub& a, const BReelDub& b) { return a.rec_in < b.rec_in; });
  }
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  Quil_SelectState(imported);
  Quil_FreeState(own);
  return read;
}

// Whether the title of a B-reel list is the one the export gives the B-reel
// list of a list of this title: the list's title and the B reel's name, the
// title cut and marked with "..." where the two do not fit one line.
bool TitleOfItsBReelList(const std::string& listTitle, const std::string& title) {
  // Some formats carry no title: neither list has one to tell.
  if (title.empty()) return listTitle.empty();
  const std::string ending = std::string(" ") + kFirstBReel;
  if (title.size() < ending.size() ||
      title.compare(title.size() - ending.size(), std::string::npos, ending) != 0) {
    return listTitle.empty() && title == kFirstBReel;
  }
  const std::string head = title.substr(0, title.size() - ending.size());
  if (head == listTitle) return true;
  constexpr std::string_view kCut = "...";
  if (head.size() < kCut.size() || head.compare(head.size() - kCut.size(), kCut.size(), kCut) != 0)
    return false;
  const std::string kept = head.substr(0, head.size() - kCut.size());
  return listTitle.compare(0, kept.size(), kept) == 0;
}

// The first event of the list with a B-reel side that starts where no dub
// lies, or none.
const Edl* FirstSideWithoutDub(const Edl* list, const ListReels& reels) {
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if (IsBReel(&reels, FieldText(e->reel_a)) && FindBReelDub(&reels, e->src_in_a, 1.0) == nullptr)
      return e;
    if (IsBReel(&reels, FieldText(e->reel_b)) && FindBReelDub(&reels, e->src_in_b, 1.0) == nullptr)
      return e;
  }
  return nullptr;
}

// The number a list's format gives the preread source: 777 in the Sony
// formats of three-digit reels, 7777 in the 9000 v2.2+ list; 0 where the
// format has none (the 9100 list names it in a replacement note).
int32_t PrereadNumberOfList(const char* path) {
  QuilState* own = Quil_NewState();
  if (own == nullptr) return 0;
  QuilState* const imported = Quil_SelectState(own);
  int32_t format = -1;
  int32_t disk = 0;
  if (Quil_GetFileType(path, &format, &disk) != 0) format = -1;
  Quil_SelectState(imported);
  Quil_FreeState(own);
  switch (format) {
    case QUIL_SONY900:
    case QUIL_SONY910:
    case QUIL_SONY5000:
    case QUIL_SONY9000:
      return 777;
    case QUIL_SONY9000PLUS:
      return 7777;
    default:
      return 0;
  }
}

// The value of a reel field of digits only (blanks around them aside), else
// -1.
int32_t NumberOfField(const std::string& field) {
  const std::string digits = Trimmed(field);
  if (digits.empty() || digits.size() > 6) return -1;
  int32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Where an event lies on the record tape.
struct RecordSpan {
  int64_t in;
  int64_t out;
  const Edl* event;
};

RecordSpan SpanOf(const Edl* e) {
  int64_t out = int64_t{e->rec_in_a} + e->dur_a + std::max<int16_t>(e->trans_rate, 0);
  if (e->dur_b > 0) out = std::max(out, int64_t{e->rec_in_b} + e->dur_b);
  return RecordSpan{e->rec_in_a, out, e};
}

// A preread edit plays the record tape into its transition from side A, at
// the record times of that side, over what another event recorded there. A
// reel field with the preread number anywhere else (a cut, a key over a
// shot, a side at times of its own) is a tape of that number, as such lists
// were written. The spans are sorted once, each candidate looked up by
// bisection: the events that start at or before it, and the two that reach
// furthest among them (one of them may be the candidate itself).
void FindPrereadEvents(const Edl* list, ListReels* reels) {
  std::vector<RecordSpan> spans;
  for (const Edl* e = list->next; e != nullptr; e = e->next) spans.push_back(SpanOf(e));
  std::stable_sort(spans.begin(), spans.end(),
                   [](const RecordSpan& a, const RecordSpan& b) { return a.in < b.in; });
  // For each prefix of the sorted spans: the furthest out and the event
  // that reaches it, and the furthest out of any other event.
  struct Reach {
    int64_t first;
    const Edl* by;
    int64_t second;
  };
  std::vector<Reach> reach(spans.size());
  Reach so_far{INT64_MIN, nullptr, INT64_MIN};
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].out > so_far.first) {
      so_far = Reach{spans[i].out, spans[i].event, so_far.first};
    } else {
      so_far.second = std::max(so_far.second, spans[i].out);
    }
    reach[i] = so_far;
  }
  for (const Edl* e = list->next; e != nullptr; e = e->next) {
    if (e->trans_type == EDL_CUT || EDL_IsSplit(e->trans_type) || e->src_in_a != e->rec_in_a ||
        NumberOfField(FieldText(e->reel_a)) != reels->preread_number)
      continue;
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), int64_t{e->rec_in_a},
                         [](int64_t at, const RecordSpan& span) { return at < span.in; });
    if (after == spans.begin()) continue;
    const Reach& r = reach[static_cast<std::size_t>(after - spans.begin()) - 1];
    const int64_t other = r.by == e ? r.second : r.first;
    if (other >= int64_t{e->rec_in_a} + e->dur_a) reels->preread_events.insert(e);
  }
}

}  // namespace

bool IsPrereadField(const ListReels* reels, const Edl* event, const std::string& reel, bool sideA) {
  if (reels == nullptr || reel.empty()) return false;
  const auto named = reels->labels.find(Trimmed(reel));
  if (named != reels->labels.end()) return named->second == "PREREAD" || named->second == "PRERD";
  return sideA && reels->preread_number != 0 && NumberOfField(reel) == reels->preread_number &&
         reels->preread_events.count(event) != 0;
}

bool TapesListGivesBack(const char* path, int32_t standard, std::set<std::string>* tapes) {
  QuilState* own = Quil_NewState();
  if (own == nullptr) return false;
  QuilState* const written = Quil_SelectState(own);
  Edl* list = nullptr;
  const bool read = Quil_SetSystemStandard(standard) == 0 &&
                    Quil_ImportEDL(path, &list, FCM_DROP) == 0 && list != nullptr;
  if (read) {
    ListReels reels;
    GatherListLabels(list, &reels.labels);
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      tapes->insert(Trimmed(ReelOfField(&reels, FieldText(e->reel_a))));
      tapes->insert(Trimmed(ReelOfField(&reels, FieldText(e->reel_b))));
    }
  }
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  Quil_SelectState(written);
  Quil_FreeState(own);
  return read;
}

std::string ReelOfField(const ListReels* reels, const std::string& field) {
  if (reels == nullptr || reels->labels.empty()) return field;
  const auto named = reels->labels.find(Trimmed(field));
  return named != reels->labels.end() ? named->second : field;
}

bool IsBReel(const ListReels* reels, const std::string& reel) {
  if (reel == kFirstBReel) return true;
  if (reels == nullptr || reel.empty()) return false;
  const auto named = reels->labels.find(Trimmed(reel));
  return named != reels->labels.end() && named->second == kFirstBReel;
}

int32_t ReadListReels(QVFileSpec* file, const char* path, const Edl* list, int32_t standard,
                      ListReels* reels) {
  if (file == nullptr || list == nullptr) return kQVNoErr;
  GatherListLabels(list, &reels->labels);
  if (path != nullptr) reels->preread_number = PrereadNumberOfList(path);
  if (reels->preread_number != 0) FindPrereadEvents(list, reels);
  if (!ListPlaysABReel(list, *reels)) return kQVNoErr;
  reels->fault = BReelListFault::kMissing;
  QVFileSpec beside{};
  if (!BesideSpec(file, &beside, &reels->breel_list_name)) return kQVNoErr;
  QVRef<char> besidePath;
  if (QVFileSpecGetDisplayName(&beside, besidePath.out()) != 0 || !besidePath) return kQVNoErr;
  // A list that cannot be read is as good as none: its sides are marked.
  std::string title;
  if (!ReadDubs(besidePath.get(), standard, reels, &title)) {
    reels->fault = BReelListFault::kUnreadable;
  } else if (!TitleOfItsBReelList(ListTitle(list), title)) {
    reels->fault = BReelListFault::kForeign;
    reels->breel_list_title = title;
  } else if (const Edl* e = FirstSideWithoutDub(list, *reels); e != nullptr) {
    reels->fault = BReelListFault::kDisagrees;
    reels->disagreeing_event = e->event_num;
  } else {
    reels->fault = BReelListFault::kNone;
  }
  if (reels->fault != BReelListFault::kNone) reels->dubs.clear();
  return kQVNoErr;
}

const BReelDub* FindBReelDub(const ListReels* reels, double sourceIn, double duration) {
  if (reels == nullptr || reels->dubs.empty()) return nullptr;
  // The dubs lie in order on the B reel: the one that can hold the frames is
  // the last that starts at or before them.
  const auto after = std::upper_bound(
      reels->dubs.begin(), reels->dubs.end(), sourceIn,
      [](double at, const BReelDub& dub) { return at < static_cast<double>(dub.rec_in); });
  if (after == reels->dubs.begin()) return nullptr;
  const BReelDub& dub = *(after - 1);
  if (sourceIn + duration <= static_cast<double>(dub.rec_in) + dub.dur) return &dub;
  return nullptr;
}

int32_t BReelSideKeptComment(const ListReels* reels) {
  switch (reels != nullptr ? reels->fault : BReelListFault::kMissing) {
    case BReelListFault::kMissing:
      return kStringBReelListMissing;
    case BReelListFault::kUnreadable:
      return kStringBReelListUnreadable;
    case BReelListFault::kForeign:
      return kStringBReelListForeign;
    case BReelListFault::kNone:
    case BReelListFault::kDisagrees:
      return kStringBReelListDisagrees;
  }
  return kStringBReelListMissing;
}
