#!/usr/bin/env python3
"""Writes timeline.kvproj, the project of the plug-in's event-building tests.

"Timeline" (30 fps, start 01:00:00:00), offline media with reel names:
  V1  Clip A 0-90 | centred dissolve 90-110 (edit 100) | Clip B 110-200 |
      Clip C 200-260 at 50% | dissolve 260-270 starting at Clip D | Clip D 270-300
  V2  Title (generated, no media) 120-150
  A1  Clip A 0-110, volume keyframes
Clip A carries comments, a filter and 50% opacity; Clip B's reel name is long;
Clip C's media has no reel name and Clip D's an empty one.
"Six Audio" (29.97 drop frame, start 01:00:00;00): one video and six audio
tracks, nothing on them.
Run it from this folder: ./make_timeline_project.py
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


def tc(frames, base, ntsc=False, fmt=0):
    return {"frames": float(frames), "timeBase": base, "ntsc": ntsc, "format": fmt}


def offline(name, reel, start):
    v = {"offline": True, "name": name, "startTimecode": start}
    if reel is not None:
        v["reel"] = reel
    return t(12, v)


A = offline("A001.mov", "A001", tc(108000, 30))
B = offline("B002.mov", "B002 long name!", tc(216000, 30))
C = offline("C003.mov", None, tc(54000, 30))
D = offline("D004.mov", "", tc(0, 30))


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


AUDIO_A = clip("Clip A", 0, 110, 10, 120, A, channelIndex=i32(1),
               volume=d(value=f32(1.0), keyframe=lst(d(when=f64(10), value=f32(1.0)),
                                                     d(when=f64(60), value=f32(0.5)))))


timeline = d(
    name=text("Timeline"), subtype=i32(20), framebase=i32(30), ntscrate=boolean(False),
    targetVideo=i32(1), targetAudio=i32(1),
    startTimecode=d(frames=f64(108000), timeBase=i32(30), ntsc=boolean(False), format=i32(0)),
    media=d(
        vidm=d(track=lst(
            track(clip("Clip A", 0, -1, 10, 120, A,
                       comment1=text("first comment"),
                       comment3=text("third\r\n001  BL V C 00:00:00:00 00:00:01:00"),
                       filters=lst(d(effect=d(name=text("Blur")))),
                       motion=d(opacity=d(opacity=d(value=f32(50))))),
                  transition(90, 110, 1, "Cross Dissolve", "Dissolve"),
                  clip("Clip B", -1, 200, 500, 610, B),
                  clip("Clip C", 200, -1, 40, 110, C, speed=f32(0.5)),
                  transition(260, 270, 4, "Cross Dissolve", "Dissolve"),
                  clip("Clip D", -1, 300, 0, 40, D)),
            track(clip("Title", 120, 150, 0, 30)))),
        audm=d(track=lst(track(AUDIO_A)))))

six_audio = d(
    name=text("Six Audio"), subtype=i32(20), framebase=i32(30), ntscrate=boolean(True),
    targetVideo=i32(1), targetAudio=i32(1),
    startTimecode=d(frames=f64(107892), timeBase=i32(30), ntsc=boolean(True), format=i32(1)),
    media=d(vidm=d(track=lst(track())),
            audm=d(track=lst(track(), track(), track(), track(), track(), track()))))

project = {
    "format": "kavanta project",
    "version": 1,
    "project": d(name=text("Event building"), subtype=i32(3), children=lst(timeline, six_audio)),
}

with open("timeline.kvproj", "w") as f:
    json.dump(project, f, indent=1)
    f.write("\n")
