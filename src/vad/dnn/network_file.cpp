// SPDX-License-Identifier: Apache-2.0
#include "vad/dnn/network_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vad/dnn/dnn_vad_print.h"
#include "vad/dnn/network.h"

namespace vx_dnnvad {

namespace {

// fgets reads at most 1023 characters per call into a buffer of this size.
const int kHeaderLineBytes = 1024;
// Far above any detector network; keeps every size product inside an int.
const long kMaxParameters = 1L << 28;

// The value is built from four bytes, least significant first, so it does not depend on host byte
// order. The memcpy carries the bit pattern into the signed type. Bytes 02 01 00 00 give 258.
bool readInt32(FILE* f, int32_t* value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, f) != 4) return false;
    const uint32_t u = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                       (static_cast<uint32_t>(bytes[2]) << 16) |
                       (static_cast<uint32_t>(bytes[3]) << 24);
    std::memcpy(value, &u, 4);
    return true;
}

void writeInt32(FILE* f, int32_t value) {
    uint32_t u;
    std::memcpy(&u, &value, 4);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
        static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    std::fwrite(bytes, 1, 4, f);
}

// Bytes between the current position and the end of the file.
long remainingBytes(FILE* f) {
    // The read position is restored before returning. The result is -1 when the position or the
    // end cannot be found, which makes every positive size check against it fail.
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end - here;
}

// Reads `count` little-endian floats (the host is little-endian x86-64).
bool readFloats(FILE* f, float* out, long count) {
    return std::fread(out, sizeof(float), static_cast<size_t>(count), f) ==
           static_cast<size_t>(count);
}

// Closes the file when loadFile returns, on every path.
class FileCloser {
  public:
    explicit FileCloser(FILE* f) : file(f) {}
    ~FileCloser() {
        if (file) std::fclose(file);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    FILE* file;
};

}  // namespace

long networkParameterCount(const std::vector<int>& layerSizes) {
    // Returns -1 for fewer than two layers or for any width below 1. Otherwise each layer pair
    // adds next * (current + 1), its weights and biases, so widths {10, 5} give 5 * 11 = 55.
    if (layerSizes.size() < 2) return -1;
    long count = 0;
    for (size_t i = 0; i < layerSizes.size(); ++i) {
        if (layerSizes[i] < 1) return -1;
    }
    for (size_t i = 0; i + 1 < layerSizes.size(); ++i)
        count += static_cast<long>(layerSizes[i + 1]) * (layerSizes[i] + 1);
    return count;
}

DNN::DNN(VadConfiger* /*config*/, const char* path)
    : layerNumber(0),
      layerSize(nullptr),
      weight(nullptr),
      bias(nullptr),
      maxlayerSize(0),
      workspace(nullptr),
      workspace2(nullptr),
      batchActivations(nullptr),
      batchSums(nullptr),
      state(UNINIT),
      weightT(nullptr) {
    // state becomes IDLE only on a full load. Otherwise release() frees whatever was allocated and
    // leaves the object UNINIT.
    if (loadFile(path)) {
        state = IDLE;
    } else {
        release();
    }
}

