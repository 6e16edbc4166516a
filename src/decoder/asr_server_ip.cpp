// SPDX-License-Identifier: Apache-2.0
#include "decoder/asr_server_ip.h"

#include "core/time_util.h"
#include "decoder/request_keys.h"

namespace vxs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

// Keeps one cached resolved URL, keyed by network type and server URL, plus a backup URL for the
// decoders to reuse. getInstance() creates the shared store on first use under a static mutex.
// Each accessor locks the store's own mutex, so a lookup never sees a half-written entry.
// set_cache_server_ip() overwrites all three key fields and restamps the time.
// get_cache_server_ip() answers only when every key part matches and the entry is younger than the
// validity period.
ASRServerIP* ASRServerIP::instance = nullptr;
AppMutex ASRServerIP::instanceMutex(false);

ASRServerIP::ASRServerIP(const std::string& backupURL)
    : m_cache_start_timestamp(0),
      m_network_type(EVR_NETWORK_TYPE_NO),
      m_backup_url(backupURL.empty() ? std::string(ASR_BACKUP_SERVER) : backupURL),
      mutex_(false) {}

ASRServerIP::~ASRServerIP() = default;

ASRServerIP* ASRServerIP::getInstance() {
    AppLock lock(&instanceMutex);
    // Never deleted: decoders of any instance may ask until the process ends.
    if (instance == nullptr) instance = new ASRServerIP();
    return instance;
}

std::string ASRServerIP::get_backup_server_ip() {
    AppLock lock(&mutex_);
    return m_backup_url;
}

std::string ASRServerIP::get_cache_server_ip(TVXVoiceRecognitionNetworkType networkType,
                                             const std::string& serverURL) {
    AppLock lock(&mutex_);
    if (m_cached_ip.empty() || networkType != m_network_type || serverURL != m_cached_server_url) {
        return std::string();
    }
    // The monotonic clock: setting the wall clock neither ages nor revives
    // an entry.
    const uint64_t now = get_monotonic_time();
    // A start time ahead of now counts as expired instead of wrapping the unsigned subtraction; at
    // exactly 300 000 000 µs the entry is already stale.
    if (now < m_cache_start_timestamp ||
        now - m_cache_start_timestamp >= kCacheValidityMicroseconds) {
        return std::string();
    }
    return m_cached_ip;
}

void ASRServerIP::set_cache_server_ip(const std::string& address,
                                      TVXVoiceRecognitionNetworkType networkType,
                                      const std::string& serverURL) {
    AppLock lock(&mutex_);
    m_cached_ip = address;
    m_cached_server_url = serverURL;
    m_network_type = networkType;
    m_cache_start_timestamp = get_monotonic_time();
}

}  // namespace vxs
