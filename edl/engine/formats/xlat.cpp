// Option line translation: the option records of CMX- and GVG-read events
// written as option lines of the target format.
#include "edl/engine/formats/xlat.h"

#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/gvg.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// Reel r is a leading part of name.
bool LeadingPart(const char* r, const char* name) {
  return std::strncmp(name, r, std::strlen(r)) == 0;
}

void Put(char* line, int col, const char* text) {
  if (col < 0 || text == nullptr) return;
  for (int i = 0; text[i] != '\0' && col + i < 256; ++i) line[col + i] = text[i];
}

// A fresh output line of 80 blanks.
char* BlankLine(EngineState& st) {
  char* line = IO_Add_node(st);
  std::memset(line, ' ', 80);
  return line;
}

// Ends a line with CR LF directly after column `end` - 1.
void EndLine(char* line, int end) {
  line[end] = '\r';
  line[end + 1] = '\n';
  line[end + 2] = '\0';
}

// A stored option line as read; it always leaves with its line end.
void StoredLine(EngineState& st, const char* text) {
  char* line = IO_Add_node(st);
  QUIL_Copy(line, sizeof(OutLine::text) - 3, text);
  const std::size_t n = std::strlen(line);
  if (n == 0 || line[n - 1] != '\n') {
    std::size_t end = n;
    while (end > 0 && line[end - 1] == '\r') --end;
    EndLine(line, static_cast<int>(end));
  }
}

// Walks the option records from head with the shared cursor of their kind,
// adding the lines `line` writes for each (it answers their count). The
// cursor stays on the last record rather than running off the end: the
// option writers leave it there.
template <typename T, typename LineFn>
int EachOption(EngineState& st, T* OptionCursors::*cursor, T* head, LineFn line) {
  int added = 0;
  T*& at = OPT_Cursors(st).*cursor;
  for (at = head; at != nullptr; at = at->next) {
    added += line(static_cast<const T*>(at));
    if (at->next == nullptr) break;
  }
  return added;
}

// The line an option record was read with, written as it stands.
auto Stored(EngineState& st) {
  return [&st](const auto* r) {
    StoredLine(st, r->line);
    return 1;
  };
}
// The same for the records that were read from a line (a caller's records
// have none and give no line).
auto StoredWhenRead(EngineState& st) {
  return [&st](const auto* r) {
    if (r->line[0] == '\0') return 0;
    StoredLine(st, r->line);
    return 1;
  };
}

// The speed records of e: with `stored`, those read from a line of the
// target's family as they were read, every other one built for the target.
int DtdataLines(EngineState& st, const Edl* e, bool stored,
                void (*build)(EngineState&, const Edl*, char*)) {
  return EachOption(st, &OptionCursors::cur_dtdata, e->ext->dtdata_head,
                    [&st, e, stored, build](const dtdata* d) {
                      if (stored && d->line[0] != '\0') {
                        StoredLine(st, d->line);
                      } else {
                        build(st, e, IO_Add_node(st));
                      }
                      return 1;
                    });
}

// The GPI records of e, unless the conversion leaves them out.
template <typename LineFn>
int GpiLines(EngineState& st, const Edl* e, LineFn line) {
  if (st.write.bypass_gpis != 0) return 0;
  return EachOption(st, &OptionCursors::cur_gpi, e->ext->gpi_head, line);
}

const char* Timecode(EngineState& st, int32_t frames, int32_t mode) {
  return TC_Frames_to_timecode(st, frames, static_cast<int16_t>(mode), st.session.outedltype);
}

// The last eight characters (mm:ss:ff) of a timecode.
const char* GvgTime(EngineState& st, int32_t frames, int32_t mode) {
  const char* tc = Timecode(st, frames, mode);
  const std::size_t n = std::strlen(tc);
  return n >= 8 ? tc + n - 8 : tc;
}

int32_t TrigFcm(const dtdata* d) {
  return static_cast<int32_t>((d->flags & DT_TRIG_FCM_MASK) >> DT_TRIG_FCM_SHIFT);
}

// The reel text of an option line: the reel itself when the target can carry
// it, else its assigned number.
void ReelForTarget(EngineState& st, char* out, std::size_t size, const char* reel) {
  if (UTIL_Validate_reel_label(st, reel) == 0) {
    QUIL_Copy(out, size, UTIL_Assign_reel(st, reel));
  } else {
    QUIL_Copy(out, size, reel);
  }
}

