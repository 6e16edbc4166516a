// SPDX-License-Identifier: Apache-2.0
// The modules linked into the library: register_modules() calls the entry
// point of each, which registers its factory with the module loader, unless
// a factory for that type was registered before. The facade calls it once,
// at its first get_instance.
//
// Threading: called with the facade's registry lock held. Lock order:
// registry lock, then loader lock.
#ifndef VXS_INTERFACE_MODULE_REGISTRATION_H
#define VXS_INTERFACE_MODULE_REGISTRATION_H

namespace vxs {

void register_modules();
// Registers the recognition session under "ASRCore".
void KavroSpeechASRCore_INIT();

}  // namespace vxs

#endif  // VXS_INTERFACE_MODULE_REGISTRATION_H
