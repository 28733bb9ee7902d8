/*
 * ZEL::Metadata: one criterion of the archive server (node, name, type,
 * organisation, list-box entries) with one value of it, kept as text. The
 * typed accessors convert that text to and from the value classes and
 * plain numbers:
 *
 *   type           value text
 *   1 check box    the decimal of the box's value
 *   2 list box     the decimal of the selected entry (empty: the default)
 *   3 string       the string itself
 *   4 date         the year unpadded, then month and day on two digits
 *   5 time-date    the decimal of its seconds since 1970 (signed 64-bit)
 *   6 number       a signed 64-bit decimal
 *   7 duration     an unsigned 64-bit decimal
 *   8 UUID         the UUID's text
 *
 * Numbers are read from the text as a leading decimal integer: leading
 * blanks and one sign accepted, reading stops at the first other
 * character, no digits gives 0, and a number beyond the type's range reads
 * as its nearest limit (64 bits for numbers, durations and time-dates, 32
 * for check and list boxes).
 *
 * A typed accessor of another type logs "Medadata is not a ..." under
 * "Metadata::getCheckBox()" through the Session and throws CamRetCode 10;
 * getters that build an object pass on its class's refusal of the text
 * (13). Every object a getter hands out is new and the caller's.
 */
#ifndef ZEL_CAMCPP_METADATA_H
#define ZEL_CAMCPP_METADATA_H

#include <stdint.h>

#include <map>
#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/checkbox.h"
#include "zel/camcpp/date.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/listbox.h"
#include "zel/camcpp/timedate.h"
#include "zel/camcpp/uuid.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IMetadata {
public:
    ZEL_INTERFACE(IMetadata)
    /*  0 */ virtual int64_t getCNode() const = 0;
    /*  1 */ virtual char const* getCNodeString() const = 0;
    /*  2 */ virtual void setStringValue(char const* value) = 0;
    /*  3 */ virtual char const* getStringValue() const = 0;
    /*  4 */ virtual char const* getName() const = 0;
    /*  5 */ virtual char const* getDisplay() const = 0;
    /*  6 */ virtual char const* getLib() const = 0;
    /*  7 */ virtual ZEL_METADATA_TYPE getType() const = 0;
    /*  8 */ virtual ZEL_bool_t isCheckBox() const = 0;
    /*  9 */ virtual ZEL_bool_t isListBox() const = 0;
    /* 10 */ virtual ZEL_bool_t isString() const = 0;
    /* 11 */ virtual ZEL_bool_t isDate() const = 0;
    /* 12 */ virtual ZEL_bool_t isTimeDate() const = 0;
    /* 13 */ virtual ZEL_bool_t isNumber() const = 0;
    /* 14 */ virtual ZEL_bool_t isDuration() const = 0;
    /* 15 */ virtual ZEL_bool_t isUUID() const = 0;
    /* 16 */ virtual ICheckBox* getCheckBox() const = 0;
    /* 17 */ virtual IListBox* getListBox() const = 0;
    /* 18 */ virtual const std::string& getString() const = 0;
    /* 19 */ virtual IDate* getDate() const = 0;
    /* 20 */ virtual ITimeDate* getTimeDate() const = 0;
    /* 21 */ virtual int64_t getNumber() const = 0;
    /* 22 */ virtual uint64_t getDuration() const = 0;
    /* 23 */ virtual IUUID* getUUID() const = 0;
    /* 24 */ virtual void setCheckBox(ICheckBox const* value) = 0;
    /* 25 */ virtual void setListBox(IListBox const* value) = 0;
    /* 26 */ virtual void setString(std::string value) = 0;
    /* 27 */ virtual void setDate(IDate const* value) = 0;
    /* 28 */ virtual void setTimeDate(ITimeDate const* value) = 0;
    /* 29 */ virtual void setNumber(int64_t value) = 0;
    /* 30 */ virtual void setDuration(uint64_t value) = 0;
    /* 31 */ virtual void setUUID(IUUID const* value) = 0;
    /* 32 */ virtual ~IMetadata();
};

