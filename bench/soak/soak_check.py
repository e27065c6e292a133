#!/usr/bin/env python3
"""The soak's verdict from what a run left in its folder (standard library only).

  soak_check.py DIR

Reads the fake service's events (events.jsonl), the window watcher's lines (window.jsonl), the
caption pollers' summary (captions.json) and the /proc samples (proc_seconds.csv,
proc_minutes.csv); prints one PASS/FAIL line per check with its numbers, writes them to
DIR/summary.json and exits 1 when a check fails.
"""
import array
import csv
import json
import math
import os
import re
import sys

SEQ = re.compile(r'(?<!\S)s(\d{6})(?!\S)')
GREEN = '#22c55e'
RSS_GROWTH_LIMIT_KB = 5 * 1024
CPU_CLIMB_FACTOR = 1.2    # CPU per minute late in the run against early: at most this much more ...
CPU_CLIMB_SLACK_S = 0.05  # ... plus this, the clock tick's granularity and a little noise
GAP_ALLOWANCE_S = 1.0     # a fragment sent this close before its connection's cut may be lost
END_ALLOWANCE_S = 3.0     # fragments sent this close to the end may not have been read yet
GREEN_WITHIN_S = 20.0     # after a cut the status must be green again within this
SEAM_S = 5.0              # a seam: this long either side of a cut
SEAM_SHORTFALL_S = 0.1    # audio a planned handover may lose
DROP_SHORTFALL_S = 0.3    # audio an unplanned drop may lose (what was captured meanwhile is queued)
DROP_WINDOW_S = (-10.0, 20.0)  # a drop's seam: the outage, the reconnect and the queue's drain
CUT_BEFORE, CUT_AFTER = (-10.0, -4.0), (3.0, 10.0)    # audio lag before a cut's goAway, after its close
DROP_BEFORE, DROP_AFTER = (-10.0, -1.0), (10.0, 20.0)  # before a drop, after the queue has drained
PRE_CUT = (-8.0, -2.0)    # samples shortly before a cut ...
POST_GREEN = (5.0, 20.0)  # ... against samples some seconds after the status is green again and
                          # the old connection is gone (a leak stays; a socket or pool thread on
                          # its way out for a few seconds does not)


def read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def read_csv(path):
    with open(path) as f:
        return [{k: float(v) for k, v in row.items()} for row in csv.DictReader(f)]


def level(samples, lo, hi, key):
    # In-flight caption and ProPresenter requests only ever add a socket (and the caption server
    # a connection thread) for a moment, so a count's level is its lowest value in the window.
    values = [s[key] for s in samples if lo <= s['t'] <= hi]
    return min(values) if values else None


