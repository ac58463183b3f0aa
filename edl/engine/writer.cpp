// The list writer: the walk over a list in list or index order, the text of
// every record with its family's line ends and parity, the trailer, the
// event-limit test with the cut at the limit, and renumbering.
#include "edl/engine/writer.h"

#include <cstdio>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/nav.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/volume.h"

namespace {

// Public formats whose lists hold at most 999 events.
constexpr bool ShortLimit(int32_t public_format) {
  return (public_format >= QUIL_SONY900 && public_format <= QUIL_SONY9000) ||
         public_format == QUIL_CMX340 || public_format == QUIL_CMX3600;
}

// The CMX and GVG trailer: two end-of-list marks and two NUL bytes.
constexpr unsigned char kCmxTrailer[] = {0x1A, 0x1A, 0x00, 0x00};
// Sony: twelve line ends, 100 NUL bytes and the end-of-list mark.
constexpr int kSonyTrailerLineEnds = 12;
constexpr int kSonyTrailerNuls = 100;
constexpr unsigned char kSonyLineEnd[] = {0x8D, 0x0A, 0x0F};

// One walk over a list: the title record, then its events in list order or in
// the order of the sort index (whose leaves are the current list's).
class Walk {
 public:
  Walk(Edl* title, bool indexed) : title_(title), indexed_(indexed) {}
  Edl* First(EngineState& st) {
    leaf_ = nullptr;
    if (!indexed_) return title_ != nullptr ? title_->next : nullptr;
    leaf_ = st.sort.headleaf;
    return Event();
  }
  Edl* Next(Edl* at) {
    if (!indexed_) return at != nullptr ? at->next : nullptr;
    if (leaf_ != nullptr) leaf_ = leaf_->next;
    return Event();
  }
  Leafnode* leaf() const { return leaf_; }

