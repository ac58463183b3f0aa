// Sony 9100 multi-split events: an event whose audio channels are delayed
// against the video by their own amounts ("SPLIT-" lines) is written to
// other formats as one event per group of channels that share their delays,
// and back to a 9100 list as one event whose rate column shows the largest
// delay.
#include <array>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/timecode_engine.h"

namespace {

constexpr int kChannels = kSonySplitChannels;
// An entry's text starts this many characters into the split text.
constexpr std::size_t kEntriesStart = 6;
// A channel entry reads "C n +ss:ff": the letter, a blank, the channel digit, a blank, the sign
// and five delay characters, 10 in all.
constexpr std::size_t kChannelEntryLength = 10;
// Only "ALL +" and one more character are passed; the rest of the delay text is stepped over one
// character at a time by the reader's last branch, since digits and ':' start no entry.
constexpr std::size_t kAllEntryAdvance = 6;
constexpr std::size_t kDelayWidth = 5;

// Channel c of the split text (its digit minus one) maps to kChannelBits[c], so the plan's delays,
// has_split and assigned arrays all share this channel order.
constexpr std::array<uint32_t, kChannels> kChannelBits = {EDL_TRACK_A1, EDL_TRACK_A2, EDL_TRACK_A3,
                                                          EDL_TRACK_A4};

using Group = SonySplitGroup;
using MultiSplitPlan = SonyMultiSplitPlan;

// Only a list read as Sony 9100 has split text; the result points at the first "SPLIT" inside the
// option notes, not necessarily at their start, or is null.
const char* SplitTextOf(EngineState& st, const Edl* e) {
  if (st.session.inedltype != EDL_SONY9100) return nullptr;
  const Edl_ext_long* ext = SONY_Ext(e);
  if (ext == nullptr || ext->option_notes == nullptr) return nullptr;
  return std::strstr(ext->option_notes, "SPLIT");
}

// Frames of the five characters ss:ff at p.
int32_t DelayAt(EngineState& st, const char* p) {
  // The five characters become the seconds and frames of a full timecode, so "00:05" reads as
  // "00:00:00:05", which is 5 frames. A conversion that fails (negative) counts as no delay.
  char tc[16] = "00:00:";
  std::size_t n = 0;
  while (n < kDelayWidth && p[n] != '\0') {
    tc[6 + n] = p[n];
    ++n;
  }
  tc[6 + n] = '\0';
  const int32_t f = Timecode_to_frames(st, tc, FCM_NONDROP);
  return f < 0 ? 0 : f;
}

// Guards every fixed-length read of an entry, so a short entry at the end of the text is never
// read past its terminator.
bool Fits(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\0') return false;
  }
  return true;
}

// Reads the entries of the split text; answers whether any gave an in-point
// delay.
bool ReadEntries(EngineState& st, MultiSplitPlan& p) {
  // The text is read as a small state machine: entries count as in-point delays (slot 0) until an
  // 'O' switches to out-point delays (slot 1), and an 'I' switches back.
  const char* text = p.split_text;
  const std::size_t len = std::strlen(text);
  bool in_mode = true;
  bool any_in = false;
  std::size_t i = kEntriesStart;
  while (i < len) {
    const char* at = text + i;
    const int slot = in_mode ? 0 : 1;
    if (at[0] == 'I') {
      in_mode = true;
      ++i;
    } else if (at[0] == 'O') {
      in_mode = false;
      ++i;
    } else if (at[0] == 'C' && Fits(at, kChannelEntryLength) && at[1] == ' ' && at[3] == ' ' &&
               (at[4] == '+' || at[4] == '-')) {
      // For example "C 3 -00:05" sets channel index 2 and stores -5 frames in its current slot.
      const int channel = at[2] - '1';
      // Digits that name no channel are passed over with their entry.
      if (channel >= 0 && channel < kChannels) {
        const int32_t d = DelayAt(st, at + 5);
        p.has_split[static_cast<std::size_t>(channel)] = 1;
        p.delays[static_cast<std::size_t>(channel)][static_cast<std::size_t>(slot)] =
            at[4] == '-' ? -d : d;
        if (in_mode) any_in = true;
      }
      i += kChannelEntryLength;
    } else if (std::strncmp(at, "ALL ", 4) == 0 && Fits(at, 10) && (at[4] == '+' || at[4] == '-')) {
      // An ALL entry writes its delay into the current slot of every channel but marks no channel
      // in has_split.
      const int32_t d = DelayAt(st, at + 5);
      for (auto& channel : p.delays)
        channel[static_cast<std::size_t>(slot)] = at[4] == '-' ? -d : d;
      if (in_mode) {
        p.all_in = 1;
        any_in = true;
      } else {
        p.all_out = 1;
      }
      i += kAllEntryAdvance;
    } else {
      ++i;
    }
  }
  return any_in;
}

