#!/usr/bin/python3
# A JACK timebase master for the end-to-end tests: one client (named by the first argument, on the
# server JACK_DEFAULT_SERVER names) that gives the transport bar, beat and tick in 4/4 at the tempo
# of the second argument (beats per minute), 1920 ticks to the beat, each tick cut down from the
# exact beat position of the cycle's first frame. Driven by line commands on stdin, it reports on
# stdout one line per fact:
#
#   commands                 reports
#   start                    rolling <origin ms> <monotonic s>  at the first rolling cycle: the frame
#                                                               time (ms) at which transport frame 0
#                                                               lies, and the CLOCK_MONOTONIC of
#                                                               that cycle's start
#   stop                     stopped <monotonic s>              at the first stopped cycle after
#   quit (or end of input)   bye
#                            origin <origin ms> <frame ms>      while rolling, whenever frame 0 moves
#                                                               against the frame clock (the server
#                                                               missed cycles, which the transport
#                                                               does not count), from the cycle at
#                                                               that frame time
#                            ready                              once, at start
#                            noserver                           no JACK server runs (exit status 2)
#
# Frame times are in ms of the server's frame clock, as the scripted peer (rondel_jack_peer) reports them.

import queue
import sys
import threading
import time

import jack

TICKS_PER_BEAT = 1920.0
BEATS_PER_BAR = 4


def main():
    name = sys.argv[1]
    bpm = float(sys.argv[2])
    reports = queue.SimpleQueue()
    try:
        client = jack.Client(name, use_exact_name=True, no_start_server=True)
    except jack.JackOpenError:
        print('noserver', flush=True)
        return 2
    rate = client.samplerate
    frames_per_beat = rate * 60.0 / bpm
    state = {'rolling': False, 'origin': None}

    def timebase(transport_state, blocksize, pos, new_pos):
        beats = pos.frame / frames_per_beat
        whole = int(beats)
        pos.valid = jack.POSITION_BBT
        pos.bar = whole // BEATS_PER_BAR + 1
        pos.beat = whole % BEATS_PER_BAR + 1
        pos.tick = min(int((beats - whole) * TICKS_PER_BEAT), int(TICKS_PER_BEAT) - 1)
        pos.bar_start_tick = (pos.bar - 1) * BEATS_PER_BAR * TICKS_PER_BEAT
        pos.beats_per_bar = BEATS_PER_BAR
        pos.beat_type = 4.0
        pos.ticks_per_beat = TICKS_PER_BEAT
        pos.beats_per_minute = bpm

    @client.set_process_callback
    def process(frames):
        started = time.monotonic()
        transport_state, pos = client.transport_query_struct()
        rolling = transport_state == jack.ROLLING
        origin = client.last_frame_time - pos.frame
        if rolling and not state['rolling']:
            reports.put('rolling %.6f %.6f' % (origin * 1000.0 / rate, started))
        elif rolling and origin != state['origin']:
            reports.put('origin %.6f %.6f' % (origin * 1000.0 / rate, client.last_frame_time * 1000.0 / rate))
        elif not rolling and state['rolling']:
            reports.put('stopped %.6f' % started)
        state['rolling'] = rolling
        state['origin'] = origin if rolling else None

    def printer():
        while True:
            line = reports.get()
            if line is None:
                return
            print(line, flush=True)

    printing = threading.Thread(target=printer, daemon=True)
    printing.start()
    client.set_timebase_callback(timebase)
    # Located once active: PipeWire's JACK refuses a locate from a client that is not yet active
    # (jackd takes either order).
    client.activate()
    client.transport_stop()
    client.transport_frame = 0
    reports.put('ready')
    for line in sys.stdin:
        command = line.strip()
        if command == 'start':
            client.transport_start()
        elif command == 'stop':
            client.transport_stop()
        elif command == 'quit':
            break
    client.transport_stop()
    client.deactivate()
    client.close()
    reports.put('bye')
    reports.put(None)
    printing.join()
    return 0


if __name__ == '__main__':
    sys.exit(main())
