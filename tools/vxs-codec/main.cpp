// SPDX-License-Identifier: Apache-2.0
// vxs-codec: encodes PCM as the library sends it, decodes such streams, and
// measures what the coding costs.
//
//   vxs-codec encode --codec pcm|bv32|amr --rate 8000|16000 [--raw] [--compare REF.pcm] IN.pcm OUT
//   vxs-codec decode [--raw --codec C --rate R] [--compare REF.pcm] IN OUT.pcm
//
// IN of encode (and REF) may be a WAV file or any audio file libsndfile
// reads, at 8 or 16 kHz; OUT of decode is written as WAV when its name ends
// in ".wav". Prints one line of JSON: frames, bytes, kbit/s (coded frames, header left
// out) and, with --compare, the SNR, segmental SNR and level in dB of the
// decoded audio against REF at the best-aligning codec delay.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_encoder_factory.h"
#include "signal_quality.h"
#include "sound_file.h"
#include "stream_decoder.h"
#include "stream_encoder.h"
#include "stream_format.h"

namespace {

using vxs::codec_io::StreamFormat;

// The parsed command line. rate stays 0, and codec, compare, input and output stay empty, until
// given; runEncode works on a copy whose rate it fills from the input's header when --rate was
// left out.
struct Options {
    std::string command;
    std::string codec;
    int rate = 0;
    bool raw = false;
    std::string compare;
    std::string input;
    std::string output;
};

// main prints this to stdout and exits with status 0 when -h or --help appears anywhere on the
// command line.
const char kHelp[] =
    R"(Usage: vxs-codec encode --codec C [--rate R] [--raw] [--compare REF] IN OUT
       vxs-codec decode [--raw --codec C --rate R] [--compare REF] IN OUT
Encode audio as the library sends it to the recognition service, decode such
streams, and measure what the coding costs.

encode  IN is a WAV file (or anything libsndfile reads, mono or mixed to mono)
        at 8000 or 16000 Hz, or raw 16-bit little-endian mono PCM with --rate.
        OUT is the encoded stream: a 4-byte format header, then the frames
        (--raw leaves the header out).
decode  IN is an encoded stream (with --raw: frames without the header, and
        --codec and --rate say what they are). OUT is the decoded PCM: raw
        16-bit little-endian mono, or a WAV file when its name ends in .wav.

Options:
      --codec C      pcm, bv32 (16000 Hz only) or amr (AMR-NB at 8000 Hz,
                     AMR-WB at 16000 Hz)
      --rate R       8000 or 16000; for a WAV input it must agree with the file
      --raw          see above
      --compare REF  compare the decoded audio with REF (raw PCM or WAV)
  -h, --help         this text

Output: one JSON line with "command", "codec", "rate", "frames", "bytes" (of
OUT for encode, of IN for decode), "seconds", "kbps" (coded frames only) and,
with --compare, "snr_db", "segsnr_db", "level_db" and "delay_samples" (the
codec delay that aligns the signals best).

Exit status: 0 done, 1 coding or comparison failed, 2 usage error, 3 an
unreadable input.

Examples:
  vxs-codec encode --codec bv32 speech.wav speech.bv32
  vxs-codec decode speech.bv32 decoded.wav
  vxs-codec encode --codec amr --rate 8000 --compare in.pcm in.pcm out.amr
)";

// Exit status 2 covers anything wrong with the command line, including a --rate that contradicts a
// WAV header and a raw input given without --rate.
int usageError(const std::string& what) {
    fprintf(stderr, "vxs-codec: %s\nTry 'vxs-codec --help' for more.\n", what.c_str());
    return 2;
}