// Plans the groups of an event; false when it is not a multi-split event.
// The event itself is never changed.
bool MakePlan(EngineState& st, const Edl* e, MultiSplitPlan& p) {
  // The plan is reset first, so groups, assigned flags and counts of an earlier event never leak
  // into this one.
  p = MultiSplitPlan{};
  p.split_text = SplitTextOf(st, e);
  if (p.split_text == nullptr) return false;
  p.track = e->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4);
  // A split text no longer than the six characters before the entries holds no entries at all.
  const bool bare = p.split_text[0] == '\0' || std::strlen(p.split_text) <= kEntriesStart;
  // Without any in-point delay from the text, whatever was read is dropped and the event's own
  // delay, if positive, becomes the in-point delay of all four channels.
  if (bare || !ReadEntries(st, p)) {
    p.delays = {};
    p.has_split = {};
    p.all_in = p.all_out = 0;
    if (e->delay > 0) {
      const Edl_ext_long* ext = SONY_Ext(e);
      const uint8_t video_based = ext != nullptr ? ext->split_video_based : 0;
      int32_t d = e->delay;
      // The delay's direction depends on what the list was based on; only the
      // plan sees it turned, the event keeps its own delay.
      if ((e->trans_type == EDL_AUDIO_SPLIT && video_based != 1) ||
          (e->trans_type == EDL_VIDEO_SPLIT && video_based == 1)) {
        // For example an audio split of 10 frames in a list not based on video gives every channel
        // an in-point delay of -10.
        d = -d;
      }
      for (int c = 0; c < kChannels; ++c) {
        p.has_split[static_cast<std::size_t>(c)] = 1;
        p.delays[static_cast<std::size_t>(c)][0] = d;
      }
    }
  }
  auto carried = [&](int c) { return (p.track & kChannelBits[static_cast<std::size_t>(c)]) != 0; };
  auto still = [&](int c) { return carried(c) && !p.assigned[static_cast<std::size_t>(c)]; };
  auto same = [&](int a, int b) {
    return p.delays[static_cast<std::size_t>(a)] == p.delays[static_cast<std::size_t>(b)];
  };
  // Group 0 holds the video and every carried channel whose in and out delays are both zero, since
  // those move with the picture.
  if ((p.track & EDL_TRACK_V) != 0) {
    Group& g = p.groups[0];
    g.tracks = EDL_TRACK_V;
    for (int c = 0; c < kChannels; ++c) {
      const auto& d = p.delays[static_cast<std::size_t>(c)];
      if (carried(c) && d[0] == 0 && d[1] == 0) {
        g.tracks |= kChannelBits[static_cast<std::size_t>(c)];
        p.assigned[static_cast<std::size_t>(c)] = true;
      }
    }
  }
  // Group lead+1 is led by the first channel not yet placed; later carried channels with the same
  // in and out pair join it. With A1 and A3 at +5/0 and A2 at +2/0, group 1 takes A1 and A3, group
  // 2 takes A2 and group 3 stays empty.
  for (int lead = 0; lead < kChannels; ++lead) {
    Group& g = p.groups[static_cast<std::size_t>(lead + 1)];
    if (!still(lead)) continue;
    g.tracks = kChannelBits[static_cast<std::size_t>(lead)];
    p.assigned[static_cast<std::size_t>(lead)] = true;
    g.in = p.delays[static_cast<std::size_t>(lead)][0];
    g.out = p.delays[static_cast<std::size_t>(lead)][1];
    for (int c = lead + 1; c < kChannels; ++c) {
      if (still(c) && same(lead, c)) {
        g.tracks |= kChannelBits[static_cast<std::size_t>(c)];
        p.assigned[static_cast<std::size_t>(c)] = true;
      }
    }
  }
  // Only groups holding tracks count, and SONY_Multi_split writes one part per counted group.
  for (const Group& g : p.groups) {
    if (g.tracks != 0) ++p.group_count;
  }
  return true;
}

