/* A logger whose callback keeps every line, for the tests. */
#ifndef LTFS_TEST_CAPTURE_H
#define LTFS_TEST_CAPTURE_H

#include "zel/ltfs/Ltfs_Logger.h"

#include <string>
#include <vector>

struct CapturedLine {
    std::string file;
    uint32_t line;
    ZelLogSeverity severity;
    std::string text;
};

/* lines is declared before logger, so it already exists when logger is built with this. Copying is
   deleted because the logger's callback holds this object's address, and a copy would log into the
   original. */
struct Capture {
    std::vector<CapturedLine> lines;
    Ltfs_Logger logger;

    /* Verbose by default, so debug lines are captured too. */
    explicit Capture(Ltfs_Logger::loglevel_t level = Ltfs_Logger::LOG_VERBOSE)
        : logger(level, &Capture::callback, this)
    {
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    static ZelRetCode callback(void* ud, const char* file, uint32_t line, ZelLogSeverity sev,
                               const char* text)
    {
        /* A null file or text is stored as an empty string, and every call returns 0 to the
           logger. */
        static_cast<Capture*>(ud)->lines.push_back({file ? file : "", line, sev, text ? text : ""});
        return 0;
    }

    /* True when some line's text equals text. */
    bool has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.text == text)
                return true;
        return false;
    }
    /* True when some line at the severity equals text. */
    bool has(const std::string& text, ZelLogSeverity sev) const
    {
        for (const auto& l : lines)
            if (l.text == text && l.severity == sev)
                return true;
        return false;
    }
    /* Matches part anywhere in a line's text, whereas has needs the whole text to be equal. */
    bool contains(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    void clear() { lines.clear(); }
};

#endif