 private:
  Edl* Event() {
    while (leaf_ != nullptr && leaf_->event == nullptr) leaf_ = leaf_->next;
    return leaf_ != nullptr ? leaf_->event : nullptr;
  }
  Edl* title_;
  bool indexed_;
  Leafnode* leaf_ = nullptr;
};

bool Deleted(const Edl* e) { return (e->flags & EDL_DELETED) != 0; }

// Counts the undeleted events of a walk; the first one past `limit` is handed
// back through `over` (with its leaf in index order).
int32_t CountEvents(EngineState& st, Edl* title, bool indexed, int32_t limit, Edl** over,
                    Leafnode** over_leaf) {
  Walk walk(title, indexed);
  int32_t n = 0;
  for (Edl* e = walk.First(st); e != nullptr; e = walk.Next(e)) {
    if (Deleted(e)) continue;
    if (++n == limit + 1) {
      if (over != nullptr) *over = e;
      if (over_leaf != nullptr) *over_leaf = walk.leaf();
    }
  }
  return n;
}

// Numbers the undeleted events of a chain 1, 2, ... (number and ordinal).
void NumberChain(Edl* first) {
  int16_t n = 0;
  for (Edl* e = first; e != nullptr; e = e->next) {
    if (Deleted(e)) continue;
    ++n;
    e->event_num = n;
    e->ordinal = n;
  }
}

// Appends `more` (a chain) behind the last record of `chain`.
void AppendChain(Edl* chain, Edl* more) {
  if (chain == nullptr || more == nullptr) return;
  Edl* last = chain;
  while (last->next != nullptr) last = last->next;
  last->next = more;
  more->prev = last;
}

// Cuts a list in list order at `over`: it and everything after it go to the
// title's overflow, ahead of what an earlier cut parked there.
void CutChain(Edl* title, Edl* over) {
  Edl* before = over->prev;
  if (before != nullptr) before->next = nullptr;
  over->prev = nullptr;
  AppendChain(over, title->overflow);
  title->overflow = over;
}

// Cuts a list in index order: the events of the leaves from `over_leaf` on
// leave the event chain (and the index) for the title's overflow, in index
// order, so the list keeps exactly the events that are written.
void CutIndexed(EngineState& st, Edl* title, Leafnode* over_leaf) {
  Edl* first = nullptr;
  Edl* last = nullptr;
  Leafnode* leaf = over_leaf;
  while (leaf != nullptr) {
    Leafnode* next = leaf->next;
    Edl* e = leaf->event;
    DB_Delete_leaf(st, leaf);
    if (e != nullptr && e != title) {
      if (e->prev != nullptr) e->prev->next = e->next;
      if (e->next != nullptr) e->next->prev = e->prev;
      e->prev = last;
      e->next = nullptr;
      if (last != nullptr) {
        last->next = e;
      } else {
        first = e;
      }
      last = e;
    }
    leaf = next;
  }
  if (first == nullptr) return;
  AppendChain(first, title->overflow);
  title->overflow = first;
}

void PutLineEnd(EngineState& st, bool sony) {
  if (sony) {
    std::fwrite(kSonyLineEnd, 1, sizeof kSonyLineEnd, st.write.outfile);
  } else {
    std::fputs("\r\n", st.write.outfile);
  }
}

void PutTrailer(EngineState& st, bool sony) {
  if (!sony) {
    std::fwrite(kCmxTrailer, 1, sizeof kCmxTrailer, st.write.outfile);
    return;
  }
  for (int i = 0; i < kSonyTrailerLineEnds; ++i) PutLineEnd(st, true);
  for (int i = 0; i < kSonyTrailerNuls; ++i) std::fputc(0, st.write.outfile);
  std::fputc(0x1A, st.write.outfile);
}

// Writes one record; 0, or -1 when it cannot be converted.
int32_t WriteRecord(EngineState& st, Edl* rec, bool sony) {
  // The record written is the current one: the reel checks take the title
  // record's reels as they are by finding it current, and a caller finds the
  // last record written current after the write.
  st.list.cur_rec = rec;
  const char* text = Io_Convert_to_ascedl(st, rec);
  if (text == nullptr) {
    // A cut at the limit may have set 148 already: the failure must not pass
    // for a part written whole.
    if (st.err.errnum == 0 || st.err.errnum == QERR_TOOMANYEVENTS) st.err.errnum = QERR_FORMAT;
    return -1;
  }
  if (st.session.notes_follow_edits == 0) UTIL_Reel_conversion_ck(st);
  IO_Put_text(st.write.outfile, text, st.write.charctr, st.session.outedltype);
  if (st.session.notes_follow_edits != 0) UTIL_Reel_conversion_ck(st);
  if (st.write.extra_crlf == 1) {
    PutLineEnd(st, sony);
  } else {
    st.write.extra_crlf = 1;
  }
  ++st.write.sendrecsize;
  return 0;
}

// Clears the writer's flag on every exit of a write, and frees the line
// nodes its events shared.
struct WritingFlag {
  explicit WritingFlag(EngineState& state) : st(state) { st.write.display_learndata = 1; }
  WritingFlag(const WritingFlag&) = delete;
  WritingFlag& operator=(const WritingFlag&) = delete;
  ~WritingFlag() {
    st.write.display_learndata = 0;
    st.write.written_title = nullptr;
    st.write.first_written = nullptr;
    IO_Release_nodes(st);
    IO_Release_spare_lines(st);
  }
  EngineState& st;
};

// Closes outfile, and releases a reel bitmap made for the write, on every exit
// of IO_ExportEDL.
struct ExportFiles {
  EngineState& st;
  bool made_bitmap = false;
  explicit ExportFiles(EngineState& state) : st(state) {}
  ExportFiles(const ExportFiles&) = delete;
  ExportFiles& operator=(const ExportFiles&) = delete;
  ~ExportFiles() {
    if (st.write.outfile != nullptr) std::fclose(st.write.outfile);
    st.write.outfile = nullptr;
    if (made_bitmap) REEL_Free_bitmap(st);
  }
};

}  // namespace

int32_t IO_Event_limit(int32_t public_format) {
  return ShortLimit(public_format) ? IO_EVENT_LIMIT_SHORT : IO_EVENT_LIMIT_LONG;
}

int32_t Quil_PartEventLimit(int32_t public_format) {
  if (public_format < QUIL_SONY900 || public_format > QUIL_GVG2) return -1;
  return IO_Event_limit(public_format);
}

int32_t Quil_WholeListEventLimit(int32_t public_format) {
  if (public_format < QUIL_SONY900 || public_format > QUIL_GVG2) return -1;
  // The Sony formats of a 999-event limit give the event number three
  // columns: event 1,000 would read back as another event, or not at all.
  // The others write it four wide and read it back, as the lists other
  // systems write past 999 events do; from 10,000 on it runs into the reel.
  return public_format <= QUIL_SONY9000 ? IO_EVENT_LIMIT_SHORT : IO_EVENT_LIMIT_LONG;
}

