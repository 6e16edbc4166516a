// SPDX-License-Identifier: Apache-2.0
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/file_util.h"
#include "temp_dir.h"

namespace {

using vxs::LogFile;
using vxs_test::readFile;
using vxs_test::TempDir;
using vxs_test::writeFile;

// The size a file opened with a limit of 1 reaches before it rotates: 512 blocks of 1024 bytes.
constexpr size_t kRotationBytes = 524288;

// Every test leaves the process-wide log state as it found it: level 0, no file.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    void TearDown() override {
        vxs::set_log_level(0);
        LogFile::close_log_file();
    }

    // A failed open fails the test through EXPECT but still returns the path, so later reads show
    // what was written.
    std::string openLog(const char* name, int units = 0) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(LogFile::open_log_file(path.c_str(), units));
        return path;
    }

    static void logAtEveryLevel() {
        VXS_LOG_FATAL("fatal %d", 1);
        VXS_LOG_ERROR("error %d", 2);
        VXS_LOG_WARN("warn %d", 3);
        VXS_LOG_INFO("info %d", 4);
        VXS_LOG_DEBUG("debug %d", 5);
        VXS_LOG_TRACE("trace %d", 6);
    }

    // Text after the last newline is dropped, so only complete lines are returned.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }

    TempDir dir;
};