def main():
    out = sys.argv[1]
    events = read_jsonl(os.path.join(out, 'events.jsonl'))
    window = read_jsonl(os.path.join(out, 'window.jsonl'))
    with open(os.path.join(out, 'captions.json')) as f:
        captions = json.load(f)
    seconds = read_csv(os.path.join(out, 'proc_seconds.csv'))
    minutes = read_csv(os.path.join(out, 'proc_minutes.csv'))
    start, end = captions['start'], captions['end']
    results, summary = [], {}

    def verdict(name, ok, detail):
        results.append(ok)
        print(f'{"PASS" if ok else "FAIL"}  {name}: {detail}')
        summary[name] = {'pass': ok, 'detail': detail}

    setups = [e for e in events if e['event'] == 'setup']
    cuts = [e for e in events if e['event'] == 'cut']
    # A message over 1 MiB from the service (hostile mode) makes the application close that
    # connection and resume on a new one: an outage like a drop, not a fault, and reported apart.
    drops = [dict(e, kind='drop') for e in events if e['event'] == 'drop']
    oversizes = [dict(e, kind='oversize') for e in events if e['event'] == 'oversize']
    closed_at = {e['connection']: e['t'] for e in events if e['event'] == 'closed'}
    drops = sorted(drops + oversizes, key=lambda e: e['t'])
    first_audio = {e['connection']: e['t'] for e in events if e['event'] == 'first_audio'}
    fragments = [e for e in events if e['event'] == 'fragment' and e['t'] <= end - END_ALLOWANCE_S]
    cut_at = {e['connection']: e['t'] for e in cuts}
    # A fragment on its way when its connection died without a word is lost with it, as on a
    # real network; the checker allows it like the one in flight at a planned cut.
    # After an oversized message the fake goes on sending until it sees the application's close,
    # so its connection's gap ends there.
    for d in drops:
        cut_at.setdefault(d['connection'], closed_at.get(d['connection'], d['t']) if d['kind'] == 'oversize'
                          else d['t'])

    # The status line over time, from the watcher: when was the dot green?
    def green_after(t):
        for w in window:
            if w['t'] > t and w['dot'] == GREEN:
                return w['t']
        return None

    go_away_at = {e['connection']: e['t'] for e in events if e['event'] == 'go_away'}
    setup_complete_at = {e['connection']: e['t'] for e in events if e['event'] == 'setup_complete'}
    # Whether a resumed connection named the newest handle its session had been given.
    resumed_latest = {e['connection']: e.get('resumed_latest') for e in events if e['event'] == 'setup_complete'}

    def shown_between(lo, hi):
        """The window's states from the one on show at lo to the last change before hi."""
        before = [w for w in window if w['t'] <= lo]
        return ([before[-1]] if before else []) + [w for w in window if lo < w['t'] <= hi]

    def not_green(w):
        # The status line's own colour mark is drawn as the dot; the text says what happened.
        return w['dot'] not in ('', GREEN) or 'Connection lost' in w['status'] or 'reconnecting' in w['status']

    # (4) every reconnect turned green again
    reconnects = []
    for cut in cuts:
        if cut['t'] > end - GREEN_WITHIN_S:
            continue  # the run ended before this reconnect could finish
        # With a handover the next connection is set up at the goAway, before the cut.
        nxt = next((s for s in setups if s['t'] > cut['t'] - SEAM_S and s['connection'] != cut['connection']), None)
        green = green_after(nxt['t']) if nxt else None
        audio = first_audio.get(nxt['connection']) if nxt else None
        ga = go_away_at.get(cut['connection'])
        done = setup_complete_at.get(nxt['connection']) if nxt else None
        # A planned handover keeps the running status: nothing but green from the goAway until
        # 5 s after the old connection is gone.
        lapses = [w for w in shown_between(ga, cut['t'] + SEAM_S) if not_green(w)] if ga else []
        reconnects.append({'cut': cut['t'] - start, 'connection': cut['connection'],
                           'go_away_to_setup_complete_s': round(done - ga, 3) if ga and done else None,
                           'not_green_during_handover': [(round(w['t'] - cut['t'], 2), w['dot'], w['status'][:60])
                                                         for w in lapses][:5],
                           'setup_after_s': round(nxt['t'] - cut['t'], 2) if nxt else None,
                           'audio_after_s': round(audio - cut['t'], 2) if audio else None,
                           'green_after_s': round(green - cut['t'], 2) if green else None,
                           'green_t': green})
    bad = [r for r in reconnects
           if r['green_after_s'] is None or r['green_after_s'] > GREEN_WITHIN_S or r['audio_after_s'] is None]
    greens = [r['green_after_s'] for r in reconnects if r['green_after_s'] is not None]
    verdict('reconnects turn green', bool(reconnects) and not bad,
            f'{len(reconnects)} cuts, {len(reconnects) - len(bad)} back to green with audio flowing'
            + (f' (cut to green {min(greens):.1f}-{max(greens):.1f} s)' if greens else '')
            + (f'; not green: {bad}' if bad else ''))
    # Every connection after the first resumes the session: its setup names a handle, and the
    # service takes it (setupComplete follows on that connection).
    later = setups[1:]
    unresumed = [s['connection'] for s in later if not s.get('handle')]
    refused = [s['connection'] for s in later if s.get('handle') and s['connection'] not in setup_complete_at]
    # After an oversized message the fake may have sent a handle behind it that the application,
    # having refused the message, never read: the newest it could have is the one before it.
    def newest_readable(s):
        before = [o for o in oversizes if o['t'] < s['t']]
        return bool(before) and before[-1].get('handle_before') and s.get('handle') == before[-1]['handle_before'] \
            and not any(before[-1]['t'] < x['t'] < s['t'] for x in setups)
    stale = [s['connection'] for s in later if resumed_latest.get(s['connection']) is False and not newest_readable(s)]
    latest = sum(1 for s in later if resumed_latest.get(s['connection']) is True or newest_readable(s))
    verdict('reconnects resume the session', bool(later) and not unresumed and not refused and not stale,
            f'{len(later)} later setups, {len(later) - len(unresumed)} with a handle, {len(refused)} refused'
            + (f', {latest} with the newest handle, {len(stale)} with an older one' if latest or stale else '')
            + (f'; without a handle: connections {unresumed[:10]}' if unresumed else '')
            + (f'; older handle: connections {stale[:10]}' if stale else ''))
    # Handovers not beside a drop (a drop is amber by right) stay green; goAway to the new
    # connection's setupComplete, per cut.
    planned = [r for r in reconnects
               if not any(r['cut'] + start - SEAM_S - DROP_WINDOW_S[1] <= d['t'] <= r['cut'] + start + SEAM_S
                          for d in drops)]
    amber = [r for r in planned if r['not_green_during_handover']]
    handovers = [r['go_away_to_setup_complete_s'] for r in planned if r['go_away_to_setup_complete_s'] is not None]
    verdict('handovers stay green', bool(planned) and not amber and len(handovers) == len(planned),
            f'{len(planned)} planned handovers, {len(planned) - len(amber)} green throughout'
            + (f'; goAway to the new connection\'s setupComplete {min(handovers):.3f}-{max(handovers):.3f} s '
               f'(median {sorted(handovers)[len(handovers) // 2]:.3f} s)' if handovers else '')
            + (f'; not green: {[(r["connection"], r["not_green_during_handover"]) for r in amber]}' if amber else ''))
    # After a drop the status is amber while no connection is open and green again once the
    # queued audio has drained; the next setup comes after the service's outage.
    recoveries = []
    for d in drops:
        if d['t'] > end - GREEN_WITHIN_S:
            continue
        nxt = next((s for s in setups if s['t'] > d['t']), None)
        amber = next((w['t'] for w in window if w['t'] > d['t'] and w['dot'] not in ('', GREEN)), None)
        green = green_after(max(nxt['t'], amber or 0)) if nxt else None
        audio = first_audio.get(nxt['connection']) if nxt else None
        recoveries.append({'drop': round(d['t'] - start, 2), 'connection': d['connection'], 'kind': d['kind'],
                           'closed_after_s': round(closed_at[d['connection']] - d['t'], 3)
                           if d['connection'] in closed_at else None,
                           'setup_after_s': round(nxt['t'] - d['t'], 2) if nxt else None,
                           'audio_after_s': round(audio - d['t'], 2) if audio else None,
                           'amber_after_s': round(amber - d['t'], 2) if amber else None,
                           'green_after_s': round(green - d['t'], 2) if green else None})
    for kind, name, noun in (('drop', 'drops recover', 'drops'),
                             ('oversize', 'oversized messages recover', 'oversized messages')):
        if not any(d['kind'] == kind for d in drops):
            continue
        these = [r for r in recoveries if r['kind'] == kind]
        bad_drops = [r for r in these if r['green_after_s'] is None or r['green_after_s'] > GREEN_WITHIN_S
                     or r['audio_after_s'] is None]
        dgreens = [r['green_after_s'] for r in these if r['green_after_s'] is not None]
        detail = (f'{len(these)} {noun}, {len(these) - len(bad_drops)} back to green with audio flowing'
                  + (f' ({noun.split()[-1][:-1]} to green {min(dgreens):.1f}-{max(dgreens):.1f} s)' if dgreens else ''))
        if kind == 'oversize':
            closes = [r['closed_after_s'] for r in these if r['closed_after_s'] is not None]
            setups_after = [r['setup_after_s'] for r in these if r['setup_after_s'] is not None]
            detail += (f'; closed by the application after {min(closes):.3f}-{max(closes):.3f} s' if closes else
                       '; the application never closed the connection')
            detail += (f', new setup after {min(setups_after):.2f}-{max(setups_after):.2f} s' if setups_after else '')
            bad_drops += [r for r in these if r['closed_after_s'] is None and r not in bad_drops]
        verdict(name, bool(these) and not bad_drops, detail + (f'; not recovered: {bad_drops}' if bad_drops else ''))
        summary['drops' if kind == 'drop' else 'oversized'] = these

    # (6) the seams: audio the service got against real time from 10 s before to 10 s after each
    # cut (the fake counts its audio four times a second, a chunk sent again once), and the
    # longest wait between fragments first seen at the caption endpoint around each cut.
    audio = [(e['t'], e['unique_ms'] / 1000.0) for e in events if e['event'] == 'audio']
    seen_at = sorted(float(v) for v in captions['first_seen'].values())

    def audio_at(t):
        return min(audio, key=lambda a: abs(a[0] - t)) if audio else None

    # How far the audio received lags real time, sample by sample: a loss at a seam raises the
    # lag after it by what was lost. One sample either side would measure the capture's jitter
    # too (a read late by 0.2 s on a loaded machine shows as a 0.2 s "loss" that the next read
    # gives back), so the lag is taken as the median of the samples in a window before the seam
    # and in one after it, clear of the seam itself.
    def lag_in(lo, hi):
        lags = sorted(t - a for t, a in audio if lo <= t <= hi)
        return (lags[len(lags) // 2], len(lags)) if lags else (None, 0)

    def seam(t, before, after):
        (lag_a, n_a), (lag_b, n_b) = lag_in(t + before[0], t + before[1]), lag_in(t + after[0], t + after[1])
        if lag_a is None or lag_b is None or n_a < 2 * (before[1] - before[0]) or n_b < 2 * (after[1] - after[0]):
            return None
        near = [x for x in seen_at if t - SEAM_S <= x <= t + max(SEAM_S, after[0])]
        gap = max((y - x for x, y in zip(near, near[1:])), default=None)
        return {'shortfall_s': round(lag_b - lag_a, 3),
                'caption_gap_s': round(gap, 2) if gap is not None else None}

    # A planned cut whose seam holds a drop is neither: it is reported apart.
    def near_drop(t, lo, hi):
        return any(t + lo - DROP_WINDOW_S[1] <= d['t'] <= t + hi for d in drops)

    seams, mixed = [], []
    for cut in cuts:
        x = seam(cut['t'], CUT_BEFORE, CUT_AFTER)
        if x is None:
            continue
        x['connection'] = cut['connection']
        x['at_s'] = round(cut['t'] - start, 1)
        (mixed if near_drop(cut['t'], -2 * SEAM_S, 2 * SEAM_S) else seams).append(x)
    drop_seams = []
    for d in drops:
        x = seam(d['t'], DROP_BEFORE, DROP_AFTER)
        if x is None:
            continue
        x['kind'] = d['kind']
        x['connection'] = d['connection']
        x['at_s'] = round(d['t'] - start, 1)
        drop_seams.append(x)
    if audio:
        worst = max((x['shortfall_s'] for x in seams), default=None)
        gaps = [x['caption_gap_s'] for x in seams if x['caption_gap_s'] is not None]
        verdict('audio at the seams', bool(seams) and worst <= SEAM_SHORTFALL_S,
                f'{len(seams)} planned cuts, shortfall per cut {min(x["shortfall_s"] for x in seams):.3f} to '
                f'{worst:.3f} s (median {sorted(x["shortfall_s"] for x in seams)[len(seams) // 2]:.3f} s, '
                f'limit {SEAM_SHORTFALL_S} s)'
                + (f'; longest caption gap at a seam {max(gaps):.2f} s' if gaps else '')
                + (f'; {len(mixed)} cuts beside a drop left out' if mixed else '')
                if seams else 'no cut with audio counted either side')
        for kind, name, noun in (('drop', 'audio at the drops', 'drop'),
                                 ('oversize', 'audio at the oversized messages', 'oversized message')):
            if not any(d['kind'] == kind for d in drops):
                continue
            these = [x for x in drop_seams if x['kind'] == kind]
            dworst = max((x['shortfall_s'] for x in these), default=None)
            dgaps = [x['caption_gap_s'] for x in these if x['caption_gap_s'] is not None]
            each = ', '.join(f'{x["shortfall_s"]:.3f}' for x in these)
            verdict(name, bool(these) and dworst <= DROP_SHORTFALL_S,
                    f'{len(these)} {noun}s, shortfall per {noun} {each} s '
                    f'(limit {DROP_SHORTFALL_S} s)'
                    + (f'; longest caption gap at a {noun} {max(dgaps):.2f} s (the outage included)' if dgaps else '')
                    if these else f'no {noun} with audio counted either side')
        summary['seams'] = seams
        summary['mixed_seams'] = mixed
        summary['drop_seams'] = drop_seams

    # (1) resident memory
    minutes_run = int(minutes[-1]['minute']) if minutes else 0
    base_minute = min(5, max(1, minutes_run // 2))
    base = next((m for m in minutes if m['minute'] == base_minute), None)
    last = minutes[-1] if minutes else None
    if base and last and last['minute'] > base_minute:
        growth = last['rss_kb'] - base['rss_kb']
        verdict('resident memory', growth < RSS_GROWTH_LIMIT_KB,
                f'{base["rss_kb"] / 1024:.1f} MB at minute {base_minute}, {last["rss_kb"] / 1024:.1f} MB at minute '
                f'{int(last["minute"])} (growth {growth / 1024:+.2f} MB, limit 5 MB; peak '
                f'{max(m["rss_kb"] for m in seconds) / 1024:.1f} MB)')
        summary['rss_mb'] = {'base_minute': base_minute, 'base': base['rss_kb'] / 1024, 'end_minute': last['minute'],
                             'end': last['rss_kb'] / 1024}
    else:
        verdict('resident memory', False, f'too few minute samples ({len(minutes)})')

    # (1b) CPU per minute: the work per minute is the same all run long, so its cost must not
    # climb. The median minute of the last third against the median of the first third (minute
    # 0 to 1 holds the start-up and is left out).
    per_minute = []
    if minutes and 'cpu_s' in minutes[0]:
        per_minute = [(int(b['minute']), b['cpu_s'] - a['cpu_s']) for a, b in zip(minutes, minutes[1:])
                      if b['minute'] >= 2]
    if minutes_run >= 5 and len(per_minute) >= 3:
        third = max(1, len(per_minute) // 3)
        early = sorted(c for _, c in per_minute[:third])[(third - 1) // 2]
        late = sorted(c for _, c in per_minute[-third:])[(third - 1) // 2]
        limit = early * CPU_CLIMB_FACTOR + CPU_CLIMB_SLACK_S
        verdict('CPU per minute', late <= limit,
                f'{early:.2f} s per minute early (median of minutes {per_minute[0][0]}-{per_minute[third - 1][0]}), '
                f'{late:.2f} s late (minutes {per_minute[-third][0]}-{per_minute[-1][0]}), limit {limit:.2f} s; '
                f'range {min(c for _, c in per_minute):.2f}-{max(c for _, c in per_minute):.2f} s')
        summary['cpu_per_minute'] = [{'minute': m, 'cpu_s': round(c, 3)} for m, c in per_minute]
    else:
        # Not a failure of the application: the run was too short to tell early from late.
        print('SKIP  CPU per minute: needs a run of 5 minutes or more')
        summary['CPU per minute'] = {'pass': None, 'detail': 'run too short'}

    # (2) threads and descriptors after each reconnect. Qt's thread pool starts threads for the
    # work handed to it (each with the eventfd of its event dispatcher) and ends them after 30 s
    # idle, on its own schedule; those are compared apart, against the pool's bound.
    pooled = bool(seconds) and 'pooled_threads' in seconds[0]
    # In hostile mode the crowd's connections to the caption server come and go by the hundred a
    # second; they are counted apart and left out, as the pool's are (the server's bound on them
    # is its own check).
    crowd = bool(seconds) and 'caption_sockets' in seconds[0]
    for s in seconds:
        p = s['pooled_threads'] if pooled else 0
        s['own threads'], s['own fds'] = s['threads'] - p, s['fds'] - p - (s['caption_sockets'] if crowd else 0)
    keys = ('own threads', 'own fds') if pooled else ('threads', 'fds')
    rows, faults = [], []
    for r in reconnects:
        if r['green_t'] is None:
            continue
        cut_t = r['cut'] + start
        # With a handover the status is green again before the old connection closes.
        settled = max(r['green_t'], cut_t)
        if settled + POST_GREEN[1] > end:
            continue
        row = {'connection': r['connection']}
        for key in keys + (('pooled_threads',) if pooled else ()):
            before = level(seconds, cut_t + PRE_CUT[0], cut_t + PRE_CUT[1], key)
            after = level(seconds, settled + POST_GREEN[0], settled + POST_GREEN[1], key)
            row[key] = (before, after)
            if key in keys and (before is None or after is None or after > before):
                faults.append((r['connection'], key, before, after))
        rows.append(row)
    pool_detail = ''
    if pooled:
        pool_max = max(s['pooled_threads'] for s in seconds)
        pool_bound = len(os.sched_getaffinity(0))
        pool_detail = (f'; pool threads {min(s["pooled_threads"] for s in seconds):.0f}-{pool_max:.0f} '
                       f'(bound {pool_bound})')
        if pool_max > pool_bound:
            faults.append(('pool', 'pooled_threads', pool_bound, pool_max))
    pairs = '; '.join(f'{k} {sorted({row[k] for row in rows})}' for k in keys) if rows else ''
    verdict('threads and descriptors after reconnects', bool(rows) and not faults,
            f'{len(rows)} reconnects compared (before cut, after green): {pairs}{pool_detail}'
            + (f'; higher after: {faults}' if faults else ''))
    summary['levels'] = rows

    # (3) fragments: caption endpoint and window text, in order, none lost while connected
    sent = {e['seq']: e for e in fragments}
    in_gap = {n for n, e in sent.items()
              if e['connection'] in cut_at and cut_at[e['connection']] - GAP_ALLOWANCE_S <= e['t'] <= cut_at[e['connection']]}
    endpoint_seen = {int(k) for k in captions['first_seen']}
    window_seen, window_faults = set(), []
    for w in window:
        numbers = [int(n) for n in SEQ.findall(w['text'])]
        if any(b <= a for a, b in zip(numbers, numbers[1:])):
            window_faults.append(w['text'])
        window_seen.update(numbers)
    for name, seen, order_faults, examples in (
            ('caption endpoint', endpoint_seen, captions['order_faults'], captions['order_examples']),
            ('window text', window_seen, len(window_faults), window_faults[:5])):
        missing = sorted(set(sent) - seen)
        lost_connected = [n for n in missing if n not in in_gap]
        unknown = sorted(n for n in seen - set(sent) if n < min(sent, default=0) or n > max(sent, default=0) + 50)
        ok = bool(sent) and not lost_connected and order_faults == 0
        if name == 'caption endpoint':
            # An overlay page retries, but a caption server that fails requests is a fault.
            ok = ok and captions['errors'] <= captions['requests'] / 1000
            detail_errors = f'; {captions["requests"]} answers to {captions["pollers"]} pollers, {captions["errors"]} failed'
        else:
            detail_errors = ''
        detail = (f'{len(sent)} sent, {len(sent) - len(missing)} received, {len(missing) - len(lost_connected)} lost '
                  f'in reconnect gaps, {len(lost_connected)} lost while connected, {order_faults} out of order')
        if lost_connected:
            detail += f' (first lost: {lost_connected[:10]})'
        if examples:
            detail += f' (e.g. {examples[0]!r})'
        if unknown:
            detail += f'; numbers never sent: {unknown[:10]}'
        detail += detail_errors
        verdict(f'fragments at the {name}', ok, detail)
    summary['fragments'] = {'sent': len(sent), 'endpoint_received': len(endpoint_seen & set(sent)),
                            'window_received': len(window_seen & set(sent)), 'setups': len(setups),
                            'cuts': len(cuts), 'caption_requests': captions['requests'],
                            'caption_errors': captions['errors']}
    # The speech parts are played: three seconds recorded from the voice sink half a minute in.
    voice = array.array('h')
    try:
        with open(os.path.join(out, 'voice.raw'), 'rb') as f:
            raw = f.read()
        voice.frombytes(raw[:len(raw) // 2 * 2])
    except OSError:
        pass
    rms = math.sqrt(sum(v * v for v in voice) / len(voice)) / 32768 if voice else 0.0
    verdict('speech output plays', rms > 0.02,
            f'{len(voice) / 24000:.1f} s recorded from voice_out, RMS {rms:.3f} of full scale (the fake sends 0.13)')

    # (11) hostile mode: the crowd on the caption server was there all run long. Its own figures
    # (opened, shed by the server) are reported; the pollers' answers above are what must hold.
    try:
        with open(os.path.join(out, 'hostile.json')) as f:
            crowd_stats = json.load(f)
    except (OSError, ValueError):
        crowd_stats = None
    if crowd_stats is not None:
        held = [s['caption_sockets'] for s in seconds] if crowd else []
        applied = crowd_stats['crowd_max'] >= 0.9 * crowd_stats['count'] and crowd_stats['opened'] > crowd_stats['count']
        verdict('hostile crowd on the caption server', applied,
                f'{crowd_stats["opened"]} connections opened over {crowd_stats["seconds"]:.0f} s '
                f'({crowd_stats["opened"] / max(1.0, crowd_stats["seconds"]):.0f} a second; idle, dribbling and '
                f'half-request alike), crowd {crowd_stats["crowd_min"]}-{crowd_stats["crowd_max"]} of '
                f'{crowd_stats["count"]}; {crowd_stats["closed_here"]} closed by the crowd, '
                f'{crowd_stats["shed_by_server"]} shed by the server, {crowd_stats["connect_failures"]} connects failed'
                + (f'; the application held {min(held):.0f}-{max(held):.0f} caption server connections '
                   f'(median {sorted(held)[len(held) // 2]:.0f})' if held else ''))
        summary['hostile'] = crowd_stats

    lo_hi = {k: (min(s[k] for s in seconds), max(s[k] for s in seconds)) for k in ('threads', 'fds')} if seconds else {}
    if lo_hi and pooled:
        lo_hi['pooled_threads'] = (min(s['pooled_threads'] for s in seconds), max(s['pooled_threads'] for s in seconds))
    if lo_hi:
        print(f'note: over the run threads {lo_hi["threads"][0]:.0f}-{lo_hi["threads"][1]:.0f}, '
              f'descriptors {lo_hi["fds"][0]:.0f}-{lo_hi["fds"][1]:.0f}')
        summary['range'] = lo_hi
    try:
        with open(os.path.join(out, 'propresenter.json')) as f:
            pp = json.load(f)
        print(f'note: ProPresenter got {pp["requests"]} requests: {pp["lines"]}')
        summary['propresenter'] = pp
    except (OSError, ValueError, KeyError):
        pass
    if captions['errors']:
        print(f'note: {captions["errors"]} caption requests failed, e.g. {captions["error_examples"][:3]}')
    summary['reconnects'] = reconnects
    with open(os.path.join(out, 'summary.json'), 'w') as f:
        json.dump(summary, f, indent=2)
    print('SOAK PASSED' if all(results) else 'SOAK FAILED')
    sys.exit(0 if all(results) else 1)


if __name__ == '__main__':
    main()