// Empty on success, else what is wrong with the command line.
std::string parseOptions(int argc, char** argv, Options* options, bool* help) {
    std::vector<std::string> positional;
    // Help is looked for in every argument before anything else, so "vxs-codec bogus --help" still
    // prints the help instead of an unknown-command error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return std::string();
        }
    }
    // argc below 2 means there are no arguments at all. The command must come first; options and
    // file names may follow in any order.
    if (argc < 2) return "no command (encode or decode)";
    options->command = argv[1];
    if (options->command != "encode" && options->command != "decode")
        return "unknown command \"" + options->command + "\" (encode or decode)";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--codec" || arg == "--rate" || arg == "--compare";
        // This check comes before the value is taken, so "--rate" as the last argument reports a
        // missing value instead of reading past argv.
        if (takesValue && i + 1 >= argc) return "option " + arg + " needs a value";
        if (arg == "--codec") {
            options->codec = argv[++i];
            // compressionTypeFromName gives 0 for a name it does not know, which is how an unknown
            // codec is rejected here and in formatFromOptions.
            if (vxs::codec_io::compressionTypeFromName(options->codec) == 0)
                return "unknown codec \"" + options->codec + "\" (pcm, bv32 or amr)";
        } else if (arg == "--rate") {
            const std::string value = argv[++i];
            if (value != "8000" && value != "16000")
                return "unsupported rate \"" + value + "\" (8000 or 16000)";
            // Only the two spelled-out strings get this far, so atoi sees nothing else. A later
            // --rate overrides an earlier one.
            options->rate = std::atoi(value.c_str());
        } else if (arg == "--compare") {
            options->compare = argv[++i];
        } else if (arg == "--raw") {
            options->raw = true;
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            return "unknown option \"" + arg + "\"";
        } else {
            positional.push_back(arg);
        }
    }
    // Exactly two file names are required: the first is read and the second is written.
    if (positional.size() != 2)
        return "give an input and an output file (" + std::to_string(positional.size()) + " given)";
    options->input = positional[0];
    options->output = positional[1];
    // Decode without --raw takes the codec and rate from the stream header, so only raw decoding
    // needs them on the command line.
    if (options->command == "encode" && options->codec.empty()) return "encode needs --codec";
    if (options->command == "decode" && options->raw &&
        (options->codec.empty() || options->rate == 0))
        return "decode --raw needs --codec and --rate";
    return std::string();
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Reading to the end of the file sets eof and fail, so only badbit counts as a read error.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream state after the write decides the result; a file that could not be opened fails
    // here too, because writing to a failed stream does nothing.
    return static_cast<bool>(out);
}

bool formatFromOptions(const Options& options, StreamFormat* format) {
    format->compressionType = vxs::codec_io::compressionTypeFromName(options.codec);
    format->sampleRate = options.rate;
    // The format is filled in even when this returns false. It is false for an unknown codec name
    // or for a rate still at 0.
    return format->compressionType != 0 && (options.rate == 8000 || options.rate == 16000);
}

int fail(const std::string& what) {
    fprintf(stderr, "vxs-codec: %s\n", what.c_str());
    return 1;
}

int unreadable(const std::string& what) {
    fprintf(stderr, "vxs-codec: %s\n", what.c_str());
    return 3;
}

// PCM from `path`: an audio file (whose rate must be 8000 or 16000 and agree
// with `*rate` when that is set; `*rate` is set from it), or raw PCM.
int readPcm(const std::string& path, int* rate, std::vector<int16_t>* pcm) {
    // readSoundFile gives three outcomes: a parsed audio file, a file that failed to parse, or a
    // file with no audio header. The last falls through to the raw PCM path below.
    vxs_tools::SoundFile sound;
    std::string error;
    switch (vxs_tools::readSoundFile(path, &sound, &error)) {
        case vxs_tools::SoundFileResult::kFailed:
            return unreadable(error);
        case vxs_tools::SoundFileResult::kRead:
            if (sound.rate != 8000 && sound.rate != 16000)
                return unreadable(path + " is at " + std::to_string(sound.rate) +
                                  " Hz; the encoders take 8000 or 16000 Hz");
            // A nonzero *rate means --rate was given, or the caller fixed the rate as printSummary
            // does for REF; a header that disagrees is a usage error with status 2.
            if (*rate != 0 && *rate != sound.rate)
                return usageError("--rate " + std::to_string(*rate) + " contradicts the " +
                                  std::to_string(sound.rate) + " Hz of " + path + "'s header");
            *rate = sound.rate;
            *pcm = std::move(sound.samples);
            return 0;
        case vxs_tools::SoundFileResult::kNotSoundFile:
            break;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes)) return unreadable("cannot read " + path);
    // This is checked before the missing --rate, so an odd-length file fails with status 1 even
    // when no rate was given.
    if (bytes.size() % 2 != 0) return fail(path + " holds an odd number of bytes, not 16-bit PCM");
    if (*rate == 0) return usageError(path + " is raw PCM (no audio file header): give --rate");
    // Two bytes make one sample: a 4000-byte file gives 2000 samples.
    pcm->resize(bytes.size() / 2);
    std::memcpy(pcm->data(), bytes.data(), pcm->size() * 2);
    return 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Summary {
    StreamFormat format;
    // Frames as counted by encodeInPackages or by StreamDecoder::framesDecoded, which counts one
    // frame per sample for PCM.
    long frames = 0;
    size_t bytes = 0;         // what the output file holds
    size_t payloadBytes = 0;  // coded frames only, without the header
    // The duration behind kbit/s. Encode derives it from the frame count; decode derives it from
    // the number of decoded samples.
    double seconds = 0.0;
};

