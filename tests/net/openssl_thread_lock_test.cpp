// SPDX-License-Identifier: Apache-2.0
#include "net/openssl_thread_lock.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

namespace {

using vxs::Networking::OpensslThreadLock;

// init_locks creates one lock per CRYPTO_num_locks(). A second call keeps the same set: the count
// and the address of lock 0 are unchanged. clean_locks only clears the initialized flag, so lock
// pointers handed out earlier stay valid and a later init_locks reuses the very same locks.
TEST(OpensslThreadLockTest, LockSetIsCreatedOnceAndOutlivesTheLastInstance) {
    OpensslThreadLock::init_locks();
    ASSERT_TRUE(OpensslThreadLock::is_initialized());
    const size_t count = OpensslThreadLock::lock_count();
    EXPECT_EQ(count, static_cast<size_t>(CRYPTO_num_locks()));
    auto* first = OpensslThreadLock::lock_at(0);
    ASSERT_NE(first, nullptr);

    OpensslThreadLock::init_locks();
    EXPECT_EQ(OpensslThreadLock::lock_count(), count);
    EXPECT_EQ(OpensslThreadLock::lock_at(0), first);

    // Transfers of released instances may still lock: the set stays usable.
    OpensslThreadLock::clean_locks();
    EXPECT_FALSE(OpensslThreadLock::is_initialized());
    ASSERT_EQ(OpensslThreadLock::lock_at(0), first);
    // Locking and unlocking after clean_locks shows the lock is still usable, not just still
    // addressable.
    first->Lock();
    first->Unlock();

    OpensslThreadLock::init_locks();
    EXPECT_TRUE(OpensslThreadLock::is_initialized());
    EXPECT_EQ(OpensslThreadLock::lock_at(0), first);
    EXPECT_EQ(OpensslThreadLock::lock_count(), count);
}

}  // namespace
