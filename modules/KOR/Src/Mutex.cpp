// KOR::Mutex over an error-checking pthread mutex.
#include "zel/kor/Mutex.h"

#include <string>

#include "zel/kor/Exception.h"
#include "zel/kor/Library.h"

namespace KOR {

// An error-checking mutex makes a relock by the owner, or an unlock by a thread that does not own
// it, return an error code. acquire and release then raise that error.
Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        if (rc == 0)
            rc = pthread_mutex_init(&mutex_, &attr);
        // The attribute object is destroyed whether or not settype or init failed. If init of the
        // attribute fails, both steps are skipped and any nonzero rc is raised.
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0)
        KOR_RAISE(KOR_E_MUTEX_INIT,
                  "KOR::Mutex: failed initializing mutex with error " + std::to_string(rc),
                  Exception::ERROR_CLASS_KOR);
}

Mutex::~Mutex()
{
    // The destructor never raises. A failure, such as EBUSY on a locked mutex, is only logged as a
    // warning at level 2.
    int rc = pthread_mutex_destroy(&mutex_);
    if (rc != 0)
        KOR_LIBLOG(2, KOR_LOG_WARN, "KOR pthread_mutex_destroy() failed on error " << rc);
}

void Mutex::acquire()
{
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0)
        KOR_RAISE(KOR_E_MUTEX_ACQUIRE,
                  "KOR::Mutex: failed acquiring mutex with error " + std::to_string(rc),
                  Exception::ERROR_CLASS_KOR);
}

void Mutex::release()
{
    int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0)
        KOR_RAISE(KOR_E_MUTEX_RELEASE,
                  "KOR::Mutex: failed releasing mutex with error " + std::to_string(rc),
                  Exception::ERROR_CLASS_KOR);
}

} // namespace KOR
