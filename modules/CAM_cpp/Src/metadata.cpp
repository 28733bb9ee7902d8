/*
 * Holds one criterion value as text in _value, together with the criterion's node numbers, name,
 * type, default and pending opcode, all taken from a CAMStr_Criterion row. Typed getters and
 * setters first check _type through _expect, which logs and throws ZEL_CAM_RC_ERR_NOT_SUPP on a
 * mismatch, then convert between _value and the typed object; getters that return pointers hand
 * back newly allocated objects. List boxes also keep their entries in _entries, filled by bind or
 * addComboElem. Setters leave _opcode alone; Update and setOpcode mark the element for the server,
 * and getSqlString turns the value into a CO_VALUE clause.
 */
#include "zel/camcpp/metadata.h"

#include <stdio.h>

#include <memory>

#include "valuetext.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMetadata)

namespace {

constexpr char kWhere[] = "Metadata::getCheckBox()";

// Null texts from a row become empty strings, so every text field always holds a valid string.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

ZEL_bool_t boolOf(bool value) { return value ? ZEL_TRUE : ZEL_FALSE; }

} // namespace

// The session starts as null, and callers attach one with setSession before anything that logs.
// C_NODE is also kept as decimal text, so getCNodeString can return a pointer that lives as long
// as the object.
Metadata::Metadata(const CAMStr_Criterion* record)
    : ZelAbstract(static_cast<const Session*>(nullptr)),
      _value(textOf(record->CO_VALUE)),
      _cNode(record->C_NODE),
      _coNode(record->CO_NODE),
      _name(textOf(record->C_NAME)),
      _type(record->C_TYPE),
      _default(record->C_DEFAULT),
      _opcode(record->Opcode),
      _display(textOf(record->C_DISPLAY)),
      _lib(textOf(record->C_LIB)),
      _cNodeText(std::to_string(record->C_NODE))
{
}

Metadata::Metadata(const Metadata* other) : Metadata(*other) {}
Metadata::Metadata(const Metadata& other) = default;
Metadata::Metadata(Metadata&& other) noexcept = default;
Metadata& Metadata::operator=(const Metadata& other) = default;
Metadata& Metadata::operator=(Metadata&& other) noexcept = default;
Metadata::~Metadata() {}

int64_t Metadata::getCNode() const { return _cNode; }
// The returned pointers stay valid until the field they point into changes or the object is
// destroyed; _cNodeText never changes after construction.
char const* Metadata::getCNodeString() const { return _cNodeText.c_str(); }
void Metadata::setStringValue(char const* value) { _value = textOf(value); }
char const* Metadata::getStringValue() const { return _value.c_str(); }
char const* Metadata::getName() const { return _name.c_str(); }
char const* Metadata::getDisplay() const { return _display.c_str(); }
char const* Metadata::getLib() const { return _lib.c_str(); }
ZEL_METADATA_TYPE Metadata::getType() const { return static_cast<ZEL_METADATA_TYPE>(_type); }

ZEL_bool_t Metadata::isCheckBox() const { return boolOf(_type == ZEL_METADATA_TYPE_CHECKBOX); }
ZEL_bool_t Metadata::isListBox() const { return boolOf(_type == ZEL_METADATA_TYPE_LISTBOX); }
ZEL_bool_t Metadata::isString() const { return boolOf(_type == ZEL_METADATA_TYPE_STRING); }
ZEL_bool_t Metadata::isDate() const { return boolOf(_type == ZEL_METADATA_TYPE_DATE); }
ZEL_bool_t Metadata::isTimeDate() const { return boolOf(_type == ZEL_METADATA_TYPE_TIMEDATE); }
ZEL_bool_t Metadata::isNumber() const { return boolOf(_type == ZEL_METADATA_TYPE_NUMBER); }
ZEL_bool_t Metadata::isDuration() const { return boolOf(_type == ZEL_METADATA_TYPE_DURATION); }
ZEL_bool_t Metadata::isUUID() const { return boolOf(_type == ZEL_METADATA_TYPE_UUID); }

// Logs through the session given by setSession under the kWhere label, then ends the call with
// ZEL_CAM_RC_ERR_NOT_SUPP.
void Metadata::_refuse(const char* message) const
{
    getSession()->log(CAM_LOG_ERROR, kWhere, message);
    throw ZEL_CAM_RC_ERR_NOT_SUPP;
}

