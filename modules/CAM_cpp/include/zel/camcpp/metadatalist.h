/*
 * ZEL::MetadataList: the metadata of one item of the archive server (an
 * archive, object, instance or job), of a criterion organisation, of an
 * application or of the whole server. It holds its metadata by value, in
 * order, with names unique, and an index from each name to its element, so
 * that loading n criteria stays linear. Each element carries the action the
 * next store of the list sends (its opcode):
 *
 *   loaded (addMetadata, false)          the row's Opcode (unset 0x80000001)
 *   appended with addMetadata true, or created            1 add
 *   merged into by addMetadata                            2 update
 *   removeMetadata: opcode 1 -> taken out; any other ->   3 remove
 *
 * Every metadata it answers with is a new copy, the caller's; changing it
 * changes nothing here until it is handed back with addMetadata.
 */
#ifndef ZEL_CAMCPP_METADATALIST_H
#define ZEL_CAMCPP_METADATALIST_H

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/list.h"
#include "zel/camcpp/metadata.h"

namespace ZEL {

class ZEL_EXPORT IMetadataList {
public:
    ZEL_INTERFACE(IMetadataList)
    /* 0 */ virtual uint64_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t exists(char const* name) const = 0;
    /* 2 */ virtual IMetadata* getMetadata(char const* name, ZEL_bool_t create, ZEL_METADATA_TYPE type,
                                           ZEL_bool_t readOnly, ZEL_bool_t logIfMissing) = 0;
    /* 3 */ virtual IMetadata* getMetadata(uint64_t index) const = 0;
    /* 4 */ virtual void addMetadata(IMetadata* metadata, ZEL_bool_t add) = 0;
    /* 5 */ virtual void removeMetadata(char const* name) = 0;
    /* 6 */ virtual IMetadata* createMetadata(char const* name, IListBox* listBox, ZEL_bool_t readOnly) = 0;
    /* 7 */ virtual IMetadata* createMetadata(char const* name, ZEL_METADATA_TYPE type, ZEL_bool_t readOnly) = 0;
    /* 8 */ virtual IMetadata* getMetadataByCNode(int64_t node) const = 0;
    /* 9 */ virtual ~IMetadataList();
};

class ZEL_EXPORT MetadataList : public List, public IMetadataList {
public:
    static constexpr uint64_t kNotFound = 0xFFFFFFFFu;

    explicit MetadataList(const Session* session);
    // The other's Session, then each of its elements as addMetadata with
    // false, then its organisation node, flag and combo cache.
    explicit MetadataList(const MetadataList* other);
    MetadataList(const MetadataList& other);
    MetadataList& operator=(const MetadataList& other);
    ~MetadataList() override;

    uint64_t getCount() const override;
    // Names compare byte for byte.
    ZEL_bool_t exists(char const* name) const override;
    // A copy of the element of that name. Missing: with create, the
    // criterion made in the list's organisation (the type unchecked; a
    // refusal logs "Can't create metadata" and throws the server's code);
    // without, 5 after "Metadata not found" when logIfMissing (the last
    // error recorded either way). 13 for a null or empty name.
    IMetadata* getMetadata(char const* name, ZEL_bool_t create, ZEL_METADATA_TYPE type, ZEL_bool_t readOnly,
                           ZEL_bool_t logIfMissing) override;
    // 5 ("Metadata out of range") at or past the count.
    IMetadata* getMetadata(uint64_t index) const override;
    // Merges into the element of the same name (its value, display, C_LIB,
    // entries on a list box; opcode 2), else appends a copy after setting
    // the caller's opcode to 1 when add is true. 13 for null or for an
    // object that is no ZEL::Metadata, nothing changed.
    void addMetadata(IMetadata* metadata, ZEL_bool_t add) override;
    // The same with an object the list takes over (a loaded row).
    void addMetadata(Metadata&& metadata, ZEL_bool_t add);
    void removeMetadata(char const* name) override;
    // A list-box criterion with the box's entries and its selection as the
    // default (1 from a box without one, before anything is sent).
    IMetadata* createMetadata(char const* name, IListBox* listBox, ZEL_bool_t readOnly) override;
    // 13 ("metatdata type unknown") for 2 or a type outside 1 to 8; 14
    // ("metadata already exists") for a name held; the server's code after
    // "CAMCreateCriterionV2 failed". The new metadata is the caller's; the
    // list keeps a copy with opcode 1.
    IMetadata* createMetadata(char const* name, ZEL_METADATA_TYPE type, ZEL_bool_t readOnly) override;
    // 13 for node 0 or unset, 5 when no element has it.
    IMetadata* getMetadataByCNode(int64_t node) const override;

    void setCriterionOrganisationNode(int64_t node);
    int64_t getCriterionOrganisationNode() const;
    // The index of the element of that name, else 4294967295.
    uint64_t searchByName(char const* name) const;
    // 5 past the count.
    int64_t getCNode(uint64_t index) const;
    ZEL_METADATA_TYPE getType(uint64_t index) const;
    // The element at the index takes the map as its entries; 13 ("index out
    // of range") past the count.
    void UpdateComboElem(const std::map<int32_t, std::string>& entries, uint64_t index);
    // The row's entry goes to the element of the row's C_NODE (5, "Element
    // not found in the list", when none has it; 1 when it is no list box).
    // Consecutive rows of one criterion reach it without a search.
    void UpdateComboElem(const CAMStr_CriterionCombo* row);

private:
    Metadata* _create(const char* where, const char* failure, const std::string& name, int32_t type,
                      const ListBox* box, ZEL_bool_t readOnly);
    void _reindex();

    // A deque: appending never moves the elements already held.
    std::deque<Metadata> _elements;
    int64_t _organisationNode;
    int32_t _organisationFlag;
    int64_t _cachedNode;
    uint64_t _cachedIndex;
    std::unordered_map<std::string, size_t> _byName;
};

} // namespace ZEL

#endif
