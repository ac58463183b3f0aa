#!/usr/bin/env python3
"""Writes omf-demo.kvproj, the project the OMF audio export demo runs on.

"Harbour Mix", 30 fps with its timecode starting at 01:00:00:00:
  A1  gap 0-10 | Waves 10-(45) | cross-fade 35-45 | Seabirds (35)-75
  A2  Theme 0-55, faded in and out with level keyframes, panned a little left
  A3  Waves 0-30, on a disabled track (not exported)
The media are the small mono files in media/ (8000 Hz; the export renders them at
48000 Hz). Run it from this folder.
"""
import json


def t(type_, v):
    return {"t": type_, "v": v}


def i32(v): return t(1, v)
def f32(v): return t(3, float(v))
def f64(v): return t(4, float(v))
def boolean(v): return t(5, v)
def text(v): return t(31, v)


def d(**kv):
    return {"t": 0, "dict": kv}


def lst(*items):
    return {"t": 0, "list": list(items)}


def media(path):
    return t(12, {"path": path,
                  "startTimecode": {"frames": 0.0, "timeBase": 30, "ntsc": False, "format": 0},
                  "props": d(flags=i32(1), framebase=i32(30), ntscrate=boolean(False),
                             duration=f64(60))})


WAVES = media("media/waves.aiff")
SEABIRDS = media("media/seabirds.wav")
THEME = media("media/theme.aiff")


def clip(name, start, end, in_, out, file, **extra):
    item = dict(type=i32(1), name=text(name), start=f64(start), end=f64(end),
                **{"in": f64(in_), "out": f64(out)}, duration=f64(60), file=file)
    item.update(extra)
    return d(**item)


def fade(t0, t1):
    return d(type=i32(3), start=f64(t0), end=f64(t1), alignment=i32(1),
             effect=d(name=text("Cross Fade")))


def keys(*points):
    return lst(*(d(when=f64(w), value=f32(v), type=i32(1)) for w, v in points))


def track(*items, enabled=True):
    fields = dict(clip=lst(*items))
    if not enabled:
        fields["enable"] = boolean(False)
    return d(**fields)


sequence = d(
    name=text("Harbour Mix"), subtype=i32(20), duration=f64(75),
    framebase=i32(30), ntscrate=boolean(False),
    startTimecode=d(frames=f64(108000), timeBase=i32(30), ntsc=boolean(False), format=i32(0)),
    media=d(
        vidm=d(track=lst()),
        audm=d(track=lst(
            track(clip("Waves", 10, -1, 10, 45, WAVES), fade(35, 45),
                  clip("Seabirds", -1, 75, 5, 45, SEABIRDS)),
            track(clip("Theme", 0, 55, 0, 55, THEME,
                       volume=d(value=f32(1.0),
                                keyframe=keys((0, 0.0), (15, 1.0), (45, 1.0), (55, 0.0))),
                       pan=d(value=f32(-0.25)))),
            track(clip("Waves", 0, 30, 0, 30, WAVES), enabled=False)))))

project = {
    "format": "kavanta project",
    "version": 1,
    "frontWindow": {"select": "Harbour Mix"},
    "project": d(name=text("Harbour Audio"), subtype=i32(3), children=lst(sequence)),
}

with open("omf-demo.kvproj", "w") as f:
    json.dump(project, f, indent=1)
    f.write("\n")
