// SPDX-License-Identifier: Apache-2.0
#include "core/wakeup_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using vxs_test::TempDir;

// The file format stores every byte inverted.
std::string invert(const std::string& text) {
    std::string stored;
    // Flips every bit of each byte; applying it twice gives the text back.
    for (char c : text) stored.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
    return stored;
}

// Only the first line is read, and it must end in "\r\n"; a bare "\n" or no line end gives
// nothing. Fields are split at each comma, and empty fields are kept, so "a,,b," gives four words.
// A zero byte ends the text, but only one before the line end matters.
TEST(WakeupWords, DecodesTheFirstLineIntoItsParts) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    using Words = std::vector<std::string>;
    struct Case {
        std::string plainText;
        Words expected;
    };
    const Case cases[] = {
        {"hello,hi there,\xe4\xbd\xa0\xe5\xa5\xbd\r\nignored,line\r\n",
         {"hello", "hi there", "\xe4\xbd\xa0\xe5\xa5\xbd"}},
        {"a,,b,\r\n", {"a", "", "b", ""}},
        {"\r\n", {""}},
        {"single\r\n", {"single"}},
        {"no line end", {}},
        {"only\n", {}},
        {"", {}},
        {std::string("cut\0,after\r\n", 12),
         {}},  // a decoded zero byte ends the text before "\r\n"
        {std::string("w1,w2\r\n\0rest", 12), {"w1", "w2"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("words.dat");
        vxs_test::writeFile(path, invert(c.plainText));
        // The words are appended, so an entry already in the vector must survive.
        Words words = {"kept"};
        vxs::decode_wakeup_words(path, words);
        Words expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(words, expected) << c.plainText;
    }
}

TEST(WakeupWords, MissingFileAppendsNothing) {
    std::vector<std::string> words;
    // A missing file and an empty path both leave the vector untouched.
    vxs::decode_wakeup_words("/nonexistent/words.dat", words);
    vxs::decode_wakeup_words("", words);
    EXPECT_TRUE(words.empty());
}

}  // namespace
