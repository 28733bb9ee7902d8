// KOR::Mutex: one operating-system mutex of the error-checking kind, so that
// misuse (releasing a mutex the thread does not hold, taking it twice) is
// reported with the system's error number instead of being undefined.
#pragma once

#include <pthread.h>

#include "zel/kor.h"

namespace KOR {

class ZEL_EXPORT Mutex {
public:
    // KOR_E_MUTEX_INIT "KOR::Mutex: failed initializing mutex with error N".
    Mutex();
    // Never throws; a failure is logged as a warning at level 2.
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // KOR_E_MUTEX_ACQUIRE "KOR::Mutex: failed acquiring mutex with error N".
    void acquire();
    // KOR_E_MUTEX_RELEASE "KOR::Mutex: failed releasing mutex with error N".
    void release();

    // Holds the mutex for a scope.
    class Guard {
    public:
        explicit Guard(Mutex& mutex) : mutex_(mutex) { mutex_.acquire(); }
        ~Guard() noexcept(false) { mutex_.release(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Mutex& mutex_;
    };

private:
    pthread_mutex_t mutex_;
};

} // namespace KOR