bool DNN::loadFile(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]failed to open dnn model file[%s]\n", path ? path : "(null)");
        return false;
    }
    FileCloser closer(f);
    char line[kHeaderLineBytes];
    // The first two text lines are read and discarded, and the binary layer widths further on are
    // the ones used. The third line holds the declared parameter count in decimal.
    if (!std::fgets(line, sizeof line, f) || !std::fgets(line, sizeof line, f)) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]failed to read header of model file[%s]\n", path);
        return false;
    }
    if (!std::fgets(line, sizeof line, f)) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]failed to read data offeset of model file[%s]\n", path);
        return false;
    }
    // errno is cleared so that an ERANGE from this strtol is not confused with an older one.
    errno = 0;
    const long declared = std::strtol(line, nullptr, 10);
    if (declared <= 0 || declared > kMaxParameters || errno == ERANGE) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]invalid parameter count[%ld] in model file[%s]\n", declared,
                        path);
        return false;
    }
    int32_t layers = 0;
    // The widths must fit in the rest of the file before layerSize is allocated for them, so a
    // huge layer count is refused without allocating.
    if (!readInt32(f, &layers) || layers < 2 || static_cast<long>(layers) * 4 > remainingBytes(f)) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]invalid layer count in model file[%s]\n", path);
        return false;
    }
    // layerNumber is set as soon as layerSize exists, so release() can free it if a width turns
    // out invalid.
    layerSize = new (std::nothrow) int[layers];
    if (!layerSize) return false;
    layerNumber = layers;
    std::vector<int> widths(layers);
    for (int i = 0; i < layers; ++i) {
        int32_t width = 0;
        if (!readInt32(f, &width) || width < 1 || width > kMaxParameters) {
            VX_DNNVAD_PRINT("ERROR:[%s:%d]invalid layer width in model file[%s]\n", path);
            return false;
        }
        layerSize[i] = widths[i] = width;
    }
    const long needed = networkParameterCount(widths);
    // Widths that are each under kMaxParameters can still multiply past it, so the total is
    // checked as well.
    if (needed < 0 || needed > kMaxParameters) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]invalid layer width in model file[%s]\n", path);
        return false;
    }
    // Checked before allocating so that a lying header cannot ask for gigabytes.
    if (declared * static_cast<long>(sizeof(float)) > remainingBytes(f)) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]corrupted net model file[%s]\n", path);
        return false;
    }
    float* flat = static_cast<float*>(std::calloc(static_cast<size_t>(declared), sizeof(float)));
    if (!flat) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]allocate memory[%d] for net_buf\n",
                        static_cast<int>(declared));
        return false;
    }
    bool ok = readFloats(f, flat, declared);
    if (!ok) VX_DNNVAD_PRINT("ERROR:[%s:%d]corrupted net model file[%s]\n", path);
    // The widths must account for every parameter: a count other than theirs
    // means the matrices stored are not the ones the widths chain into.
    if (ok && needed != declared) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]read_param_num[%d] != param_num[%d]\n",
                        static_cast<int>(needed), static_cast<int>(declared));
        ok = false;
    }
    // NaN or infinite parameters are refused before any of them reach the network.
    for (long i = 0; ok && i < declared; ++i) {
        if (!std::isfinite(flat[i])) {
            VX_DNNVAD_PRINT("ERROR:[%s:%d]non-finite parameter[%ld] in model file[%s]\n", i, path);
            ok = false;
        }
    }
    ok = ok && allocateLayers();
    // set_network cannot fall short here, since needed equals declared.
    if (ok) set_network(flat, static_cast<int>(declared));
    std::free(flat);
    return ok;
}

bool networkFitsDetector(const DNN& net, int featureDim, int outputs) {
    const int input = net.inputSize();
    // The input width must be a whole number of featureDim-value frames. featureDim 40 accepts 440
    // (11 frames) but not 420.
    if (featureDim < 1 || input < featureDim || input % featureDim != 0) {
        VX_DNNVAD_PRINT(
            "ERROR:[%s:%d]DNN input width[%d] is not a whole number of %d-value feature frames\n",
            input, featureDim);
        return false;
    }
    if (net.outputSize() != outputs) {
        VX_DNNVAD_PRINT("ERROR:[%s:%d]DNN output width[%d] != detector output width[%d]\n",
                        net.outputSize(), outputs);
        return false;
    }
    return true;
}

bool writeNetworkFile(const char* path, const std::vector<int>& layerSizes,
                      const std::vector<float>& params, long declaredCount) {
    if (networkParameterCount(layerSizes) < 0) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // A negative declaredCount writes params.size() as the count. Any other value is written as
    // given, and loadFile refuses the file when it differs from what the widths need.
    const long count = declaredCount < 0 ? static_cast<long>(params.size()) : declaredCount;
    // This is the layout loadFile reads: a title line, the widths as text, the count line, the
    // int32 layer count and widths, then the floats.
    std::fprintf(f, "VXS DNN VAD network\n");
    for (size_t i = 0; i < layerSizes.size(); ++i) std::fprintf(f, i ? " %d" : "%d", layerSizes[i]);
    std::fprintf(f, "\n%ld\n", count);
    writeInt32(f, static_cast<int32_t>(layerSizes.size()));
    for (int width : layerSizes) writeInt32(f, width);
    const bool written =
        std::fwrite(params.data(), sizeof(float), params.size(), f) == params.size();
    // Returns true only when every float was written and the file closed without error.
    return std::fclose(f) == 0 && written;
}

}  // namespace vx_dnnvad
