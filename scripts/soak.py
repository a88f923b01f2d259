#!/usr/bin/python3
# The driver of scripts/soak: runs the real program for a long time against a JACK peer and checks
# that it stays healthy. Expects an X display (DISPLAY) and a private JACK server
# (JACK_DEFAULT_SERVER); scripts/soak starts both.
#
# The peer is one JACK client with an output port "out" and an input port "in". Row r of the
# program (0..7) listens on channel r + 1 of the peer's "out": CC 20 and 21 are its two inputs,
# CC 22..26 its Rec, Drop, Swap, Clear and Mute toggles; it sends its output as CC 30 on channel
# r + 1 to the peer's "in". The peer's "out" is also the program's clock input (120 beats per
# minute, so a loop of two beats lasts one second), and the peer's "in" is a clock destination.
#
# The clock: the program has one clock, either following an input or generating its own for its
# destinations, chosen by a radio button. The run keeps it in input mode throughout (the rows
# follow the received clock, which the traffic stresses most); the destination is bound and must
# survive the save, and the Timing Clock the peer receives is counted and printed.
#
# Phases: the peer plays each of the 16 inputs at 200 values per second (a triangle wave of its
# own period per input), and as fast two knobs bound to nothing and one bound to row 7's Mix
# slider, and presses toggles at random; it leaves (closes its client) and returns
# under the same name twice (the program enumerates ports once per run, so the returned peer
# connects the program's ports again as a patchbay would); in the final phase the random presses stop and rows 0 and 5 record a
# stepped ramp, whose playback on their outputs is checked once the inputs fall silent. Then
# SIGTERM ends the program and its saved settings are checked.
#
# Checks (each printed with its figures; any failure gives exit status 1): the program never ends
# by itself; its resident memory (VmRSS) at the end is less than 1 MiB above the figure after the
# first minute; the row tick's mean period is 40.000 ms (read with a perf probe on the tick
# handler's entry, when run as root); both checked rows play back their ramp; SIGTERM ends the
# program within 5 s with status 0 and a rewritten settings file that holds the bound keys.

import argparse
import collections
import math
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

import jack

PEER = 'rondel-soak-peer'
ROWS = 8
INPUT_CCS = (20, 21)
TOGGLE_CCS = {'Record': 22, 'Drop': 23, 'Swap': 24, 'Clear': 25, 'Mute': 26}
OUTPUT_CC = 30
# Controllers beside the rows' inputs, at the same rate: two knobs bound to nothing (the MIDI Input
# map shows their activity) and one bound to row 7's Mix slider. (status, controller)
KNOBS = ((0xB8, 40), (0xB8, 41), (0xB7, 27))
SAMPLE_RATE = 48000
VALUE_FRAMES = SAMPLE_RATE // 200       # one value per input every 5 ms
CLOCK_BPM = 120
CLOCK_FRAMES = SAMPLE_RATE * 60 / (CLOCK_BPM * 24)
BEAT_COUNT = 2                           # a loop of one second at 120 beats per minute
RAMP = [10 + 10 * i for i in range(10)]  # one step per 100 ms: the ramp repeats every loop
RAMP_STEP_S = 0.1
CHECKED_ROWS = (0, 5)
PRESS_INTERVAL_S = 0.4                   # mean time between two random presses
ABSENCE_S = 3.0
RSS_GROWTH_LIMIT_KB = 1024
TICK_MS = 40.0


def log(text):
    print(time.strftime('%H:%M:%S ') + text, flush=True)