// Guards every typed getter and setter, so a value is only read or written as the type the
// criterion was created with.
void Metadata::_expect(ZEL_METADATA_TYPE type, const char* message) const
{
    if (_type != type)
        _refuse(message);
}

// ---- Typed getters ----------------------------------------------------------------

ICheckBox* Metadata::getCheckBox() const
{
    _expect(ZEL_METADATA_TYPE_CHECKBOX, "Medadata is not a CheckBox");
    // The stored text is read as an integer, and that number is taken as the checked state.
    return new CheckBox(static_cast<ZEL_bool_t>(valuetext::readInteger<int32_t>(_value)));
}

IListBox* Metadata::getListBox() const
{
    _expect(ZEL_METADATA_TYPE_LISTBOX, "Medadata is not a ComboBox");
    // An empty value means nothing was chosen yet, so the criterion's default index is selected;
    // e.g. value "" with default 2 selects 2, while value "5" selects 5.
    const int32_t selected = _value.empty() ? _default : valuetext::readInteger<int32_t>(_value);
    return new ListBox(_entries, selected);
}

const std::string& Metadata::getString() const
{
    _expect(ZEL_METADATA_TYPE_STRING, "Medadata is not a String");
    // Returns a reference into this object, valid until the value is set again.
    return _value;
}

IDate* Metadata::getDate() const
{
    _expect(ZEL_METADATA_TYPE_DATE, "Medadata is not a Date");
    return new Date(_value.c_str());
}

ITimeDate* Metadata::getTimeDate() const
{
    _expect(ZEL_METADATA_TYPE_TIMEDATE, "Medadata is not a DateTime");
    // Time-dates are stored as the decimal seconds value that setTimeDate takes from getTimeT.
    return new TimeDate(valuetext::readInteger<int64_t>(_value));
}

int64_t Metadata::getNumber() const
{
    _expect(ZEL_METADATA_TYPE_NUMBER, "Medadata is not a Number");
    return valuetext::readInteger<int64_t>(_value);
}

uint64_t Metadata::getDuration() const
{
    _expect(ZEL_METADATA_TYPE_DURATION, "Medadata is not a Duration");
    return valuetext::readInteger<uint64_t>(_value);
}

IUUID* Metadata::getUUID() const
{
    _expect(ZEL_METADATA_TYPE_UUID, "Medadata is not a UUID");
    return new UUID(_value);
}

// ---- Typed setters ----------------------------------------------------------------

