#!/usr/bin/env python3
"""Writes itemtree.kvproj, the project the item-tree tests open.

One NTSC sequence "Cut and Dissolve" (29.97, start 01:00:00;00 drop frame):
  V1  A001 0-90 | centred dissolve 90-110 (edit 100) | B002 110-200 | C003 200-260 at 50%
  V2  Title (a still) 120-150
  A1  A001 channel 1 0-110 (runs 10 frames past the video cut) | B002 channel 1 110-200
  A2  music 30-130
and a 25 fps sequence "PAL 30 timecode" whose timecode counts at 30.
Run it from this folder: ./make_itemtree.py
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


def tc(frames, base, ntsc=False, fmt=0, frame_base=None):
    r = {"frames": float(frames), "timeBase": base, "ntsc": ntsc, "format": fmt}
    if frame_base is not None:
        r["frameBase"] = frame_base
    return r


def media(path, reel, start, props):
    v = {"path": path, "startTimecode": start, "props": props}
    if reel is not None:
        v["reel"] = reel
    return t(12, v)


NTSC = dict(framebase=i32(30), ntscrate=boolean(True))
A001 = media("media/A001.mov", "A001", tc(108000, 30, True),
             d(flags=i32(3), **NTSC, audio=lst(d(sampleRate=f64(48000), channels=i32(2), depth=i32(16)))))
B002 = media("media/B002.mov", "B002", tc(216000, 30, True),
             d(flags=i32(3), **NTSC, audio=lst(d(sampleRate=f64(48000), channels=i32(2), depth=i32(16)))))
C003 = media("media/C003.mov", "C003 long-name!", tc(17982, 30, True, fmt=1), d(flags=i32(2), **NTSC))
TITLE = media("media/Title.png", None, tc(0, 30, True), d())
MUSIC = media("media/music.wav", "MUSIC", tc(0, 30, True), d())


def clip(name, start, end, in_, out, file=None, **extra):
    item = dict(type=i32(1), name=text(name), start=f64(start), end=f64(end),
                **{"in": f64(in_), "out": f64(out)}, duration=f64(1000))
    if file is not None:
        item["file"] = file
    item.update(extra)
    return d(**item)


def transition(t0, t1, alignment, name, scriptid):
    return d(type=i32(3), start=f64(t0), end=f64(t1), alignment=i32(alignment),
             effect=d(name=text(name), scriptid=text(scriptid)))


def track(*items):
    return d(clip=lst(*items))


sequence = d(
    name=text("Cut and Dissolve"), subtype=i32(20), **NTSC,
    targetVideo=i32(1), targetAudio=i32(1),
    startTimecode=d(frames=f64(107892), timeBase=i32(30), ntsc=boolean(True), format=i32(1)),
    media=d(
        vidm=d(track=lst(
            track(clip("Clip A", 0, -1, 10, 120, A001, comment1=text("first shot")),
                  transition(90, 110, 1, "Cross Dissolve", "Dissolve"),
                  clip("Clip B", -1, 200, 500, 610, B002),
                  clip("Clip C", 200, 260, 40, 100, C003, speed=f32(0.5))),
            track(clip("Title", 120, 150, 0, 30, TITLE, still=boolean(True))))),
        audm=d(track=lst(
            track(clip("Clip A", 0, 110, 10, 120, A001, channelIndex=i32(1)),
                  clip("Clip B", 110, 200, 520, 610, B002, channelIndex=i32(1))),
            track(clip("music", 30, 130, 0, 100, MUSIC,
                       volume=d(value=f32(0.5), keyframe=lst())))))))

pal = d(
    name=text("PAL 30 timecode"), subtype=i32(20), framebase=i32(25), ntscrate=boolean(False),
    startTimecode=d(frames=f64(0), timeBase=i32(30), ntsc=boolean(False), format=i32(0)),
    media=d(vidm=d(track=lst(track())), audm=d(track=lst(track()))))

project = {
    "format": "kavanta project",
    "version": 1,
    "frontWindow": {"select": "Cut and Dissolve"},
    "presets": [{"name": "Test 25", "description": "25 fps test preset", "framebase": 25,
                 "ntscrate": False, "width": 720, "height": 576, "sampleRate": 48000.0,
                 "audioDepth": 24}],
    "effects": d(Blur=d(name=text("Blur"), subtype=i32(12))),
    "transitions": d(video=d(Wipe=d(name=text("Wipe"), wipecode=i32(1), duration=f64(1.0)))),
    "project": d(name=text("Item tree"), subtype=i32(3), children=lst(sequence, pal)),
}

with open("itemtree.kvproj", "w") as f:
    json.dump(project, f, indent=1)
    f.write("\n")
