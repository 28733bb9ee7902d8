// Shared pieces of the manager's tests: a recording log callback, a
// plain-mode module, and a check that no test leaves a descriptor open.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kormgr_sys.h"
#include "zel/kormgr.h"

namespace kmtest {

struct LogLine {
    std::string file;
    uint32_t line;
    ZelLogSeverity severity;
    std::string text;
};

struct LogRecord {
    std::vector<LogLine> lines;
    ZelRetCode result = 0;
    static ZelRetCode callback(void* user, const char* file, uint32_t line, ZelLogSeverity severity,
                               const char* text)
    {
        auto* self = static_cast<LogRecord*>(user);
        self->lines.push_back({file ? file : "", line, severity, text ? text : ""});
        return self->result;
    }
    bool has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
};

inline KorMgrModule plainModule(LogRecord* log = nullptr)
{
    KorInitParam init;
    std::memset(&init, 0, sizeof(init));
    init.connectionPolicyType = -1;
    KorMgrModule m = nullptr;
    EXPECT_EQ(KorMgrInitModule(nullptr, nullptr, nullptr, &m, &init, nullptr, log ? LogRecord::callback : nullptr,
                               log),
              KOR_OK);
    return m;
}

// A module with its log recorded; closed at the end. Counts descriptors.
class ModuleTest : public ::testing::Test {
protected:
    LogRecord log;
    KorMgrModule m = nullptr;
    int descriptorsBefore = 0;
    void SetUp() override
    {
        descriptorsBefore = sys::openDescriptors();
        m = plainModule(&log);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        KorMgrCloseModule(&m);
        EXPECT_EQ(sys::openDescriptors(), descriptorsBefore) << "a descriptor was left open";
    }
};

} // namespace kmtest