// Targets for which parts lose their A3 and A4 tracks and whose first part is given notes about
// them.
bool ShortAudio(int target) {
  return target == EDL_CMX340 || target == EDL_GVG1 || target == EDL_SONY900 ||
         target == EDL_SONY5000;
}

// Parts an event is written in beyond its first, for numbering the clones.
int ExtraParts(EngineState& st, const Edl* e) {
  // Parts beyond the first are counted only for texts starting "SPLIT-IN" or "SPLIT-OUT", the same
  // ones that are written as clones.
  MultiSplitPlan p{};
  if (!MakePlan(st, e, p) || p.group_count < 1) return 0;
  const char* t = p.split_text;
  if (std::strncmp(t, "SPLIT-IN", 8) != 0 && std::strncmp(t, "SPLIT-OUT", 9) != 0) return 0;
  return p.group_count - 1;
}

// The first number a clone of e takes: past every event number of its list,
// and past the clones of the multi-split events before it. The numbers do
// not depend on what was written before, so every write is the same.
int16_t FirstCloneNumber(EngineState& st, const Edl* e) {
  // The list head is the title record, so events are scanned from title->next; deleted events
  // still raise the highest number but add no clones.
  const Edl* title = e;
  while (title->prev != nullptr) title = title->prev;
  int highest = 0;
  int before = 0;
  bool reached = false;
  for (const Edl* r = title->next; r != nullptr; r = r->next) {
    if (r->event_num > highest) highest = r->event_num;
    if (r == e) reached = true;
    if (!reached && (r->flags & EDL_DELETED) == 0) before += ExtraParts(st, r);
  }
  // With a highest event number of 120 and two earlier split events of three parts each, the first
  // clone becomes 120 + 4 + 1 = 125; the result is capped to fit int16_t.
  const int n = highest + before + 1;
  return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

void AddPartNote(EngineState& st, Edl* e, const char* text) {
  // A failure is recorded as QERR_NOBLOCK unless an error is already set; callers test errnum
  // afterwards rather than a return value.
  if (UTIL_CopyNoteToEdit(st, e, text) != 0) {
    if (st.err.errnum == 0) st.err.errnum = QERR_NOBLOCK;
  }
}

void FreeNotes(Edl_note* n) {
  while (n != nullptr) {
    Edl_note* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
}

// Frees the notes the parts added to the event: those the first part hung
// behind its own notes, and the chain the later parts carried instead.
void DropAddedNotes(EngineState& st) {
  // temp_rec is the event as it was before its first part, so its last_note is the last original
  // note; ending the chain there detaches the added notes from the original ones before they are
  // freed.
  if (SONY_State(st).temp_rec.last_note != nullptr)
    SONY_State(st).temp_rec.last_note->next = nullptr;
  FreeNotes(SONY_State(st).part_notes);
  FreeNotes(SONY_State(st).clone_notes);
  SONY_State(st).part_notes = nullptr;
  SONY_State(st).clone_notes = nullptr;
}

// Other targets get only the "broken into multiple edits" note; short targets without A1 or A2 get
// one note naming the A3/A4 tracks used, and with A1 or A2 also a note about the A3/A4 effects
// their parts cannot hold.
void FirstPartNotes(EngineState& st, Edl* e) {
  const bool a12 = (e->flags & (EDL_TRACK_A1 | EDL_TRACK_A2)) != 0;
  const bool a3 = (e->flags & EDL_TRACK_A3) != 0;
  const bool a4 = (e->flags & EDL_TRACK_A4) != 0;
  constexpr const char* kBroken =
      "** THIS EVENT BROKEN INTO MULTIPLE EDITS TO RECREATE EFFECT. **\r\r\n";
  if (!ShortAudio(st.session.outedltype)) {
    AddPartNote(st, e, kBroken);
    return;
  }
  if (!a12) {
    if (a3 && a4) {
      AddPartNote(st, e, "** ORIGINALLY A MULTI-SPLIT EDIT USING VIDEO, A3 AND A4. **\r\r\n");
    } else if (!a3) {
      AddPartNote(st, e, "** ORIGINALLY A MULTI-SPLIT EDIT USING VIDEO AND A4. **\r\r\n");
    } else {
      AddPartNote(st, e, "** ORIGINALLY A MULTI-SPLIT EDIT USING VIDEO AND A3. **\r\r\n");
    }
    return;
  }
  AddPartNote(st, e, kBroken);
  if (a3 && a4) {
    AddPartNote(st, e, "** UNABLE TO RECREATE AUDIO 3 AND 4 MULTI-SPLIT EFFECTS. **\r\r\n");
  } else if (a4) {
    AddPartNote(st, e, "** UNABLE TO RECREATE AUDIO 4 MULTI-SPLIT EFFECT. **\r\r\n");
  } else if (a3) {
    AddPartNote(st, e, "** UNABLE TO RECREATE AUDIO 3 MULTI-SPLIT EFFECT. **\r\r\n");
  }
}

// The first part's times after its split has become a cut; each part reloads them so one group's
// offsets are never added onto the next group's.
void SaveTimes(EngineState& st, const Edl* e) {
  SONY_State(st).plan.saved_times = {e->src_in_a, e->rec_in_a, e->dur_a,
                                     e->src_in_b, e->rec_in_b, e->dur_b};
}

void LoadTimes(EngineState& st, Edl* e) {
  e->src_in_a = SONY_State(st).plan.saved_times[0];
  e->rec_in_a = SONY_State(st).plan.saved_times[1];
  e->dur_a = SONY_State(st).plan.saved_times[2];
  e->src_in_b = SONY_State(st).plan.saved_times[3];
  e->rec_in_b = SONY_State(st).plan.saved_times[4];
  e->dur_b = SONY_State(st).plan.saved_times[5];
}

// The largest delay of the "+" entries (or, without any, of the "-" entries)
// of the first split line, with its text.
bool LargestDelay(EngineState& st, const char* text, char& sign, char (&shown)[kDelayWidth + 1]) {
  // When any "+" follows the entries' start, only "+" delays count and the scan stops at the first
  // "-". "+00:05 ... +01:00" gives "01:00". All-zero delays leave found false.
  const std::size_t len = std::strlen(text);
  const bool plus = std::strchr(text + kEntriesStart, '+') != nullptr;
  const char mark = plus ? '+' : '-';
  int32_t best = 0;
  bool found = false;
  for (std::size_t i = kEntriesStart; i < len; ++i) {
    if (plus && text[i] == '-') break;
    if (text[i] != mark || !Fits(text + i + 1, kDelayWidth)) continue;
    const int32_t d = DelayAt(st, text + i + 1);
    if (d > best) {
      best = d;
      std::memcpy(shown, text + i + 1, kDelayWidth);
      shown[kDelayWidth] = '\0';
      found = true;
    }
  }
  sign = mark;
  return found;
}

}  // namespace

const char* SONY_Multi_split_text(EngineState& st) { return SONY_State(st).plan.split_text; }

int32_t SONY_Multi_split_first_rec_in(EngineState& st) {
  return SONY_State(st).plan.saved_times[1];
}

// A failed plan is cleared so that the later test on split_text in SONY_Multi_split fails.
int SONY_Determine_multi_split(EngineState& st, const Edl* e) {
  if (e == nullptr || !MakePlan(st, e, SONY_State(st).plan)) {
    SONY_State(st).plan = MultiSplitPlan{};
    return 0;
  }
  return 1;
}

int SONY_Determine_multi_split(EngineState& st) {
  return SONY_Determine_multi_split(st, INT_Current_record(st));
}

// The line argument selects the mode: the restore marker puts the event back, another line gets
// its rate column rewritten for a 9100 list, and null writes the next part for any other target.
int SONY_Multi_split(EngineState& st, char* line, Edl* e) {
  if (e == nullptr) return 0;
  // The marker is recognised by pointer identity, not by its text.
  if (line == st.formats.SONY_MULTI_SPLIT_RESTORE) {
    // An event number of zero in temp_rec means no parts are in progress.
    if (st.session.outedltype == EDL_SONY9100 || SONY_State(st).temp_rec.event_num == 0) return 0;
    DropAddedNotes(st);
    *e = SONY_State(st).temp_rec;
    SONY_State(st).temp_rec = Edl{};
    SONY_State(st).clone_from = 0;
    SONY_State(st).process_multi_split = 0;
    return 0;
  }
  if (line != nullptr) {
    if (st.session.outedltype != EDL_SONY9100) return 0;
    const Edl_ext_long* ext = SONY_Ext(e);
    if (st.session.inedltype != EDL_SONY9100 || ext == nullptr || ext->option_notes == nullptr ||
        std::strncmp(ext->option_notes, "SPLIT-IN", 8) != 0) {
      return 0;
    }
    char sign = '+';
    char shown[kDelayWidth + 1] = {};
    // Without a delay the rate column keeps what the line has.
    if (!LargestDelay(st, ext->option_notes, sign, shown)) return 0;
    // The line's length stops at its CR or LF and never passes the output line's room.
    int end = 0;
    while (end < static_cast<int>(sizeof(OutLine::text)) - 1 && line[end] != '\0' &&
           line[end] != '\r' && line[end] != '\n') {
      ++end;
    }
    // The sign goes one column before the rate position and the five delay characters from it,
    // only when all land inside the line: with position 40 the line must reach 45 characters.
    if (st.write.trans_rate_pos + static_cast<int>(kDelayWidth) <= end &&
        st.write.trans_rate_pos >= 1) {
      line[st.write.trans_rate_pos - 1] = sign;
      std::memcpy(line + st.write.trans_rate_pos, shown, kDelayWidth);
    }
    return 0;
  }

  if (st.session.outedltype == EDL_SONY9100) return 0;
  const Edl_ext_long* ext = SONY_Ext(e);
  if (st.session.inedltype != EDL_SONY9100 || ext == nullptr || ext->option_notes == nullptr ||
      (std::strncmp(ext->option_notes, "SPLIT-IN", 8) != 0 &&
       std::strncmp(ext->option_notes, "SPLIT-OUT", 9) != 0) ||
      SONY_State(st).plan.split_text == nullptr || SONY_State(st).plan.group_count < 1) {
    return 0;
  }

  // The first call of an event saves a whole copy before anything on it changes.
  if (SONY_State(st).temp_rec.event_num == 0) {
    SONY_State(st).temp_rec = *e;
    SONY_State(st).next_clone_number = FirstCloneNumber(st, e);
    FirstPartNotes(st, e);
    // The added notes are those behind the original last note, or the whole chain when the event
    // had no notes.
    SONY_State(st).part_notes = SONY_State(st).temp_rec.last_note != nullptr
                                    ? SONY_State(st).temp_rec.last_note->next
                                    : e->first_note;
    SONY_State(st).clone_from = 0;
    if (st.err.errnum == QERR_NOBLOCK) return SONY_State(st).process_multi_split = -1;
    // The part's side: a split becomes a cut of the side that carries it.
    if (e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT) {
      const bool video_based = ext->split_video_based == 1;
      if ((e->trans_type == EDL_AUDIO_SPLIT && !video_based) ||
          (e->trans_type == EDL_VIDEO_SPLIT && video_based)) {
        // The side carrying the split gives its B times to A before B is collapsed, so the cut
        // keeps that side's times.
        e->src_in_a = e->src_in_b;
        e->rec_in_a = e->rec_in_b;
        e->dur_a = e->dur_b;
      }
      e->src_in_b = e->rec_in_b;
      e->dur_b = 0;
      e->trans_type = EDL_CUT;
      e->delay = 0;
    }
    SaveTimes(st, e);
  } else {
    if (SONY_State(st).clone_from == 0) {
      SONY_State(st).clone_from = SONY_State(st).temp_rec.event_num;
      // The clone starts without the original's notes, which temp_rec still refers to, and carries
      // only its own note; clone_notes keeps that chain for DropAddedNotes.
      e->first_note = nullptr;
      e->last_note = nullptr;
      char note[96];
      std::snprintf(note, sizeof note,
                    "** THIS EVENT CLONED FROM EVENT %4.4i TO RECREATE EFFECT. **\r\r\n",
                    SONY_State(st).clone_from);
      AddPartNote(st, e, note);
      SONY_State(st).clone_notes = e->first_note;
      if (st.err.errnum == QERR_NOBLOCK) return SONY_State(st).process_multi_split = -1;
    }
    // Clone numbers stop growing at 32767.
    e->event_num = SONY_State(st).next_clone_number;
    if (SONY_State(st).next_clone_number < 32767) ++SONY_State(st).next_clone_number;
    if (e->event_num > st.read.mn_highest_event) st.read.mn_highest_event = e->event_num;
  }

  // The next group that holds a track.
  std::size_t k = 0;
  // Groups are written in order, group 0 (video) first, skipping written and empty ones.
  while (k < SONY_State(st).plan.groups.size() &&
         (SONY_State(st).plan.groups[k].written || SONY_State(st).plan.groups[k].tracks == 0))
    ++k;
  if (k == SONY_State(st).plan.groups.size()) return SONY_State(st).process_multi_split = -1;
  Group& g = SONY_State(st).plan.groups[k];
  g.written = true;
  const uint32_t tracks = EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;
  uint32_t bits = g.tracks;
  if (ShortAudio(st.session.outedltype)) bits &= ~(EDL_TRACK_A3 | EDL_TRACK_A4);
  e->flags = (e->flags & ~tracks) | bits;
  LoadTimes(st, e);
  // Group 0 has zero delays and keeps the saved times. For another group with in +5 and out +2,
  // the in points move 5 frames later and the duration shrinks by 3, so the out point moves 2.
  if (k > 0) {
    const int16_t type = e->trans_type;
    e->src_in_a += g.in;
    e->rec_in_a += g.in;
    if (type == EDL_CUT || (type >= EDL_KEY_BG && type <= EDL_KEY_OUT_FADE)) {
      e->dur_a += g.out - g.in;
    } else {
      e->dur_b += g.out - g.in;
    }
  }
  // The return is 1 while parts remain and -1 for the last part, and is also kept in
  // process_multi_split.
  SONY_State(st).plan.group_count = static_cast<int8_t>(SONY_State(st).plan.group_count - 1);
  return SONY_State(st).process_multi_split =
             static_cast<int8_t>(SONY_State(st).plan.group_count == 0 ? -1 : 1);
}
