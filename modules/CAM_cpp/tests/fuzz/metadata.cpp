// A criterion's type and value text as the server sends them: the first
// byte is the type (0 to 255, the eight known ones and others), the rest
// the value text. The text goes through every typed getter (the codes they
// throw caught) and the search clause, which must hold one literal: its
// quotes come in pairs, and for the numeric types it is "CO_VALUE = " and
// a decimal integer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "zel/camcpp/camcpp.h"

namespace {

ZEL::Session* session()
{
    static ZEL::Session* s = new ZEL::Session();  // no sink: the lines go nowhere
    return s;
}

template <class F>
void guarded(F call)
{
    try {
        call();
    } catch (CamRetCode) {
    }
}

bool decimal(const char* text)
{
    if (*text == '-')
        ++text;
    if (*text == '\0')
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// The inner text of a quoted literal holds no quote that is not doubled.
bool oneLiteral(const std::string& clause, const std::string& head, const std::string& tail)
{
    if (clause.size() < head.size() + tail.size() || clause.compare(0, head.size(), head) != 0 ||
        clause.compare(clause.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string inner = clause.substr(head.size(), clause.size() - head.size() - tail.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\'')
            continue;
        if (i + 1 >= inner.size() || inner[i + 1] != '\'')
            return false;
        ++i;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CAMStr_Criterion record = CAMZero_Criterion;
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = value.substr(0, strlen(value.c_str()));  // as a C text from the row
    record.C_TYPE = data[0] < 16 ? data[0] : static_cast<int32_t>(data[0]) - 128;
    record.C_NODE = 7;
    record.C_DEFAULT = 1;
    record.C_NAME = const_cast<char*>("fuzz");
    record.CO_VALUE = const_cast<char*>(text.c_str());
    ZEL::Metadata m(&record);
    m.setSession(session());
    CAMStr_CriterionCombo combo = {1, 7, const_cast<char*>("one")};
    guarded([&] { m.addComboElem(&combo); });

    guarded([&] { std::unique_ptr<ZEL::ICheckBox>(m.getCheckBox()); });
    guarded([&] { std::unique_ptr<ZEL::IListBox>(m.getListBox()); });
    guarded([&] { (void)m.getString().size(); });
    guarded([&] { std::unique_ptr<ZEL::IDate>(m.getDate()); });
    guarded([&] {
        if (!m.getStringValue()[0])
            return;  // the current time: nothing new to read
        std::unique_ptr<ZEL::ITimeDate>(m.getTimeDate());
    });
    guarded([&] { (void)m.getNumber(); });
    guarded([&] { (void)m.getDuration(); });
    guarded([&] { std::unique_ptr<ZEL::IUUID>(m.getUUID()); });
    (void)m.toString();

    const std::string clause = m.getSqlString();
    size_t quotes = 0;
    for (char c : clause)
        quotes += c == '\'';
    if (quotes % 2 != 0)
        abort();
    switch (record.C_TYPE) {
    case 2: case 4: case 5: case 6: case 7:
        if (clause.compare(0, 11, "CO_VALUE = ") != 0 || !decimal(clause.c_str() + 11))
            abort();
        break;
    case 1:
        if (!oneLiteral(clause, "CO_VALUE IN ('", "')"))
            abort();
        break;
    default:
        if (!oneLiteral(clause, "CO_VALUE = '", "'"))
            abort();
        break;
    }
    return 0;
}
