/*
 * Keeps the metadata of one object or organisation node as Metadata values in _elements, with
 * _byName mapping each name to its index. Getters hand out new copies, so changes reach the list
 * only through addMetadata, which updates an element of the same name or appends a new one. Each
 * element's opcode records what the server still has to be told: ADD for new ones, UPDATE after
 * Update, REMOVE after removeMetadata. New criteria are first created on the server by _create and
 * then added locally. Combo rows from a load are routed to their element by C_NODE through a
 * one-entry cache.
 */
#include "zel/camcpp/metadatalist.h"

#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include "fields.h"
#include "zel/cam/cam_commands.h"
#include "zel/camcpp/session.h"

namespace ZEL {

ZEL_INTERFACE_BODY(IMetadataList)

namespace {

// Columns of the record that _create fills and CAMCreateCriterionV2 sends.
const uint32_t kCreateFields[] = {field::Criterion::CO_NODE,   field::Criterion::C_TYPE,
                                  field::Criterion::C_NAME,    field::Criterion::C_DEFAULT,
                                  field::Criterion::C_STAMPS,  field::Criterion::C_READONLY,
                                  field::END};

// Relies on the valid types forming one range from CHECKBOX to UUID.
bool validType(int32_t type) { return type >= ZEL_METADATA_TYPE_CHECKBOX && type <= ZEL_METADATA_TYPE_UUID; }

} // namespace

// The organisation node starts unset and the combo cache empty, with -1 meaning no cached node.
MetadataList::MetadataList(const Session* session)
    : List(session), _organisationNode(CAM_UNSET_LONG), _organisationFlag(0), _cachedNode(-1), _cachedIndex(0)
{
}

MetadataList::MetadataList(const MetadataList* other) : MetadataList(static_cast<const Session*>(nullptr))
{
    if (other == nullptr)
        return;
    List::operator=(*other); // the Session pointer alone
    // Elements go through addMetadata with add false, so the name index is rebuilt and their
    // opcodes are kept.
    for (const Metadata& element : other->_elements) {
        Metadata copy(element);
        addMetadata(&copy, ZEL_FALSE);
    }
    _organisationNode = other->_organisationNode;
    _organisationFlag = other->_organisationFlag;
    // The cache can be copied because the elements keep the same order and indices.
    _cachedNode = other->_cachedNode;
    _cachedIndex = other->_cachedIndex;
}

MetadataList::MetadataList(const MetadataList& other) = default;
MetadataList& MetadataList::operator=(const MetadataList& other) = default;
MetadataList::~MetadataList() {}

uint64_t MetadataList::getCount() const { return _elements.size(); }

// Needed after an erase, since every later element moves down one index; emplace keeps the first
// index if a name occurs twice.
void MetadataList::_reindex()
{
    _byName.clear();
    for (size_t i = 0; i < _elements.size(); ++i)
        _byName.emplace(_elements[i].getName(), i);
}

uint64_t MetadataList::searchByName(char const* name) const
{
    // A null name answers kNotFound without reaching the map.
    if (name == nullptr)
        return kNotFound;
    auto found = _byName.find(name);
    return found == _byName.end() ? kNotFound : found->second;
}

ZEL_bool_t MetadataList::exists(char const* name) const
{
    return searchByName(name) != kNotFound ? ZEL_TRUE : ZEL_FALSE;
}

IMetadata* MetadataList::getMetadata(char const* name, ZEL_bool_t create, ZEL_METADATA_TYPE type,
                                     ZEL_bool_t readOnly, ZEL_bool_t logIfMissing)
{
    constexpr char kWhere[] = "MetadataList::getMetadata()";
    if (name == nullptr || name[0] == '\0')
        throw ZEL_CAM_RC_ERR_PARAM;
    const uint64_t index = searchByName(name);
    if (index != kNotFound)
        return new Metadata(&_elements[index]);
    // With create unset, a missing name is an error, logged only when asked.
    if (!create) {
        Session* session = getSession();
        session->pushLastError(1);
        if (logIfMissing)
            session->log(CAM_LOG_ERROR, kWhere, "Metadata not found");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    // Otherwise the criterion is made on the server with the requested type and added to the list.
    return _create(kWhere, "Can't create metadata", name, type, nullptr, readOnly);
}

IMetadata* MetadataList::getMetadata(uint64_t index) const
{
    if (index >= _elements.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "MetadataList::getMetadata()", "Metadata out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return new Metadata(&_elements[index]);
}

void MetadataList::addMetadata(IMetadata* metadata, ZEL_bool_t add)
{
    auto* given = dynamic_cast<Metadata*>(metadata);
    // Only concrete Metadata can be stored; anything else, null included, is refused.
    if (given == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    const uint64_t index = searchByName(given->getName());
    // A known name updates the existing element and ignores add, so that element is not re-marked
    // ADD.
    if (index != kNotFound) {
        _elements[index].Update(given);
        return;
    }
    // The opcode is set on the caller's object before it is copied in.
    if (add)
        given->setOpcode(ZEL_METADATA_ON_OBJECT_ACTION_ADD);
    _elements.push_back(*given);
    _byName.emplace(_elements.back().getName(), _elements.size() - 1);
}

void MetadataList::addMetadata(Metadata&& metadata, ZEL_bool_t add)
{
    // One look-up of the name: its entry is made for the element to come,
    // and taken back should the element not come.
    const auto [entry, made] = _byName.try_emplace(metadata.getName(), _elements.size());
    if (!made) {
        _elements[entry->second].Update(&metadata);
        return;
    }
    try {
        if (add)
            metadata.setOpcode(ZEL_METADATA_ON_OBJECT_ACTION_ADD);
        _elements.push_back(std::move(metadata));
    } catch (...) {
        _byName.erase(entry);
        throw;
    }
}

void MetadataList::removeMetadata(char const* name)
{
    const uint64_t index = searchByName(name);
    if (index == kNotFound)
        return;
    // An element added but never sent is simply dropped, since the server has nothing to remove; a
    // known one is kept and marked so the removal is sent. Unknown names are ignored.
    if (_elements[index].getOpcode() == ZEL_METADATA_ON_OBJECT_ACTION_ADD) {
        _elements.erase(_elements.begin() + static_cast<std::ptrdiff_t>(index));
        _reindex();
    } else {
        _elements[index].setOpcode(ZEL_METADATA_ON_OBJECT_ACTION_REMOVE);
    }
}

Metadata* MetadataList::_create(const char* where, const char* failure, const std::string& name, int32_t type,
                                const ListBox* box, ZEL_bool_t readOnly)
{
    Session* session = getSession();
    CAMStr_Criterion record;
    // Zeroed so that every field not set below is null or zero.
    memset(&record, 0, sizeof record);
    // The list's organisation node, or CAM_UNSET_LONG if none was ever set.
    record.CO_NODE = _organisationNode;
    record.C_TYPE = box ? ZEL_METADATA_TYPE_LISTBOX : type;
    record.C_NAME = const_cast<char*>(name.c_str());
    // A list box defaults to the entry its box has selected.
    record.C_DEFAULT = box ? box->getSelectedEntry() : 0;
    // C_STAMPS gets the current time in seconds.
    record.C_STAMPS = static_cast<int64_t>(time(nullptr));
    record.C_READONLY = readOnly;

    // entries is a local copy, so the pointers in texts stay valid through the command.
    std::map<int32_t, std::string> entries;
    std::vector<char*> texts;
    if (box) {
        entries = box->getComboMap();
        for (auto& entry : entries)
            texts.push_back(const_cast<char*>(entry.second.c_str()));
    }
    // The count sent is the smaller of the box's entry count and the number of texts collected;
    // e.g. 5 claimed with 3 present sends 3.
    const uint32_t count = box ? static_cast<uint32_t>(box->getEntryCount()) : 0;
    CamRetCode rc = CAMCreateCriterionV2(getCamCtx(), kCreateFields, &record, texts.empty() ? nullptr : texts.data(),
                                         count < texts.size() ? count : static_cast<uint32_t>(texts.size()),
                                         session->isApplication());
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, where, failure);
        throw rc;
    }
    record.C_NAME = const_cast<char*>(name.c_str()); // the server client may have replaced it
    // The Metadata takes its texts from record, whose C_NAME points into name again.
    auto made = std::make_unique<Metadata>(&record);
    if (box)
        made->bind(entries);
    made->setSession(session);
    // The list stores its own copy marked ADD, while the made object is handed to the caller.
    addMetadata(made.get(), ZEL_TRUE);
    return made.release();
}

IMetadata* MetadataList::createMetadata(char const* name, IListBox* listBox, ZEL_bool_t readOnly)
{
    constexpr char kWhere[] = "MetadataList::createMetadata()";
    if (name == nullptr || name[0] == '\0')
        throw ZEL_CAM_RC_ERR_PARAM;
    if (exists(name)) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "metadata already exists");
        throw ZEL_CAM_RC_ERR_EXIST;
    }
    // Only a concrete ListBox can provide its entries, and null is refused too.
    const auto* box = dynamic_cast<const ListBox*>(listBox);
    if (box == nullptr)
        throw ZEL_CAM_RC_ERR_PARAM;
    return _create(kWhere, "CAMCreateCriterionV2 failed", name, ZEL_METADATA_TYPE_LISTBOX, box, readOnly);
}