void Metadata::setCheckBox(ICheckBox const* value)
{
    _expect(ZEL_METADATA_TYPE_CHECKBOX, "Medadata is not a CheckBox");
    if (value == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // Stored as the decimal integer of the box's value, which getCheckBox reads back.
    _value = std::to_string(static_cast<int32_t>(value->getValue()));
}

void Metadata::setListBox(IListBox const* value)
{
    _expect(ZEL_METADATA_TYPE_LISTBOX, "Medadata is not a ListBox");
    // Only the concrete ListBox exposes its entry map, so any other IListBox, null included, is
    // refused with ZEL_CAM_RC_ERR_PARAM.
    const auto* box = dynamic_cast<const ListBox*>(value);
    if (box == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // Both the entries and the selected index are taken, so the stored index refers to the box's
    // own entries.
    _entries = box->getComboMap();
    _value = std::to_string(box->getSelectedEntry());
}

void Metadata::setString(std::string value)
{
    _expect(ZEL_METADATA_TYPE_STRING, "Medadata is not a String");
    _value = std::move(value);
}

void Metadata::setDate(IDate const* value)
{
    _expect(ZEL_METADATA_TYPE_DATE, "Medadata is not a Date");
    if (value == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    // The year is written unpadded, and month and day are padded to two digits; e.g. month 3 and
    // day 17 give the year's digits followed by 0317. 48 bytes hold three int values with room to
    // spare.
    char text[48];
    snprintf(text, sizeof text, "%d%s%d%s%d", value->getYear(), value->getMonth() < 10 ? "0" : "",
             value->getMonth(), value->getDay() < 10 ? "0" : "", value->getDay());
    _value = text;
}

void Metadata::setTimeDate(ITimeDate const* value)
{
    _expect(ZEL_METADATA_TYPE_TIMEDATE, "Medadata is not a DateTime");
    if (value == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    _value = std::to_string(value->getTimeT());
}

void Metadata::setNumber(int64_t value)
{
    _expect(ZEL_METADATA_TYPE_NUMBER, "Medadata is not a Number");
    _value = std::to_string(value);
}

void Metadata::setDuration(uint64_t value)
{
    _expect(ZEL_METADATA_TYPE_DURATION, "Medadata is not a Duration");
    _value = std::to_string(value);
}

void Metadata::setUUID(IUUID const* value)
{
    _expect(ZEL_METADATA_TYPE_UUID, "Medadata is not a UUID");
    if (value == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    _value = value->getValue();
}

// ---- Further members ----------------------------------------------------------------

int64_t Metadata::getCONode() const { return _coNode; }
int32_t Metadata::getOpcode() const { return _opcode; }
// setMetadataList skips elements still at CAM_UNSET_INT, so the opcode decides whether a value is
// sent at all.
void Metadata::setOpcode(ZEL_METADATA_ON_OBJECT_ACTION opcode) { _opcode = opcode; }
int32_t Metadata::getDefault() const { return _default; }

// Refreshes only the descriptive texts and the type from a newer row; value, node numbers, default
// and opcode stay as they were.
void Metadata::bind(const CAMStr_Criterion* record)
{
    _name = textOf(record->C_NAME);
    _display = textOf(record->C_DISPLAY);
    _lib = textOf(record->C_LIB);
    _type = record->C_TYPE;
}

void Metadata::bind(const std::map<int32_t, std::string>& entries) { _entries = entries; }

const std::map<int32_t, std::string>& Metadata::getEntries() const { return _entries; }

// CC_ORDER is the key, and emplace leaves an existing entry alone, so a repeated order keeps its
// first text.
void Metadata::addComboElem(const CAMStr_CriterionCombo* row)
{
    if (_type != ZEL_METADATA_TYPE_LISTBOX)
        throw ZEL_CAM_RC_ERR_PERM;
    _entries.emplace(row->CC_ORDER, textOf(row->CC_NAME));
}

// Takes over the value and texts of another element with the same name while keeping this one's
// name, type and nodes. Entries are copied only when this element is a list box, and the element
// is then marked for update whatever opcode it had.
void Metadata::Update(const Metadata* other)
{
    _value = other->_value;
    _display = other->_display;
    _lib = other->_lib;
    if (_type == ZEL_METADATA_TYPE_LISTBOX)
        _entries = other->_entries;
    _opcode = ZEL_METADATA_ON_OBJECT_ACTION_UPDATE;
}

char const* Metadata::getSqlString()
{
    // Quoted texts hold one literal (quotes doubled); the numeric types
    // write the integer their text reads as, so no text becomes SQL.
    std::string clause;
    // Check boxes are written as an IN list holding their quoted text.
    if (isCheckBox()) {
        clause = "CO_VALUE IN ('" + valuetext::quoteDoubled(_value) + "')";
    } else {
        switch (getType()) {
        case ZEL_METADATA_TYPE_LISTBOX:
            // e.g. a list-box value "3" gives CO_VALUE = 3.
            clause = "CO_VALUE = " + std::to_string(valuetext::readInteger<int32_t>(_value));
            break;
        case ZEL_METADATA_TYPE_DATE:
        case ZEL_METADATA_TYPE_TIMEDATE:
        case ZEL_METADATA_TYPE_NUMBER:
            // Dates are held as digit text and time-dates as seconds, so both compare here as
            // plain integers.
            clause = "CO_VALUE = " + std::to_string(valuetext::readInteger<int64_t>(_value));
            break;
        case ZEL_METADATA_TYPE_DURATION:
            clause = "CO_VALUE = " + std::to_string(valuetext::readInteger<uint64_t>(_value));
            break;
        default:
            // Strings, UUIDs and any other type are quoted; e.g. the text a'b gives CO_VALUE =
            // 'a''b'.
            clause = "CO_VALUE = '" + valuetext::quoteDoubled(_value) + "'";
            break;
        }
    }
    // The clause is kept in _sql because the caller receives only a pointer into it, valid until
    // the next call or destruction.
    _sql = std::move(clause);
    return _sql.c_str();
}

// Orders elements by C_NODE alone, so two elements with the same node compare as equivalent.
bool Metadata::operator<(const Metadata& other) const { return getCNode() < other.getCNode(); }

std::string Metadata::toString() const
{
    return "Metadata( C_NODE[" + std::to_string(_cNode) + "] C_TYPE[" + std::to_string(_type) + "] C_NAME[" +
           _name + "] CO_VALUE[" + _value + "] )";
}

} // namespace ZEL
