/* Allocation failures inside the label's memory save: operator new of this
 * program fails once, at a chosen call, and the save reports it. */
#include "Ltfs_Label.h"
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "failing_new.h"

TEST(LtfsLabelAlloc, MemorySaveReportsExhaustedMemory)
{
    int failures = 0;
    for (int k = 0; k < 40; ++k) {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        label.setVolUUID("30a91a08-daae-48d1-ae75-69804e61d2ea");
        xmlBufferPtr buffer = xmlBufferCreate();
        gFailIn = k;
        bool ok = label.save(buffer, 1);
        gFailIn = -1;
        std::string doc(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        if (ok) {
            EXPECT_NE(doc.find("</ltfslabel>"), std::string::npos) << k;
        } else {
            ++failures;
            EXPECT_TRUE(cap.has("Bad alloc caught !", ZEL_LOG_SEV_ERROR)) << k;
        }
    }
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
        doc.insert(doc.find("</ltfslabel>"), "<vendor><a>1</a></vendor>");
    }
    int failures = 0;
    for (int k = 0; k < 60; ++k) {
        Capture cap;
        Ltfs_Label label(&cap.logger);
        gFailIn = k;
        bool ok = label.load(doc.data(), static_cast<unsigned>(doc.size()));
        gFailIn = -1;
        if (!ok) {
            ++failures;
            EXPECT_TRUE(cap.contains("Something bad happened : '") || cap.contains("Parser failed")) << k;
        }
    }
    EXPECT_GT(failures, 0);
}
