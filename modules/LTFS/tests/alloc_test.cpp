/* Allocation failures inside the label's memory save: operator new of this
 * program fails once, at a chosen call, and the save reports it. */
#include "zel/ltfs/Ltfs_Label.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "failing_new.h"
#include "zel/zel_alloc_sweep.h"

// sweepAllocationFailures runs the lambda with successive k values. Each run lets k allocations of
// operator new through and fails the next one. The lambda reports whether that failure was
// actually reached.
TEST(LtfsLabelAlloc, MemorySaveReportsExhaustedMemory)
{
    const long failures = zel::sweepAllocationFailures([](long k) {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        label.setVolUUID("30a91a08-daae-48d1-ae75-69804e61d2ea");
        xmlBufferPtr buffer = xmlBufferCreate();
        // The failure is armed only after the label and the buffer exist, so it can land only in
        // allocations made by save.
        gFailIn = static_cast<int>(k);
        bool ok = label.save(buffer, 1);
        // operator new decrements gFailIn past zero when it fails, so -1 means it fired. For
        // example, k = 2 lets two through, fails the third and leaves -1. A save needing fewer
        // than k + 1 allocations leaves gFailIn at zero or above.
        const bool failed = gFailIn < 0;
        // Disarmed before the document is copied and checked, so those allocations cannot fail.
        gFailIn = -1;
        std::string doc(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        // A failed save is acceptable only when the injected failure fired; a save may also absorb
        // the failure and still succeed, in which case its output must be complete.
        EXPECT_TRUE(ok || failed) << k;
        if (ok) {
            EXPECT_NE(doc.find("</ltfslabel>"), std::string::npos) << k;
        } else {
            // A failing save must log exactly this line at error severity.
            EXPECT_TRUE(cap.has("Bad alloc caught !", ZEL_LOG_SEV_ERROR)) << k;
        }
        return failed;
    });
    // At least one k must reach an allocation inside save, or the sweep tested nothing.
    EXPECT_GT(failures, 0);
}

TEST(LtfsLabelAlloc, LoadFailsCleanlyWhereverMemoryRunsOut)
{
    std::string doc;
    {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        label.setVolUUID("30a91a08-daae-48d1-ae75-69804e61d2ea");
        xmlBufferPtr buffer = xmlBufferCreate();
        ASSERT_TRUE(label.save(buffer, 0));
        doc.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        // A vendor element with a nested child is added before the root's end, so each load also
        // parses content below an element.
        doc.insert(doc.find("</ltfslabel>"), "<vendor><a>1</a></vendor>");
    }
    const long failures = zel::sweepAllocationFailures([&](long k) {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        gFailIn = static_cast<int>(k);
        bool ok = label.load(doc.data(), static_cast<unsigned>(doc.size()));
        const bool failed = gFailIn < 0;
        gFailIn = -1;
        EXPECT_TRUE(ok || failed) << k;
        if (!ok) {
            // Either message counts, depending on where the failure hit: a caught exception or the
            // parser giving up.
            EXPECT_TRUE(cap.contains("Something bad happened : '") || cap.contains("Parser failed")) << k;
        }
        return failed;
    });
    EXPECT_GT(failures, 0);
}
