// What the engine's tests compare: events described as one line of text,
// their notes, the records of a list, and the bytes and lines a record
// becomes in a list file.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_TEST_TEXT_H
#define KAVANTA_TESTS_SUPPORT_EDL_TEST_TEXT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"

namespace edl_test {

// Splits text into lines that keep their CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Lines joined, each followed by `end`.
inline std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// The tracks of an event's flags: "V1234" or part of it.
inline std::string Tracks(uint32_t flags) {
  std::string t;
  if ((flags & EDL_TRACK_V) != 0) t += "V";
  if ((flags & EDL_TRACK_A1) != 0) t += "1";
  if ((flags & EDL_TRACK_A2) != 0) t += "2";
  if ((flags & EDL_TRACK_A3) != 0) t += "3";
  if ((flags & EDL_TRACK_A4) != 0) t += "4";
  return t;
}

// An event's number, reels, tracks, transition, times of both sides, delay,
// modes and the recorded mark.
inline std::string Describe(const Edl* e) {
  std::ostringstream s;
  s << e->event_num << " " << e->reel_a << "/" << e->reel_b << " " << Tracks(e->flags) << " t"
    << e->trans_type << " r" << e->trans_rate << " A[" << e->src_in_a << " " << e->rec_in_a << " "
    << e->dur_a << "] B[" << e->src_in_b << " " << e->rec_in_b << " " << e->dur_b << "] d"
    << e->delay << " m" << e->record_fcm << "/" << EDL_GetFcmA(e)
    << ((e->flags & EDL_RECORDED) != 0 ? " REC" : "");
  return s.str();
}

// The undeleted events after the title record, each as `describe` tells it.
inline std::vector<std::string> DescribeList(const Edl* title,
                                             std::string (*describe)(const Edl*) = Describe) {
  std::vector<std::string> out;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) out.push_back(describe(e));
  }
  return out;
}

// The texts of a record's notes, in order.
inline std::vector<std::string> Notes(const Edl* e) {
  std::vector<std::string> out;
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) out.emplace_back(n->text);
  return out;
}

// Undeleted events after the title record.
inline int CountEvents(const Edl* title) {
  int n = 0;
  for (const Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) ++n;
  }
  return n;
}

// The record `index` places after the title record, deleted ones counted.
inline Edl* EventAt(Edl* title, int index) {
  Edl* e = title != nullptr ? title->next : nullptr;
  for (int i = 0; e != nullptr && i < index; ++i) e = e->next;
  return e;
}
inline const Edl* EventAt(const Edl* title, int index) {
  return EventAt(const_cast<Edl*>(title), index);
}

// The bytes one record becomes in a list file of the target format.
inline std::string Bytes(Edl* rec) {
  EngineState& st = QUIL_State();
  st.list.cur_rec = rec;
  char* text = CVT_Convert_edl(st, rec);
  if (text == nullptr) return std::string();
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  IO_Put_text(f, text, st.write.charctr, st.session.outedltype);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

// Every record of the list from its title record, skipping deleted ones.
inline std::string ListBytes(Edl* title, int_Edltype target) {
  EngineState& st = QUIL_State();
  st.session.outedltype = target;
  st.session.notes_follow_edits = EDL_IsSony(target) ? 0 : 1;
  std::string out;
  for (Edl* r = title; r != nullptr; r = r->next) {
    if ((r->flags & EDL_DELETED) != 0) continue;
    out += Bytes(r);
  }
  return out;
}

// The lines one event becomes in a target format (the mode in force as the
// title before it left it).
inline std::vector<std::string> EventLines(Edl* e, int_Edltype target) {
  EngineState& st = QUIL_State();
  st.session.outedltype = target;
  st.session.notes_follow_edits = EDL_IsSony(target) ? 0 : 1;
  st.write.src_fcm = static_cast<int16_t>(EDL_GetFcmA(e));
  return Lines(Bytes(e));
}

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_TEST_TEXT_H
