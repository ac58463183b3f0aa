#!/usr/bin/env python3
"""Writes handoff.kvproj, the project the hand-off tests open.

Media: Harbour.mov, Interview.mov and Pier.mov, 100 frames at 29.97 fps with 1000 Hz stereo sound, made
with ffmpeg (colour and sine sources); stray/render.mov and Old.svap/render.mov are small
movies of the examples.
Bin "Clips" (all 30 fps NTSC, 100 frames of media):
  Harbour     video and audio of media/Harbour.mov, In 20 Out 60
  Interview   video and audio of media/Interview.mov
  ../x        audio of media/Harbour.mov (a name that is no file name)
  Stray       audio of media/stray/render.mov (a render file outside its project)
  Rendered    audio of media/Old.svap/render.mov (the render of a project)
  Title       a still, no audio
Sequence "Cut": V1 Harbour 0-40, A1 and A2 Harbour (channels 1 and 2) 0-40, one link group
("linkGroup" 1), all three selected.
Sequence "Split": V1 Interview 0-40, A1 Harbour 0-40 ch 1, A2 Harbour 0-40 ch 2, one link group,
all selected: the video item's file differs from the audio items'.
Sequence "Dissolve only": two clips and a transition; only the transition is selected.
Sequence "Idle": one clip, nothing selected.
Sequence "Apart": V1 Interview 0-40, A1 Harbour 0-40 ch 1, A2 Pier 0-40 ch 1, one link group,
all selected: each item plays a file of its own.
Sequence "Stray only": A1 stray/render.mov 0-40, selected: no item may go.
Run it from this folder: ./make_handoff.py
"""
import json


def t(type_, v):
    return {"t": type_, "v": v}


def i32(v): return t(1, v)
def f64(v): return t(4, float(v))
def boolean(v): return t(5, v)
def text(v): return t(31, v)


def d(**kv):
    return {"t": 0, "dict": kv}


def lst(*items):
    return {"t": 0, "list": list(items)}


NTSC = dict(framebase=i32(30), ntscrate=boolean(True))
AUDIO = lst(d(sampleRate=f64(1000), channels=i32(2), depth=i32(16)))


def media(path, flags=3):
    props = d(flags=i32(flags), **NTSC, duration=f64(100))
    if flags & 1:
        props["dict"]["audio"] = AUDIO
    return t(12, {"path": path, "reel": path.split("/")[-1].split(".")[0],
                  "startTimecode": {"frames": 0.0, "timeBase": 30, "ntsc": True, "format": 0},
                  "props": props})


def item(name, file, start, end, in_, out, **extra):
    v = dict(type=i32(1), name=text(name), start=f64(start), end=f64(end),
             **{"in": f64(in_), "out": f64(out)}, duration=f64(100), file=file)
    v.update(extra)
    return d(**v)


def track(*items):
    return d(clip=lst(*items))


def clip(name, path, flags=3, in_=-1, out=-1, still=False):
    f = media(path, flags)
    video = [track(item(name, f, 0, 100, 0, 100))] if flags & 2 else []
    audio = [track(item(name, f, 0, 100, 0, 100, channelIndex=i32(1)))] if flags & 1 else []
    c = dict(name=text(name), subtype=i32(5), **NTSC, duration=f64(100),
             media=d(vidm=d(track=lst(*video)), audm=d(track=lst(*audio))))
    c["in"] = f64(in_)
    c["out"] = f64(out)
    if still:
        c["still"] = t(8, None)
    return d(**c)


def sequence(name, video, audio):
    return d(name=text(name), subtype=i32(20), **NTSC, duration=f64(100),
             media=d(vidm=d(track=lst(*video)), audm=d(track=lst(*audio))))


HARBOUR = "media/Harbour.mov"
INTERVIEW = "media/Interview.mov"
PIER = "media/Pier.mov"
SEL = dict(selected=boolean(True), linkGroup=i32(1))

project = d(
    name=text("Hand-off"), subtype=i32(3),
    children=lst(
        d(name=text("Clips"), subtype=i32(19), children=lst(
            clip("Harbour", HARBOUR, in_=20, out=60),
            clip("Interview", INTERVIEW),
            clip("../x", HARBOUR, flags=1),
            clip("Stray", "media/stray/render.mov", flags=1),
            clip("Rendered", "media/Old.svap/render.mov", flags=1),
            clip("Title", "media/Title.png", flags=2, still=True),
        )),
        sequence("Cut",
                 [track(item("Harbour", media(HARBOUR), 0, 40, 10, 50, **SEL))],
                 [track(item("Harbour", media(HARBOUR), 0, 40, 10, 50, channelIndex=i32(1), **SEL)),
                  track(item("Harbour", media(HARBOUR), 0, 40, 10, 50, channelIndex=i32(2), **SEL))]),
        sequence("Split",
                 [track(item("Interview", media(INTERVIEW), 0, 40, 0, 40, **SEL))],
                 [track(item("Harbour", media(HARBOUR), 0, 40, 0, 40, channelIndex=i32(1), **SEL)),
                  track(item("Harbour", media(HARBOUR), 0, 40, 0, 40, channelIndex=i32(2), **SEL))]),
        sequence("Dissolve only",
                 [track(item("Harbour", media(HARBOUR), 0, 40, 0, 40),
                        d(type=i32(3), start=f64(35), end=f64(45), alignment=i32(1), selected=boolean(True)),
                        item("Interview", media(INTERVIEW), 40, 80, 0, 40))],
                 []),
        sequence("Idle", [track(item("Harbour", media(HARBOUR), 0, 40, 0, 40))], []),
        sequence("Apart",
                 [track(item("Interview", media(INTERVIEW), 0, 40, 0, 40, **SEL))],
                 [track(item("Harbour", media(HARBOUR), 0, 40, 0, 40, channelIndex=i32(1), **SEL)),
                  track(item("Pier", media(PIER), 0, 40, 0, 40, channelIndex=i32(1), **SEL))]),
        sequence("Stray only", [],
                 [track(item("Stray", media("media/stray/render.mov", flags=1), 0, 40, 0, 40,
                             channelIndex=i32(1), selected=boolean(True)))]),
    ))

with open("handoff.kvproj", "w") as f:
    json.dump({"format": "kavanta project", "version": 1, "project": project}, f, indent=1)
    f.write("\n")
