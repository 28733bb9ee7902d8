// KOR::Library: counted initialisation, the TLS library's thread-callback
// managers, the library logger and the name look-ups.
#include "zel/kor/Library.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "log_function.h"
#include "zel/kor/Exception.h"
#include "zel/win/win.h"
#include "zel/win/winsock.h"

namespace KOR {

namespace {

// A lock the TLS library asks for by number or creates dynamically: a
// re-entrant critical section.
struct DynLock {
    // Recursive, so the same thread may take it again.
    std::recursive_mutex section;
};

using DynCreateCb = DynLock* (*)(const char*, int);
using DynManageCb = void (*)(int, DynLock*, const char*, int);
using DynDestroyCb = void (*)(DynLock*, const char*, int);
using LockManageCb = void (*)(int, int, const char*, int);
using ThreadIdCb = unsigned long (*)();

// When this bit is clear, the callbacks unlock instead.
constexpr int kLockBit = 1; // bit 0 of a lock callback's mode: take the lock

// One manager per TLS library thread callback: init applies the install policy to that callback,
// and fini can clear it.
class CRYPTOCallbackManager {
public:
    explicit CRYPTOCallbackManager(const char* name) : name_(name) {}
    virtual ~CRYPTOCallbackManager() = default;
    virtual void init(KorOpenSSLCallbackInitPolicy policy) = 0;
    virtual void fini(KorOpenSSLCallbackFiniPolicy policy) = 0;

protected:
    const char* name_;
};

template <typename F>
class CRYPTOCallbackManagerT : public CRYPTOCallbackManager {
public:
    // own is the callback to install, and getter and setter read and write the library's slot for
    // it.
    CRYPTOCallbackManagerT(const char* name, F own, F (*getter)(), void (*setter)(F))
        : CRYPTOCallbackManager(name), own_(own), getter_(getter), setter_(setter)
    {
    }

    void init(KorOpenSSLCallbackInitPolicy policy) override
    {
        F current = currentCallback();
        // A callback is foreign when it is set but is not this manager's.
        bool foreign = current != nullptr && current != ownCallback();
        switch (policy) {
        // INSTALL raises on a foreign callback, REPLACE overwrites it with a log line, KEEP leaves
        // it, and NONE installs nothing.
        case KOR_OPENSSL_CALLBACK_INIT_INSTALL:
            if (foreign)
                KOR_RAISE(KOR_E_OPENSSL_CALLBACK,
                          std::string("function already set for OpenSSL ") + name_,
                          Exception::ERROR_CLASS_KOR);
            install();
            break;
        case KOR_OPENSSL_CALLBACK_INIT_REPLACE:
            if (foreign)
                KOR_LIBLOG(4, KOR_LOG_DEBUG,
                           "function already set for OpenSSL " << name_ << " replaced with KOR");
            install();
            break;
        case KOR_OPENSSL_CALLBACK_INIT_KEEP:
            if (foreign)
                KOR_LIBLOG(4, KOR_LOG_DEBUG,
                           "function already set for OpenSSL " << name_ << " KOR not used");
            else
                install();
            break;
        case KOR_OPENSSL_CALLBACK_INIT_NONE:
            if (current == nullptr)
                KOR_LIBLOG(4, KOR_LOG_DEBUG, "no function set for OpenSSL " << name_ << "; KOR not used");
            break;
        }
    }

    void fini(KorOpenSSLCallbackFiniPolicy policy) override
    {
        // Only the CLEAR policy acts, and it removes only this manager's own callback; a foreign
        // one is logged and kept.
        if (policy != KOR_OPENSSL_CALLBACK_FINI_CLEAR)
            return;
        F current = currentCallback();
        if (current == nullptr)
            return;
        if (current == ownCallback())
            uninstall();
        else
            KOR_LIBLOG(2, KOR_LOG_WARN, "OpenSSL " << name_ << " function is not KOR; not cleared");
    }