// SLV line of a CMX slave record for a GVG target.
void SlvLine(EngineState& st, const Edl* e, const slave* s) {
  char* line = BlankLine(st);
  Put(line, 0, "SLV");
  Put(line, 4, s->reel);
  int32_t t = 0;
  if (s->absolute != 0) {
    t = std::abs(s->offset);
  } else if (s->master_reel[0] != '\0' && std::strncmp(s->master_reel, e->reel_a, 9) == 0) {
    t = s->offset + e->src_in_a;
  } else if (s->master_reel[0] != '\0' && std::strncmp(s->master_reel, e->reel_b, 9) == 0) {
    t = s->offset + e->src_in_b;
  } else {
    t = s->offset + e->rec_in_a;
  }
  Put(line, 11, Timecode(st, t, s->reel_fcm));
  EndLine(line, 22);
}

// PEG G line of a CMX GPI record for a GVG target.
void PegGLine(EngineState& st, const gpi* g) {
  char* line = BlankLine(st);
  Put(line, 0, "PEG G  ");
  Put(line, 7, UTIL_Assign_gpitag(st, g->tag));
  line[10] = ' ';
  Put(line, 11, GvgTime(st, std::abs(g->offset), st.read.rec_fcm));
  if (g->offset < 0) line[11] = '-';
  line[19] = '\n';
  line[20] = '\0';
}

// GPI line of a GVG GPI record for a CMX target.
void CmxGpiLine(EngineState& st, const gpi* g) {
  char* line = BlankLine(st);
  Put(line, 0, "GPI");
  Put(line, 5, UTIL_Assign_gpitag(st, g->tag));
  Put(line, 16, "PULSE");
  Put(line, st.write.src_in_pos, "003   RI");
  line[st.write.src_out_pos - 1] = g->offset < 0 ? '-' : '+';
  const char* tc = Timecode(st, std::abs(g->offset), st.read.rec_fcm);
  Put(line, st.write.src_out_pos, tc);
  const int end = st.write.src_out_pos + static_cast<int>(std::strlen(tc));
  line[end] = '\n';
  line[end + 1] = '\0';
}

// M/S time of a GVG slave record: its offset against the event's edit in.
void PutSlaveTime(EngineState& st, const Edl* e, char* line, int col, const slave* s) {
  const int32_t in = UTIL_Edit_in(e);
  const char* tc = Timecode(st, std::abs(in - s->offset), st.read.rec_fcm);
  Put(line, col, tc);
  if (s->offset < in) line[col - 1] = '-';
}

// M/S lines of GVG slave records for a CMX target, two records to a line.
int MsLines(EngineState& st, const Edl* e, const slave* s) {
  int added = 0;
  while (s != nullptr) {
    char* line = BlankLine(st);
    Put(line, 0, "M/S");
    Put(line, 5, "MSTR");
    char reel[16];
    ReelForTarget(st, reel, sizeof reel, s->reel);
    Put(line, st.write.src_in_pos, reel);
    PutSlaveTime(st, e, line, st.write.src_out_pos, s);
    int end = st.write.src_out_pos + 11;
    const slave* second = s->next;
    if (second != nullptr) {
      ReelForTarget(st, reel, sizeof reel, second->reel);
      Put(line, st.write.rec_in_pos, reel);
      PutSlaveTime(st, e, line, st.write.rec_out_pos, second);
      end = st.write.rec_out_pos + 11;
      s = second->next;
    } else {
      s = nullptr;
    }
    EndLine(line, end);
    OPT_Cursors(st).cur_slave =
        const_cast<slave*>(second != nullptr ? second : OPT_Cursors(st).cur_slave);
    ++added;
  }
  return added;
}

// Slave and GPI records of a CMX- or GVG-read event for a Sony target; a
// Sony event line carries its speed itself, so speed records give no line.
int SonyLines(EngineState& st, Edl* e) {
  if (e->ext == nullptr) return 0;
  int added = 0;
  if (e->ext->slave_head != nullptr) added += SONYxlat_slave(st, e);
  return added + GpiLines(st, e, [&st, e](const gpi*) {
           SONY_State(st).newline = IO_Add_node(st);
           SONYxlat_gpi(st, e);
           return 1;
         });
}

}  // namespace

int32_t INT_MakeTrigRelativeToMaster(EngineState& st, int_Edltype format) {
  return INT_MakeTrigRelativeToMaster(st, INT_Current_record(st), format);
}

