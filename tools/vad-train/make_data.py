# SPDX-License-Identifier: Apache-2.0
"""Generates the training and held-out sets under a work directory.

usage: make_data.py WORK_DIR FEATURE_DUMP_TOOL [--sets LIST]

LIST is a comma-separated choice of the sets below (default: train,heldout,
the recipe of the shipped model):
  train         the training streams
  heldout       the held-out streams the shipped model was measured on
  train-hard    more training streams (after those of "train") with the kinds
                of hard_noises.py: music, babble, knocks and doors, pink and
                brown noise, at clean, 10 ... -5 dB, the 8 kHz half
                band-limited to 300-3400 Hz, and noise-only streams of them
  heldout-hard  held-out streams of those kinds, at clean, 5, 0 and -5 dB,
                in WORK_DIR/heldout-hard (same layout as heldout)

WORK_DIR/train/NNNN.f32 + .lab   training streams: the detector's log mel
                                 features and one '0'/'1' per frame
WORK_DIR/heldout/NNNN.raw + .lab held-out streams as PCM, with
WORK_DIR/heldout/manifest.txt    one line each: raw rate condition labels sentences noise
                                 (sentences: "a-b,c-d" labelled speech frames [a, b);
                                 noise: the kind mixed in, "none" for clean streams)
"""

import argparse
import os
import shutil

import numpy as np

import corpus
import hard_noises

SEED = 20261211
TRAIN_STREAMS = 260
TRAIN_NOISE_STREAMS = 480
TRAIN_ONSET_STREAMS = 4000
ONSET_COPIES = 4
TRAIN_SNRS = [None, None, 30, 20, 15, 10, 5, 0, -5]
HELDOUT_CONDITIONS = [("clean", None), ("10dB", 10), ("0dB", 0)]
HELDOUT_NOISES = ["white", "pink", "brown", "hum", "clicks"]
SETS = ["train", "heldout", "train-hard", "heldout-hard"]
TRAIN_HARD_STREAMS = 1000
TRAIN_HARD_NOISE_STREAMS = 720
TRAIN_HARD_SNRS = [None, 10, 5, 0, -5]
HARD_CONDITIONS = [("clean", None), ("5dB", 5), ("0dB", 0), ("-5dB", -5)]
HARD_STREAMS_PER_CELL = 2  # per kind, condition and rate


def write_labels(path, labels):
    with open(path, "w") as f:
        f.write("".join("1" if v else "0" for v in labels) + "\n")


def fit(labels, frames):
    """Labels padded or cut to the frames the feature chain produced (one per complete window)."""
    return np.concatenate([labels, np.zeros(max(0, frames - len(labels)), np.uint8)])[:frames]


def save_stream(directory, index, x, labels, rate, dump_tool, keep_raw, telephone=False):
    """Writes a stream's features and labels (and, with keep_raw, its PCM at
    `rate`); telephone: the 8 kHz version is band-limited to 300-3400 Hz."""
    raw16 = os.path.join(directory, "%04d.raw" % index)
    corpus.write_raw(raw16, x)
    if rate == 16000:
        raw = raw16
    else:
        raw = hard_noises.to_telephone_8k(raw16) if telephone else corpus.to_8k(directory, raw16)
    feats = dump_features_for(dump_tool, rate, raw, os.path.join(directory, "%04d.f32" % index))
    labels = fit(labels, len(feats))
    write_labels(os.path.join(directory, "%04d.lab" % index), labels)
    if not keep_raw:
        os.remove(raw16)
        if raw != raw16:
            os.remove(raw)
    return raw, labels


def dump_features_for(dump_tool, rate, raw, out):
    return corpus.dump_features(dump_tool, rate, raw, out)


