// SPDX-License-Identifier: Apache-2.0
// Typed reports from an asynchronous HTTP task. A task reports through a
// plain callback with a type-erased user parameter; HttpReportRoute starts
// the task with a weak pointer to its owner as that parameter and hands each
// report to a handler that takes the weak pointer as it is, so that no owner
// casts the parameter back itself.
//
// Usage:
//   HttpReportRoute<Owner>::start<&Owner::onReport>(*task, request, &m_weakSelf);
// where Owner::onReport(maker, response, const vxs_weak_ptr<Owner>& owner) is
// static. The weak pointer must outlive the call only: the task keeps its own
// copy (start_request takes a reference of the parameter).
//
// Threading: the handler runs on the task's threads, as the task reports.
// Lock order: takes no lock.
#ifndef VXS_NET_HTTP_REPORT_ROUTE_H
#define VXS_NET_HTTP_REPORT_ROUTE_H

#include "core/shared_ptr.h"
#include "net/http_request_maker.h"

namespace vxs {
namespace Networking {

template <class Owner>
class HttpReportRoute {
  public:
    typedef void (*Handler)(Memory::vxs_shared_ptr<vxs_http_request_maker> maker,
                            Memory::vxs_shared_ptr<vxs_HttpResponse> response,
                            const Memory::vxs_weak_ptr<Owner>& owner);

    template <Handler handler>
    static void start(vxs_http_request_maker& task,
                      const Memory::vxs_shared_ptr<vxs_HttpRequest>& request,
                      Memory::vxs_weak_ptr<Owner>* owner) {
        task.start_request(request, &deliver<handler>, owner);
    }

  private:
    template <Handler handler>
    static void deliver(Memory::vxs_shared_ptr<vxs_http_request_maker> maker,
                        Memory::vxs_shared_ptr<vxs_HttpResponse> response,
                        Memory::vxs_shared_ptr_base* userParam) {
        // Only start() passes this function to a task, and always with a
        // vxs_weak_ptr<Owner> (or its copy) as the parameter.
        const Memory::vxs_weak_ptr<Owner>* owner =
            static_cast<const Memory::vxs_weak_ptr<Owner>*>(userParam);
        handler(maker, response, owner ? *owner : Memory::vxs_weak_ptr<Owner>());
    }
};

}  // namespace Networking
}  // namespace vxs

#endif  // VXS_NET_HTTP_REPORT_ROUTE_H
