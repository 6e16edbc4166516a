// SPDX-License-Identifier: Apache-2.0
#include "net/gzip_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/test_ca.h"

namespace {

using vxs::zipCompressor;

// Restores a gzip stream with zlib's own reader; `members` counts the complete
// gzip members found. Empty result and members = -1 on a corrupt stream.
std::string gunzip(const std::string& gz, int& members) {
    members = 0;
    std::string out;
    size_t offset = 0;
    // Each pass decodes one gzip member that starts at `offset`, so concatenated members are all
    // counted.
    while (offset < gz.size()) {
        z_stream stream{};
        // A windowBits of 31 is zlib's 15-bit window plus 16, which accepts only a gzip wrapper.
        // An init failure simply ends the loop with what was decoded so far.
        if (inflateInit2(&stream, 31) != Z_OK) break;
        // z_stream's next_in is non-const, while inflate only reads through it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + offset));
        stream.avail_in = static_cast<uInt>(gz.size() - offset);
        int status = Z_OK;
        char buffer[16384];
        // Each pass drains at most 16 KiB of output. Z_STREAM_END, a data error, or Z_BUF_ERROR on
        // truncated input ends the loop.
        while (status == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        // avail_in is the input inflate left unread, so the next member starts right after this
        // one's trailer. For example, 100 bytes with a 60-byte first member leave 40 unread,
        // giving offset 60.
        offset = gz.size() - stream.avail_in;
        inflateEnd(&stream);
        // A truncated or corrupt member yields empty output as well as -1, so the caller's content
        // comparison also fails.
        if (status != Z_STREAM_END) {
            members = -1;
            return std::string();
        }
        ++members;
    }
    return out;
}

std::string compress_whole(const std::string& input) {
    size_t length = 0;
    // The error starts as a failure, so a call that leaves it untouched fails the check below.
    zipCompressor::CompressError error = zipCompressor::COMPRESS_DEFLATE_FAILED;
    auto result = zipCompressor::compressData(input.data(), input.size(), length, error);
    EXPECT_EQ(error, zipCompressor::COMPRESS_OK);
    if (!result) return std::string();
    return std::string(result.getPTR(), length);
}

std::string noise(size_t length) {
    // The fixed seed gives the same bytes on every run. Random bytes barely compress, which is how
    // this input produces output above half its size.
    std::mt19937 generator(7);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(generator());
    return text;
}

TEST(GzipCompressorTest, EmptyInputIsRefused) {
    // The length and error start with values the call must overwrite, and a non-null pointer shows
    // that the zero length alone causes the refusal.
    size_t length = 99;
    zipCompressor::CompressError error = zipCompressor::COMPRESS_OK;
    EXPECT_FALSE(zipCompressor::compressData("x", 0, length, error));
    EXPECT_EQ(error, zipCompressor::COMPRESS_EMPTY_INPUT);
    EXPECT_EQ(length, 0u);
}

TEST(GzipCompressorTest, EveryInputBecomesOneMemberThatZlibRestores) {
    const std::string json = R"({"sn":"0f3c","pid":"1","rate":16000,"key":"abc"})";
    const std::string inputs[] = {
        "x",
        "ab",
        json,
        std::string(3 * 1024 * 1024, '\0'),  // output far below half the input
        noise(200 * 1024),                   // output above half the input
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
        const std::string gz = compress_whole(input);
        // 18 bytes is gzip's 10-byte minimum header plus its 8-byte CRC32 and size trailer.
        ASSERT_GE(gz.size(), 18u);  // gzip header and trailer
        // 0x1f 0x8b is the gzip magic number.
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
        int members = 0;
        EXPECT_EQ(gunzip(gz, members), input);
        // Exactly one member shows that no empty or extra member is appended after the data.
        EXPECT_EQ(members, 1);
    }
}

TEST(GzipCompressorTest, AStreamKeptBetweenMembersGivesTheBytesOfAFreshOne) {
    const std::string json = R"({"idx":"-7","rate":16000,"key":"abc"})";
    auto fresh = zipCompressor::compressor();
    ASSERT_TRUE(fresh);
    size_t length = 0;
    zipCompressor::CompressError error = zipCompressor::COMPRESS_DEFLATE_FAILED;
    // A separate compressor instance with finish set gives the reference bytes for a single
    // complete member.
    auto member = fresh->compressBytes(json.data(), json.size(), length, true, error);
    ASSERT_TRUE(member);
    const std::string expected(member.getPTR(), length);

    // Members in between leave nothing behind in the thread's kept stream.
    EXPECT_EQ(compress_whole(json), expected);
    compress_whole(noise(64 * 1024));
    EXPECT_EQ(compress_whole(json), expected);
}

// This cross-checks the output against the external gzip tool, which must be on PATH. The input
// mixes highly repetitive text with incompressible noise.
TEST(GzipCompressorTest, GzipToolRestoresTheMember) {
    vxs_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = "{\"text\":\"" + std::string(5000, 'a') + "\"}" + noise(3000);
    const std::string gz = compress_whole(input);
    const std::string packed = dir.file("doc.gz");
    FILE* file = std::fopen(packed.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(gz.data(), 1, gz.size(), file), gz.size());
    std::fclose(file);

    // Quoting keeps the temporary paths in one shell word. std::system returns 0 only when the
    // shell command succeeds.
    const std::string command = "gzip -dc '" + packed + "' > '" + dir.file("doc") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    file = std::fopen(dir.file("doc").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string restored;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) restored.append(buffer, got);
    std::fclose(file);
    EXPECT_EQ(restored, input);
}

TEST(GzipCompressorTest, StreamFedInPiecesEndsInOneMember) {
    auto compressor = zipCompressor::compressor();
    ASSERT_TRUE(compressor);
    // 120000 bytes in 7001-byte pieces gives 18 calls, where the last carries 983 bytes and alone
    // sets finish.
    const std::string input = noise(50000) + std::string(70000, 'q');
    std::string gz;
    const size_t piece = 7001;
    for (size_t offset = 0; offset < input.size(); offset += piece) {
        const size_t length = std::min(piece, input.size() - offset);
        const bool finish = offset + length == input.size();
        size_t produced = 0;
        zipCompressor::CompressError error = zipCompressor::COMPRESS_DEFLATE_FAILED;
        auto out =
            compressor->compressBytes(input.data() + offset, length, produced, finish, error);
        ASSERT_EQ(error, zipCompressor::COMPRESS_OK);
        // Calls before the finish may return no bytes while deflate holds input back, so only
        // produced bytes are appended.
        if (produced > 0) gz.append(out.getPTR(), produced);
    }
    int members = 0;
    EXPECT_EQ(gunzip(gz, members), input);
    EXPECT_EQ(members, 1);

    // After the finish the stream is spent until it is set up again.
    size_t produced = 0;
    zipCompressor::CompressError error = zipCompressor::COMPRESS_OK;
    // A finished stream reports an error on further input. setupStream must return Z_OK before the
    // same object produces a new, complete member.
    compressor->compressBytes("more", 4, produced, true, error);
    EXPECT_NE(error, zipCompressor::COMPRESS_OK);
    ASSERT_EQ(compressor->setupStream(), Z_OK);
    auto again = compressor->compressBytes("more", 4, produced, true, error);
    ASSERT_EQ(error, zipCompressor::COMPRESS_OK);
    EXPECT_EQ(gunzip(std::string(again.getPTR(), produced), members), "more");
}

}  // namespace