IMetadata* MetadataList::createMetadata(char const* name, ZEL_METADATA_TYPE type, ZEL_bool_t readOnly)
{
    constexpr char kWhere[] = "MetadataList::createMetadata()";
    // List boxes must come through the IListBox overload, since they need entries; values outside
    // the type range are refused as well.
    if (type == ZEL_METADATA_TYPE_LISTBOX || !validType(type)) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "metatdata type unknown");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    if (name == nullptr || name[0] == '\0')
        throw ZEL_CAM_RC_ERR_PARAM;
    if (exists(name)) {
        getSession()->log(CAM_LOG_ERROR, kWhere, "metadata already exists");
        throw ZEL_CAM_RC_ERR_EXIST;
    }
    return _create(kWhere, "CAMCreateCriterionV2 failed", name, type, nullptr, readOnly);
}

IMetadata* MetadataList::getMetadataByCNode(int64_t node) const
{
    // Zero and CAM_UNSET_LONG are refused as no node; otherwise the first element with the node is
    // copied.
    if (node == 0 || node == CAM_UNSET_LONG)
        throw ZEL_CAM_RC_ERR_PARAM;
    for (const Metadata& element : _elements)
        if (element.getCNode() == node)
            return new Metadata(&element);
    throw ZEL_CAM_RC_ERR_NOT_FOUND;
}

