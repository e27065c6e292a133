#!/usr/bin/env python3
"""Checks .srt and .vtt files against the rules subtitle files are made to.

Every cue: at most 2 lines, at most 42 characters a line (16 when the file name names Chinese
or Japanese, or --cjk), never zero long, at most 7 s, at least 5/6 s (and 0.3 s a word) unless
the next cue starts 80 ms after it ends, at most 20 characters a second unless it is stretched
to the next cue or to 7 s; cues in order, never overlapping, at least 80 ms apart. An .srt must
also be read by Python's srt module into the same cues; a .vtt must start with WEBVTT and name
its language in its header.

Usage: check_subtitles.py [--cjk] [--expect-cues N] FILE...  (exit status 1 and the faults on
stderr when a rule is broken; the cue texts of each file on stdout as JSON lines).
"""
import json
import re
import sys

import srt

MAX_MS, MIN_MS, WORD_MS, GAP_MS, FLOOR_MS = 7000, 833, 300, 80, 300
CPS, LINES, LINE_CHARS, LINE_CHARS_CJK = 20, 2, 42, 16
TIME = r'(\d\d+):([0-5]\d):([0-5]\d)[,.](\d{3})'
CUE_TIME = re.compile(r'^' + TIME + r' --> ' + TIME + r'$')


def ms(groups):
    h, m, s, f = (int(g) for g in groups)
    return ((h * 60 + m) * 60 + s) * 1000 + f


def unspaced(c):
    o = ord(c)
    return (0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0x3040 <= o <= 0x30FF or 0x0E00 <= o <= 0x0EFF
            or 0x1780 <= o <= 0x17FF or 0x1000 <= o <= 0x109F or 0x20000 <= o <= 0x2FFFF)


def words(text):
    n, chars = 0, 0
    for w in text.split():
        k = sum(1 for c in w if unspaced(c))
        chars += k
        if k < len(w):
            n += 1
    return max(1, n + (chars + 1) // 2)


def read_cues(path, content):
    """[(start, end, [lines])] of the file, strictly; raises ValueError on anything else."""
    cues = []
    blocks = content.replace('\r\n', '\n').split('\n\n')
    if path.endswith('.vtt'):
        head = blocks.pop(0).split('\n')
        if head[0] != 'WEBVTT':
            raise ValueError('no WEBVTT line')
        if not any(line.startswith('Language: ') and len(line) > 10 for line in head[1:]):
            raise ValueError('no language in the header')
    for block in blocks:
        if not block.strip():
            continue
        lines = block.split('\n')
        if path.endswith('.srt'):
            if lines[0] != str(len(cues) + 1):
                raise ValueError(f'cue number {lines[0]!r} where {len(cues) + 1} belongs')
            lines = lines[1:]
        m = CUE_TIME.match(lines[0])
        if not m:
            raise ValueError(f'bad time line {lines[0]!r}')
        text = lines[1:]
        if not text or any(not t.strip() for t in text):
            raise ValueError(f'cue {len(cues) + 1} has an empty line')
        cues.append((ms(m.groups()[:4]), ms(m.groups()[4:]), text))
    return cues


def check(path, cjk):
    faults = []
    content = open(path, encoding='utf-8').read()
    try:
        cues = read_cues(path, content)
    except ValueError as e:
        return [f'{path}: {e}'], []
    if path.endswith('.srt'):
        parsed = list(srt.parse(content))
        if [c.content.split('\n') for c in parsed] != [c[2] for c in cues]:
            faults.append(f'{path}: the srt module reads other cues')
    line_chars = LINE_CHARS_CJK if cjk else LINE_CHARS
    for i, (start, end, lines) in enumerate(cues):
        where = f'{path}: cue {i + 1} ({start}-{end} {" / ".join(lines)!r})'
        text = ' '.join(lines)
        length = end - start
        nxt = cues[i + 1][0] if i + 1 < len(cues) else None
        squeezed = nxt is not None and nxt - end <= GAP_MS + 1
        if len(lines) > LINES:
            faults.append(f'{where}: {len(lines)} lines')
        for line in lines:
            if len(line) > line_chars:
                faults.append(f'{where}: a line of {len(line)} characters')
        if length <= 0:
            faults.append(f'{where}: zero long')
        if length > MAX_MS:
            faults.append(f'{where}: longer than 7 s')
        need = max(MIN_MS, WORD_MS * words(text))
        if length < min(need, MAX_MS) and not squeezed:
            faults.append(f'{where}: {length} ms, the next cue would allow {need}')
        if length < FLOOR_MS:
            faults.append(f'{where}: shorter than {FLOOR_MS} ms')
        chars = len(''.join(lines))
        if chars * 1000 > CPS * length and not squeezed and length < MAX_MS:
            faults.append(f'{where}: {chars * 1000 / length:.1f} characters a second, not stretched')
        if nxt is not None:
            if nxt < start:
                faults.append(f'{where}: the next cue starts before it')
            elif nxt - end < GAP_MS:
                faults.append(f'{where}: {nxt - end} ms to the next cue')
    return faults, [' '.join(c[2]) for c in cues]


def main(argv):
    cjk_all = '--cjk' in argv
    argv = [a for a in argv if a != '--cjk']
    expect = None
    if '--expect-cues' in argv:
        i = argv.index('--expect-cues')
        expect = int(argv[i + 1])
        del argv[i:i + 2]
    faults = []
    for path in argv:
        name = path.rsplit('/', 1)[-1]
        cjk = cjk_all or 'Chinese' in name or 'Japanese' in name
        f, texts = check(path, cjk)
        faults += f
        if expect is not None and len(texts) != expect:
            faults.append(f'{path}: {len(texts)} cues, not {expect}')
        print(json.dumps({'file': path, 'cues': texts}, ensure_ascii=False))
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
