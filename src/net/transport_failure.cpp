// SPDX-License-Identifier: Apache-2.0
#include "net/transport_failure.h"

#include <openssl/x509_vfy.h>

namespace vxs {
namespace Networking {

HTTP_REQUEST_ERROR transport_failure(CURL* curl, CURLcode code, HTTP_REQUEST_ERROR otherwise) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HTTP_REQUEST_TIMEOUT;
        case CURLE_COULDNT_CONNECT:
            return HTTP_REQUEST_CONNECT_REFUSED;
        case CURLE_SSL_CONNECT_ERROR:
            return HTTP_REQUEST_TLS_HANDSHAKE_FAILED;
        case CURLE_PEER_FAILED_VERIFICATION: {
            // OpenSSL's verdict on the chain. libcurl checks the name itself
            // once the chain is good and, when the name is wrong, leaves the
            // verdict at X509_V_OK or sets the unspecified error.
            long verdict = X509_V_OK;
            if (curl != nullptr) curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verdict);
            const bool misnamed = verdict == X509_V_OK || verdict == X509_V_ERR_UNSPECIFIED ||
                                  verdict == X509_V_ERR_APPLICATION_VERIFICATION ||
                                  verdict == X509_V_ERR_HOSTNAME_MISMATCH ||
                                  verdict == X509_V_ERR_IP_ADDRESS_MISMATCH;
            return misnamed ? HTTP_REQUEST_TLS_NAME_MISMATCH : HTTP_REQUEST_TLS_UNTRUSTED;
        }
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return HTTP_REQUEST_CONNECTION_LOST;
        default:
            return otherwise;
    }
}

}  // namespace Networking
}  // namespace vxs
