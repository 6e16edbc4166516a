// SPDX-License-Identifier: Apache-2.0
// Marks the classes a module library needs from the SDK library: a module
// loaded at run time ("libKavroSpeech<type>.so") links against
// libvxspeechsdk.so and builds its module on EventManager, Message and the
// library's pointers, and registers itself with SpeechSDKModuleLoader. The
// library is built with hidden visibility; only these classes and the public
// headers' declarations are exported besides.
//
// Threading: a macro only. Lock order: none.
#ifndef VXS_CORE_MODULE_API_H
#define VXS_CORE_MODULE_API_H

#define VXS_MODULE_API __attribute__((visibility("default")))

#endif  // VXS_CORE_MODULE_API_H
