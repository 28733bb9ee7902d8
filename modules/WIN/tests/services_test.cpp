// Services over the file-backed table; the services' descriptions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "zel/win/fault.h"
#include "zel/win/services.h"
#include "zel/win/win.h"

namespace {

// Points ZEL_PLATFORM_SERVICES at a table path inside a new temporary directory; the table itself
// is not created here, and the destructor unsets the variable and removes everything.
struct Table {
    std::string dir, table;
    Table()
    {
        char t[] = "/tmp/win-services-XXXXXX";
        dir = ::mkdtemp(t);
        table = dir + "/table";
        ::setenv("ZEL_PLATFORM_SERVICES", table.c_str(), 1);
    }
    ~Table()
    {
        ::unsetenv("ZEL_PLATFORM_SERVICES");
        std::system(("rm -rf " + dir).c_str());
    }
    // An executable script.
    std::string script(const std::string& name, const std::string& body)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p) << body;
        ::chmod(p.c_str(), 0755);
        return p;
    }
};

// Expects the status query to succeed, optionally copies the whole record out, and returns only
// the current state.
win::DWORD state(win::SC_HANDLE s, win::SERVICE_STATUS_PROCESS* out = nullptr)
{
    win::SERVICE_STATUS_PROCESS st{};
    win::DWORD need = 0;
    EXPECT_TRUE(win::QueryServiceStatusEx(s, win::SC_STATUS_PROCESS_INFO, reinterpret_cast<win::BYTE*>(&st),
                                          sizeof st, &need));
    if (out)
        *out = st;
    return st.dwCurrentState;
}

