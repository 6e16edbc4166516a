// SPDX-License-Identifier: Apache-2.0
// The network's arithmetic (fast exponential, activations, forward pass) and
// its binary model file, including malformed files.
#include "vad/dnn/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "dnn_vad_fixtures.h"
#include "vad/dnn/network_file.h"
#include "vad/dnn/vector_math.h"

namespace {

using namespace vx_dnnvad;
using dnnvad_test::ScratchDir;
using dnnvad_test::writeIdentityCmvn;

// fexp is an approximation, not the exact exponential: fexp(0) is 0.9710078 rather than 1. The
// sigmoid of 0 is therefore 1 / (1 + 0.9710078) = 0.5073547 rather than 0.5.
TEST(VectorMath, FastExponentialAndSigmoidValues) {
    EXPECT_NEAR(fexp(0.0), 0.9710078, 1e-7);
    EXPECT_NEAR(fexp(1.0), 2.7694206, 1e-7);
    // 700 and -700 sit on the edge of the fast exponential's range (-700, 700). Outside it the
    // exact exponential is used, so large inputs saturate to 1 and very negative ones to 0.
    const float in[4] = {0.0f, 700.0f, 1000.0f, -700.0f};
    float out[4];
    qn_fe_sigmoid_vf_vf(4, in, out);
    EXPECT_NEAR(out[0], 0.5073547f, 1e-7);
    EXPECT_FLOAT_EQ(out[1], 1.0f);  // exact exponential at the range edge
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_NEAR(out[3], 0.0f, 1e-30);
}

// The sigmoid runs four values at a time; every output must equal the
// one-value formula, whatever the length and wherever an out-of-range value
// or a NaN falls.
TEST(VectorMath, SigmoidEqualsTheOneValueFormulaAtEveryPosition) {
    std::vector<float> in;
    // 23 values, from -8.0 up to 8.06 in steps of 0.73. Because 23 is not a multiple of four,
    // lengths 0 to 23 cover every leftover after the four-wide blocks.
    for (int i = 0; i < 23; ++i) in.push_back(static_cast<float>(i) * 0.73f - 8.0f);
    // The out-of-range values and the NaN sit at different offsets within their blocks of four, so
    // both the block path and the leftover path meet them.
    in[5] = 701.0f;
    in[10] = -750.0f;
    in[17] = std::nanf("");
    for (size_t n = 0; n <= in.size(); ++n) {
        // Filled with -1 so that an output the sigmoid never writes fails the comparison.
        std::vector<float> out(n, -1.0f);
        qn_fe_sigmoid_vf_vf(static_cast<int>(n), in.data(), out.data());
        for (size_t i = 0; i < n; ++i) {
            const double y = -static_cast<double>(in[i]);
            // The one-value formula with y = -x: the fast exponential only strictly inside (-700,
            // 700), the exact one elsewhere. A NaN fails both comparisons and goes to std::exp.
            const double e = (y > -700.0 && y < 700.0) ? fexp(y) : std::exp(y);
            const float expected = static_cast<float>(1.0 / (1.0 + e));
            // NaN never compares equal, so it is checked by class rather than by value.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(out[i])) << n << " values, value " << i;
            } else {
                // Exact equality, not a tolerance: the four-wide path must give the same bits as
                // one value at a time.
                EXPECT_EQ(out[i], expected) << n << " values, value " << i;
            }
        }
    }
}

