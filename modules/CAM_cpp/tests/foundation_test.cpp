// The shared bases: the Session pointer of ZelAbstract, the lists' owning
// rule, and the thrown code types across the library's boundary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ownedlist.h"
#include "zel/camcpp/camcpp.h"

namespace {

// A Session pointer that is never followed: the foundation only stores it.
const ZEL::Session* sessionA() { return reinterpret_cast<const ZEL::Session*>(0x1000); }
const ZEL::Session* sessionB() { return reinterpret_cast<const ZEL::Session*>(0x2000); }

CamRetCode sessionCode(const ZEL::ZelAbstract& object)
{
    try {
        object.getSession();
    } catch (CamRetCode code) {
        return code;
    }
    return ZEL_CAM_RC_OK;
}

TEST(ZelAbstract, SessionFromPointerCopyAndAssignment)
{
    ZEL::ZelAbstract withSession(sessionA());
    EXPECT_EQ(withSession.getSession(), sessionA());

    ZEL::ZelAbstract fromPointer(&withSession);
    EXPECT_EQ(fromPointer.getSession(), sessionA());
    ZEL::ZelAbstract copy(withSession);
    EXPECT_EQ(copy.getSession(), sessionA());

    ZEL::ZelAbstract other(sessionB());
    other = withSession;
    EXPECT_EQ(other.getSession(), sessionA());
    other.setSession(sessionB());
    EXPECT_EQ(other.getSession(), sessionB());
    EXPECT_EQ(withSession.getSession(), sessionA());
}

TEST(ZelAbstract, WithoutSessionThrows58UntilSetSession)
{
    // Built from a null ZelAbstract, and built with nothing.
    ZEL::ZelAbstract fromNull(static_cast<const ZEL::ZelAbstract*>(nullptr));
    ZEL::ZelAbstract plain;
    for (ZEL::ZelAbstract* object : {&fromNull, &plain}) {
        EXPECT_EQ(sessionCode(*object), ZEL_CAM_RC_ERR_BAD_CONTEXT);
        object->setSession(sessionA());
        EXPECT_EQ(object->getSession(), sessionA());
    }
}

// An element whose destructor reports, in order, which element went.
class Element {
public:
    Element(int id, std::vector<int>* gone, const ZEL::Session* s) : _id(id), _gone(gone), _abstract(s) {}
    Element(const Element* other) : _id(other->_id + 100), _gone(other->_gone), _abstract(&other->_abstract) {}
    virtual ~Element() { _gone->push_back(_id); }
    const ZEL::ZelAbstract& abstract() const { return _abstract; }
    int id() const { return _id; }

private:
    int _id;
    std::vector<int>* _gone;
    ZEL::ZelAbstract _abstract;
};

class Derived : public Element {
public:
    using Element::Element;
    ~Derived() override { (*_derivedGone)++; }
    static int* _derivedGone;
};
int* Derived::_derivedGone = nullptr;

// A list of the test's own, as every list of the library is made.
class TestList : public ZEL::List {
public:
    explicit TestList(const ZEL::Session* s) : ZEL::List(s) {}
    TestList(const TestList&) = delete;
    TestList& operator=(const TestList&) = delete;
    ~TestList() override { ZEL::owned::release(_elements); }
    uint64_t getCount() const override { return _elements.size(); }
    void add(Element* e) { _elements.push_back(e); }
    Element* copyOf(uint64_t index) const
    {
        Element* e = _elements.at(index);
        return e ? new Element(e) : nullptr;
    }
    std::vector<Element*> _elements;
};

TEST(List, DeletesEachElementOnceFirstToLastSkippingNull)
{
    std::vector<int> gone;
    int derivedGone = 0;
    Derived::_derivedGone = &derivedGone;
    {
        TestList list(sessionA());
        list.add(new Element(1, &gone, sessionA()));
        list.add(nullptr);
        list.add(new Derived(2, &gone, sessionA()));  // through the virtual destructor
        list.add(new Element(3, &gone, sessionA()));
        EXPECT_EQ(list.getCount(), 4u);
        EXPECT_EQ(list.getSession(), sessionA());
    }
    EXPECT_EQ(gone, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(derivedGone, 1);
}

TEST(List, ElementCopyOutlivesTheListWithItsSession)
{
    std::vector<int> gone;
    std::unique_ptr<Element> copy;
    {
        TestList list(sessionB());
        list.add(new Element(7, &gone, sessionB()));
        copy.reset(list.copyOf(0));
        copy.reset();  // deleting a copy leaves the list's element
        EXPECT_EQ(gone, (std::vector<int>{107}));
        copy.reset(list.copyOf(0));
    }
    EXPECT_EQ(gone, (std::vector<int>{107, 7}));
    EXPECT_EQ(copy->abstract().getSession(), sessionB());
    EXPECT_EQ(copy->id(), 107);
}

TEST(List, DeepCopyOwnsItsOwnElementsAndCleansUpAFailedCopy)
{
    std::vector<int> gone;
    std::vector<Element*> source{new Element(1, &gone, sessionA()), nullptr, new Element(2, &gone, sessionA())};
    std::vector<Element*> copy =
        ZEL::owned::copy(source, [](const Element* e) { return new Element(e); });
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[1], nullptr);
    EXPECT_NE(copy[0], source[0]);
    ZEL::owned::release(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(gone, (std::vector<int>{101, 102}));

    // The second copy fails: the first is released, the failure goes on.
    gone.clear();
    int made = 0;
    EXPECT_THROW(ZEL::owned::copy(source,
                                  [&made](const Element* e) -> Element* {
                                      if (made++ == 1)
                                          throw std::bad_alloc();
                                      return new Element(e);
                                  }),
                 std::bad_alloc);
    EXPECT_EQ(gone, (std::vector<int>{101}));
    ZEL::owned::release(source);
}

// A CamRetCode thrown inside the library is caught by its type here, and a
// handler for FamRetCode alone lets it pass (and the reverse).
TEST(Codes, ThrownTypesAreKeptApartAcrossTheLibrary)
{
    bool camCaught = false;
    try {
        try {
            std::unique_ptr<ZEL::IDate> d(new_IDate_from_string("2024-02-"));
        } catch (FamRetCode) {
            FAIL() << "a FamRetCode handler caught a CamRetCode";
        }
    } catch (CamRetCode code) {
        camCaught = true;
        EXPECT_EQ(code, ZEL_CAM_RC_ERR_PARAM);
    }
    EXPECT_TRUE(camCaught);

    bool famCaught = false;
    try {
        try {
            throw static_cast<FamRetCode>(ZEL_FAM_RC_ERR_NOT_FOUND);
        } catch (CamRetCode) {
            FAIL() << "a CamRetCode handler caught a FamRetCode";
        }
    } catch (FamRetCode code) {
        famCaught = true;
        EXPECT_EQ(code, ZEL_FAM_RC_ERR_NOT_FOUND);
    }
    EXPECT_TRUE(famCaught);
}

} // namespace
