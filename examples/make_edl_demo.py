#!/usr/bin/env python3
"""Writes edl-demo.kvproj, the project the list export demo runs on.

"Harbour Story", NTSC 29.97 with its timecode starting at 01:00:00;00:
  V1  Interview 0-140 | centred dissolve 140-160 (edit 150) | Harbour 160-300 |
      Gulls 300-390 at 50% speed
  V2  LowerThird (a title still) 60-120, keyed over the interview
  A1  Interview channel 1 0-160 (the sound runs 10 frames past the picture cut) |
      Harbour channel 1 160-300
  A2  music 0-390
The media are the small files in media/. Run it from this folder.
"""
import json


def t(type_, v):
    return {"t": type_, "v": v}


def i32(v): return t(1, v)
def f32(v): return t(3, v)
def f64(v): return t(4, float(v))
def boolean(v): return t(5, v)
def text(v): return t(31, v)


def d(**kv):
    return {"t": 0, "dict": kv}


def lst(*items):
    return {"t": 0, "list": list(items)}


def tc(frames, fmt=0):
    return {"frames": float(frames), "timeBase": 30, "ntsc": True, "format": fmt}


NTSC = dict(framebase=i32(30), ntscrate=boolean(True))
STEREO = lst(d(sampleRate=f64(48000), channels=i32(2), depth=i32(16)))


def media(path, reel, start, **props):
    v = {"path": path, "startTimecode": start, "props": d(**props)}
    if reel is not None:
        v["reel"] = reel
    return t(12, v)


INTERVIEW = media("media/Interview.mov", "A001", tc(108000), flags=i32(3), audio=STEREO, **NTSC)
HARBOUR = media("media/Harbour.mov", "B002", tc(216000), flags=i32(3), audio=STEREO, **NTSC)
GULLS = media("media/Gulls.mov", "C003", tc(17982, fmt=1), flags=i32(2), **NTSC)
TITLE = media("media/LowerThird.png", None, tc(0))
MUSIC = media("media/music.wav", "MUSIC01", tc(0))


def clip(name, start, end, in_, out, file, **extra):
    item = dict(type=i32(1), name=text(name), start=f64(start), end=f64(end),
                **{"in": f64(in_), "out": f64(out)}, duration=f64(10000), file=file)
    item.update(extra)
    return d(**item)


def track(*items):
    return d(clip=lst(*items))


sequence = d(
    name=text("Harbour Story"), subtype=i32(20), **NTSC,
    targetVideo=i32(1), targetAudio=i32(1),
    startTimecode=d(frames=f64(107892), timeBase=i32(30), ntsc=boolean(True), format=i32(1)),
    media=d(
        vidm=d(track=lst(
            track(clip("Interview", 0, -1, 30, 190, INTERVIEW, comment1=text("opening answer")),
                  d(type=i32(3), start=f64(140), end=f64(160), alignment=i32(1),
                    effect=d(name=text("Cross Dissolve"), scriptid=text("Dissolve"))),
                  clip("Harbour", -1, 300, 800, 960, HARBOUR),
                  clip("Gulls", 300, 390, 100, 190, GULLS, speed=f32(0.5))),
            track(clip("Lower third", 60, 120, 0, 60, TITLE, still=boolean(True))))),
        audm=d(track=lst(
            track(clip("Interview", 0, 160, 30, 190, INTERVIEW, channelIndex=i32(1)),
                  clip("Harbour", 160, 300, 820, 960, HARBOUR, channelIndex=i32(1))),
            track(clip("music", 0, 390, 0, 390, MUSIC,
                       volume=d(value=f32(0.5), keyframe=lst())))))))

project = {
    "format": "kavanta project",
    "version": 1,
    "frontWindow": {"select": "Harbour Story"},
    "project": d(name=text("Harbour"), subtype=i32(3), children=lst(sequence)),
}

with open("edl-demo.kvproj", "w") as f:
    json.dump(project, f, indent=1)
    f.write("\n")
