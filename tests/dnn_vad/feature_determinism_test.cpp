// SPDX-License-Identifier: Apache-2.0
// The features are the same on every build and CPU: a recording's log mel
// energies against the stored fingerprint (data/feature_fingerprints.txt),
// which the plain, sanitizer and Release builds all check, and every CPU path
// against the generic one, bit for bit.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dnn_vad_fixtures.h"
#include "vad/dnn/cpu_path.h"
#include "vad/dnn/feature_chain.h"

namespace {

using namespace vx_dnnvad;

class LogMelBits : public FrameSink {
  public:
    void onFrame(const FrameFeatures& f) override {
        const size_t at = bits.size();
        bits.resize(at + FeatureChain::kFeatures);
        std::memcpy(bits.data() + at, f.logMel, FeatureChain::kFeatures * sizeof(float));
    }
    // FNV-1a over the values' bit patterns, frame after frame.
    uint64_t fingerprint() const {
        uint64_t hash = 14695981039346656037ull;
        for (uint32_t word : bits) {
            for (int byte = 0; byte < 4; ++byte) {
                hash ^= (word >> (8 * byte)) & 0xff;
                hash *= 1099511628211ull;
            }
        }
        return hash;
    }
    size_t frames() const { return bits.size() / FeatureChain::kFeatures; }
    std::vector<uint32_t> bits;
};

LogMelBits features(int rate, CpuPath path, const std::vector<short>& audio) {
    FeatureChain chain(rate, nullptr, 1, path);
    LogMelBits sink;
    EXPECT_TRUE(chain.ok());
    // Odd push sizes: block and frame boundaries fall everywhere.
    for (size_t pos = 0; pos < audio.size(); pos += 777) {
        const int n = static_cast<int>(std::min<size_t>(777, audio.size() - pos));
        EXPECT_EQ(chain.push(audio.data() + pos, n, &sink), 0);
    }
    return sink;
}

std::vector<short> readRaw(const std::string& path) {
    std::vector<short> samples;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return samples;
    short buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, sizeof(short), 4096, f)) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    std::fclose(f);
    return samples;
}

struct Fingerprint {
    std::string recording;
    int rate;
    size_t frames;
    uint64_t hash;
};

std::vector<Fingerprint> storedFingerprints() {
    std::vector<Fingerprint> out;
    std::ifstream in(VXS_FEATURE_FINGERPRINTS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Fingerprint f;
        std::string hash;
        if (fields >> f.recording >> f.rate >> f.frames >> hash) {
            f.hash = std::stoull(hash, nullptr, 16);
            out.push_back(f);
        }
    }
    return out;
}

// The recordings' 16 kHz audio also goes in as if it were 8 kHz audio, which
// runs the chain without the down-sampler.
TEST(FeatureDeterminism, RecordingsGiveTheStoredFeatures) {
    const std::vector<Fingerprint> stored = storedFingerprints();
    ASSERT_FALSE(stored.empty()) << VXS_FEATURE_FINGERPRINTS;
    for (const Fingerprint& expected : stored) {
        const std::vector<short> audio =
            readRaw(std::string(VXS_POCKETSPHINX_DATA) + "/" + expected.recording);
        ASSERT_FALSE(audio.empty()) << expected.recording << " (pocketsphinx-testdata)";
        const LogMelBits got = features(expected.rate, detectedCpuPath(), audio);
        char hash[32];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, got.fingerprint());
        EXPECT_EQ(got.frames(), expected.frames) << expected.recording << " " << expected.rate;
        EXPECT_EQ(got.fingerprint(), expected.hash)
            << expected.recording << " " << expected.rate << ": features changed (now " << hash
            << "); a change of the feature chain's arithmetic invalidates the shipped model";
    }
}

TEST(FeatureDeterminism, EveryCpuPathGivesTheGenericPathsValues) {
    if (detectedCpuPath() == CpuPath::kGeneric)
        GTEST_SKIP() << "this CPU has only the generic path";
    // Speech, loud noise that saturates the down-sampler's output, and silence.
    std::vector<short> audio = readRaw(std::string(VXS_POCKETSPHINX_DATA) + "/goforward.raw");
    dnnvad_test::append(&audio, dnnvad_test::noise(16000, 32767));
    dnnvad_test::append(&audio, std::vector<short>(4000, 0));
    for (int rate : {8000, 16000}) {
        const LogMelBits generic = features(rate, CpuPath::kGeneric, audio);
        const LogMelBits wide = features(rate, detectedCpuPath(), audio);
        ASSERT_GT(generic.frames(), 0u);
        EXPECT_TRUE(generic.bits == wide.bits) << rate;
    }
}

}  // namespace