    F ownCallback() const { return own_; }
    F currentCallback() const { return getter_(); }
    void install() { setter_(own_); }
    void uninstall() { setter_(nullptr); }

private:
    F own_;
    F (*getter_)();
    void (*setter_)(F);
};

// The TLS library locks itself: its thread-callback getters give none and
// its setters have no effect. These stand for them.
template <typename F>
F noCallbackHeld()
{
    // With this getter the current callback is always null, so init never finds a foreign one and
    // NONE logs on every init.
    return nullptr;
}
template <typename F>
void callbackIgnored(F)
{
}

// The process-wide state, constructed when the library is loaded in this
// order and destroyed in the reverse one.
detail::LogFunction gLogFunction;
constexpr int kManagers = 5;
// Five managers, in the slots that setUpCallbacks fills.
std::unique_ptr<CRYPTOCallbackManager> gManagers[kManagers];
// One recursive mutex per numbered lock, which ownLockManage reads.
std::vector<std::unique_ptr<std::recursive_mutex>>* gLocks = nullptr;
// Unloading: the managers still present are finished leaving the
// callbacks alone, then destroyed; then the locks go.
struct ManagerTeardown {
    ~ManagerTeardown()
    {
        for (auto& m : gManagers) {
            if (m) {
                // KEEP makes fini return at once, so this step amounts to destroying each manager.
                m->fini(KOR_OPENSSL_CALLBACK_FINI_KEEP);
                m.reset();
            }
        }
        delete gLocks;
        gLocks = nullptr;
    }
} gManagerTeardown;
// Writes to std::cerr at the default level; resetLogger restores it.
OStreamLogger gDefaultLogger(std::cerr, Logger::DEFAULT_LOG_LEVEL, true);
Logger* gLogger = &gDefaultLogger;
void* gLogContext = nullptr;
unsigned gInitCount = 0;
std::recursive_mutex gSection;


DynLock* ownDynCreate(const char*, int)
{
    return new DynLock;
}

void ownDynManage(int mode, DynLock* lock, const char*, int)
{
    if (mode & kLockBit)
        lock->section.lock();
    else
        lock->section.unlock();
}

void ownDynDestroy(DynLock* lock, const char*, int)
{
    delete lock;
}

void ownLockManage(int mode, int n, const char*, int)
{
    // A missing table or a lock number outside it is ignored.
    if (!gLocks || n < 0 || static_cast<size_t>(n) >= gLocks->size())
        return;
    if (mode & kLockBit)
        (*gLocks)[n]->lock();
    else
        (*gLocks)[n]->unlock();
}

unsigned long ownThreadId()
{
    return win::GetCurrentThreadId();
}

int tlsLibraryLockCount()
{
#ifdef CRYPTO_num_locks
    // When the header defines CRYPTO_num_locks as a macro, its count sizes the table; otherwise
    // the table holds one lock.
    return CRYPTO_num_locks();
#else
    return 1;
#endif
}

// Removes the managers and the locks (the last fini, or an init that
// failed part-way).
void dropManagers(KorOpenSSLCallbackFiniPolicy policy, bool finish)
{
    // The locks go first, then each manager is finished (only when finish is set) and destroyed.
    delete gLocks;
    gLocks = nullptr;
    for (auto& m : gManagers) {
        if (m && finish)
            m->fini(policy);
        m.reset();
    }
}

void setUpCallbacks(KorOpenSSLCallbackInitPolicy policy)
{
    // Leftovers from an earlier setup are removed without touching the callbacks before the five
    // managers and the locks are made again.
    dropManagers(KOR_OPENSSL_CALLBACK_FINI_KEEP, false);
    gManagers[0] = std::make_unique<CRYPTOCallbackManagerT<DynCreateCb>>(
        "dynamic lock create callback", ownDynCreate, noCallbackHeld<DynCreateCb>,
        callbackIgnored<DynCreateCb>);
    gManagers[1] = std::make_unique<CRYPTOCallbackManagerT<DynManageCb>>(
        "dynamic lock manage callback", ownDynManage, noCallbackHeld<DynManageCb>,
        callbackIgnored<DynManageCb>);
    gManagers[2] = std::make_unique<CRYPTOCallbackManagerT<DynDestroyCb>>(
        "dynamic lock destroy callback", ownDynDestroy, noCallbackHeld<DynDestroyCb>,
        callbackIgnored<DynDestroyCb>);
    gManagers[3] = std::make_unique<CRYPTOCallbackManagerT<LockManageCb>>(
        "lock manage callback", ownLockManage, noCallbackHeld<LockManageCb>,
        callbackIgnored<LockManageCb>);
    gManagers[4] = std::make_unique<CRYPTOCallbackManagerT<ThreadIdCb>>(
        "thread ID callback", ownThreadId, noCallbackHeld<ThreadIdCb>,
        callbackIgnored<ThreadIdCb>);
    gLocks = new std::vector<std::unique_ptr<std::recursive_mutex>>();
    for (int i = 0; i < tlsLibraryLockCount(); ++i)
        gLocks->push_back(std::make_unique<std::recursive_mutex>());
    try {
        for (auto& m : gManagers)
            m->init(policy);
    } catch (...) {
        // Whatever was made goes, so that the next init starts clean.
        dropManagers(KOR_OPENSSL_CALLBACK_FINI_KEEP, false);
        throw;
    }
}

} // namespace

namespace detail {

LogFunction::~LogFunction() = default;

void LogFunction::log(KorLogSeverity severity, const std::string& text, const char* file, int line, void* context)
{
    // Without a function set, the text is dropped.
    if (function)
        function(context, file, line, severity, text.c_str());
}

LogFunction& logFunction()
{
    return gLogFunction;
}

} // namespace detail

Library::Library(KorOpenSSLCallbackInitPolicy initPolicy, KorOpenSSLCallbackFiniPolicy finiPolicy)
    : finiPolicy_(finiPolicy)
{
    // The constructor takes one count and the destructor gives it back with the stored policy,
    // swallowing any exception from fini.
    init(initPolicy);
}

Library::~Library()
{
    try {
        fini(finiPolicy_);
    } catch (...) {
    }
}

int Library::init(KorOpenSSLCallbackInitPolicy policy)
{
    KOR_LIBLOG(3, KOR_LOG_DEBUG, "initializing KOR");
    std::lock_guard<std::recursive_mutex> guard(gSection);
    // Only the first call starts WinSock (version 2.2), OpenSSL and the callbacks; later calls
    // only add to the count.
    if (gInitCount != 0) {
        KOR_LIBLOG(3, KOR_LOG_WARN, "KOR already initialized");
    } else {
        KOR_LIBLOG(4, KOR_LOG_INFO, "initialized WinSock");
        win::WSADATA data;
        if (win::WSAStartup(0x0202, &data) != 0)
            KOR_RAISE(KOR_E_OS_INITIALIZE, "WSAStartup() failed", Exception::ERROR_CLASS_SOCKET);
        KOR_LIBLOG(4, KOR_LOG_INFO, "initialized OpenSSL");
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(0, nullptr);
        setUpCallbacks(policy);
    }
    // The count is taken only after setup has succeeded, so a throwing first init leaves it at 0;
    // it returns the new count, e.g. 1, then 2.
    return static_cast<int>(++gInitCount);
}

int Library::fini(KorOpenSSLCallbackFiniPolicy policy)
{
    KOR_LIBLOG(3, KOR_LOG_DEBUG, "finalizing KOR");
    std::lock_guard<std::recursive_mutex> guard(gSection);
    // With the count at 0, fini raises; only the last fini, at count 1, removes the managers. It
    // returns the new count, e.g. 2 becomes 1.
    if (gInitCount == 0)
        KOR_RAISE(KOR_E_NOT_INITIALIZED, "KOR::Library::fini() - KOR not initialized",
                  Exception::ERROR_CLASS_KOR);
    if (gInitCount == 1)
        dropManagers(policy, true);
    else
        KOR_LIBLOG(3, KOR_LOG_WARN, "KOR still being used");
    return static_cast<int>(--gInitCount);
}

unsigned Library::initCount()
{
    return gInitCount;
}

struct hostent* Library::gethostbyname(const char* name)
{
    // Both look-ups need init to have run at least once.
    if (gInitCount == 0)
        KOR_RAISE(KOR_E_NOT_INITIALIZED, "KOR::Library::gethostbyname() - KOR not initialized",
                  Exception::ERROR_CLASS_KOR);
    return win::gethostbyname(name);
}

struct servent* Library::getservbyname(const char* name, const char* protocol)
{
    if (gInitCount == 0)
        KOR_RAISE(KOR_E_NOT_INITIALIZED, "KOR::Library::getservbyname() - KOR not initialized",
                  Exception::ERROR_CLASS_KOR);
    return win::getservbyname(name, protocol);
}

Logger& Library::logger()
{
    return *gLogger;
}

void Library::logger(Logger& logger)
{
    // Only the address is kept, so the logger must outlive its use here or a later logger call.
    gLogger = &logger;
}

OStreamLogger& Library::defaultLogger()
{
    return gDefaultLogger;
}

void* Library::logContext()
{
    return gLogContext;
}

void Library::logContext(void* context)
{
    gLogContext = context;
}

void Library::resetLogger()
{
    // The stream, level, logger and context all go back to their defaults.
    gDefaultLogger.stream(std::cerr);
    gDefaultLogger.level(Logger::DEFAULT_LOG_LEVEL);
    gLogger = &gDefaultLogger;
    gLogContext = nullptr;
}

} // namespace KOR
