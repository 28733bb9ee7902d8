// libzelinterplay.so as a host uses it: loaded by name, its one export
// looked up, transactions driven through the vendor interface.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "provider_fixture.h"
#include "zel/interplay/detvendor.h"

using namespace Av::DETEx;

namespace {

// The fixture loads the library by path and looks up the factory by its export name. It creates
// one vendor object per test. Scratch's own SetUp runs before anything is loaded, and its TearDown
// runs after the vendor is deleted.
class Loaded : public iptest::Scratch {
protected:
    void SetUp() override
    {
        iptest::Scratch::SetUp();
        // ZEL_LIB must name the directory that holds libzelinterplay.so; if it is unset, the test
        // stops here before dlopen.
        const char* lib = std::getenv("ZEL_LIB");
        ASSERT_NE(lib, nullptr);
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // text rather than at the first call.
        handle = dlopen((std::string(lib) + "/libzelinterplay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // The lookup is by plain name, so the factory must be exported unmangled.
        create = reinterpret_cast<DETBaseExCreateFn>(dlsym(handle, "DETBaseExCreate"));
        ASSERT_NE(create, nullptr);
        // The fixture owns the returned object and deletes it in TearDown.
        vendor = create();
        ASSERT_NE(vendor, nullptr);
    }
    void TearDown() override
    {
        // The handle is never passed to dlclose, so the library outlives the vendor object.
        delete vendor;
        // The library stays loaded, as a host keeps it.
        iptest::Scratch::TearDown();
    }
    void* handle = nullptr;
    DETBaseExCreateFn create = nullptr;
    DETBaseEx* vendor = nullptr;
};

TEST_F(Loaded, NoTransaction)
{
    // The values 77 and 10 are sentinels: with no transaction open, every call must leave its
    // outputs as they were.
    uint32_t version = 77, len = 10;
    char buf[16] = {};
    DETStatusRecord s{};
    EXPECT_EQ(vendor->QueryVersionEx(&version), keNoTransaction);
    EXPECT_EQ(version, 77u) << "nothing written";
    EXPECT_EQ(vendor->ActionEx("<DET/>"), keNoTransaction);
    EXPECT_EQ(vendor->CloseEx(), keNoTransaction);
    EXPECT_EQ(vendor->GetResultEx(buf, &len), keNoTransaction);
    EXPECT_EQ(vendor->GetErrorEx(buf, &len), keNoTransaction);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(vendor->GetStatusEx(&s), keNoTransaction);
    EXPECT_EQ(vendor->ReservedEx1(nullptr), keNoTransaction);
    EXPECT_EQ(vendor->ReservedEx2(nullptr), keNoTransaction);
    EXPECT_EQ(vendor->ReservedEx3(nullptr), keNoTransaction);
    // Types above 3 are refused with keUnimplemented, and a refusal opens nothing, as the next
    // GetStatusEx shows.
    EXPECT_EQ(vendor->OpenEx(4), keUnimplemented);
    EXPECT_EQ(vendor->GetStatusEx(&s), keNoTransaction) << "no transaction after a refused type";
    EXPECT_EQ(vendor->OpenEx(0xFFFFFFFFu), keUnimplemented);
}

TEST_F(Loaded, TransactionSlots)
{
    // Each of the types 0 to 3 opens a transaction, and each is closed before the next is opened.
    for (uint32_t type : {0u, 1u, 2u, 3u}) {
        ASSERT_EQ(vendor->OpenEx(type), keSuccess) << type;
        uint32_t version = 0;
        EXPECT_EQ(vendor->QueryVersionEx(&version), keSuccess);
        EXPECT_EQ(version, 0x20000u);
        DETStatusRecord s;
        // Filling the record with 0xAB makes any field that GetStatusEx did not write fail its
        // check.
        std::memset(&s, 0xAB, sizeof s);
        EXPECT_EQ(vendor->GetStatusEx(&s), keSuccess);
        EXPECT_EQ(s.result, 0u);
        EXPECT_EQ(s.severity, 0u);
        EXPECT_EQ(s.state, khsUnknown);
        EXPECT_EQ(s.total, 0);
        EXPECT_EQ(s.done, 0);
        EXPECT_EQ(s.percent, 0u);
        EXPECT_EQ(s.fileCount, 0u);
        uint32_t len = 99;
        // A null buffer asks for the needed length: with nothing recorded it is 1, whether len
        // held 99 or 0.
        EXPECT_EQ(vendor->GetResultEx(nullptr, &len), keBufferTooSmall);
        EXPECT_EQ(len, 1u) << "no result yet";
        len = 0;
        EXPECT_EQ(vendor->GetErrorEx(nullptr, &len), keBufferTooSmall);
        EXPECT_EQ(len, 1u);
        char buf[8] = {};
        len = 1;
        // A one-byte buffer is enough for the empty text, and len stays 1.
        EXPECT_EQ(vendor->GetResultEx(buf, &len), keSuccess);
        EXPECT_EQ(len, 1u);
        len = sizeof buf;
        EXPECT_EQ(vendor->GetErrorEx(buf, &len), keSuccess);
        // On success the length is left at what the caller passed (8), not set to the text's
        // length.
        EXPECT_EQ(len, sizeof buf) << "the length the caller passed";
        // The reserved calls answer keNoTransaction even while a transaction is open.
        EXPECT_EQ(vendor->ReservedEx1(buf), keNoTransaction);
        EXPECT_EQ(vendor->ReservedEx2(buf), keNoTransaction);
        EXPECT_EQ(vendor->ReservedEx3(buf), keNoTransaction);
        // Text that is not XML fails without touching the status record
        // (the iterate request reads nothing).
        EXPECT_EQ(vendor->ActionEx("not xml at all"), type == 3 ? keUnimplemented : keVendorFailedToStart) << type;
        // The failed ActionEx leaves result and severity at 0 but moves the state to 3.
        EXPECT_EQ(vendor->GetStatusEx(&s), keSuccess);
        EXPECT_EQ(s.result, 0u);
        EXPECT_EQ(s.severity, 0u);
        EXPECT_EQ(s.state, 3u);
        EXPECT_EQ(vendor->CloseEx(), keSuccess);
        EXPECT_EQ(vendor->CloseEx(), keNoTransaction) << "a second CloseEx";
    }
}

TEST_F(Loaded, FallbackLogWithoutTheVendorKey)
{
    // The fixture has set no VendorDirectory value here, so opening a transaction writes the
    // registry-read failure to the fallback log.
    ASSERT_EQ(vendor->OpenEx(0), keSuccess);
    EXPECT_NE(fallbackLog().find("Unable to read registry Key=Software\\Avid Technology\\DETVendor, "
                                 "VALUE=VendorDirectory"),
              std::string::npos)
        << fallbackLog();
    EXPECT_EQ(vendor->CloseEx(), keSuccess);
}

} // namespace
