// SPDX-License-Identifier: Apache-2.0
#include "net/address_resolver.h"

#include <cstring>

#include "core/log.h"
#include "net/address_selection.h"
#include "net/shared_c_string.h"
#include "threads/blocking_work.h"
#include "threads/dispatch_task.h"

namespace vxs {
namespace Networking {

using Memory::vxs_shared_ptr;
using Memory::vxs_shared_ptr_base;
using Threads::ASRDispatchTaskBase;
using Threads::ASRDispatchTaskWithResPointer;

namespace {

// Text of an optional part, "" when absent.
const char* part_text(const vxs_shared_ptr<char>& part) {
    // A null part reads as "", so the log calls and URL rebuilding never see a null pointer.
    return part.getPTR() ? part.getPTR() : "";
}

vxs_shared_ptr<char> optional_part(const char* begin, size_t length) {
    // Empty parts become null, like absent ones; has_text and part_text treat the two cases the
    // same.
    if (length == 0) return vxs_shared_ptr<char>();
    return make_shared_c_string(begin, length);
}

}  // namespace

vxs_shared_ptr<vxs_address_resolver> vxs_address_resolver::allocate() {
    // Both weak self pointers come from this one owner. startLookUpLocked locks selfImpPtr so that
    // its tasks keep the object alive after the caller lets go.
    vxs_shared_ptr<vxs_address_resolver_imp> resolver(new vxs_address_resolver_imp());
    resolver->selfImpPtr = resolver;
    resolver->selfPtr = vxs_shared_ptr<vxs_address_resolver>(resolver);
    return resolver;
}

// Condition 0 means no caller is waiting; isCancelled and _resolutionNumber start clear.
vxs_address_resolver_imp::vxs_address_resolver_imp()
    : _resolveError(VXS_ADDR_RESOLVE_OK),
      _resolutionCond(0),
      isCancelled(0),
      _resolutionNumber(0) {}

vxs_address_resolver_imp::~vxs_address_resolver_imp() = default;

// The host runs from after "://" (or the start) to the first ':' or '/'; the
// rest, port included, is the path. A bracketed IPv6 literal is looked up
// without its brackets.
void vxs_address_resolver_imp::parseComponents(const char* url) {
    // Cleared first, so a null URL leaves no parts of an earlier resolution behind.
    protocol = vxs_shared_ptr<char>();
    path = vxs_shared_ptr<char>();
    hostName = vxs_shared_ptr<char>();
    if (!url) return;

    const char* scheme_end = std::strstr(url, "://");
    const char* host_begin = url;
    // Without "://", the host starts at the URL's first character and protocol stays null.
    if (scheme_end) {
        host_begin = scheme_end + 3;
        protocol = optional_part(url, static_cast<size_t>(host_begin - url));
    }
    const char* host_end = nullptr;
    // A '[' with no closing ']' falls through to the plain split, which stops at the first ':'
    // inside the literal.
    if (*host_begin == '[') {
        const char* closing = std::strchr(host_begin, ']');
        if (closing) {
            hostName = optional_part(host_begin + 1, static_cast<size_t>(closing - host_begin - 1));
            host_end = closing + 1;
        }
    }
    if (!host_end) {
        host_end = host_begin + std::strcspn(host_begin, ":/");
        hostName = optional_part(host_begin, static_cast<size_t>(host_end - host_begin));
    }
    path = optional_part(host_end, std::strlen(host_end));
}

std::string vxs_address_resolver_imp::urlWithHost(const std::string& host) const {
    return std::string(part_text(protocol)) + host + part_text(path);
}

vxs_addr_resolve_error vxs_address_resolver_imp::resolveAddressFromHost(
    const char* url, vxs_shared_ptr<char>* resolved, int timeLimitMs,
    vxs_shared_ptr<char>* hostNameOut) {
    _resolutionCond.Lock();
    // A new number makes isCurrentLocked reject every task left from an earlier, abandoned
    // resolution; resetting isCancelled drops a cancel that came before this call.
    ++_resolutionNumber;
    isCancelled = 0;
    _resolveError = VXS_ADDR_RESOLVE_OK;
    _fallbackHost.clear();
    parseComponents(url);
    if (!has_text(hostName)) {
        _resolutionCond.Unlock();
        return VXS_ADDR_RESOLVE_BAD_HOSTNAME;
    }
    if (hostNameOut)
        *hostNameOut = make_shared_c_string(hostName.getPTR(), std::strlen(hostName.getPTR()));
    VXS_LOG_TRACE("PROTO: %s HOST: %s PATH: %s", part_text(protocol), part_text(hostName),
                  part_text(path));
    // A cancel from another thread may land between the set-up and the start.
    _resolutionCond.Unlock();

    _resolutionCond.Lock();
    if (isCancelled) {
        _resolutionCond.Unlock();
        return VXS_ADDR_RESOLVE_CANCELLED;
    }
    vxs_shared_ptr<Threads::Timer> timer;
    // The timer is filled only when a positive time limit was given.
    const vxs_addr_resolve_error started = startLookUpLocked(timeLimitMs, &timer);
    if (started != VXS_ADDR_RESOLVE_OK) {
        _resolutionCond.Unlock();
        return started;
    }

    // Set after both tasks have started but before the lock is released in wait(), so no task can
    // find condition 1 before a waiter exists; the loop also absorbs spurious wake-ups.
    _resolutionCond.setCurrentCondition(1);
    while (_resolutionCond.getCurrentCondition() != 0) _resolutionCond.wait();

    // A cancel wins over a result that a task applied before the cancel arrived.
    vxs_addr_resolve_error outcome = isCancelled ? VXS_ADDR_RESOLVE_CANCELLED : _resolveError;
    if (outcome == VXS_ADDR_RESOLVE_OK && resolved)
        *resolved = make_shared_c_string(urlWithHost(part_text(hostName)));
    _resolutionCond.Unlock();
    // Cancelled after unlocking, because a firing time-out task needs the same lock.
    if (timer.getPTR()) timer->cancel();
    return outcome;
}

// Starts the lookup and the time-out of the current resolution. Called with
// the lock held and the condition at 0, so neither task can finish the wait
// before the caller has begun it; a task of a failed start finds the
// condition at 0 and drops its result.
vxs_addr_resolve_error vxs_address_resolver_imp::startLookUpLocked(
    int timeLimitMs, vxs_shared_ptr<Threads::Timer>* timer) {
    // Without a self pointer there is no owner to keep the object alive, so the start fails with
    // PREPARE_FAIL.
    vxs_shared_ptr<vxs_address_resolver_imp> self = selfImpPtr.getPTR();
    // Both tasks share this snapshot of the resolution number, which isCurrentLocked compares
    // later.
    vxs_shared_ptr<uint64_t> number(new uint64_t(_resolutionNumber));
    vxs_shared_ptr<ASRDispatchTaskBase> lookUp(
        self.getPTR() ? new ASRDispatchTaskWithResPointer<vxs_address_resolver_imp>(
                            self, &vxs_address_resolver_imp::lookUpTask, &number)
                      : nullptr);
    if (!lookUp.getPTR() || !Threads::BlockingWork::run(lookUp)) {
        VXS_LOG_ERROR("Failed to start thread for address resolution");
        return VXS_ADDR_RESOLVE_PREPARE_FAIL;
    }
    // With no time limit, only the lookup or a cancel can end the wait.
    if (timeLimitMs <= 0) return VXS_ADDR_RESOLVE_OK;

    vxs_shared_ptr<ASRDispatchTaskBase> timeOut(
        new ASRDispatchTaskWithResPointer<vxs_address_resolver_imp>(
            self, &vxs_address_resolver_imp::timeOutTask, &number));
    *timer = Threads::Timer::createTimerWithTask(timeOut, timeLimitMs, false);
    if (!timer->getPTR()) {
        // Without the timer a hanging lookup would hold the caller for ever.
        VXS_LOG_ERROR("Failed to start the time limit of address resolution");
        return VXS_ADDR_RESOLVE_PREPARE_FAIL;
    }
    return VXS_ADDR_RESOLVE_OK;
}

bool vxs_address_resolver_imp::isCurrentLocked(vxs_shared_ptr_base* parameter) const {
    auto* number = static_cast<vxs_shared_ptr<uint64_t>*>(parameter);
    // A null or empty parameter counts as stale, as does any task of a resolution that was
    // cancelled.
    return number && number->getPTR() && *number->getPTR() == _resolutionNumber && !isCancelled;
}

int vxs_address_resolver_imp::lookUp(const char* host, struct addrinfo** list) {
    struct addrinfo hints;
    // Zeroed hints ask for every family and socket type, so IPv4 and IPv6 answers both reach
    // select_addresses.
    std::memset(&hints, 0, sizeof hints);
    return getaddrinfo(host, nullptr, &hints, list);
}

void vxs_address_resolver_imp::freeLookUp(struct addrinfo* list) { freeaddrinfo(list); }

void vxs_address_resolver_imp::lookUpTask(vxs_shared_ptr_base* parameter) {
    _resolutionCond.Lock();
    if (!isCurrentLocked(parameter)) {
        _resolutionCond.Unlock();
        return;
    }
    // The host is copied under the lock, then the lock is released, so a cancel or time-out can
    // end the wait while getaddrinfo blocks.
    const std::string host = part_text(hostName);
    _resolutionCond.Unlock();

    struct addrinfo* list = nullptr;
    const int status = lookUp(host.c_str(), &list);

    _resolutionCond.Lock();
    // A caller that gave up (time-out, cancel) or moved on to another
    // resolution no longer wants this answer.
    if (isCurrentLocked(parameter) && _resolutionCond.getCurrentCondition() == 1) {
        applyLookUpLocked(status, list);
        _resolutionCond.unlockWithCondition(0);
    } else {
        _resolutionCond.Unlock();
    }
    // The list is freed outside the lock, both when it was used and when it was dropped.
    if (list) freeLookUp(list);
}

void vxs_address_resolver_imp::applyLookUpLocked(int status, const struct addrinfo* list) {
    if (status != 0) {
        VXS_LOG_ERROR("getaddrinfo failed with error %d", status);
        _resolveError =
            status == EAI_NONAME ? VXS_ADDR_RESOLVE_ADDR_NOT_FOUND : VXS_ADDR_RESOLVE_UNKNOWN_ERROR;
        return;
    }
    const SelectedAddresses selected = select_addresses(list, &has_route_to_ipv6);
    if (selected.preferred.empty()) {
        VXS_LOG_ERROR("getaddrinfo didn't give any valid data");
    } else if (selected.preferred[0] == '[') {
        VXS_LOG_DEBUG("Resolved address as IPv6: %s", selected.preferred.c_str());
    } else {
        VXS_LOG_DEBUG("Resolved address as IPv4: %s", selected.preferred.c_str());
    }
    // An empty selection keeps the original name and still reports OK; the fallback is overwritten
    // either way, with "" when there is none.
    if (!selected.preferred.empty()) hostName = make_shared_c_string(selected.preferred);
    _fallbackHost = selected.fallback;
    _resolveError = VXS_ADDR_RESOLVE_OK;
}

void vxs_address_resolver_imp::timeOutTask(vxs_shared_ptr_base* parameter) {
    _resolutionCond.Lock();
    // Acts only while the same resolution is still waiting; a lookup that already ended the wait
    // set the condition to 0.
    if (!isCurrentLocked(parameter) || _resolutionCond.getCurrentCondition() != 1) {
        _resolutionCond.Unlock();
        return;
    }
    _resolveError = VXS_ADDR_RESOLVE_TIMEOUT;
    _resolutionCond.unlockWithCondition(0);
}

void vxs_address_resolver_imp::cancelResolution() {
    _resolutionCond.Lock();
    // Also sets the flag when nobody waits; the next resolveAddressFromHost clears it.
    isCancelled = 1;
    _resolutionCond.unlockWithCondition(0);
}

vxs_shared_ptr<char> vxs_address_resolver_imp::fallbackAddressURL() {
    // The fallback is combined with the protocol and path of the most recent parse.
    Threads::Synchronization::AppLock lock(&_resolutionCond);
    if (_fallbackHost.empty()) return vxs_shared_ptr<char>();
    return make_shared_c_string(urlWithHost(_fallbackHost));
}

}  // namespace Networking
}  // namespace vxs