class Peer:
    """The JACK peer. The process callback writes the values, the clock and the queued presses of
    each cycle in frame order and collects what the program sends; the main thread changes what is
    played through the fields below (single assignments, safe under the interpreter lock)."""

    def __init__(self):
        self.client = None
        self.ramp_rows = set()      # rows whose inputs play the ramp instead of their wave
        self.silent_rows = set()    # rows whose inputs send nothing
        self.knobs_playing = False
        self.presses = collections.deque()
        self.received = collections.deque()  # (time s, row, value) of each output controller
        self.clock_received = 0
        self.xruns = 0
        self.values_sent = 0
        self.next_value = None
        self.next_clock = None
        self.high = 0
        self.last = None
        # Each input's wave: its own period between 1.3 s and 7.1 s and its own phase.
        rng = random.Random(7)
        self.waves = [(1.3 + 0.37 * k, rng.random()) for k in range(ROWS * len(INPUT_CCS) + len(KNOBS))]

    def open(self):
        self.client = jack.Client(PEER, use_exact_name=True, no_start_server=True)
        self.out = self.client.midi_outports.register('out')
        self.inp = self.client.midi_inports.register('in')
        self.next_value = None
        self.next_clock = None
        self.high = 0
        self.last = None
        self.client.set_process_callback(self.process)
        self.client.set_xrun_callback(self.xrun)
        self.client.activate()

    def close(self):
        # The program's ports connected to ours, so that a return can connect them again.
        self.links = ([p.name for p in self.client.get_all_connections(self.out)],
                      [p.name for p in self.client.get_all_connections(self.inp)])
        self.client.deactivate()
        self.client.close()
        self.client = None

    def xrun(self, delay):
        self.xruns += 1

    def value(self, row, k, seconds):
        if row in self.ramp_rows:
            return RAMP[int(seconds / RAMP_STEP_S) % len(RAMP)]
        period, phase = self.waves[k]
        x = (seconds / period + phase) % 1.0
        return 1 + int(126 * (2 * x if x < 0.5 else 2 - 2 * x))

    def process(self, frames):
        last = self.client.last_frame_time
        if self.last is not None and last < self.last:
            self.high += 1 << 32
        self.last = last
        start = self.high + last
        end = start + frames
        for offset, data in self.inp.incoming_midi_events():
            data = bytes(data)
            if data == b'\xf8':
                self.clock_received += 1
            elif len(data) == 3 and data[0] & 0xF0 == 0xB0 and data[1] == OUTPUT_CC:
                self.received.append(((start + offset) / SAMPLE_RATE, data[0] & 0x0F, data[2]))
        events = []
        while self.presses:
            events.append((0, self.presses.popleft()))
        # A missed cycle (xrun) skips frames: what fell into them is not sent late.
        if self.next_value is None or self.next_value < start:
            self.next_value = start
        if self.next_clock is None or self.next_clock < start:
            self.next_clock = float(start)
        while self.next_value < end:
            offset = self.next_value - start
            seconds = self.next_value / SAMPLE_RATE
            for row in range(ROWS):
                if row in self.silent_rows:
                    continue
                for i, cc in enumerate(INPUT_CCS):
                    value = self.value(row, row * len(INPUT_CCS) + i, seconds)
                    events.append((offset, bytes((0xB0 + row, cc, value))))
                    self.values_sent += 1
            for i, (status, cc) in enumerate(KNOBS if self.knobs_playing else ()):
                value = self.value(None, ROWS * len(INPUT_CCS) + i, seconds)
                events.append((offset, bytes((status, cc, value))))
                self.values_sent += 1
            self.next_value += VALUE_FRAMES
        while self.next_clock < end:
            events.append((max(0, int(self.next_clock - start)), b'\xf8'))
            self.next_clock += CLOCK_FRAMES
        self.out.clear_buffer()
        events.sort(key=lambda event: event[0])
        for offset, data in events:
            self.out.write_midi_event(offset, data)

    def press(self, row, toggle):
        self.presses.append(bytes((0xB0 + row, TOGGLE_CCS[toggle], 127)))

    def reconnect(self):
        """Connects the program's ports that were connected to ours before we left, as a patchbay
        would: the program enumerates ports once per run and does not reconnect by itself."""
        sources_of_ours, destinations_of_ours = self.links
        for port in sources_of_ours:
            self.client.connect(self.out, port)
        for port in destinations_of_ours:
            self.client.connect(port, self.inp)

    def connected(self):
        """Both ports are connected to the program."""
        return all(self.client.get_all_connections(port) for port in (self.out, self.inp))


