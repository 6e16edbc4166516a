// SPDX-License-Identifier: Apache-2.0
// Enumerations the online recognition settings are expressed in: network
// type, recognition property (domain) and service protocol number. They cross
// the public boundary and the wire, so they are defined with the public keys.
//
// Threading: plain constants; usable from any thread.
#ifndef VXS_DECODER_RECOGNITION_ENUMS_H
#define VXS_DECODER_RECOGNITION_ENUMS_H

#include "vxs/vxs_asr_keys.h"

#endif  // VXS_DECODER_RECOGNITION_ENUMS_H
