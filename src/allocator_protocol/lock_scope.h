// Holds an allocator lock, when one is given, until the scope ends or leave().
#pragma once

#include "abi/allocator_protocol.h"

namespace vantorra::allocator {

class LockScope {
public:
    explicit LockScope(ap_lock *lock) : lock_(lock) {
        if (lock_ != nullptr && (error_ = pthread_mutex_lock(&lock_->mutex)) != 0) {
            lock_ = nullptr;
        }
    }
    ~LockScope() { leave(); }
    LockScope(const LockScope &) = delete;
    LockScope &operator=(const LockScope &) = delete;

    // The error number when taking the lock failed, else 0.
    int error() const { return error_; }
    void leave() {
        if (lock_ != nullptr) {
            pthread_mutex_unlock(&lock_->mutex);
            lock_ = nullptr;
        }
    }

private:
    ap_lock *lock_;
    int error_ = 0;
};

}  // namespace vantorra::allocator
