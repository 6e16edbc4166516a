// SPDX-License-Identifier: Apache-2.0
// Counts calls of the global operator new (replaced in allocation_counter.cpp)
// on the thread that made an AllocationCounter while it is alive, to show
// what a call allocates (other threads are not counted).
#ifndef VXS_TESTS_DNN_VAD_ALLOCATION_COUNTER_H
#define VXS_TESTS_DNN_VAD_ALLOCATION_COUNTER_H

namespace dnnvad_test {

class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

}  // namespace dnnvad_test

#endif