int32_t INT_MakeTrigRelativeToMaster(EngineState& st, const Edl* e, int_Edltype) {
  const dtdata* d = OPT_Cursors(st).cur_dtdata;
  if (d == nullptr || e == nullptr) return 0;
  const bool from_in = (d->flags & DT_FROM_IN) != 0;
  if ((d->flags & DT_MASTER) != 0) {
    if (d->absolute != 0) return d->trigger - e->rec_in_a;
    if (from_in) return d->trigger;
    return e->dur_a + e->dur_b + d->trigger;
  }
  int32_t src = 0, in = 0, out = 0;
  if (LeadingPart(d->reel, e->reel_a)) {
    src = e->src_in_a;
    out = e->dur_a;
  } else if (LeadingPart(d->reel, e->reel_b)) {
    src = e->src_in_b;
    in = e->dur_a;
    out = e->dur_a + e->dur_b;
  }
  if (d->absolute == 0) return (from_in ? in : out) + d->trigger;
  if (!from_in) return in + (d->trigger - src);
  return src;
}

int32_t INT_TriggerFromEventIn(EngineState& st, const Edl* e) {
  const dtdata* d = OPT_Cursors(st).cur_dtdata;
  if (d == nullptr || e == nullptr) return 0;
  if (d->absolute == 0 || (d->flags & DT_FROM_IN) == 0 || (d->flags & DT_MASTER) != 0) {
    return INT_MakeTrigRelativeToMaster(st, e, st.session.outedltype);
  }
  // An absolute source time counts from the in point of the side whose reel
  // the record names.
  // A record of side B of a transition on one reel says so itself.
  const bool side_b = (d->flags & DT_SAME_REEL_B) != 0 && LeadingPart(d->reel, e->reel_b);
  if (!side_b && LeadingPart(d->reel, e->reel_a)) return d->trigger - e->src_in_a;
  if (LeadingPart(d->reel, e->reel_b)) return e->dur_a + (d->trigger - e->src_in_b);
  return d->trigger - e->rec_in_a;
}

void CMXbuildDtdataLine(EngineState& st, const Edl* e, char* line) {
  const dtdata* d = OPT_Cursors(st).cur_dtdata;
  if (d == nullptr || line == nullptr) return;
  std::memset(line, ' ', 80);
  Put(line, 0, "M2   ");
  char reel[16];
  if (UTIL_Validate_reel_label(st, d->reel) == 0) {
    QUIL_Copy(reel, UTIL_Assign_reel(st, d->reel));
  } else if (st.session.outedltype == EDL_CMX340) {
    std::snprintf(reel, sizeof reel, "%3.3i", std::atoi(d->reel));
  } else {
    QUIL_Copy(reel, d->reel);
  }
  Put(line, 5, reel);
  // Tenths of ten or more carry into the whole frames (53.0 held as 52 and
  // ten tenths is 053.0, not 052.0); a speed past the field's three digits
  // is written as the most it holds.
  const int tenths = std::abs(static_cast<int>(d->speed_tenths));
  const int whole = std::abs(static_cast<int>(d->speed_fps)) + tenths / 10;
  char speed[16];
  std::snprintf(speed, sizeof speed, "%3.3i.%1d", whole > 999 ? 999 : whole, tenths % 10);
  Put(line, st.write.trans_type_pos, speed);
  if (d->speed_fps < 0 || (d->speed_fps == 0 && d->speed_tenths < 0))
    line[st.write.trans_type_pos - 1] = '-';
  if ((d->flags & DT_MASTER) != 0) Put(line, st.write.src_in_pos, "MSTR     I");
  // An absolute source time counting from the in point is an M2 time as it
  // stands (a caller's speed holds its side's source in there; one that
  // starts later must not be moved back to the side's in).
  const bool source_time =
      d->absolute != 0 && (d->flags & DT_FROM_IN) != 0 && (d->flags & DT_MASTER) == 0;
  const int32_t t =
      source_time ? d->trigger : INT_MakeTrigRelativeToMaster(st, e, st.session.outedltype);
  const char* tc = Timecode(st, std::abs(t), TrigFcm(d));
  Put(line, st.write.src_out_pos, tc);
  if (d->absolute == 0 && t < 0) line[st.write.src_out_pos - 1] = '-';
  EndLine(line, st.write.src_out_pos + static_cast<int>(std::strlen(tc)));
}