TEST_F(LogTest, LevelSelectsWhichLinesAreWritten) {
    EXPECT_EQ(vxs::get_current_log_level(), 0);  // the process starts (and every test ends) at 0
    const std::string path = openLog("level.log");
    struct Case {
        int level;
        std::vector<std::string> tags;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {3, {"FATAL", "ERROR", "WARN"}},
        {6, {"FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
    };
    // The file keeps growing across cases, so seen marks where the lines of the current case
    // start.
    size_t seen = 0;
    for (const Case& c : cases) {
        vxs::set_log_level(c.level);
        logAtEveryLevel();
        const std::vector<std::string> all = lines(readFile(path));
        // Level 0 writes nothing, 3 writes the three most severe levels, and 6 writes every level.
        ASSERT_EQ(all.size() - seen, c.tags.size()) << "level " << c.level;
        for (size_t i = 0; i < c.tags.size(); ++i)
            EXPECT_EQ(all[seen + i].rfind("[" + c.tags[i] + "]-[", 0), 0u) << all[seen + i];
        seen = all.size();
    }
}

// Whether `text` has the shape of `mask`, where "9" stands for any digit.
bool matchesMask(const std::string& text, const std::string& mask) {
    if (text.size() != mask.size()) return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const bool ok = mask[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                       : text[i] == mask[i];
        if (!ok) return false;
    }
    return true;
}

TEST_F(LogTest, LineCarriesTagTimeFileAndLine) {
    const std::string path = openLog("format.log");
    vxs::set_log_level(6);
    VXS_LOG_INFO("hello %s", "world");
    // Must stay on the line right after the log call it refers to.
    const int expectedLine = __LINE__ - 1;
    const std::string text = readFile(path);
    const std::string head = "[INFO]-[";
    const std::string tail = "][log_test.cpp:" + std::to_string(expectedLine) + "]hello world\n";
    // 23 is the length of a timestamp shaped like 9999-99-99 99:99:99.999, between "[INFO]-[" and
    // "][".
    ASSERT_EQ(text.size(), head.size() + 23 + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(matchesMask(text.substr(head.size(), 23), "9999-99-99 99:99:99.999")) << text;
    EXPECT_EQ(text.substr(head.size() + 23), tail);
}

TEST_F(LogTest, PercentSignsReachTheFileUnchanged) {
    const std::string path = openLog("percent.log");
    vxs::set_log_level(6);
    // The message is passed as the argument of "%s", so none of its directives may be expanded or
    // consume arguments.
    const std::string remote = "100% done %s %n %d%%";
    VXS_LOG_ERROR("%s", remote.c_str());
    // log writes its text unformatted, so the directives reach the file as they stand.
    LogFile::log("raw 50% %s %n\n");
    const std::vector<std::string> all = lines(readFile(path));
    ASSERT_EQ(all.size(), 2u);
    const std::string tail = "]" + remote;
    ASSERT_GE(all[0].size(), tail.size());
    EXPECT_EQ(all[0].substr(all[0].size() - tail.size()), tail);
    EXPECT_EQ(all[1], "raw 50% %s %n");
}

TEST_F(LogTest, OverlongMessageIsTruncatedToOneLine) {
    const std::string path = openLog("long.log");
    vxs::set_log_level(6);
    const std::string huge(50000, 'x');
    VXS_LOG_DEBUG("body: %s", huge.c_str());
    VXS_LOG_DEBUG("after");
    const std::vector<std::string> all = lines(readFile(path));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].size() + 1, 10239u);  // the line buffer, less its terminator
    // The cut falls inside the x's, 10238 characters plus the newline, and the newline is still
    // written, so the next message starts its own line.
    EXPECT_EQ(all[0].back(), 'x');
    EXPECT_NE(all[1].find("]after"), std::string::npos);
}

TEST_F(LogTest, FileRotatesAtItsLimitIntoBak) {
    const std::string path = openLog("rot.log", 1);
    const std::string bak = path + ".bak";
    // The stale backup must be replaced by the rotated file.
    writeFile(bak, "older backup");
    const std::string block = std::string(1023, 'a') + "\n";
    // 512 blocks of 1024 bytes fill the file to exactly kRotationBytes.
    for (size_t written = 0; written < kRotationBytes; written += block.size())
        LogFile::log(block.c_str());
    EXPECT_EQ(readFile(path).size(),
              kRotationBytes);  // not yet over: rotation is checked on the next line

    // This write finds the file at its limit, moves it to .bak, and starts a new file with this
    // line.
    LogFile::log("first after rotation\n");
    const std::string old = readFile(bak);
    EXPECT_EQ(old.size(), kRotationBytes);
    EXPECT_EQ(old.substr(0, block.size()), block);
    EXPECT_EQ(readFile(path), "first after rotation\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The new file is created with read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LimitZeroNeverRotates) {
    const std::string path = openLog("unlimited.log", 0);
    const std::string block(4096, 'b');
    // 129 blocks of 4096 bytes give 528384 bytes, past the size that rotates a limit-1 file.
    for (size_t written = 0; written <= kRotationBytes; written += block.size())
        LogFile::log(block.c_str());
    EXPECT_GT(readFile(path).size(), kRotationBytes);
    EXPECT_EQ(vxs::get_file_size((path + ".bak").c_str()), -1);
}

TEST_F(LogTest, SecondOpenWhileOpenIsIgnored) {
    const std::string first = openLog("first.log");
    const std::string second = dir.file("second.log");
    // The second open reports success but is ignored: lines still go to the first file, and the
    // second file is never created.
    EXPECT_TRUE(LogFile::open_log_file(second.c_str(), 1));
    LogFile::log("line\n");
    EXPECT_EQ(readFile(first), "line\n");
    EXPECT_EQ(vxs::get_file_size(second.c_str()), -1);

    // Closing lets the next open take effect.
    LogFile::close_log_file();
    openLog("second.log");
    LogFile::log("again\n");
    EXPECT_EQ(readFile(second), "again\n");
    EXPECT_EQ(readFile(first), "line\n");
}

TEST_F(LogTest, OpenTruncatesAndRestrictsAnExistingFile) {
    const std::string path = dir.file("old.log");
    writeFile(path, "stale content\n");
    // The open must narrow this wide mode to 0600 and drop the old content.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    openLog("old.log");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(LogTest, UnusableFileOrSizeLeavesOutputOnStandardError) {
    const std::string missingDir = dir.file("no/such/dir.log");
    // A missing directory, a negative limit, a limit of 4096 and a null path are all rejected,
    // while 4095 is accepted below.
    EXPECT_FALSE(LogFile::open_log_file(missingDir.c_str(), 1));
    EXPECT_FALSE(LogFile::open_log_file(dir.file("neg.log").c_str(), -1));
    EXPECT_FALSE(LogFile::open_log_file(dir.file("big.log").c_str(), 4096));
    EXPECT_FALSE(LogFile::open_log_file(nullptr, 1));
    // A rejected limit creates no file.
    EXPECT_EQ(vxs::get_file_size(dir.file("neg.log").c_str()), -1);

    // Level 2 keeps ERROR lines, which go to standard error while no file is open.
    vxs::set_log_level(2);
    ::testing::internal::CaptureStderr();
    VXS_LOG_ERROR("to stderr %d", 7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("]to stderr 7\n"), std::string::npos) << err;

    // A failed open does not block a later one.
    openLog("later.log", 4095);
    LogFile::log("x\n");
    EXPECT_EQ(readFile(dir.file("later.log")), "x\n");
}

TEST(LogFileName, IsThePartAfterTheLastSlash) {
    EXPECT_STREQ(vxs::get_file_name("/a/b/c.cpp"), "c.cpp");
    EXPECT_STREQ(vxs::get_file_name("c.cpp"), "c.cpp");
    // A trailing slash yields an empty name, and so does null.
    EXPECT_STREQ(vxs::get_file_name("dir/"), "");
    EXPECT_STREQ(vxs::get_file_name(nullptr), "");
}

}  // namespace