// Each byte becomes one UTF-16 unit, which keeps the ASCII temporary paths unchanged.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Polls up to 500 times at 10 ms, about five seconds, then returns the last state seen, so a
// failure shows where the service stopped moving.
win::DWORD waitStopped(win::SC_HANDLE s)
{
    for (int i = 0; i < 500 && state(s) != win::SERVICE_STOPPED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state(s);
}

TEST(Services, LifeCycleOfAService)
{
    Table t;
    // Opening the manager creates the table directory, which must then have mode 0700.
    win::SC_HANDLE m = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m, nullptr);
    struct stat st;
    ASSERT_EQ(::stat(t.table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string sleeper = t.script("sleeper", "#!/bin/sh\nexec sleep 30\n");
    std::u16string img = u16(sleeper);
    win::SC_HANDLE s = win::CreateServiceW(m, u"Demo", u"Demo service", win::SERVICE_ALL_ACCESS,
                                           win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_DEMAND_START,
                                           win::SERVICE_ERROR_NORMAL, img.c_str(), nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    // A name differing only in case is the same service.
    EXPECT_EQ(win::CreateServiceW(m, u"DEMO", nullptr, 0, 0x10, 3, 1, img.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
              nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_EXISTS);
    EXPECT_EQ(state(s), win::SERVICE_STOPPED);
    ASSERT_TRUE(win::StartServiceW(s, 0, nullptr));
    win::SERVICE_STATUS_PROCESS sp;
    EXPECT_EQ(state(s, &sp), win::SERVICE_RUNNING);
    // The started process leads its own process group: its group id equals its pid.
    EXPECT_EQ(::getpgid(static_cast<pid_t>(sp.dwProcessId)), static_cast<pid_t>(sp.dwProcessId)); // own group
    EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_ALREADY_RUNNING);
    // Deleting a running service marks it; it goes when it stops.
    EXPECT_TRUE(win::DeleteService(s));
    // A second delete of the same service reports it as already marked.
    EXPECT_FALSE(win::DeleteService(s));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_MARKED_FOR_DELETE);
    win::SERVICE_STATUS ss{};
    ASSERT_TRUE(win::ControlService(s, win::SERVICE_CONTROL_STOP, &ss));
    EXPECT_EQ(waitStopped(s), win::SERVICE_STOPPED);
    EXPECT_FALSE(win::ControlService(s, win::SERVICE_CONTROL_STOP, &ss));
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_NOT_ACTIVE);
    // Once the marked service has stopped it is gone: opening it in any case fails, and its record
    // directory (named in lower case) has been removed.
    EXPECT_EQ(win::OpenServiceW(m, u"demo", 0), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_NE(::stat((t.table + "/demo").c_str(), &st), 0);
    win::CloseServiceHandle(s);
    win::CloseServiceHandle(m);
}

TEST(Services, StopPendingUntilTheProcessEnds)
{
    Table t;
    win::SC_HANDLE m = win::OpenSCManagerW(nullptr, nullptr, 0);
    // Ignores SIGTERM for a while, then ends.
    std::string slow = t.script("slow", "#!/bin/sh\ntrap 'sleep 1; exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    std::u16string img = u16(slow);
    win::SC_HANDLE s = win::CreateServiceW(m, u"slow", nullptr, 0, 0x10, 3, 1, img.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
    ASSERT_TRUE(win::StartServiceW(s, 0, nullptr));
    // Waits so the trap is installed before the stop signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the trap is set
    // A null status pointer is accepted.
    ASSERT_TRUE(win::ControlService(s, win::SERVICE_CONTROL_STOP, nullptr));
    win::SERVICE_STATUS_PROCESS sp;
    EXPECT_EQ(state(s, &sp), win::SERVICE_STOP_PENDING);
    // A pending stop reports a wait hint of 10000 and first checkpoint 1.
    EXPECT_EQ(sp.dwWaitHint, 10000u);
    EXPECT_EQ(sp.dwCheckPoint, 1u);
    EXPECT_EQ(waitStopped(s), win::SERVICE_STOPPED);
    win::CloseServiceHandle(s);
    win::CloseServiceHandle(m);
}

TEST(Services, ErrorsNamesAndTheTableRule)
{
    Table t;
    win::SC_HANDLE m = win::OpenSCManagerW(nullptr, nullptr, 0);
    ASSERT_NE(m, nullptr);
    // An empty name, or one holding either slash, is refused.
    for (const char16_t* bad : {u"", u"a/b", u"a\\b"}) {
        EXPECT_EQ(win::CreateServiceW(m, bad, nullptr, 0, 0x10, 3, 1, u"/bin/true", nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
    }
    // A 257-unit name is refused as invalid.
    std::u16string longName(257, u'n');
    EXPECT_EQ(win::CreateServiceW(m, longName.c_str(), nullptr, 0, 0x10, 3, 1, u"/bin/true", nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
    // A missing image: the exec failure fails the start.
    win::SC_HANDLE s = win::CreateServiceW(m, u"ghost", nullptr, 0, 0x10, 3, 1, u"/nonexistent/image", nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(win::StartServiceW(s, 0, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(state(s), win::SERVICE_STOPPED);
    // A malformed record (an image too long to be one) counts as missing.
    std::ofstream(t.table + "/ghost/image") << std::string(40000, 'x');
    EXPECT_EQ(win::OpenServiceW(m, u"ghost", 0), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SERVICE_DOES_NOT_EXIST);
    win::CloseServiceHandle(s);
    // The description, through the registry.
    s = win::CreateServiceW(m, u"Described", nullptr, 0, 0x10, 2, 1, u"/bin/true", nullptr, nullptr, nullptr,
                            nullptr, nullptr);
    win::HKEY k = nullptr;
    // A key under Services named after a service, here in lower case, reaches that service's
    // record.
    ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\described", 0,
                                 win::KEY_SET_VALUE, &k),
              0);
    const char16_t text[] = u"twenty characters ok";
    // sizeof text counts the terminator, yet the stored description file holds only the
    // characters.
    EXPECT_EQ(win::RegSetValueExW(k, u"Description", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                                  sizeof text),
              0);
    EXPECT_EQ(win::RegCloseKey(k), 0);
    std::ifstream in(t.table + "/described/description");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "twenty characters ok");
    // A key for a service that does not exist, or one outside Services, gives 2.
    EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\none", 0, 2, &k),
              2);
    EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"Software\\Other", 0, 2, &k), 2);
    win::CloseServiceHandle(s);
    win::CloseServiceHandle(m);
    // A table others may write is refused.
    ::chmod(t.table.c_str(), 0777);
    EXPECT_EQ(win::OpenSCManagerW(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    ::chmod(t.table.c_str(), 0700);
    // Naming a machine other than the local one fails with 1722.
    EXPECT_EQ(win::OpenSCManagerW(u"far-away", nullptr, 0), nullptr);
    EXPECT_EQ(win::GetLastError(), 1722u);
}

} // namespace