int32_t IO_Check_numbers(EngineState& st, Edl* title, bool indexed, int32_t public_format,
                         int32_t split_at_limit) {
  // With splitting, the events past the limit are cut off and renumbered
  // from 1 for the next part.
  if (title == nullptr || split_at_limit != 0) return 0;
  // A format outside the table is refused by the writer itself.
  const int32_t limit = public_format < QUIL_SONY900 || public_format > QUIL_GVG2
                            ? IO_EVENT_LIMIT_LONG
                            : Quil_WholeListEventLimit(public_format);
  Walk walk(title, indexed);
  int32_t n = 0;
  for (Edl* e = walk.First(st); e != nullptr; e = walk.Next(e)) {
    if (Deleted(e)) continue;
    if (++n > limit || e->event_num > limit) {
      st.err.errnum = QERR_TOOMANYEVENTS;
      return -1;
    }
  }
  return 0;
}

char* Io_Convert_to_ascedl(EngineState& st, Edl* rec) { return CVT_Convert_edl(st, rec); }

namespace {

// A list whose timecodes cannot say drop or non-drop frame was written in its
// title's 30-frame mode: that becomes the default mode of the lists read
// next, so that the cleaning and the checks that read the list back count its
// times as they were written (a reader elsewhere takes its own default).
void KeepWrittenMode(EngineState& st, const Edl* title) {
  if (st.session.sys_standard != STANDARD_NTSC) return;
  if ((CVT_Handlers(st.session.outedltype).line->flags & LINE_ONE_MODE) == 0) return;
  if (title->record_fcm == FCM_DROP || title->record_fcm == FCM_NONDROP)
    st.session.user_set_fcm = static_cast<int16_t>(title->record_fcm);
}

}  // namespace

int32_t IO_Write_list(EngineState& st, Edl* title, bool indexed, int32_t split_at_limit) {
  if (title == nullptr || st.write.outfile == nullptr) {
    ERR_Set(st, QERR_NOINPUT);
    return -1;
  }
  if (st.session.tranedltype < QUIL_SONY900 || st.session.tranedltype > QUIL_GVG2) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  WritingFlag writing(st);
  int32_t result = 0;
  if (split_at_limit != 0) {
    // The limit is the one of the format being written.
    Edl* over = nullptr;
    Leafnode* over_leaf = nullptr;
    const int32_t limit = IO_Event_limit(st.session.tranedltype);
    if (CountEvents(st, title, indexed, limit, &over, &over_leaf) > limit && over != nullptr) {
      ERR_Set(st, QERR_TOOMANYEVENTS);
      if (indexed) {
        CutIndexed(st, title, over_leaf);
      } else {
        CutChain(title, over);
      }
      NumberChain(title->overflow);
      if (title == st.list.head_rec) st.list.tail_rec = UTIL_FindTailRec(st, title);
      result = -1;
    }
  }

  st.write.written_title = title;
  st.write.first_written = nullptr;
  for (const Edl* r = title->next; r != nullptr; r = r->next) {
    if (!Deleted(r)) {
      st.write.first_written = r;
      break;
    }
  }

  UTIL_Mod_edltypes(st, st.session.tranedltype);
  st.session.outedltype = st.session.ttype;
  const bool sony = EDL_IsSony(st.session.outedltype);
  if (!Deleted(title) && WriteRecord(st, title, sony) != 0) return -1;
  Walk walk(title, indexed);
  for (Edl* e = walk.First(st); e != nullptr; e = walk.Next(e)) {
    if (Deleted(e)) continue;
    if (WriteRecord(st, e, sony) != 0) return -1;
  }
  PutTrailer(st, sony);
  KeepWrittenMode(st, title);
  return result;
}

int32_t Io_Ascedl_to_disk(EngineState& st, int32_t split_at_limit) {
  return IO_Write_list(st, st.list.head_rec, false, split_at_limit);
}

int32_t IO_Sorted_Ascedl_to_disk(EngineState& st, int32_t split_at_limit) {
  return IO_Write_list(st, st.list.head_rec, true, split_at_limit);
}

