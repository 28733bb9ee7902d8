/*
 * Keeps a map from integer keys to display strings plus one selected key, where 0 means no
 * selection. Reading the selection while it is 0 throws ZEL_CAM_RC_ERR_PERM.
 */
#include "zel/camcpp/listbox.h"

#include <utility>

namespace ZEL {

ZEL_INTERFACE_BODY(IListBox)

ListBox::ListBox(std::map<int32_t, std::string> entries, int selected)
    : _entries(std::move(entries)), _selected(0)
{
    // A selected value of 0 leaves the box unselected. Any other value must be a key of the map or
    // CAM_UNSET_INT, or the constructor throws ZEL_CAM_RC_ERR_PARAM.
    if (selected != 0)
        setSelectedEntry(selected);
}

ListBox::ListBox(const ListBox& other) = default;
ListBox::ListBox(ListBox&& other) : _entries(std::move(other._entries)), _selected(other._selected) {}
ListBox& ListBox::operator=(const ListBox& other) = default;
ListBox& ListBox::operator=(ListBox&& other)
{
    _entries = std::move(other._entries);
    _selected = other._selected;
    return *this;
}
ListBox::~ListBox() {}

int ListBox::getEntryCount() const { return static_cast<int>(_entries.size()); }

int ListBox::getSelectedEntry() const
{
    if (_selected == 0)
        throw ZEL_CAM_RC_ERR_PERM;
    return _selected;
}

void ListBox::setSelectedEntry(int key)
{
    // The server client's unset value can be selected without an entry.
    if (_entries.count(key) == 0 && key != CAM_UNSET_INT)
        throw ZEL_CAM_RC_ERR_PARAM;
    _selected = key;
}

// Returns a pointer into the stored string, which stays valid until the map changes or the box is
// destroyed. An unknown key throws ZEL_CAM_RC_ERR_PARAM.
const char* ListBox::getEntryValue(int key)
{
    auto it = _entries.find(key);
    if (it == _entries.end())
        throw ZEL_CAM_RC_ERR_PARAM;
    return it->second.c_str();
}

const char* ListBox::getSelectedValue()
{
    if (_selected == 0)
        throw ZEL_CAM_RC_ERR_PERM;
    // The unset selection reads (and from then on holds) an empty entry.
    return _entries[_selected].c_str();
}

std::map<int32_t, std::string> ListBox::getComboMap() const { return _entries; }

// Lists each entry as key=value in key order, with the selected one in brackets. For example,
// entries {1:"a", 2:"b"} with 2 selected give "Listbox(\n 1=a\n [2=b]\n\n )".
std::string ListBox::toString()
{
    std::string text = "Listbox(\n ";
    for (const auto& [key, value] : _entries) {
        bool selected = key == _selected;
        if (selected)
            text += '[';
        text += std::to_string(key);
        text += '=';
        text += value;
        if (selected)
            text += "]\n";
        text += "\n ";
    }
    text += ')';
    return text;
}

} // namespace ZEL

ZEL::IListBox* new_IListBox(std::map<int32_t, std::string> entries, int selected)
{
    // Checked before anything is allocated: a bad key allocates nothing.
    ZEL::ListBox value(std::move(entries), selected);
    return new ZEL::ListBox(std::move(value));
}
