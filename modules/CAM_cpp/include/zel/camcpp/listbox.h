/*
 * ZEL::ListBox: a list-box value (a metadata kind): entries from a signed
 * 32-bit key to a text, in ascending key order, and the selected key (0:
 * nothing selected). A key that no entry has can be selected only when it
 * is the server client's unset value 0x80000001 (-2147483647); reading that
 * selection's value adds an entry with the empty text.
 *
 * Throws CamRetCode 13 for a key that cannot be selected or read, and 1
 * when the selection is read while there is none.
 */
#ifndef ZEL_CAMCPP_LISTBOX_H
#define ZEL_CAMCPP_LISTBOX_H

#include <stdint.h>

#include <map>
#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"

namespace ZEL {

class ZEL_EXPORT IListBox {
public:
    ZEL_INTERFACE(IListBox)
    virtual int getEntryCount() const = 0;
    virtual int getSelectedEntry() const = 0;
    virtual void setSelectedEntry(int key) = 0;
    virtual const char* getEntryValue(int key) = 0;
    virtual const char* getSelectedValue() = 0;
    virtual ~IListBox();
};

class ZEL_EXPORT ListBox : public IListBox {
public:
    // Selects the key unless it is 0 (throws 13 as setSelectedEntry does).
    ListBox(std::map<int32_t, std::string> entries, int selected);
    ListBox(const ListBox& other);
    ListBox(ListBox&& other);
    ListBox& operator=(const ListBox& other);
    ListBox& operator=(ListBox&& other);
    ~ListBox() override;

    int getEntryCount() const override;
    int getSelectedEntry() const override;
    void setSelectedEntry(int key) override;
    // The texts point into the entries and live as long as they do.
    const char* getEntryValue(int key) override;
    const char* getSelectedValue() override;

    std::map<int32_t, std::string> getComboMap() const;
    // "Listbox(\n ", then per entry "key=text\n " with the selected one
    // written "[key=text]\n\n ", then ")".
    std::string toString();

private:
    std::map<int32_t, std::string> _entries;
    int32_t _selected;
};

} // namespace ZEL

// A new list box with the entries and the selection; throws CamRetCode 13
// (and allocates nothing) when the key cannot be selected.
extern "C" ZEL_EXPORT ZEL::IListBox* new_IListBox(std::map<int32_t, std::string> entries,
                                                  int selected);

#endif
