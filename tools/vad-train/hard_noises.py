# SPDX-License-Identifier: Apache-2.0
"""Non-speech (and babble) that a read-speech detector finds hard: music,
several talkers at once, knocks and door slams, pink and brown noise, and the
telephone band.

Everything is generated here, deterministically, from sox and espeak-ng:

- music: notes of four sox timbres (pluck, triangle, square, sine with
  overtones) and percussion (a swept sine kick, noise snare and hi-hat) placed
  by a random composition: a key, a chord progression, a bass line on the
  roots, a melody on the scale, a drum pattern, at 60 to 180 beats a minute;
- babble: 4 to 6 talkers summed, each a chain of utterances (espeak-ng voices
  and speed-perturbed real recordings), at levels within 6 dB of each other;
- knocks (groups of 2 to 4 resonant thumps) and door slams (a low thump, a
  rattle of short bursts, sometimes a creak before it);
- pink and brown noise from sox.

Training and held-out streams never share a draw: every part ("train" or
"heldout") has its own slice of the sox noise sources (see NOISE_SLICES), its
own babble talkers (the speech sources of that part only) and its own random
generator for compositions, knocks and levels.
"""

import os

import numpy as np

import corpus

KINDS = ["music", "babble", "knocks", "pink", "brown"]

# sox noise sources are 120 s long; each part takes its own half.
NOISE_SECONDS = 120
NOISE_SLICES = {"train": (0, 60), "heldout": (60, 120)}

NOTE_TIMBRES = {
    "pluck": ["pluck"],
    "triangle": ["triangle"],
    "square": ["square"],
    "organ": ["sine"],
}
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = [[0, 3, 4, 0], [0, 5, 3, 4], [0, 4, 5, 3], [5, 3, 0, 4], [0, 3, 0, 4]]


def _sox_synth(work, name, seconds, synth, extra=()):
    dst = os.path.join(work, "hard_%s.raw" % name)
    if not os.path.exists(dst):
        corpus.run(["sox", "-R", "-n", "-t", "raw", "-r", str(corpus.RATE), "-e", "signed", "-b", "16",
                    "-c", "1", dst, "synth", str(seconds), *synth, *extra])
    return corpus.read_raw(dst)


class Library:
    """Note and drum samples made once by sox, shared by every composition."""

    def __init__(self, work):
        self.work = os.path.join(work, "hard_sources")
        os.makedirs(self.work, exist_ok=True)
        self.notes = {}
        self.drums = {
            "kick": _sox_synth(self.work, "kick", 0.25, ["sine", "150:45"], ["fade", "q", "0", "0.25", "0.22"]),
            "snare": _sox_synth(self.work, "snare", 0.2, ["whitenoise"],
                                ["bandpass", "1800", "1.5q", "fade", "q", "0", "0.2", "0.18"]),
            "hat": _sox_synth(self.work, "hat", 0.06, ["whitenoise"],
                              ["highpass", "6000", "fade", "q", "0", "0.06", "0.055"]),
        }
        self.drums = {name: x / (np.abs(x).max() + 1e-9) for name, x in self.drums.items()}
        self.noise = {}

    def note(self, timbre, midi):
        key = (timbre, midi)
        if key not in self.notes:
            freq = 440.0 * 2 ** ((midi - 69) / 12.0)
            synth = [NOTE_TIMBRES[timbre][0], "%.2f" % freq]
            if timbre == "organ":  # a sine with two overtones
                synth += ["sine", "%.2f" % (2 * freq), "sine", "%.2f" % (3 * freq), "remix", "-"]
            x = _sox_synth(self.work, "%s_%d" % (timbre, midi), 1.0, synth, ["fade", "q", "0.01", "1.0", "0.6"])
            self.notes[key] = x / (np.abs(x).max() + 1e-9)
        return self.notes[key]

    def sox_noise(self, kind, part, n, rng):
        if kind not in self.noise:
            self.noise[kind] = _sox_synth(self.work, kind, NOISE_SECONDS, [kind + "noise"], ["vol", "0.5"])
        lo, hi = (s * corpus.RATE for s in NOISE_SLICES[part])
        src = self.noise[kind][lo:hi]
        start = int(rng.integers(0, len(src) - n)) if len(src) > n else 0
        return np.resize(src[start:start + n], n)