int printSummary(const Options& options, const Summary& summary,
                 const std::vector<int16_t>* decoded) {
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "command", options.command.c_str());
    cJSON_AddStringToObject(json, "codec",
                            vxs::codec_io::compressionTypeName(summary.format.compressionType));
    cJSON_AddNumberToObject(json, "rate", summary.format.sampleRate);
    cJSON_AddNumberToObject(json, "frames", static_cast<double>(summary.frames));
    cJSON_AddNumberToObject(json, "bytes", static_cast<double>(summary.bytes));
    cJSON_AddNumberToObject(json, "seconds", summary.seconds);
    // payloadBytes leaves the header out. For example, 4000 bytes of frames over 2 s give 4000 × 8
    // / 2 / 1000 = 16 kbit/s; a zero duration prints 0 instead of dividing by zero.
    const double kbps =
        summary.seconds > 0 ? summary.payloadBytes * 8.0 / summary.seconds / 1000.0 : 0.0;
    cJSON_AddNumberToObject(json, "kbps", kbps);
    int rc = 0;
    if (!options.compare.empty() && decoded != nullptr) {
        std::vector<int16_t> reference;
        // REF is read at the coded rate: a raw REF takes that rate, and a WAV REF at the other
        // rate is refused.
        int refRate = summary.format.sampleRate;
        // Whatever status readPcm itself returned, a REF that cannot be read makes the status 3
        // here. The JSON line is still printed, without the quality fields.
        if (readPcm(options.compare, &refRate, &reference) != 0) {
            rc = 3;
        } else {
            // The delay search covers 30 ms of codec latency: 240 samples at 8000 Hz and 480 at
            // 16000 Hz.
            const int maxDelay = summary.format.sampleRate * 30 / 1000;
            const vxs::codec_io::SignalQuality quality =
                vxs::codec_io::compareSignals(reference.data(), reference.size(), decoded->data(),
                                              decoded->size(), summary.format.sampleRate, maxDelay);
            cJSON_AddNumberToObject(json, "snr_db", quality.snrDb);
            cJSON_AddNumberToObject(json, "segsnr_db", quality.segmentalSnrDb);
            cJSON_AddNumberToObject(json, "level_db", quality.levelDb);
            cJSON_AddNumberToObject(json, "delay_samples", quality.delaySamples);
            // An invalid result means no samples overlap at any delay. The quality fields are
            // still printed, and the status becomes 1.
            if (!quality.valid) rc = fail("nothing to compare");
        }
    }
    // Every path that reaches here prints the line, including a failed comparison.
    char* line = cJSON_PrintUnformatted(json);
    printf("%s\n", line);
    cJSON_free(line);
    cJSON_Delete(json);
    return rc;
}

