// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/http_request.h"
#include "net/http_response.h"

namespace {

using vxs::Networking::HTTP_REQUEST_ABORTED;
using vxs::Networking::HTTP_REQUEST_METHOD_GET;
using vxs::Networking::HTTP_REQUEST_OK;
using vxs::Networking::HTTP_REQUEST_UNDEFINED_ERROR;
using vxs::Networking::vxs_HttpRequest;
using vxs::Networking::vxs_HttpResponse;

// The caller's string is overwritten after the request is built, yet the stored URL still reads as
// the original. So requestWithUrl keeps bytes of its own rather than pointing into `url`.
// EXPECT_STREQ also needs those bytes to end in a NUL. The remaining checks fix the defaults a
// bare URL gets: the GET method, a timeout of -1 rather than 0, no body, no origin and no headers.
TEST(HttpRequestTest, StringUrlIsCopiedWithItsTerminatorAndDefaultsApply) {
    std::string url = "https://localhost:8443/path?q=1";
    auto request = vxs_HttpRequest::requestWithUrl(url);
    ASSERT_TRUE(request);
    url[0] = 'X';
    EXPECT_STREQ(request->_URL.getPTR(), "https://localhost:8443/path?q=1");
    EXPECT_EQ(request->_METHOD, HTTP_REQUEST_METHOD_GET);
    EXPECT_EQ(request->_TIMEOUT_MS, -1);
    EXPECT_EQ(request->_BODY_LENGTH, 0);
    EXPECT_TRUE(request->_origin_URL.empty());
    EXPECT_TRUE(request->_HEADER_LIST.empty());
    // A new request is not cancelled, and cancel() alone is enough to make isCancelled() report
    // true.
    EXPECT_FALSE(request->isCancelled());
    request->cancel();
    EXPECT_TRUE(request->isCancelled());
}

// _data_len counts the terminating NUL, so an empty response already has a length of 1 and its
// first byte is '\0'. A fresh response also reports no local error, status 200 and no source.
TEST(HttpResponseTest, FreshResponseHoldsOnlyTheTerminator) {
    auto response = vxs_HttpResponse::alloc();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->_data_len, 1u);
    EXPECT_EQ(response->get_response_data().getPTR()[0], '\0');
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);
    EXPECT_EQ(response->get_http_status(), 200);
    EXPECT_EQ(response->get_source(), nullptr);
}

TEST(HttpResponseTest, PiecesAreAppendedInOrderAndStayTerminated) {
    auto response = vxs_HttpResponse::alloc();
    EXPECT_TRUE(response->receive_new_data("a", 1));
    EXPECT_TRUE(response->receive_new_data("bc", 2));
    // Appended bytes go in front of the terminator: 1 for the NUL, plus 1 for "a", plus 2 for
    // "bc", makes 4, and the buffer reads "abc\0".
    EXPECT_EQ(response->_data_len, 4u);
    EXPECT_EQ(std::memcmp(response->get_response_data().getPTR(), "abc\0", 4), 0);

    // Many small pieces, with embedded NUL bytes, survive the buffer's growth.
    std::string expected = "abc";
    // There are 5000 pieces of 3 bytes, so 15000 bytes are appended after the first 3, for a body
    // of 15003 bytes. Each piece carries a NUL in the middle, so anything that measured the body
    // with strlen would stop at byte 4.
    for (int i = 0; i < 5000; ++i) {
        const char piece[3] = {static_cast<char>('a' + i % 26), '\0', 'z'};
        ASSERT_TRUE(response->receive_new_data(piece, sizeof piece));
        expected.append(piece, sizeof piece);
    }
    // body_length() excludes the terminator that _data_len counts, which is why it equals the
    // plain byte count of `expected`.
    ASSERT_EQ(response->body_length(), expected.size());
    // The string is built with an explicit length so that the embedded NULs are compared too.
    EXPECT_EQ(std::string(response->get_response_data().getPTR(), response->body_length()),
              expected);
    // After all that growth, the byte just past the body is still the terminator.
    EXPECT_EQ(response->get_response_data().getPTR()[expected.size()], '\0');
}

TEST(HttpResponseTest, EmptyInputAndAnEarlierErrorAppendNothing) {
    auto response = vxs_HttpResponse::alloc();
    // A null pointer or a zero length returns false but is not treated as an error: the local
    // error stays OK and the length stays at 1.
    EXPECT_FALSE(response->receive_new_data(nullptr, 3));
    EXPECT_FALSE(response->receive_new_data("abc", 0));
    EXPECT_EQ(response->_data_len, 1u);
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_OK);

    // Once a local error is set, later appends are refused and the buffer is left as it was.
    response->set_local_request_error(HTTP_REQUEST_ABORTED);
    EXPECT_FALSE(response->receive_new_data("abc", 3));
    EXPECT_EQ(response->_data_len, 1u);
}

TEST(HttpResponseTest, BodyIsCappedWithoutAbortingTheProcess) {
    auto response = vxs_HttpResponse::alloc();
    const std::string block(64 * 1024, 'x');
    // The loop appends 64 KiB blocks while the running total is below kMaxBodyBytes, and every
    // block must be accepted. Afterwards the body is exactly kMaxBodyBytes long.
    for (size_t total = 0; total < vxs_HttpResponse::kMaxBodyBytes; total += block.size()) {
        ASSERT_TRUE(response->receive_new_data(block.data(), block.size()));
    }
    EXPECT_EQ(response->body_length(), vxs_HttpResponse::kMaxBodyBytes);
    // One byte past the cap is refused. It sets HTTP_REQUEST_UNDEFINED_ERROR with a non-empty
    // message and leaves the stored body untouched, instead of ending the process.
    EXPECT_FALSE(response->receive_new_data("y", 1));
    EXPECT_EQ(response->get_local_request_error(), HTTP_REQUEST_UNDEFINED_ERROR);
    EXPECT_FALSE(response->getErrorMessage().empty());
    EXPECT_EQ(response->body_length(), vxs_HttpResponse::kMaxBodyBytes);

    // A single piece whose length would wrap the size arithmetic is refused too.
    auto other = vxs_HttpResponse::alloc();
    other->receive_new_data("ab", 2);
    // static_cast<size_t>(-1) is SIZE_MAX. Added to the 2 bytes already held plus the terminator,
    // it would wrap the size arithmetic. The append is refused, an error is set, and the 2 bytes
    // stay.
    EXPECT_FALSE(other->receive_new_data("c", static_cast<size_t>(-1)));
    EXPECT_EQ(other->get_local_request_error(), HTTP_REQUEST_UNDEFINED_ERROR);
    EXPECT_EQ(other->body_length(), 2u);
}

}  // namespace
