// The formats wing of the EDL engine: the handler record of a list format and
// the event conversion that writes an event through the handlers of the
// target format. Shared code asks a format through its row; only the
// format's own files know it.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H
#define KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H

#include <cstdint>

#include "edl/engine/engine_private.h"

char* CVT_Convert_edl(Edl* e);
char* Process_title(Edl* title);
int16_t Fcm_verify(int16_t fcm_code);
int16_t Get_notes(Edl* e);

// Handler tables, one row per internal format 0-10.
using OutTitleFn = void (*)(Edl*);
using OutSplitFn = void (*)(Edl*);
using OutKeyFn = void (*)(Edl*, int16_t);
using PutTracksFn = void (*)(Edl*, int16_t);
using PutOptionsFn = void (*)(Edl*, char*);
using CountFn = int (*)();
using SaveMarksFn = int (*)(char*);
using VoidFn = void (*)();
using LineFn = int (*)(char*);

struct FormatHandlers {
  // writing, indexed by outedltype
  OutTitleFn Out_title;
  OutSplitFn Out_split;
  OutKeyFn Out_key;
  PutTracksFn Put_tracks;
  PutOptionsFn Put_options;
  // indexed by inedltype
  CountFn Get_optionnotes;
  CountFn Xlat_options;
  CountFn head_option;
  SaveMarksFn save_tc_marks;
  VoidFn get_event;
  LineFn Is_newedit;
  VoidFn Get_reelid;
  VoidFn Get_tracks;
  CountFn Check_fcm;
  VoidFn Get_trans;
  VoidFn tail_option;
  LineFn note_processor;
};
// The row of a format; rows outside 0-10 answer the reserved row's empty handlers.
const FormatHandlers& CVT_Handlers(int format);
// 1 for the internal formats 0-10, whose handlers are all built.
bool CVT_Format_supported(int format);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H