def _place(x, sample, pos, gain, length=None):
    """Adds gain * sample at pos; a note cut to `length` ends on a 10 ms fade, not a click."""
    if pos >= len(x):
        return
    s = sample
    if length is not None and length < len(sample):
        fade = min(length, corpus.RATE // 100)
        s = sample[:length].copy()
        s[length - fade:] *= np.linspace(1.0, 0.0, fade)
    end = min(len(x), pos + len(s))
    x[pos:end] += gain * s[:end - pos]


def music(lib, n, rng):
    """A random composition of chords, bass, melody and drums, n samples at unit RMS."""
    x = np.zeros(n)
    bpm = rng.uniform(60.0, 180.0)
    beat = int(corpus.RATE * 60.0 / bpm)
    root = int(rng.integers(45, 57))
    scale = MAJOR if rng.random() < 0.6 else MINOR
    progression = PROGRESSIONS[int(rng.integers(0, len(PROGRESSIONS)))]
    chord_timbre, lead_timbre = rng.choice(list(NOTE_TIMBRES), 2)
    bass_timbre = "square" if rng.random() < 0.5 else "triangle"
    layers = rng.random(4) < [0.9, 0.8, 0.8, 0.7]  # chords, bass, melody, drums
    if not layers.any():
        layers[0] = True
    beats = n // beat + 1
    for b in range(beats):
        pos = b * beat
        degree = progression[(b // 4) % len(progression)]
        chord_root = root + scale[degree % 7] + 12 * (degree // 7)
        if layers[0] and b % 2 == 0:
            for third in (0, 2, 4):
                d = degree + third
                midi = root + 12 + scale[d % 7] + 12 * (d // 7)
                _place(x, lib.note(chord_timbre, midi), pos, 0.25, 2 * beat)
        if layers[1]:
            _place(x, lib.note(bass_timbre, chord_root - 12), pos, 0.5, beat)
        if layers[2]:
            for half in range(2):
                if rng.random() < 0.7:
                    d = int(rng.integers(0, 10))
                    midi = root + 24 + scale[d % 7] + 12 * (d // 7)
                    _place(x, lib.note(lead_timbre, midi), pos + half * beat // 2, 0.35, beat // 2)
        if layers[3]:
            _place(x, lib.drums["kick" if b % 2 == 0 else "snare"], pos, 0.8)
            _place(x, lib.drums["hat"], pos + beat // 2, 0.3)
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def babble(sources, n, rng):
    """4 to 6 talkers summed, each a chain of utterances from `sources` (one
    part's speech only) with short breaks, n samples at unit RMS."""
    x = np.zeros(n)
    for _ in range(int(rng.integers(4, 7))):
        talker = np.zeros(n)
        pos = int(rng.uniform(0.0, 0.5) * corpus.RATE)
        while pos < n:
            u = sources[int(rng.integers(0, len(sources)))][1]
            u = u / (np.sqrt(np.mean(u ** 2)) + 1e-9)
            _place(talker, u, pos, 1.0)
            pos += len(u) + int(rng.uniform(0.05, 0.4) * corpus.RATE)
        x += talker * 10 ** (rng.uniform(-6.0, 0.0) / 20.0)
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def _damped(freq, seconds, decay, rng):
    t = np.arange(int(seconds * corpus.RATE)) / corpus.RATE
    return np.sin(2 * np.pi * freq * t + rng.uniform(0, 2 * np.pi)) * np.exp(-t / decay)


def knocks(n, rng):
    """Knocks on wood and door slams, 0.2 to 1.5 events a second, n samples at unit RMS."""
    x = np.zeros(n)
    t = 0.0
    while True:
        t += rng.exponential(1.0 / rng.uniform(0.2, 1.5))
        pos = int(t * corpus.RATE)
        if pos >= n:
            break
        if rng.random() < 0.65:  # knock, knock, knock
            gap = rng.uniform(0.12, 0.3)
            body = rng.uniform(90.0, 400.0)
            for k in range(int(rng.integers(2, 5))):
                thump = _damped(body, 0.12, rng.uniform(0.01, 0.04), rng)
                thump += 0.5 * _damped(body * rng.uniform(2.2, 3.1), 0.12, 0.008, rng)
                attack = rng.normal(0.0, 1.0, 80) * np.exp(-np.arange(80) / 12.0)
                thump[:80] += 0.6 * attack
                _place(x, thump, pos + int(k * gap * corpus.RATE), rng.uniform(0.5, 1.0))
        else:  # a door: maybe a creak, then a slam and a rattle
            if rng.random() < 0.5:
                length = int(rng.uniform(0.3, 0.9) * corpus.RATE)
                tt = np.arange(length) / corpus.RATE
                f0 = rng.uniform(300.0, 900.0) + 150.0 * np.sin(2 * np.pi * rng.uniform(0.5, 2.0) * tt)
                creak = np.sign(np.sin(2 * np.pi * np.cumsum(f0) / corpus.RATE)) * 0.15
                creak *= (rng.random(length) < 0.4)  # a stick-slip rasp rather than a tone
                _place(x, creak, pos, 1.0)
                pos += length
            slam = _damped(rng.uniform(45.0, 120.0), 0.4, rng.uniform(0.05, 0.15), rng)
            slam[:200] += rng.normal(0.0, 1.0, 200) * np.exp(-np.arange(200) / 40.0)
            _place(x, slam, pos, 1.0)
            for _ in range(int(rng.integers(2, 8))):
                burst = rng.normal(0.0, 1.0, int(rng.uniform(0.005, 0.02) * corpus.RATE))
                _place(x, burst * 0.3, pos + int(rng.uniform(0.03, 0.3) * corpus.RATE), rng.uniform(0.2, 1.0))
            t += 0.5
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def make(lib, kind, n, part, babble_sources, rng):
    """n samples of a hard kind at unit RMS, drawn for `part` ("train" or "heldout")."""
    if kind == "music":
        return music(lib, n, rng)
    if kind == "babble":
        return babble(babble_sources, n, rng)
    if kind == "knocks":
        return knocks(n, rng)
    x = lib.sox_noise(kind, part, n, rng)
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def mix(lib, clean, labels, kind, snr_db, speech_dbfs, part, babble_sources, rng):
    """corpus.mix for the hard kinds: speech at an active level plus `kind` at snr_db (None: clean)."""
    level = 32768.0 * 10 ** (speech_dbfs / 20.0)
    x = clean * (level / corpus.active_rms(clean, labels)) if labels.any() else clean.copy()
    x = x + rng.normal(0.0, 1.0, len(x)) * 0.03  # about -80 dBFS floor
    if snr_db is None:
        return x
    return x + make(lib, kind, len(x), part, babble_sources, rng) * (level / 10 ** (snr_db / 20.0))


def to_telephone_8k(path16):
    """The 8 kHz version of a 16 kHz raw stream as a telephone line delivers it: 300-3400 Hz."""
    path8 = path16.replace(".raw", "_8k.raw")
    corpus.run(["sox", "-R", "-t", "raw", "-r", str(corpus.RATE), "-e", "signed", "-b", "16", "-c", "1", path16,
                "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", path8, "sinc", "300-3400"])
    return path8