class ZEL_EXPORT Metadata : public ZelAbstract, public IMetadata {
public:
    // From a criterion row: CO_VALUE, C_NODE, CO_NODE, C_NAME, C_TYPE,
    // C_DEFAULT, Opcode (unset 0x80000001 when the row has none),
    // C_DISPLAY, C_LIB (a null text read as empty); no entries, no Session.
    explicit Metadata(const CAMStr_Criterion* record);
    // Every member, entries and clause included, and the other's Session.
    explicit Metadata(const Metadata* other);
    Metadata(const Metadata& other);
    Metadata(Metadata&& other) noexcept;
    Metadata& operator=(const Metadata& other);
    Metadata& operator=(Metadata&& other) noexcept;
    ~Metadata() override;

    int64_t getCNode() const override;
    char const* getCNodeString() const override;
    // Any type; a null text is taken as empty.
    void setStringValue(char const* value) override;
    char const* getStringValue() const override;
    char const* getName() const override;
    char const* getDisplay() const override;
    char const* getLib() const override;
    ZEL_METADATA_TYPE getType() const override;
    ZEL_bool_t isCheckBox() const override;
    ZEL_bool_t isListBox() const override;
    ZEL_bool_t isString() const override;
    ZEL_bool_t isDate() const override;
    ZEL_bool_t isTimeDate() const override;
    ZEL_bool_t isNumber() const override;
    ZEL_bool_t isDuration() const override;
    ZEL_bool_t isUUID() const override;
    ICheckBox* getCheckBox() const override;
    // The entries and the selected entry (empty text: the default entry);
    // 13 for a selection that names no entry.
    IListBox* getListBox() const override;
    const std::string& getString() const override;
    // 13 for a text the date's text constructor refuses.
    IDate* getDate() const override;
    // The empty text reads as 0, which the time-date takes as now.
    ITimeDate* getTimeDate() const override;
    int64_t getNumber() const override;
    uint64_t getDuration() const override;
    // 13 for a text that is no UUID.
    IUUID* getUUID() const override;
    // Null values: 13. setListBox takes the entries first, then the
    // selection (1 from a list box without one, the old text kept).
    void setCheckBox(ICheckBox const* value) override;
    void setListBox(IListBox const* value) override;
    void setString(std::string value) override;
    void setDate(IDate const* value) override;
    void setTimeDate(ITimeDate const* value) override;
    void setNumber(int64_t value) override;
    void setDuration(uint64_t value) override;
    void setUUID(IUUID const* value) override;

    int64_t getCONode() const;
    int32_t getOpcode() const;
    void setOpcode(ZEL_METADATA_ON_OBJECT_ACTION opcode);
    int32_t getDefault() const;
    // Name, display, C_LIB and type from the row; the rest stays.
    void bind(const CAMStr_Criterion* record);
    // The entries become a copy of the map.
    void bind(const std::map<int32_t, std::string>& entries);
    const std::map<int32_t, std::string>& getEntries() const;
    // Adds CC_ORDER -> CC_NAME (a number held already keeps its text);
    // 1 on metadata that is no list box.
    void addComboElem(const CAMStr_CriterionCombo* row);
    // Value, display and C_LIB of the other (its entries too on a list
    // box); the opcode becomes 2 (update).
    void Update(const Metadata* other);
    // The clause of a search by this value, valid until the next call:
    //   check box        CO_VALUE IN ('<text>')
    //   string, UUID and any other type   CO_VALUE = '<text>'
    //   list box, date, time-date, number, duration
    //                    CO_VALUE = <the integer the text reads as>
    // with every quote of a quoted text doubled, so that the clause holds
    // one literal whatever the text.
    char const* getSqlString();
    // Criterion nodes compared as signed numbers.
    bool operator<(const Metadata& other) const;
    // "Metadata( C_NODE[n] C_TYPE[t] C_NAME[name] CO_VALUE[value] )"
    std::string toString() const;

private:
    [[noreturn]] void _refuse(const char* message) const;
    void _expect(ZEL_METADATA_TYPE type, const char* message) const;

    std::string _value;
    int64_t _cNode;
    int64_t _coNode;
    std::string _name;
    int32_t _type;
    int32_t _default;
    int32_t _opcode;
    std::map<int32_t, std::string> _entries;
    std::string _display;
    std::string _lib;
    std::string _cNodeText;
    std::string _sql;
};

} // namespace ZEL

#endif
