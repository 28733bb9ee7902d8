// The C library's zone (TZ) set for one test and the former value put
// back after it:
//
//   camtest::Zone paris("Europe/Paris");
#ifndef ZEL_CAMCPP_TESTS_TZSCOPE_H
#define ZEL_CAMCPP_TESTS_TZSCOPE_H

#include <stdlib.h>
#include <time.h>

#include <string>

namespace camtest {

class Zone {
public:
    explicit Zone(const char* zone)
    {
        const char* old = getenv("TZ");
        _had = old != nullptr;
        if (_had)
            _old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (_had)
            setenv("TZ", _old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    bool _had;
    std::string _old;
};

} // namespace camtest

#endif
