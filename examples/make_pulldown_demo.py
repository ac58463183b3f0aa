#!/usr/bin/env python3
"""Makes the movie the pulldown demo rewrites: two seconds of 29.97 fps NTSC DV with 48 kHz
16-bit stereo sound (ffmpeg's test pattern and a tone), video at time scale 2997, 100 units a
frame, with a drop-frame timecode track at 01:00:00;00, whose frames are marked as 24p material
in 2:3:3:2 advanced pulldown.

The mark is the pulldown pack the DV codec of the host reads: five bytes in the last pack slot
of the first video auxiliary block of each frame (bytes 313 to 317), header 0x7E, kind 5, frame
rate 24, the frame's pulldown phase (0 to 4, the first frame at phase 0) and the flags 0x09
(24p material, advanced cadence).

Usage: make_pulldown_demo.py OUTPUT.mov
"""
import subprocess
import sys

PACK_OFFSET = 3 * 80 + 3 + 14 * 5


def main(path):
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y",
         "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", "2", "-c:v", "dvvideo", "-pix_fmt", "yuv411p",
         "-c:a", "pcm_s16be", "-ac", "2", "-video_track_timescale", "2997",
         "-timecode", "01:00:00;00", path],
        check=True)
    packets = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos",
         "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.split()
    with open(path, "r+b") as movie:
        for index, pos in enumerate(packets):
            movie.seek(int(pos) + PACK_OFFSET)
            movie.write(bytes([0x7E, 5, 24, index % 5, 0x09]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
