// SPDX-License-Identifier: Apache-2.0
#include "net/http_request.h"

#include <cstring>
#include <new>

#include "core/log.h"

namespace vxs {
namespace Networking {

using Memory::vxs_shared_ptr;
using Threads::Synchronization::AppLock;

// The object is made with nothrow new, so a failed allocation gives an empty pointer instead of an
// exception. Every field other than `_URL` keeps its default: method GET, no time limit, no body.
vxs_shared_ptr<vxs_HttpRequest> vxs_HttpRequest::requestWithUrl(const vxs_shared_ptr<char>& url) {
    vxs_HttpRequest* raw = new (std::nothrow) vxs_HttpRequest();
    if (raw == nullptr) {
        VXS_LOG_FATAL("new vxs_HttpRequest failed");
        return vxs_shared_ptr<vxs_HttpRequest>();
    }
    vxs_shared_ptr<vxs_HttpRequest> request(raw);
    request->_URL = url;
    return request;
}

vxs_shared_ptr<vxs_HttpRequest> vxs_HttpRequest::requestWithUrl(const std::string& url) {
    // The copy takes the terminating NUL as well, so `_URL` stays NUL-terminated as execute()
    // reads it; "a" becomes two bytes.
    vxs_shared_ptr<char> copy = Memory::vxs_make_array<char>(url.size() + 1);
    std::memcpy(copy.getPTR(), url.c_str(), url.size() + 1);
    return requestWithUrl(copy);
}

void vxs_HttpRequest::cancel() {
    // isCancelled() takes the same lock, and the transfer thread calls it from its progress
    // callback.
    AppLock lock(&cancellationMutex);
    _isCancelled = 1;
}

bool vxs_HttpRequest::isCancelled() {
    AppLock lock(&cancellationMutex);
    return _isCancelled != 0;
}

}  // namespace Networking
}  // namespace vxs