def settings_for(peer_out, peer_in):
    s = {}
    for row in range(ROWS):
        channel = row + 1
        prefix = f'GUI/CTRL/{row}/'
        s[prefix + 'MIDI/Input1'] = f'MIDI/IN/{peer_out}/CH{channel}/CC{INPUT_CCS[0]}'
        s[prefix + 'MIDI/Input2'] = f'MIDI/IN/{peer_out}/CH{channel}/CC{INPUT_CCS[1]}'
        s[prefix + 'MIDI/Output'] = f'MIDI/OUT/{peer_in}/CH{channel}/CC{OUTPUT_CC}'
        for key, cc in TOGGLE_CCS.items():
            s[prefix + 'MIDI/' + key] = f'MIDI/IN/{peer_out}/CH{channel}/CC{cc}'
        s[prefix + 'AutoMode'] = '1'       # Auto Drop: a finished recording plays at once
        s[prefix + 'RecordCount'] = '1'
        s[prefix + 'BeatCount'] = str(BEAT_COUNT)
    status, cc = KNOBS[2]
    s[f'GUI/CTRL/{status - 0xB0}/MIDI/Mix'] = f'MIDI/IN/{peer_out}/CH{status - 0xAF}/CC{cc}'
    s['MIDI/Clock/IsInput'] = '1'
    s['MIDI/Clock/Input'] = peer_out
    s['MIDI/Clock/' + peer_in] = '1'
    s[f'MIDI/IN/{peer_out}/Active'] = '1'
    return s


# The toolkit's file store escapes, in entry and group names, every character that is not a letter,
# a digit or one of these, with a backslash.
NAME_CHARACTERS = set('@_/-!.*%()')


def escape_name(name):
    return ''.join(c if c.isalnum() or c in NAME_CHARACTERS else '\\' + c for c in name)


def unescape(text):
    return re.sub(r'\\(.)', r'\1', text)


def write_settings(path, settings):
    groups = collections.defaultdict(dict)
    for key, value in settings.items():
        group, _, entry = key.rpartition('/')
        groups[group][entry] = value
    with open(path, 'w') as f:
        for group in sorted(groups):
            if group:
                f.write(f'[{escape_name(group)}]\n')
            for entry, value in groups[group].items():
                f.write(f'{escape_name(entry)}={value}\n')


def read_settings(path):
    settings = {}
    group = ''
    with open(path) as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('[') and line.endswith(']'):
                group = unescape(line[1:-1])
            elif '=' in line:
                entry, _, value = line.partition('=')
                value = value.strip()
                if len(value) >= 2 and value[0] == value[-1] == '"':
                    value = value[1:-1]
                key = unescape(entry.strip())
                settings[f'{group}/{key}' if group else key] = value
    return settings


