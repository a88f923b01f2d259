#!/usr/bin/python3
# A scriptable JACK MIDI peer for the end-to-end tests: one client (named by the first argument,
# on the server JACK_DEFAULT_SERVER names) with one MIDI output port "out" and one MIDI input port
# "in", driven by line commands on stdin, reporting on stdout one line per fact:
#
#   commands                       reports
#   send <offset> <hex bytes>      sent <frame ms> <monotonic s>   once written, at that frame offset
#                                                                  of the next cycle (its last frame
#                                                                  at most)
#   series <hex> <hex> ...         sent <frame ms> <monotonic s>   per message (each a run of hex
#                                                                  digits), one per cycle from the
#                                                                  next, at offset 0
#   wait                           ok                              after two whole cycles have run
#   clock <interval ms>            (none)                          Timing Clock (f8) from the next cycle
#                                                                  on, every <interval> ms of frame
#                                                                  time to the frame; an interval
#                                                                  under one frame (0) stops it
#   connect <source> <dest>        connected <source> <dest>       the two ports (full names without
#                                  connectfail <source> <dest>     blanks) connected, or not
#   quit (or end of input)         bye                             once the client is closed
#                                  ready <out port> <in port>      once, at start
#                                  recv <frame ms> <hex bytes>     per event received on "in"
#                                  noserver                        no JACK server runs (exit status 2)
#                                  shutdown                        the server went away
#                                  xrun <frame ms>                 the server missed a cycle, near
#                                                                  that frame time (widened like
#                                                                  the others)
#                                  jack <message>                  libjack's own messages
#
# Frame times are in ms of the server's frame clock (widened past its 32-bit wrap); monotonic
# seconds are the CLOCK_MONOTONIC the C++ steady clock also reads. The events of a cycle are written
# in the order of their offsets, those at one offset in the order they were asked for.
#
# On a realtime server the process callback runs in a realtime thread, but it needs the
# interpreter's lock, which the other threads hold now and then; an ordinary thread preempted by
# the machine's other work while it holds the lock would keep the callback waiting past its cycle.
# So the other threads take the lowest realtime priority too, and hand the lock on sooner.

import os
import queue
import sys
import threading
import time

import jack


def main():
    name = sys.argv[1]
    reports = queue.SimpleQueue()   # lines for stdout, to the printer thread
    jack.set_error_function(lambda message: reports.put('jack ' + message))
    jack.set_info_function(lambda message: reports.put('jack ' + message))
    try:
        client = jack.Client(name, use_exact_name=True, no_start_server=True)
    except jack.JackOpenError:
        print('noserver', flush=True)
        return 2
    out = client.midi_outports.register('out')
    inp = client.midi_inports.register('in')
    commands = queue.SimpleQueue()  # (offset, bytes) to send, 'wait', ('clock', ms) or a series
    # clock: None, or [next frame, interval in frames] of the Timing Clock the peer generates
    state = {'cycle': 0, 'high': 0, 'last': None, 'waits': [], 'clock': None, 'series': []}

    def frame_ms(frame):
        return frame * 1000.0 / client.samplerate

    @client.set_process_callback
    def process(frames):
        last = client.last_frame_time
        if state['last'] is not None and last < state['last']:
            state['high'] += 1 << 32
        state['last'] = last
        start = state['high'] + last
        state['cycle'] += 1
        out.clear_buffer()
        for offset, data in inp.incoming_midi_events():
            reports.put('recv %.4f %s' % (frame_ms(start + offset), bytes(data).hex(' ')))
        events = []  # (offset, bytes, reported) of this cycle
        while True:
            try:
                command = commands.get_nowait()
            except queue.Empty:
                break
            if command == 'wait':
                state['waits'].append(state['cycle'] + 2)
            elif isinstance(command, list):
                state['series'].extend(command)
            elif command[0] == 'clock':
                interval = command[1] * client.samplerate / 1000.0
                state['clock'] = [float(start), interval] if interval >= 1 else None
            else:
                events.append((min(command[0], frames - 1), command[1], True))
        if state['series']:
            events.append((0, state['series'].pop(0), True))
        clock = state['clock']
        while clock is not None and clock[0] < start + frames:
            events.append((max(0, int(clock[0] - start)), b'\xf8', False))
            clock[0] += clock[1]
        events.sort(key=lambda event: event[0])
        for offset, data, reported in events:
            out.write_midi_event(offset, data)
            if reported:
                reports.put('sent %.4f %.6f' % (frame_ms(start + offset), time.monotonic()))
        while state['waits'] and state['waits'][0] <= state['cycle']:
            state['waits'].pop(0)
            reports.put('ok')

    @client.set_xrun_callback
    def xrun(delay):
        # JACK's estimate of the frame now, which may lie a little before the start of the last
        # cycle; only a value far below it has wrapped.
        now = client.frame_time
        high = state['high']
        if state['last'] is not None and state['last'] - now > 1 << 31:
            high += 1 << 32
        reports.put('xrun %.4f' % frame_ms(high + now))

    @client.set_shutdown_callback
    def shutdown(status, reason):
        reports.put('shutdown')

    def lowest_realtime_priority():
        if client.realtime:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(os.sched_get_priority_min(os.SCHED_FIFO)))

    def printer():
        lowest_realtime_priority()
        while True:
            line = reports.get()
            if line is None:
                return
            print(line, flush=True)

    sys.setswitchinterval(0.0002)
    lowest_realtime_priority()
    printing = threading.Thread(target=printer, daemon=True)
    printing.start()
    client.activate()
    reports.put('ready %s %s' % (out.name, inp.name))
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'send' and len(words) >= 2:
            try:
                commands.put((int(words[1]), bytes.fromhex(' '.join(words[2:]))))
            except ValueError:
                pass  # not an offset and hex: nothing sent
        elif words[0] == 'wait':
            commands.put('wait')
        elif words[0] == 'series':
            try:
                commands.put([bytes.fromhex(word) for word in words[1:]])
            except ValueError:
                pass  # not hex: nothing sent
        elif words[0] == 'clock' and len(words) == 2:
            try:
                commands.put(('clock', float(words[1])))
            except ValueError:
                pass  # not a number: no change
        elif words[0] == 'connect' and len(words) == 3:
            try:
                client.connect(words[1], words[2])
                reports.put('connected %s %s' % (words[1], words[2]))
            except jack.JackError:
                reports.put('connectfail %s %s' % (words[1], words[2]))
        elif words[0] == 'quit':
            break
    try:
        client.deactivate()
        client.close()
    except jack.JackError:
        pass  # the server is gone already
    reports.put('bye')
    reports.put(None)
    printing.join()
    return 0


if __name__ == '__main__':
    sys.exit(main())
