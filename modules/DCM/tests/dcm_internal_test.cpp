#include <gtest/gtest.h>
#include "dcm_misc.h"
TEST(DcmInternal, Sizes){uint32_t d,b; ASSERT_EQ(dcm::binSizeForType(3,&d,&b,nullptr),0);}