def rss_kb(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return None


class TickProbe:
    """Entry times of the row tick handler, through a perf uprobe (root only)."""
    SYMBOL = '_ZN6rondel11RondelFrame9onRowTickEd'

    def __init__(self, binary, work):
        self.binary = binary
        self.data = os.path.join(work, 'ticks.data')
        self.event = None
        self.recorder = None
        self.note = ''

    def start(self):
        if os.geteuid() != 0:
            self.note = 'not root: no probe'
            return
        name = f'soak:tick{os.getpid()}'
        result = subprocess.run(['perf', 'probe', '-q', '-x', self.binary, '-a', f'{name}={self.SYMBOL}'],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.note = 'perf probe failed: ' + result.stderr.strip()
            return
        self.event = name
        self.log = open(self.data + '.log', 'w')
        # System-wide: the probe sits in this binary only, and recording each thread of the program
        # (-p) kept perf polling on a whole core, which disturbed the run it measured.
        self.recorder = subprocess.Popen(['perf', 'record', '-q', '-e', self.event, '-a', '-o', self.data],
                                         stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.recorder and self.recorder.poll() is None:
            self.recorder.send_signal(signal.SIGINT)
            try:
                self.recorder.wait(30)
            except subprocess.TimeoutExpired:
                self.recorder.kill()
                self.recorder.wait()

    def remove(self):
        if self.event:
            subprocess.run(['perf', 'probe', '-q', '-d', self.event], capture_output=True)
            self.event = None

    def figures(self):
        if not self.recorder:
            return None
        result = subprocess.run(['perf', 'script', '-i', self.data, '-F', 'time'], capture_output=True, text=True)
        out = result.stdout
        with open(self.data + '.log') as f:
            self.note = ' '.join((f.read() + result.stderr).split())[-300:]
        raw = [float(x.strip().rstrip(':')) for x in out.split() if x.strip().rstrip(':')]
        # perf now and then writes one hit twice with the same stamp; two real ticks are never
        # that close.
        t = [x for i, x in enumerate(raw) if i == 0 or x - raw[i - 1] > 1e-5]
        if len(t) < 3:
            return None
        d = [(b - a) * 1000 for a, b in zip(t, t[1:])]
        dev = sorted(abs(x - TICK_MS) for x in d)
        n = len(d)
        return {'ticks': len(t), 'mean': sum(d) / n, 'dev_mean': sum(dev) / n,
                'p99': dev[min(n - 1, int(n * 0.99))], 'max': dev[-1], 'longest': max(d)}


def check_playback(peer, row, since, until):
    """The values row sent between since and until (peer frame seconds, while its inputs were
    silent) are the recorded ramp played back: every value a step of the ramp (within one for the
    scaling), at least two steps, coming round at least twice. The number of steps is printed: a
    take cut short (a busy server that misses cycles shakes the received tempo) holds fewer than
    the ten of a whole loop. Returns (passed, description)."""
    values = [v for (t, r, v) in list(peer.received) if r == row and since <= t < until]
    allowed = {r + d for r in RAMP for d in (-1, 0, 1)}
    steps = {min(RAMP, key=lambda r: abs(r - v)) for v in values if v in allowed}
    wraps = sum(1 for a, b in zip(values, values[1:]) if b < a)
    passed = bool(values) and all(v in allowed for v in values) and len(steps) >= 2 and wraps >= 2
    return passed, f'{len(values)} values, {len(steps)} ramp steps, {wraps} wraps: {values[:40]}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--binary', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--duration', type=float, default=600)
    args = parser.parse_args()
    duration = args.duration
    if duration < 90:
        print('soak: a run lasts at least 90 s (the first minute is the reference)', file=sys.stderr)
        return 2

    home = os.path.join(args.work, 'home')
    os.makedirs(home)
    peer = Peer()
    peer.open()
    peer_out, peer_in = peer.out.name, peer.inp.name
    settings_path = os.path.join(home, '.Rondel')
    settings = settings_for(peer_out, peer_in)
    write_settings(settings_path, settings)
    written_mtime = os.stat(settings_path).st_mtime_ns

    env = dict(os.environ, HOME=home, NO_AT_BRIDGE='1')
    stderr_path = os.path.join(args.work, 'rondel.stderr')
    stderr_file = open(stderr_path, 'w')
    program = subprocess.Popen([args.binary], cwd=home, env=env, stdout=stderr_file, stderr=subprocess.STDOUT)
    probe = TickProbe(args.binary, args.work)
    try:
        return run(args, peer, program, probe, settings, settings_path, written_mtime, stderr_file, stderr_path)
    finally:
        # An interrupted run leaves nothing behind.
        if program.poll() is None:
            program.kill()
            program.wait()
        probe.stop()
        probe.remove()


def run(args, peer, program, probe, settings, settings_path, written_mtime, stderr_file, stderr_path):
    duration = args.duration
    t0 = time.monotonic()
    log(f'program {program.pid} started, run of {duration:.0f} s')
    failures = []

    def elapsed():
        return time.monotonic() - t0

    while not peer.connected() and elapsed() < 15 and program.poll() is None:
        time.sleep(0.1)
    if not peer.connected():
        failures.append('the program did not connect to the peer within 15 s')

    # The window fills the screen, as a performer would have it: eight rows drawn on every tick.
    try:
        subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', '^Rondel v', 'windowmove', '0', '0',
                        'windowsize', '1600', '1000'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    except subprocess.TimeoutExpired:
        failures.append('the program\'s window did not show within 30 s')
    # The knobs start once the program is up: the map lists a controller when its first value
    # comes after the map has listed its device.
    time.sleep(5)
    peer.knobs_playing = True
    probe.start()

    rng = random.Random(11)
    leaves = [0.3 * duration, 0.55 * duration]
    final_at = max(0.7 * duration, duration - 45)
    rss = []  # (elapsed s, kB)
    presses = collections.Counter()
    mute_on = [False] * ROWS
    reconnects = []
    next_press = elapsed() + rng.expovariate(1 / PRESS_INTERVAL_S)
    next_sample = elapsed()
    crashed = False

    def sample():
        nonlocal next_sample
        while elapsed() >= next_sample:
            value = rss_kb(program.pid)
            if value is not None:
                rss.append((elapsed(), value))
                if int(next_sample) % 60 == 0:
                    log(f'{next_sample:5.0f} s: VmRSS {value / 1024:.1f} MiB, peer sent {peer.values_sent} values, '
                        f'{len(peer.received)} received, {peer.xruns} xruns')
            next_sample += 1

    def alive():
        nonlocal crashed
        if program.poll() is not None:
            crashed = True
        return not crashed

    def wait_until(moment):
        while elapsed() < moment and alive():
            sample()
            time.sleep(min(0.05, max(0.0, moment - elapsed())))

    # Random phase, with the peer leaving and returning.
    while elapsed() < final_at and alive():
        sample()
        if leaves and elapsed() >= leaves[0]:
            leaves.pop(0)
            peer.close()
            log(f'peer left at {elapsed():.0f} s')
            wait_until(elapsed() + ABSENCE_S)
            peer.open()
            back = elapsed()
            while not peer.connected() and elapsed() < back + 2 and alive():
                sample()
                time.sleep(0.1)
            if peer.connected():
                log(f'peer returned; the program reconnected by itself after {elapsed() - back:.1f} s')
                reconnects.append('by itself')
            else:
                try:
                    peer.reconnect()
                    since = elapsed()
                    while not peer.connected() and elapsed() < since + 5 and alive():
                        time.sleep(0.1)
                    reconnects.append('by the peer' if peer.connected() else None)
                except jack.JackError as error:
                    log(f'peer returned; connecting the program again failed: {error}')
                    reconnects.append(None)
                log(f'peer returned; connections: {reconnects[-1]}')
            next_press = elapsed() + rng.expovariate(1 / PRESS_INTERVAL_S)
        if elapsed() >= next_press:
            row = rng.randrange(ROWS)
            toggle = rng.choice(list(TOGGLE_CCS))
            peer.press(row, toggle)
            presses[toggle] += 1
            if toggle == 'Mute':
                mute_on[row] = not mute_on[row]
            next_press += rng.expovariate(1 / PRESS_INTERVAL_S)
        time.sleep(0.01)

    # Final phase: the checked rows record the ramp and play it back.
    loops = {}
    if alive():
        log(f'final phase at {elapsed():.0f} s: rows {list(CHECKED_ROWS)} record the ramp')
        wait_until(elapsed() + 2.5)  # pending Drop, Swap and Clear happen at the next wrap
        for row in CHECKED_ROWS:
            if mute_on[row]:
                peer.press(row, 'Mute')
                mute_on[row] = False
        peer.ramp_rows = set(CHECKED_ROWS)
        pending = set(CHECKED_ROWS)
        for attempt in range(4):
            if not pending or not alive():
                break
            for row in pending:
                peer.press(row, 'Record')
            # Armed until the record side's wrap (up to a loop), a loop of recording, then Auto
            # Drop at the output side's wrap (up to a loop), with room for a busy machine.
            wait_until(elapsed() + 6.0)
            peer.silent_rows = set(pending)
            wait_until(elapsed() + 0.5)
            since = peer.client.frame_time / SAMPLE_RATE
            wait_until(elapsed() + 3.5)
            until = peer.client.frame_time / SAMPLE_RATE
            for row in sorted(pending):
                passed, text = check_playback(peer, row, since, until)
                loops[row] = (passed, attempt + 1, text)
                log(f'row {row}, attempt {attempt + 1}: {"passed" if passed else "failed"}: {text}')
                if passed:
                    pending.discard(row)
                elif text.startswith('0 values'):
                    peer.press(row, 'Mute')  # a press of Mute lost to a missed cycle
            peer.silent_rows = set()
        wait_until(duration)

    sample()
    rss_end = rss[-1] if rss else None
    probe.stop()
    ticks = probe.figures()
    probe.remove()

    # The end: SIGTERM, the settings saved.
    exit_status = None
    end_seconds = None
    if alive():
        signalled = time.monotonic()
        program.send_signal(signal.SIGTERM)
        try:
            exit_status = program.wait(5)
            end_seconds = time.monotonic() - signalled
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    else:
        exit_status = program.returncode
    stderr_file.close()
    peer_sent = peer.values_sent
    peer.close()

    # Figures and checks.
    print()
    print(f'== Soak figures ({duration:.0f} s)')
    print(f'traffic: {peer_sent} input values sent ({peer_sent / duration:.0f}/s), {sum(presses.values())} presses '
          f'({", ".join(f"{k} {v}" for k, v in sorted(presses.items()))}), {len(peer.received)} output values '
          f'received, {peer.clock_received} Timing Clock received from the program, {peer.xruns} xruns')
    print('peer returns: ' + ', '.join(f'connected again {r}' if r else 'not connected again' for r in reconnects))
    if crashed:
        failures.append(f'the program ended by itself at {elapsed():.0f} s with status {program.returncode}')
    for r in reconnects:
        if r is None:
            failures.append('the program\'s ports could not be connected to the returned peer')

    at_minute = next((kb for t, kb in rss if t >= 60), None)
    if at_minute is not None and rss_end is not None:
        growth = rss_end[1] - at_minute
        per_minute = growth / max(1e-9, (rss_end[0] - 60) / 60)
        print(f'resident memory: {at_minute / 1024:.1f} MiB after the first minute, {rss_end[1] / 1024:.1f} MiB at '
              f'{rss_end[0]:.0f} s: growth {growth} kB ({per_minute:.0f} kB per minute)')
        minutes = [f'{int(t // 60)} min {kb / 1024:.1f}' for t, kb in rss if int(t) % 60 == 0 and t >= 60]
        print('  by minute (MiB): ' + ', '.join(minutes))
        if growth >= RSS_GROWTH_LIMIT_KB:
            failures.append(f'resident memory grew by {growth} kB after the first minute (limit {RSS_GROWTH_LIMIT_KB})')
    else:
        failures.append('no resident memory figures')

    if ticks:
        print(f'row tick: {ticks["ticks"]} ticks, mean period {ticks["mean"]:.4f} ms; deviation from 40 ms: mean '
              f'{ticks["dev_mean"]:.3f} ms, p99 {ticks["p99"]:.3f} ms, max {ticks["max"]:.3f} ms '
              f'(longest period {ticks["longest"]:.3f} ms)')
        if abs(ticks['mean'] - TICK_MS) >= 0.0005:
            failures.append(f'the row tick\'s mean period is {ticks["mean"]:.4f} ms, not 40.000')
    else:
        print(f'row tick: not measured ({probe.note or "no probe data"})')

    for row in CHECKED_ROWS:
        if row in loops:
            passed, attempts, text = loops[row]
            print(f'row {row} loop: {"plays back the recorded ramp" if passed else "FAILED"} '
                  f'(after {attempts} Rec press(es)); {text}')
            if not passed:
                failures.append(f'row {row} does not play back the ramp it recorded')
        else:
            failures.append(f'row {row} was not checked')

    if exit_status == 0 and end_seconds is not None:
        print(f'end: SIGTERM ended the program in {end_seconds:.2f} s with status 0')
    elif not crashed:
        failures.append(f'SIGTERM did not end the program cleanly (status {exit_status})')
    try:
        saved = read_settings(settings_path)
        rewritten = os.stat(settings_path).st_mtime_ns != written_mtime
    except OSError:
        saved, rewritten = {}, False
    lost = [k for k, v in settings.items() if saved.get(k) != v]
    absent = [k for k in ('GUI/AUI', 'GUI/AUI_VERSION', 'GUI/CTRL/7/Interpolation', 'GUI/MIDI/Beat') if k not in saved]
    print(f'settings: file {"rewritten" if rewritten else "NOT rewritten"}, {len(saved)} keys, '
          f'{len(settings) - len(lost)} of {len(settings)} bound keys kept' +
          (f'; lost or changed: {lost}' if lost else '') + (f'; absent: {absent}' if absent else ''))
    if not rewritten or lost or absent:
        failures.append('the settings were not saved with every key')

    with open(stderr_path) as f:
        lines = f.read().splitlines()
    print(f'program output: {len(lines)} lines' + (':\n  ' + '\n  '.join(lines[-20:]) if lines else ''))

    print()
    if failures:
        print('SOAK FAILED:\n  ' + '\n  '.join(failures))
        return 1
    print('SOAK PASSED')
    return 0


if __name__ == '__main__':
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    sys.exit(main())
