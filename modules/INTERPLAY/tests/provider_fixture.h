// What the provider's tests share: a scratch directory that plays drive C:
// (so the fallback log "c:\DETRefImplV2.log" lands in it) and holds the
// registry's hive, and readers of the files the provider writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zel/win/names.h"

namespace iptest {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zel-interplay-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir((dir + "/c").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/reg").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/q").c_str(), 0755), 0);
        setenv("ZEL_PLATFORM_DRIVES", ("C=" + dir + "/c;Q=" + dir + "/q").c_str(), 1);
        setenv("ZEL_PLATFORM_SHARES", ("srv\\share=" + dir + "/share").c_str(), 1);
        setenv("ZEL_PLATFORM_REGISTRY", (dir + "/reg").c_str(), 1);
        win::ReloadPathTables();
    }
    void TearDown() override
    {
        unsetenv("ZEL_PLATFORM_DRIVES");
        unsetenv("ZEL_PLATFORM_SHARES");
        unsetenv("ZEL_PLATFORM_REGISTRY");
        win::ReloadPathTables();
        std::system(("rm -rf " + dir).c_str());
    }
    // Writes the HKLM hive.
    void hive(const std::string& text)
    {
        const std::string path = dir + "/reg/HKLM";
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), 0644);
    }
    // A vendor directory in the hive.
    void vendorDirectory(const std::string& value)
    {
        hive("[Software\\Avid Technology\\DETVendor]\nVendorDirectory=" + value + "\n");
    }
    std::string fallbackLog() const { return readFile(dir + "/c/DETRefImplV2.log"); }

    std::string dir;
};

} // namespace iptest