def make_train(work, sources, dump_tool, rng, cache):
    directory = os.path.join(work, "train")
    os.makedirs(directory, exist_ok=True)
    index = 0
    for _ in range(TRAIN_STREAMS):
        count = int(rng.integers(1, 4))
        utts = [sources[int(rng.integers(0, len(sources)))][1] for _ in range(count)]
        clean, labels, _ = corpus.compose(utts, rng, (0.15, 1.5))
        snr = TRAIN_SNRS[int(rng.integers(0, len(TRAIN_SNRS)))]
        kind = corpus.MIX_NOISES[int(rng.integers(0, len(corpus.MIX_NOISES)))]
        x = corpus.mix(clean, labels, kind, snr, rng.uniform(-38, -12), rng, work, cache)
        rate = 16000 if rng.random() < 0.5 else 8000
        save_stream(directory, index, x, labels, rate, dump_tool, keep_raw=False)
        index += 1
    # Click-like sounds get a fourfold share (a click train is the non-speech
    # nearest to speech onsets) and reach full scale (clipped, as an
    # overloaded input is); steady noise stays below -6 dBFS. Half the streams
    # are loud (-30 dBFS and up): a loud noise that starts abruptly, as at the
    # start of a stream, looks most like the onset of speech.
    kinds = corpus.NOISES + corpus.CLICK_LIKE * 3
    for k in range(TRAIN_NOISE_STREAMS):
        kind = kinds[k % len(kinds)]
        top = 0.0 if kind in corpus.CLICK_LIKE else -6.0
        level = rng.uniform(-75, top) if rng.random() < 0.5 else rng.uniform(-30, top)
        x = corpus.noise_only(kind, rng.uniform(4, 8), level, rng, work, cache)
        rate = 16000 if (k + k // len(kinds)) % 2 == 0 else 8000  # each kind at both rates
        save_stream(directory, index, x, np.zeros(0, np.uint8), rate, dump_tool, keep_raw=False)
        index += 1
    # Short streams that open on noise: the first frames of a stream see the
    # down-sampler start and a context filled with the first frame, a sudden
    # onset that only these teach the network to tell from speech.
    onset_kinds = kinds + corpus.CLICK_LIKE * 3
    for k in range(TRAIN_ONSET_STREAMS):
        kind = onset_kinds[k % len(onset_kinds)]
        top = 0.0 if kind in corpus.CLICK_LIKE else -6.0
        x = corpus.noise_only(kind, rng.uniform(0.08, 0.2), rng.uniform(-40, top), rng, work, cache)
        if kind in corpus.CLICK_LIKE:
            x = corpus.starting_on_event(x, rng)
        rate = 16000 if (k + k // len(onset_kinds)) % 2 == 0 else 8000
        save_stream(directory, index, x, np.zeros(0, np.uint8), rate, dump_tool, keep_raw=False)
        # Each counts several times: one stream teaches only its first frames.
        for copy in range(1, ONSET_COPIES):
            for suffix in (".f32", ".lab"):
                shutil.copyfile(os.path.join(directory, "%04d%s" % (index, suffix)),
                                os.path.join(directory, "%04d%s" % (index + copy, suffix)))
        index += ONSET_COPIES


def first_free_index(directory):
    # Reads only the first four digits of the five-digit names, so the hard
    # streams start at 10000 and replace some of the short onset streams in
    # place of following them. The shipped model was trained on the data this
    # makes; counting all digits changes the data and needs a retraining (a
    # model so trained let 30 s of loud brown noise open an utterance).
    names = [f for f in os.listdir(directory) if f.endswith(".lab")] if os.path.isdir(directory) else []
    return max([int(f[:4]) for f in names], default=-1) + 1


def make_train_hard(work, sources, dump_tool, rng):
    """Training streams of the hard kinds, numbered after those already in train/."""
    directory = os.path.join(work, "train")
    os.makedirs(directory, exist_ok=True)
    lib = hard_noises.Library(work)
    index = first_free_index(directory)
    for k in range(TRAIN_HARD_STREAMS):
        count = int(rng.integers(1, 4))
        utts = [sources[int(rng.integers(0, len(sources)))][1] for _ in range(count)]
        clean, labels, _ = corpus.compose(utts, rng, (0.15, 2.0))
        kind = hard_noises.KINDS[k % len(hard_noises.KINDS)]
        snr = TRAIN_HARD_SNRS[int(rng.integers(0, len(TRAIN_HARD_SNRS)))]
        x = hard_noises.mix(lib, clean, labels, kind, snr, rng.uniform(-38, -12), "train", sources, rng)
        rate = 16000 if (k // len(hard_noises.KINDS)) % 2 == 0 else 8000
        save_stream(directory, index, x, labels, rate, dump_tool, keep_raw=False, telephone=True)
        index += 1
    # Babble is speech: it has no noise-only streams. Music gets a double
    # share: its notes and chords are the non-speech nearest to voiced speech.
    kinds = [kind for kind in hard_noises.KINDS if kind != "babble"] + ["music"]
    for k in range(TRAIN_HARD_NOISE_STREAMS):
        kind = kinds[k % len(kinds)]
        seconds = rng.uniform(4, 8)
        x = hard_noises.make(lib, kind, int(seconds * corpus.RATE), "train", sources, rng)
        x *= 32768.0 * 10 ** (rng.uniform(-50, -10) / 20.0)
        rate = 16000 if (k // len(kinds)) % 2 == 0 else 8000
        save_stream(directory, index, x, np.zeros(0, np.uint8), rate, dump_tool, keep_raw=False, telephone=True)
        index += 1


def manifest_line(raw, rate, condition, index, sentences, noise):
    spans = ",".join("%d-%d" % (a, b) for a, b in sentences)
    return "%s %d %s %s %s %s\n" % (os.path.basename(raw), rate, condition, "%04d.lab" % index, spans, noise)


def make_heldout_hard(work, sources, babble_sources, dump_tool, rng):
    """Held-out streams of the hard kinds: every kind at every condition and
    rate, HARD_STREAMS_PER_CELL streams each (clean streams once per rate)."""
    directory = os.path.join(work, "heldout-hard")
    os.makedirs(directory, exist_ok=True)
    lib = hard_noises.Library(work)
    lines = []
    index = 0
    for condition, snr in HARD_CONDITIONS:
        for rate in (16000, 8000):
            for kind in (["none"] if snr is None else hard_noises.KINDS):
                for _ in range(HARD_STREAMS_PER_CELL):
                    count = int(rng.integers(2, 4))
                    group = [sources[int(rng.integers(0, len(sources)))][1] for _ in range(count)]
                    clean, labels, sentences = corpus.compose(group, rng, (1.5, 2.5))
                    x = hard_noises.mix(lib, clean, labels, kind, snr, rng.uniform(-32, -18), "heldout",
                                        babble_sources, rng)
                    raw, labels = save_stream(directory, index, x, labels, rate, dump_tool, keep_raw=True,
                                              telephone=True)
                    lines.append(manifest_line(raw, rate, condition, index, sentences, kind))
                    index += 1
    with open(os.path.join(directory, "manifest.txt"), "w") as f:
        f.writelines(lines)


def make_heldout(work, sources, dump_tool, rng, cache):
    directory = os.path.join(work, "heldout")
    os.makedirs(directory, exist_ok=True)
    lines = []
    index = 0
    for condition, snr in HELDOUT_CONDITIONS:
        for rate in (16000, 8000):
            order = list(range(len(sources)))
            for s in range(0, len(order), 3):
                group = [sources[i][1] for i in order[s:s + 3]]
                clean, labels, sentences = corpus.compose(group, rng, (1.5, 2.5))
                kind = HELDOUT_NOISES[index % len(HELDOUT_NOISES)]
                x = corpus.mix(clean, labels, kind, snr, rng.uniform(-32, -18), rng, work, cache)
                raw, labels = save_stream(directory, index, x, labels, rate, dump_tool, keep_raw=True)
                lines.append(manifest_line(raw, rate, condition, index, sentences,
                                           kind if snr is not None else "none"))
                index += 1
    with open(os.path.join(directory, "manifest.txt"), "w") as f:
        f.writelines(lines)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("work")
    parser.add_argument("dump_tool")
    parser.add_argument("--sets", default="train,heldout")
    args = parser.parse_args()
    sets = args.sets.split(",")
    unknown = [s for s in sets if s not in SETS]
    if unknown:
        parser.error("unknown set(s) %s; choose from %s" % (",".join(unknown), ",".join(SETS)))
    work, dump_tool = args.work, os.path.abspath(args.dump_tool)
    rng = np.random.default_rng(SEED)
    cache = {}
    train, heldout = corpus.make_speech_sources(os.path.join(work, "sources"), rng)
    print("speech sources: %d for training, %d held out" % (len(train), len(heldout)))
    if "train" in sets:
        make_train(work, train, dump_tool, rng, cache)
    # Each set has its own generator: one stays the same when another's recipe changes.
    if "heldout" in sets:
        make_heldout(work, heldout, dump_tool, np.random.default_rng(SEED + 1), cache)
    if "train-hard" in sets:
        make_train_hard(work, train, dump_tool, np.random.default_rng(SEED + 2))
    if "heldout-hard" in sets:
        # Speech in voices no training stream uses; babble adds the held-out
        # recordings at other speeds.
        voices, perturbed = corpus.make_heldout_voice_sources(os.path.join(work, "sources"),
                                                              np.random.default_rng(SEED + 3))
        real = [s for s in heldout if s[0] == "real"]
        make_heldout_hard(work, real + voices, perturbed + voices, dump_tool, np.random.default_rng(SEED + 4))


if __name__ == "__main__":
    main()