int runEncode(const Options& options) {
    Summary summary;
    // Working on a copy lets the rate taken from the input's header be filled in without changing
    // the caller's options.
    Options resolved = options;
    std::vector<int16_t> pcm;
    // readPcm's status (1, 2 or 3) passes straight out as the exit status.
    if (const int rc = readPcm(options.input, &resolved.rate, &pcm)) return rc;
    // This check comes after readPcm because only then is the rate known; a WAV input without
    // --rate gets its rate from the header.
    if (!formatFromOptions(resolved, &summary.format))
        return usageError("codec " + options.codec + " at " + std::to_string(resolved.rate) +
                          " Hz is not supported");
    vxs::Memory::vxs_shared_ptr<vxs::AudioEncoderBase> encoder =
        vxs::createAudioEncoder(summary.format.compressionType, summary.format.sampleRate);
    if (!encoder)
        return usageError("no " + options.codec + " encoder for " +
                          std::to_string(summary.format.sampleRate) + " Hz");
    std::vector<uint8_t> encoded;
    std::string error;
    if (!vxs::codec_io::encodeInPackages(*encoder, pcm.data(), pcm.size(), &encoded,
                                         &summary.frames, &error))
        return fail(error);
    // An empty encoding has no header to strip, so skip stays 0 and encoded.size() - skip cannot
    // wrap below zero.
    const size_t headerBytes = encoded.empty() ? 0 : vxs::codec_io::kStreamHeaderBytes;
    // --raw writes only the frames. bytes then counts what was written, while payloadBytes leaves
    // the header out either way.
    const size_t skip = options.raw ? headerBytes : 0;
    if (!writeFile(options.output, encoded.data() + skip, encoded.size() - skip))
        return fail("cannot write " + options.output);
    summary.bytes = encoded.size() - skip;
    summary.payloadBytes = encoded.size() - headerBytes;
    // The coded duration, the last frame's padding included, so kbit/s is the codec's own rate.
    const double codedSamples =
        static_cast<double>(summary.frames) * encoder->getEncoderFrameSize_bytes() / 2;
    summary.seconds = codedSamples / summary.format.sampleRate;

    std::vector<int16_t> decoded;
    // Decoding happens only for --compare. An empty encoding leaves decoded empty, which
    // compareSignals reports as nothing to compare, giving status 1.
    if (!options.compare.empty() && !encoded.empty()) {
        StreamFormat format;
        long frames = 0;
        // The stream is decoded from the in-memory encoding, header included, whether or not --raw
        // left the header out of OUT.
        if (!vxs::codec_io::decodeStream(encoded.data(), encoded.size(), &format, &decoded, &frames,
                                         &error))
            return fail(error);
    }
    return printSummary(options, summary, &decoded);
}

int runDecode(const Options& options) {
    Summary summary;
    std::vector<uint8_t> input;
    if (!readFile(options.input, &input)) return unreadable("cannot read " + options.input);
    size_t offset = 0;
    std::string error;
    if (options.raw) {
        if (!formatFromOptions(options, &summary.format))
            return usageError("codec " + options.codec + " at " + std::to_string(options.rate) +
                              " Hz is not supported");
    } else {
        // A WAV file given to decode is refused up front, so its first bytes are never read as a
        // stream header.
        if (vxs_tools::looksLikeWav(input.data(), input.size()))
            return fail(options.input + ": not an encoded stream (looks like RIFF/WAV)");
        if (!vxs::codec_io::readStreamHeader(input.data(), input.size(), &summary.format, &error))
            return fail(options.input + ": not an encoded stream (" + error +
                        "; raw PCM is not decoded, and headerless frames need --raw)");
        // The frames start right after the header.
        offset = vxs::codec_io::kStreamHeaderBytes;
    }
    vxs::codec_io::StreamDecoder decoder;
    // open fails for a format whose codec is not available, such as BroadVoice32 when its decoder
    // is not built.
    if (!decoder.open(summary.format, &error)) return fail(error);
    std::vector<int16_t> decoded;
    // On failure, decoded still holds the samples of the frames before the bad one.
    const bool ok =
        decoder.decodeFrames(input.data() + offset, input.size() - offset, &decoded, &error);
    // OUT is written before ok is checked, so a stream that fails partway still leaves the audio
    // decoded up to that point in OUT; no JSON line is printed then.
    if (endsWith(options.output, ".wav")) {
        std::string writeError;
        if (!vxs_tools::writeWavFile(options.output, decoded, summary.format.sampleRate,
                                     &writeError))
            return fail(writeError);
    } else if (!writeFile(options.output, decoded.data(), decoded.size() * 2)) {
        return fail("cannot write " + options.output);
    }
    if (!ok) return fail(error);
    summary.frames = decoder.framesDecoded();
    summary.bytes = input.size();
    summary.payloadBytes = input.size() - offset;
    // The duration comes from the samples actually decoded, so payloadBytes over it gives the rate
    // of the frames in the file.
    summary.seconds = static_cast<double>(decoded.size()) / summary.format.sampleRate;
    return printSummary(options, summary, &decoded);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    // parseOptions returns an empty string with help set, so help must be checked before the error
    // string.
    const std::string wrong = parseOptions(argc, argv, &options, &help);
    if (help) {
        fputs(kHelp, stdout);
        return 0;
    }
    if (!wrong.empty()) return usageError(wrong);
    // parseOptions admits only encode and decode, so anything other than encode is decode.
    return options.command == "encode" ? runEncode(options) : runDecode(options);
}