void GVGbuildDtdataLine(EngineState& st, const Edl* e, char* line) {
  const dtdata* d = OPT_Cursors(st).cur_dtdata;
  if (d == nullptr || e == nullptr || line == nullptr) return;
  std::memset(line, ' ', 80);
  if (std::strncmp(d->reel, e->reel_a, 9) == 0) {
    Put(line, 0, "PEG A  ");
  } else if (std::strncmp(d->reel, e->reel_b, 9) == 0) {
    Put(line, 0, "PEG B  ");
  }
  char percent[16];
  QUIL_Copy(percent, UTIL_Fps_to_percent(st, d));
  if (std::strlen(percent) > 4) QUIL_Copy(percent + 1, sizeof percent - 1, "999");
  if (percent[0] == '+') percent[0] = ' ';
  Put(line, 6, percent);
  // A PEG time counts from the event's in point.
  const int32_t t = INT_TriggerFromEventIn(st, e);
  Put(line, 11, GvgTime(st, std::abs(t), TrigFcm(d)));
  if (t < 0) line[11] = '-';
  int end = 19;
  if (st.session.outedltype == EDL_GVG2 && d->reel[0] != '\0') {
    line[19] = ' ';
    line[20] = ' ';
    char reel[16];
    if (UTIL_PreviouslyAssignedLabel(st, d->reel) != 0) {
      std::snprintf(reel, sizeof reel, "%-3.3i",
                    st.reels.cur_reel != nullptr ? st.reels.cur_reel->number : 0);
    } else {
      // The reel as the event line writes it (an auxiliary source is AUX
      // there), so that a reader pairs the two.
      char name[10];
      QUIL_Copy(name, d->reel);
      UTIL_Trim_head_blanks(name);
      GVG_reel.text(st, name, reel, sizeof reel);
    }
    Put(line, 21, reel);
    end = 21 + static_cast<int>(std::strlen(reel));
  }
  EndLine(line, end);
}

int CMXxlatoptions(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  int added = 0;
  if (st.session.outedltype == EDL_CMX340 || st.session.outedltype == EDL_CMX3600) {
    added += CMXaudio34ck(st, e);
    if (e->ext == nullptr) return added;
    added += DtdataLines(st, e, true, CMXbuildDtdataLine);
    added += EachOption(st, &OptionCursors::cur_vdtdata, e->ext->vdtdata_head, Stored(st));
    added += EachOption(st, &OptionCursors::cur_slave, e->ext->slave_head, StoredWhenRead(st));
    added += GpiLines(st, e, Stored(st));
    added += EachOption(st, &OptionCursors::cur_smem, e->ext->smem_head, Stored(st));
  } else if (EDL_IsGvg(st.session.outedltype)) {
    if (e->ext == nullptr) return 0;
    added += DtdataLines(st, e, false, GVGbuildDtdataLine);
    added +=
        EachOption(st, &OptionCursors::cur_slave, e->ext->slave_head, [&st, e](const slave* s) {
          SlvLine(st, e, s);
          return 1;
        });
    added += GpiLines(st, e, [&st](const gpi* g) {
      PegGLine(st, g);
      return 1;
    });
  } else if (EDL_IsSony(st.session.outedltype)) {
    added += SonyLines(st, e);
  }
  return added;
}

int GVGxlatoptions(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  int added = 0;
  if (st.session.outedltype == EDL_CMX340 || st.session.outedltype == EDL_CMX3600) {
    added += CMXaudio34ck(st, e);
    if (e->ext == nullptr) return added;
    added += DtdataLines(st, e, false, CMXbuildDtdataLine);
    OPT_Cursors(st).cur_slave = e->ext->slave_head;
    added += MsLines(st, e, e->ext->slave_head);
    added += GpiLines(st, e, [&st](const gpi* g) {
      CmxGpiLine(st, g);
      return 1;
    });
  } else if (EDL_IsGvg(st.session.outedltype)) {
    if (e->ext == nullptr) return 0;
    added += DtdataLines(st, e, true, GVGbuildDtdataLine);
    added += EachOption(st, &OptionCursors::cur_slave, e->ext->slave_head, Stored(st));
    added += GpiLines(st, e, Stored(st));
  } else if (EDL_IsSony(st.session.outedltype)) {
    added += SonyLines(st, e);
  }
  return added;
}
