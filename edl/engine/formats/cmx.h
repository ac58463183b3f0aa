// The CMX 340 and CMX 3600 formats: the handlers the format table holds for
// CMX lists (GVG lists read their timecodes, event numbers, reels and
// transitions with them as well) and the CMX audio 3/4 line.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_CMX_H
#define KAVANTA_EDL_ENGINE_FORMATS_CMX_H

#include <cstdint>

#include "edl/engine/engine_private.h"

int CMXsavemarks(char* tc_out);
int CMXgeteventnum();
int CMXis_newedit(char* line);
void CMXgetreelid();
void CMXgettracks();
int CMXcheckfcm();
void CMXgettrans();
void AdjustEffectRate(Edl* e);
int CMXnotes(char* line);
void CMXout_title(Edl* title);
void CMXout_split(Edl* e);
void CMXout_key(Edl* e, int16_t side);
void CMXputtracks(Edl* e, int16_t side);
void CMXputoptions(Edl* e, char* line);
int CMXoptionnotes();
int CMXaudio34ck(Edl* e);
void CMX_Settle_title_mode();       // end of a read: an open title mode becomes the default

#endif  // KAVANTA_EDL_ENGINE_FORMATS_CMX_H
