#!/usr/bin/env python3
# The CEA-608 closed captions of an H.264 elementary stream (Annex B), as OBS's stream captions
# put them there: in SEI messages (ITU-T T.35, "GA94" cc_data) that follow the frame's slice,
# which ffmpeg's own caption decoder skips ("late SEI"). Prints one line per caption shown
# (end of caption, or a roll-up line): the time of its frame in seconds and its text.
#   cea608_captions.py STREAM.h264 FRAME_TIMES
# FRAME_TIMES: each frame's time in seconds, one a line, in the stream's order (ffprobe's pts_time
# of the video packets): a software-rendered OBS does not keep a steady frame rate.
# Field 1 only; the basic, special and extended (Western-European) character sets; a control
# code sent twice counts once.
import re, sys
BASIC = {0x2a: 'á', 0x5c: 'é', 0x5e: 'í', 0x5f: 'ó', 0x60: 'ú', 0x7b: 'ç', 0x7c: '÷', 0x7d: 'Ñ', 0x7e: 'ñ', 0x7f: '█'}
SPECIAL = "®°½¿™¢£♪à\u00a0èâêîôû"
EXT1 = "ÁÉÓÚÜü‘¡*’—©℠•“”ÀÂÇÈÊËëÎÏïÔÙùÛ«»"
EXT2 = "ÃãÍÌìÒòÕõ{}\\^_|~ÄäÖößÄ¥¤¦ÅåØø┌┐└┘"
def nals(data):
    idx = [m.start() for m in re.finditer(b'\x00\x00\x01', data)]
    for i, s in enumerate(idx):
        e = idx[i + 1] if i + 1 < len(idx) else len(data)
        yield data[s + 3:e].rstrip(b'\x00')
def unescape(b):
    return re.sub(b'\x00\x00\x03', b'\x00\x00', b)
def cc_pairs(sei):
    b = unescape(sei[1:])
    i = 0
    while i < len(b) and b[i] != 0x80:
        ptype = 0
        while b[i] == 0xff: ptype += 255; i += 1
        ptype += b[i]; i += 1
        size = 0
        while b[i] == 0xff: size += 255; i += 1
        size += b[i]; i += 1
        p = b[i:i + size]; i += size
        if ptype == 4 and p[3:7] == b'GA94' and p[7] == 3:
            n = p[8] & 0x1f
            for k in range(n):
                t = p[10 + 3 * k:13 + 3 * k]
                if len(t) == 3 and (t[0] & 4) and (t[0] & 3) == 0:
                    yield t[1] & 0x7f, t[2] & 0x7f
def decode(path, times):
    frame, caps, buf, last = 0, [], [], None
    for nal in nals(open(path, 'rb').read()):
        t = nal[0] & 0x1f
        if t in (1, 5):
            frame += 1
        if t != 6:
            continue
        for a, b in cc_pairs(nal):
            if a == 0 and b == 0:
                continue
            if 0x10 <= a <= 0x1f:
                if (a, b) == last:
                    last = None
                    continue
                last = (a, b)
                ch = a & 0x17
                if ch == 0x11 and 0x30 <= b <= 0x3f:
                    buf.append(SPECIAL[b - 0x30])
                elif ch == 0x12 and 0x20 <= b <= 0x3f:
                    if buf: buf.pop()
                    buf.append(EXT1[b - 0x20])
                elif ch == 0x13 and 0x20 <= b <= 0x3f:
                    if buf: buf.pop()
                    buf.append(EXT2[b - 0x20])
                elif 0x40 <= b <= 0x7f:  # a preamble: the text goes on on a new row
                    if buf and buf[-1] != ' ':
                        buf.append(' ')
                elif ch == 0x14 and b == 0x2f:  # end of caption: shown now
                    caps.append((times[max(frame - 1, 0)], ''.join(buf).strip()))
                    buf = []
                elif ch == 0x14 and b == 0x2e:  # erase the caption being loaded
                    buf = []
                elif ch == 0x14:  # other commands (resume loading, erase the shown one…)
                    pass
                elif ch == 0x14 and b == 0x2d:  # carriage return (roll-up): a line shown
                    if ''.join(buf).strip(): caps.append((times[max(frame - 1, 0)], ''.join(buf).strip()))
                    buf = []
                continue
            last = None
            for c in (a, b):
                if c >= 0x20:
                    buf.append(BASIC.get(c, chr(c)))
    return caps
if __name__ == '__main__':
    times = [float(x) for x in open(sys.argv[2]) if x.strip() and x.strip() != "N/A"]
    for t, text in decode(sys.argv[1], times):
        print('%.3f\t%s' % (t, text))
