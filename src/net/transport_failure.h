// SPDX-License-Identifier: Apache-2.0
// What made a libcurl transfer fail, as this library's local outcome: a time
// limit, nothing accepting the connection, a connection closed or broken
// during the TLS handshake, a certificate that does not name the host, a
// certificate that is not trusted (its authority, its dates), or a connection lost
// after it was set up. Failures with none of these causes keep the caller's
// general outcome.
//
// Commands and events: none; a pure function of a finished transfer.
//
// Threading: call on the thread that ran the transfer, before the handle is
// reset or cleaned up. Lock order: none.
#ifndef VXS_NET_TRANSPORT_FAILURE_H
#define VXS_NET_TRANSPORT_FAILURE_H

#include <curl/curl.h>

#include "net/http_response.h"

namespace vxs {
namespace Networking {

// The outcome that tells why `curl` ended with `code` (not CURLE_OK), or
// `otherwise` when the cause is none of the known ones.
HTTP_REQUEST_ERROR transport_failure(CURL* curl, CURLcode code, HTTP_REQUEST_ERROR otherwise);

}  // namespace Networking
}  // namespace vxs

#endif  // VXS_NET_TRANSPORT_FAILURE_H
