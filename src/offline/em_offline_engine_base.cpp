// SPDX-License-Identifier: Apache-2.0
#include "offline/em_offline_engine_base.h"

namespace vxs {

// The report target is held as a weak pointer; the context goes to EventManager.
EMOfflineEngineBase::EMOfflineEngineBase(const Memory::vxs_weak_ptr<Context>& context,
                                         const EventManagerWeakPtr& callback)
    : EventManager(context), m_callback(callback) {}

EMOfflineEngineBase::~EMOfflineEngineBase() = default;

}  // namespace vxs