void MetadataList::setCriterionOrganisationNode(int64_t node)
{
    _organisationNode = node;
    // The flag records that a node was set.
    _organisationFlag = 1;
}

int64_t MetadataList::getCriterionOrganisationNode() const { return _organisationNode; }

int64_t MetadataList::getCNode(uint64_t index) const
{
    // Out-of-range indices throw without logging, unlike getMetadata.
    if (index >= _elements.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return _elements[index].getCNode();
}

ZEL_METADATA_TYPE MetadataList::getType(uint64_t index) const
{
    if (index >= _elements.size())
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return _elements[index].getType();
}

void MetadataList::UpdateComboElem(const std::map<int32_t, std::string>& entries, uint64_t index)
{
    if (index >= _elements.size()) {
        Session* session = getSession();
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, "MetadataList::UpdateComboElem()", "index out of range");
        throw ZEL_CAM_RC_ERR_PARAM;
    }
    // Replaces that element's entries wholesale, as getMetadataList does after the per-node reads.
    _elements[index].bind(entries);
}

void MetadataList::UpdateComboElem(const CAMStr_CriterionCombo* row)
{
    // The cache answers only while its element still has that node (an
    // element removed before it moves the others up).
    const int64_t node = row->C_NODE;
    const bool cached = _cachedNode != -1 && _cachedNode == node && _cachedIndex < _elements.size() &&
                        _elements[_cachedIndex].getCNode() == node;
    if (!cached) {
        // Otherwise a linear scan finds the first element with the node and caches it, so later
        // rows for the same node skip the scan.
        size_t i = 0;
        while (i < _elements.size() && _elements[i].getCNode() != node)
            ++i;
        if (i == _elements.size()) {
            getSession()->log(CAM_LOG_ERROR, "MetadataList::UpdateComboElem()", "Element not found in the list");
            throw ZEL_CAM_RC_ERR_NOT_FOUND;
        }
        _cachedNode = node;
        _cachedIndex = i;
    }
    // addComboElem refuses with ZEL_CAM_RC_ERR_PERM when the element is not a list box.
    _elements[_cachedIndex].addComboElem(row);
}

} // namespace ZEL