TEST(VectorMath, SoftmaxVariants) {
    const float equal[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
    float out[9];
    // Nine equal inputs must give 1/9 each, whatever their common value.
    qn_nv_softmax_vf_vf(9, equal, out);
    for (float v : out) EXPECT_FLOAT_EQ(v, 1.0f / 9.0f);

    const float mixed[3] = {1.0f, 2.0f, -1.0f};
    float exact[3], fast[3];
    qn_nv_softmax_vf_vf(3, mixed, exact);
    qn_fe_softmax_vf_vf(3, mixed, fast);
    // The denominator after shifting by the largest input, 2: e^(1-2) + e^0 + e^(-1-2) ≈ 1.41767.
    // So exact[0] ≈ 0.36788 / 1.41767 ≈ 0.2595.
    const double denom = std::exp(-1.0) + 1.0 + std::exp(-3.0);
    EXPECT_NEAR(exact[0], std::exp(-1.0) / denom, 1e-6);
    EXPECT_NEAR(fast[0] + fast[1] + fast[2], 1.0f, 1e-6);
    // The fast softmax must still sum to one but differ visibly from the exact one. This proves
    // that the flag below really selects a different routine.
    EXPECT_GT(std::fabs(fast[0] - exact[0]), 1e-4);  // really the approximation

    // The process-wide flag switches the network's softmax.
    float viaNet[3];
    // qn_math is process-wide, so it is reset right after the call; otherwise later tests would
    // silently get the fast softmax.
    qn_math = QN_MATH_FAST_SOFTMAX;
    DNN::softmax(mixed, viaNet, 3);
    qn_math = 0;
    EXPECT_FLOAT_EQ(viaNet[0], fast[0]);

    float untouched[1] = {42.0f};
    // A length of zero must write nothing.
    qn_nv_softmax_vf_vf(0, mixed, untouched);
    EXPECT_EQ(untouched[0], 42.0f);
}

TEST(VectorMath, MatrixProductChecksShapes) {
    const float a[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const float b[3] = {1, 0, -1};          // 3 x 1
    float out[2];
    // Worked: row 0 is 1·1 + 2·0 + 3·(-1) = -2, and row 1 is 4·1 + 5·0 + 6·(-1) = -2.
    EXPECT_EQ(DNN::matrixProduct(a, 2, 3, b, 3, 1, out), 0);
    EXPECT_FLOAT_EQ(out[0], -2.0f);
    EXPECT_FLOAT_EQ(out[1], -2.0f);
    // The inner dimensions disagree (3 columns against 2 rows), so the product is refused with -1.
    EXPECT_EQ(DNN::matrixProduct(a, 2, 3, b, 2, 1, out), -1);
}

// Deterministic pseudo-random values in [-1, 1], reproducible from the seed, so the network file
// and the reference see identical parameters.
std::vector<float> randomParams(long count, unsigned seed) {
    std::vector<float> p(count);
    for (long i = 0; i < count; ++i) {
        // Linear congruential step. The unsigned arithmetic wraps modulo 2^32, which is well
        // defined.
        seed = seed * 1103515245u + 12345u;
        // (seed >> 8) % 20001 lies in 0..20000. Dividing by 10000 and subtracting 1 maps it to
        // -1.0..1.0 in steps of 0.0001.
        p[i] = static_cast<float>((seed >> 8) % 20001) / 10000.0f - 1.0f;
    }
    return p;
}

// The forward pass written from the file layout alone, in plain loops and in
// double precision, using none of the network's own primitives: row-major
// matrices, each followed by its bias; hidden layers the sigmoid
// 1 / (1 + fexp(-y)) (the exact exponential outside (-700, 700), where the
// fast one is not defined), the output layer softmax with the exact
// exponential.
std::vector<float> referenceForward(const std::vector<int>& sizes, const std::vector<float>& params,
                                    const std::vector<float>& input) {
    std::vector<double> x(input.begin(), input.end());
    size_t cursor = 0;
    // Each consecutive pair of widths is one layer, mapping sizes[layer] inputs to sizes[layer +
    // 1] outputs.
    for (size_t layer = 0; layer + 1 < sizes.size(); ++layer) {
        const int rows = sizes[layer + 1], cols = sizes[layer];
        // The bias follows the rows × cols weights. For a 3 -> 9 layer, the weights take
        // parameters 0..26 and the bias takes 27..35.
        const size_t bias = cursor + static_cast<size_t>(rows) * cols;
        std::vector<double> y(rows);
        for (int r = 0; r < rows; ++r) {
            double sum = params[bias + r];
            for (int c = 0; c < cols; ++c)
                sum +=
                    static_cast<double>(params[cursor + static_cast<size_t>(r) * cols + c]) * x[c];
            y[r] = sum;
        }
        // The next layer's weights begin right after this layer's bias.
        cursor = bias + rows;
        // True only for the layer that produces the final widths, which gets softmax instead of
        // the sigmoid.
        const bool last = layer + 2 == sizes.size();
        if (last) {
            // Subtracting the largest value keeps std::exp from overflowing and leaves the softmax
            // unchanged.
            double top = y[0];
            for (double v : y) top = std::max(top, v);
            double total = 0.0;
            for (double& v : y) total += (v = std::exp(v - top));
            for (double& v : y) v /= total;
        } else {
            for (double& v : y) {
                const double e = (-v > -700.0 && -v < 700.0) ? fexp(-v) : std::exp(-v);
                v = 1.0 / (1.0 + e);
            }
        }
        x = y;
    }
    return std::vector<float>(x.begin(), x.end());
}

TEST(Network, ForwardMatchesPlainComputationAndAllocatesNothing) {
    ScratchDir dir;
    // Widths that are not multiples of the SIMD block, the shipped shape
    // (416-32-64-32-9) and the former one (416-64-32-9).
    const std::vector<std::vector<int>> shapes = {
        {416, 32, 64, 32, 9}, {416, 64, 32, 9}, {416, 64, 9}, {26 * 5, 37, 11, 9}, {3, 9}};
    for (const auto& sizes : shapes) {
        // The parameter count is computed from the widths, and the same count drives the generated
        // parameters.
        const long count = networkParameterCount(sizes);
        const std::vector<float> params = randomParams(count, 7);
        // One path is reused and overwritten for each shape, since each network is loaded before
        // the next write.
        const std::string path = dir.file("net.dat");
        ASSERT_TRUE(writeNetworkFile(path.c_str(), sizes, params));
        DNN net(nullptr, path.c_str());
        // IDLE is the state of a successfully loaded network; the malformed-file test shows UNINIT
        // for a failed load.
        ASSERT_EQ(net.getState(), IDLE);
        ASSERT_EQ(net.getLayerNumber(), static_cast<int>(sizes.size()));
        // Parameter 1 is row 0, column 1 of the first weight matrix.
        EXPECT_EQ(net.getWeight(0)[1], params[1]);  // (0, 1) row-major
        // The first bias sits after sizes[1] × sizes[0] weights.
        EXPECT_EQ(net.getBias(0)[0], params[static_cast<size_t>(sizes[1]) * sizes[0]]);

        // A different seed from the parameters, so input and weights do not share a sequence.
        const std::vector<float> input = randomParams(sizes[0], 99);
        std::vector<float> out(sizes.back());
        // The counter spans only the forward call. Its count is read before any assertion can
        // allocate.
        dnnvad_test::AllocationCounter counter;
        const int rc = net.forward(input.data(), sizes[0], out.data());
        const long allocations = counter.count();
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(allocations, 0);
        // The network sums in single precision (fused where the CPU can):
        // the last bits differ from the double-precision reference.
        const std::vector<float> expected = referenceForward(sizes, params, input);
        for (int o = 0; o < sizes.back(); ++o)
            EXPECT_NEAR(out[o], expected[o], 1e-5f) << "output " << o;
        // An input width one short of the first layer is refused.
        EXPECT_EQ(net.forward(input.data(), sizes[0] - 1, out.data()), -1);
    }
}

// A batch of rows gives, row for row, exactly what single passes give, for
// every batch size (whole and partial groups of rows).
TEST(Network, BatchRowsEqualSinglePassesAndAllocateNothing) {
    ScratchDir dir;
    const std::vector<std::vector<int>> shapes = {{416, 64, 32, 9}, {26 * 5, 37, 11, 9}, {3, 9}};
    for (const auto& sizes : shapes) {
        const std::string path = dir.file("net.dat");
        ASSERT_TRUE(
            writeNetworkFile(path.c_str(), sizes, randomParams(networkParameterCount(sizes), 7)));
        DNN net(nullptr, path.c_str());
        ASSERT_EQ(net.getState(), IDLE);
        const int in = sizes[0];
        const int outWidth = sizes.back();
        // kMaxBatch input rows laid out one after another, each `in` values wide.
        const std::vector<float> inputs = randomParams(static_cast<long>(in) * DNN::kMaxBatch, 5);
        std::vector<float> single(outWidth);
        // Every batch size from 1 to kMaxBatch, so both full and partial groups of rows are
        // exercised.
        for (int count = 1; count <= DNN::kMaxBatch; ++count) {
            // Pre-filled with -1 so that a row the batch leaves unwritten cannot match a single
            // pass.
            std::vector<float> batch(static_cast<size_t>(outWidth) * count, -1.0f);
            dnnvad_test::AllocationCounter counter;
            const int rc = net.forwardBatch(inputs.data(), count, in, batch.data());
            EXPECT_EQ(counter.count(), 0);
            ASSERT_EQ(rc, 0);
            for (int r = 0; r < count; ++r) {
                ASSERT_EQ(
                    net.forward(inputs.data() + static_cast<size_t>(r) * in, in, single.data()), 0);
                const std::vector<float> row(batch.begin() + r * outWidth,
                                             batch.begin() + (r + 1) * outWidth);
                // Whole-row exact equality: batching must not change a single bit of any output.
                EXPECT_EQ(row, single)
                    << sizes.size() << " layers, batch of " << count << ", row " << r;
            }
        }
        // Sized for kMaxBatch + 1 rows, the largest count passed below.
        std::vector<float> out(static_cast<size_t>(outWidth) * (DNN::kMaxBatch + 1));
        // A count of zero, a count above kMaxBatch and a wrong input width are each rejected with
        // -1.
        EXPECT_EQ(net.forwardBatch(inputs.data(), 0, in, out.data()), -1);
        EXPECT_EQ(net.forwardBatch(inputs.data(), DNN::kMaxBatch + 1, in, out.data()), -1);
        EXPECT_EQ(net.forwardBatch(inputs.data(), 1, in - 1, out.data()), -1);
    }
}

TEST(Network, ParameterCountOfTheShippedShape) {
    // Each layer's weights and biases: the shipped network is 416-32-64-32-9,
    // the former one 416-64-32-9.
    EXPECT_EQ(networkParameterCount({416, 32, 64, 32, 9}), 32 * 417 + 64 * 33 + 32 * 65 + 9 * 33);
    EXPECT_EQ(networkParameterCount({416, 32, 64, 32, 9}), 17833);
    EXPECT_EQ(networkParameterCount({416, 64, 32, 9}), 64 * 417 + 32 * 65 + 9 * 33);
    EXPECT_EQ(networkParameterCount({416, 64, 32, 9}), 29065);
    // 64 × 417 + 9 × 65 = 26688 + 585 = 27273.
    EXPECT_EQ(networkParameterCount({416, 64, 9}), 27273);
    // Fewer than two widths, or any zero width, describes no network and gives -1.
    EXPECT_EQ(networkParameterCount({416}), -1);
    EXPECT_EQ(networkParameterCount({416, 0, 9}), -1);
}

// Builds a file from raw parts so that each case can break one of them.
std::string rawNetworkFile(const std::string& header, const std::vector<int32_t>& ints,
                           size_t floats) {
    // The header text, then the integers in host byte order, then `floats` parameters of 0.5. The
    // cases suggest the first integer is the number of widths that follow.
    std::string bytes = header;
    // int32_t is exactly 4 bytes, so the byte count is ints.size() × 4.
    bytes.append(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
    const std::vector<float> values(floats, 0.5f);
    bytes.append(reinterpret_cast<const char*>(values.data()), floats * 4);
    return bytes;
}

struct MalformedCase {
    const char* name;
    std::string bytes;
    State expected;
    // find("") returns 0, so an empty message matches any output and checks nothing about it.
    const char* message;  // expected in the printed diagnostics, or ""
};

TEST(Network, MalformedFiles) {
    // A 2 -> 9 network needs 9 * 3 = 27 parameters.
    const std::vector<MalformedCase> cases = {
        {"well formed", rawNetworkFile("a\nb\n27\n", {2, 2, 9}, 27), IDLE, ""},
        {"count too large", rawNetworkFile("a\nb\n30\n", {2, 2, 9}, 30), UNINIT,
         "read_param_num[27] != param_num[30]"},
        {"count too small", rawNetworkFile("a\nb\n20\n", {2, 2, 9}, 27), UNINIT,
         "read_param_num[27] != param_num[20]"},
        {"zero count", rawNetworkFile("a\nb\n0\n", {2, 2, 9}, 27), UNINIT, ""},
        {"negative count", rawNetworkFile("a\nb\n-5\n", {2, 2, 9}, 27), UNINIT, ""},
        {"truncated floats", rawNetworkFile("a\nb\n27\n", {2, 2, 9}, 26), UNINIT,
         "corrupted net model file"},
        {"truncated widths", rawNetworkFile("a\nb\n27\n", {3, 2, 9}, 0), UNINIT, ""},
        {"zero layers", rawNetworkFile("a\nb\n27\n", {0}, 27), UNINIT, ""},
        {"one layer", rawNetworkFile("a\nb\n27\n", {1, 9}, 27), UNINIT, ""},
        {"negative width", rawNetworkFile("a\nb\n27\n", {2, -2, 9}, 27), UNINIT, ""},
        {"huge count in a small file", rawNetworkFile("a\nb\n200000000\n", {2, 2, 9}, 27), UNINIT,
         "corrupted net model file"},
        {"huge widths", rawNetworkFile("a\nb\n27\n", {2, 1000000, 1000000}, 27), UNINIT, ""},
        {"only one header line", "a\n", UNINIT, "failed to read header of model file"},
        {"no count line", "a\nb\n", UNINIT, "failed to read data offeset of model file"},
        {"empty file", "", UNINIT, "failed to read header of model file"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.file("malformed.dat");
        // Binary mode, so the raw integers and floats reach the file byte for byte.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        // The loader reports failures on standard output, which is captured here so the message
        // can be checked.
        testing::internal::CaptureStdout();
        DNN net(nullptr, path.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(net.getState(), c.expected) << c.name;
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
        // A network that failed to load must refuse to run rather than compute from partial
        // parameters.
        if (c.expected == UNINIT) {
            float in[2] = {0, 0}, out[9];
            EXPECT_EQ(net.forward(in, 2, out), -1) << c.name;
        }
    }
    testing::internal::CaptureStdout();
    // A path that was never written exercises the open failure.
    DNN missing(nullptr, dir.file("absent.dat").c_str());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to open dnn model file["),
              std::string::npos);
    EXPECT_EQ(missing.getState(), UNINIT);
}

// A model the detector cannot use is refused when the detector starts, with
// the reason, instead of giving a detector that never fires.
struct ModelCase {
    const char* name;
    std::vector<int> widths;  // empty: the well-formed 26 -> 4 -> 9 network
    float badWeight;          // written over parameter 5 unless 0
    const char* cmvnValue;    // written over the third mean unless null
    const char* message;      // expected in the printed diagnostics
};

TEST(ModelValidation, ModelsTheDetectorCannotUseAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<ModelCase> cases = {
        {"well formed", {}, 0, nullptr, ""},
        {"input not whole frames",
         {27, 4, 9},
         0,
         nullptr,
         "DNN input width[27] is not a whole number of 26-value feature frames"},
        {"input narrower than a frame",
         {13, 9},
         0,
         nullptr,
         "DNN input width[13] is not a whole number"},
        {"two outputs", {26, 4, 2}, 0, nullptr, "DNN output width[2] != detector output width[9]"},
        {"ten outputs", {52, 10}, 0, nullptr, "DNN output width[10] != detector output width[9]"},
        {"NaN weight", {}, nan, nullptr, "non-finite parameter[5] in model file["},
        {"infinite weight", {}, -inf, nullptr, "non-finite parameter[5] in model file["},
        {"NaN mean", {}, 0, "nan", "CMVNFeatureTranslator init non-finite value[nan]"},
        {"infinite mean", {}, 0, "-inf", "CMVNFeatureTranslator init non-finite value[-inf]"},
        {"mean beyond a float", {}, 0, "1e39", "CMVNFeatureTranslator init non-finite value[1e39]"},
    };
    ScratchDir dir;
    // A well-formed CMVN file, used unless a case corrupts one of its means.
    const std::string goodCmvn = writeIdentityCmvn(dir);
    for (const auto& c : cases) {
        // An empty widths list stands for the well-formed 26 -> 4 -> 9 network.
        const std::vector<int> widths = c.widths.empty() ? std::vector<int>{26, 4, 9} : c.widths;
        // Small finite parameters everywhere, so only the deliberately broken one can trip
        // validation.
        std::vector<float> params(static_cast<size_t>(networkParameterCount(widths)), 0.01f);
        if (c.badWeight != 0) params[5] = c.badWeight;
        const std::string net = dir.file("model.dat");
        ASSERT_TRUE(writeNetworkFile(net.c_str(), widths, params)) << c.name;
        std::string cmvn = goodCmvn;
        if (c.cmvnValue != nullptr) {
            cmvn = dir.file("cmvn.dat");
            // Two "vec 26" blocks: 26 means, the third one replaced, followed by 26 values of 1.
            // 1e39 exceeds the largest float, about 3.4e38, so it becomes infinite as a float.
            std::string text = "vec 26\n0\n0\n" + std::string(c.cmvnValue) + "\n";
            for (int i = 3; i < 26; ++i) text += "0\n";
            text += "vec 26\n";
            for (int i = 0; i < 26; ++i) text += "1\n";
            FILE* f = std::fopen(cmvn.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        CMFE mfe;
        testing::internal::CaptureStdout();
        // Loading both the network and the CMVN file is where unusable widths or non-finite values
        // are rejected.
        const int result = mfe.mfeInit(net.c_str(), cmvn.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        // An empty message marks the case expected to load successfully.
        if (*c.message == '\0') {
            EXPECT_EQ(result, 0) << c.name << ": " << printed;
            continue;
        }
        EXPECT_EQ(result, MFE_ERR_INIT) << c.name;
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
    }
}

}  // namespace
