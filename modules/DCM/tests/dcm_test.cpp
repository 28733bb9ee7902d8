#include <gtest/gtest.h>
#include "zel/dcm.h"
TEST(Dcm, Opens){DCMContext* c=nullptr; ASSERT_EQ(DCMInitModule(nullptr,nullptr,nullptr,&c,nullptr),0); DCMCloseModule(&c);}