namespace {

int32_t ExportCurrentList(EngineState& st, const char* path, int32_t public_format,
                          bool whole_list_check) {
  if (path == nullptr || std::strlen(path) > static_cast<std::size_t>(VOL_MAX_PATH)) {
    st.err.errnum = QERR_FORMAT;
    return -1;
  }
  if (public_format < QUIL_SONY900 || public_format > QUIL_GVG2) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  char classify[VOL_MAX_PATH + 1];
  QUIL_Copy(classify, path);
  if (RT_Classify_file(st, classify) != 0) {
    st.err.errnum = QERR_FORMAT;
    return -1;
  }
  // A list the format cannot number is refused before the file is made.
  if (whole_list_check &&
      IO_Check_numbers(st, st.list.head_rec, st.list.sorted_edl == 1, public_format, 0) != 0)
    return -1;
  ExportFiles files(st);
  files.made_bitmap = UTIL_Rebuild_reel_bitmap(st, st.list.head_rec) == 1;
  // A list for an RT-11 floppy is written whole, then moved onto the disk.
  const bool floppy = st.rt11.use_rtout == 1;
  st.write.outfile = floppy ? std::tmpfile() : VOL_OpenOutput(path);
  if (st.write.outfile == nullptr) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  if (!floppy) VOL_BufferStream(st.write.outfile, st.write.outfile_buffer);
  st.session.tranedltype = static_cast<int16_t>(public_format);
  st.session.notes_follow_edits = public_format > QUIL_SONY9100 ? 1 : 0;
  REEL_Free_gpitags(st);
  const int32_t r =
      st.list.sorted_edl == 1 ? IO_Sorted_Ascedl_to_disk(st, 0) : Io_Ascedl_to_disk(st, 0);
  // The reason of a write that failed: a full disk, or the size the
  // process may write.
  int reason = VOL_Flush(st.write.outfile);
  const bool stored =
      !floppy || r != 0 || reason != 0 || RT_Write_from_stream(st, st.write.outfile, path) == 0;
  const int closed = VOL_Close(st.write.outfile);
  if (reason == 0) reason = closed;
  st.write.outfile = nullptr;
  if (r != 0 || !stored) return -1;
  if (reason != 0) {
    st.err.errnum = VOL_WriteErrnum(reason);
    return -1;
  }
  return 0;
}

}  // namespace

int32_t IO_ExportEDL(EngineState& st, const char* path, int32_t public_format) {
  return ExportCurrentList(st, path, public_format, true);
}

int32_t IO_ExportEDLCopy(EngineState& st, const char* path, int32_t public_format) {
  return ExportCurrentList(st, path, public_format, false);
}

int32_t UTIL_MaxEventTest(EngineState& st, int32_t* excess, int32_t* parts, Edl** list,
                          int32_t public_format) {
  if (list == nullptr || *list == nullptr) return -1;
  const int32_t limit = IO_Event_limit(public_format);
  // The index belongs to the current list: any other list is walked in its
  // own order.
  const bool indexed = st.list.sorted_edl == 1 && *list == st.list.head_rec;
  Edl* over = nullptr;
  const int32_t n = CountEvents(st, *list, indexed, limit, &over, nullptr);
  if (n <= limit) {
    if (excess != nullptr) *excess = 0;
    return 0;
  }
  const int32_t more = n - limit;
  if (excess != nullptr) *excess = more;
  if (parts != nullptr) *parts = more / limit + 1 + (more % limit != 0 ? 1 : 0);
  *list = over;
  return -1;
}

int32_t UTIL_Renumber_edit(EngineState& st, Edl* e, int16_t n) {
  if (e == nullptr) return 0;
  if (e->ext != nullptr && EDL_IsSony(UTIL_Getedltype(st, nullptr))) {
    // The leading event number of each option line takes the new number, in
    // exactly as many characters as the old one had.
    auto renumber = [n](char* line, std::size_t size) {
      std::size_t width = 0;
      while (width < size && line[width] != ' ' && line[width] != '\0') ++width;
      if (width == 0 || width >= size) return;
      char text[16];
      const int len =
          std::snprintf(text, sizeof text, "%0*d", static_cast<int>(width < 3 ? 3 : width), n);
      if (len < 0 || static_cast<std::size_t>(len) > width) {
        // A number that no longer fits keeps its rightmost digits.
        std::memcpy(line, text + (len - static_cast<int>(width)), width);
        return;
      }
      std::memcpy(line, text, width);
    };
    for (vdtdata* v = e->ext->vdtdata_head; v != nullptr; v = v->next)
      renumber(v->line, sizeof v->line);
    for (slave* s = e->ext->slave_head; s != nullptr; s = s->next)
      renumber(s->line, sizeof s->line);
    for (ldata* l = e->ext->ldata_head; l != nullptr; l = l->next)
      renumber(l->line, sizeof l->line);
  }
  e->event_num = n;
  return 0;
}

void UTIL_Renumber_all_events(EngineState& st) {
  if (st.nav.lm_event_bitmap != nullptr) LM_Clear_event_bitmap(st);
  if (st.list.head_rec == nullptr) return;
  const bool indexed = st.list.sorted_edl == 1;
  Walk walk(st.list.head_rec, indexed);
  int16_t n = 0;
  for (Edl* e = walk.First(st); e != nullptr; e = walk.Next(e)) {
    if (!Deleted(e)) UTIL_Renumber_edit(st, e, ++n);
  }
}
