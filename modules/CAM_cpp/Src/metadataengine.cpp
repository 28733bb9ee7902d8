/*
 * Loads criterion metadata from the CAM layer into MetadataList, Metadata and
 * MetadataOrganisationList objects, and writes changed values of a list back onto an item. The CAM
 * commands report rows through C callbacks, each given a small struct as userData that carries the
 * session and the target. The handlers turn C++ exceptions into return codes, and the public
 * functions rethrow them or log and throw once the command returns. List-box criteria need a
 * second step: once the rows are in, their entries are read per node with CAMGetCriterionInfo and
 * bound to the element. Each returned object is newly allocated and released to the caller.
 */
#include "zel/camcpp/metadataengine.h"

#include <string.h>

#include <memory>
#include <new>

#include "fields.h"
#include "metadatalookup.h"
#include "rowcallback.h"
#include "zel/camcpp/session.h"

namespace ZEL {

namespace {

// Columns requested for each criterion row, ended by field::END; they include every field the
// Metadata constructor reads.
const uint32_t kObjectFields[] = {field::Criterion::CO_NODE,  field::Criterion::C_TYPE,  field::Criterion::C_NODE,
                                  field::Criterion::A_NODE,   field::Criterion::O_NODE,  field::Criterion::CO_VALUE,
                                  field::Criterion::Opcode,   field::Criterion::J_NODE,  field::Criterion::I_NODE,
                                  field::Criterion::C_NAME,   field::Criterion::C_DISPLAY, field::Criterion::C_LIB,
                                  field::Criterion::C_DEFAULT, field::END};

const uint32_t kOrganisationFields[] = {
    field::CriterionOrganization::CO_NODE, field::CriterionOrganization::CO_NAME,
    field::CriterionOrganization::CO_FATHER, field::CriterionOrganization::CO_CMT,
    field::CriterionOrganization::CO_STAMPS, field::END};

// What the row handlers of a list load work on: a code thrown by a
// handler ends the command with it and is thrown again after it, as it
// was (not as a refused command).
struct ListLoad {
    Session* session;
    MetadataList* list;
    // ZEL_CAM_RC_OK unless a handler caught a code, in which case it holds that code.
    CamRetCode thrown;
};

// Runs one row's work and turns a thrown CamRetCode or std::bad_alloc into the handler's return
// code. The code is also recorded in the load, so the caller can tell it apart from a refusal by
// the command itself.
template <class Step>
CamRetCode guarded(ListLoad* load, Step step)
{
    try {
        step();
    } catch (CamRetCode rc) {
        load->thrown = rc;
        return rc;
    } catch (const std::bad_alloc&) {
        load->thrown = ZEL_CAM_RC_ERR_MEM;
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

CamRetCode addRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* load = static_cast<ListLoad*>(userData);
    return guarded(load, [&] {
        Metadata row(static_cast<const CAMStr_Criterion*>(record));
        row.setSession(load->session);
        // add ZEL_FALSE keeps the opcode the row brings; a row whose name is already in the list
        // updates that element instead of adding one.
        load->list->addMetadata(std::move(row), ZEL_FALSE);
    });
}

CamRetCode comboRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* load = static_cast<ListLoad*>(userData);
    // The combo row names its criterion by C_NODE; the list finds that element and appends the
    // entry to it.
    return guarded(load, [&] { load->list->UpdateComboElem(static_cast<const CAMStr_CriterionCombo*>(record)); });
}

// The entries of one criterion: a number held already keeps its text.
CamRetCode comboIntoMap(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    const auto* row = static_cast<const CAMStr_CriterionCombo*>(record);
    try {
        // Only memory can fail here, so only std::bad_alloc is turned into a code.
        static_cast<std::map<int32_t, std::string>*>(userData)->emplace(row->CC_ORDER,
                                                                         row->CC_NAME ? row->CC_NAME : "");
    } catch (const std::bad_alloc&) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    return ZEL_CAM_RC_OK;
}

// The entries of the criterion of that node (get_criterion_info).
CamRetCode readEntries(Session* session, int64_t node, std::map<int32_t, std::string>* entries)
{
    // Only the entries are wanted, so scratch just receives the criterion record. The node is
    // passed as decimal text against the C_NODE key.
    CAMStr_Criterion scratch = CAMZero_Criterion;
    const std::string nodeText = std::to_string(node);
    return CAMGetCriterionInfo(session->getCamCtx(), "C_NODE", nodeText.c_str(), nullptr, &scratch, nullptr,
                               comboIntoMap, entries, nullptr, nullptr);
}

[[noreturn]] void refused(Session* session, const char* where, const char* text, CamRetCode rc)
{
    // Marks the session's last error and logs before throwing the command's code, so callers see
    // the refusal as an exception.
    session->pushLastError(1);
    session->log(CAM_LOG_ERROR, where, text);
    throw rc;
}

// The last row of a criterion list, its texts copied.
struct LastRow {
    // keepRow redirects this record's text pointers into the strings below, so the record is
    // usable only while this LastRow lives and is not copied.
    CAMStr_Criterion record = CAMZero_Criterion;
    std::string name, value, display, lib;
    bool matched = false;
};

CamRetCode keepRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    // Each row overwrites the previous one, so with several matches the last row wins, and matched
    // follows whether that last row had a name; e.g. a named row followed by an unnamed one leaves
    // matched false.
    auto* last = static_cast<LastRow*>(userData);
    const auto* row = static_cast<const CAMStr_Criterion*>(record);
    try {
        last->record = *row;
        last->matched = row->C_NAME != nullptr;
        last->name = row->C_NAME ? row->C_NAME : "";
        last->value = row->CO_VALUE ? row->CO_VALUE : "";
        last->display = row->C_DISPLAY ? row->C_DISPLAY : "";
        last->lib = row->C_LIB ? row->C_LIB : "";
    } catch (const std::bad_alloc&) {
        return ZEL_CAM_RC_ERR_MEM;
    }
    // Nothing is left pointing into the reply.
    last->record.C_NAME = const_cast<char*>(last->name.c_str());
    last->record.CO_VALUE = const_cast<char*>(last->value.c_str());
    last->record.C_DISPLAY = const_cast<char*>(last->display.c_str());
    last->record.C_LIB = const_cast<char*>(last->lib.c_str());
    last->record.CC_NAME = nullptr;
    last->record.ARCHIVE = nullptr;
    last->record.C_FULLDISPLAY = nullptr;
    return ZEL_CAM_RC_OK;
}

struct OrganisationLoad {
    Session* session;
    MetadataOrganisationList* list;
    // Rows with another CO_FATHER are skipped, so only direct children of the requested node are
    // added.
    int64_t father;
};

CamRetCode organisationRow(CAMModuleContext*, uint32_t, void* record, void* userData)
{
    auto* load = static_cast<OrganisationLoad*>(userData);
    const auto* row = static_cast<const CAMStr_CriterionOrganization*>(record);
    if (row->CO_FATHER != load->father)
        return ZEL_CAM_RC_OK;
    return rows::guarded([&] {
        // The object stays in the unique_ptr until add returns, so it is freed if anything before
        // that throws.
        auto organisation = std::make_unique<MetadataOrganisation>(row);
        organisation->setSession(load->session);
        load->list->add(organisation.release());
    });
}

// Maps the item kind given to setMetadataList to the criterion column that ties a value to that
// item. Any kind other than 1 to 4 gives -1 and is refused there.
int32_t nodeColumn(int32_t kind)
{
    switch (kind) {
    case 1: return field::Criterion::O_NODE;
    case 2: return field::Criterion::J_NODE;
    case 3: return field::Criterion::I_NODE;
    case 4: return field::Criterion::A_NODE;
    default: return -1;
    }
}

} // namespace

MetadataList* MetadataEngine::getMetadataList(Session* session, char const* keyName, char const* keyValue,
                                              int64_t node, ZEL_bool_t application)
{
    constexpr char kWhere[] = "MetadataEngine::getMetadataList()";
    session->log(CAM_LOG_DEBUG, kWhere, "");
    auto list = std::make_unique<MetadataList>(session);
    ListLoad load{session, list.get(), ZEL_CAM_RC_OK};
    CAMModuleContext* cam = session->getCamCtx();
    CamRetCode rc;
    // A key other than APP_NODE with no organisation node reads the values held on one object,
    // using kObjectFields. Otherwise the whole criterion list is read, and its combo rows go
    // through comboRow.
    if (keyName != nullptr && node == 0 && strcmp(keyName, "APP_NODE") != 0) {
        rc = CAMGetCriterionObjectList(cam, keyName, keyValue, addRow, kObjectFields, &load);
    } else {
        // Application criteria are requested only when the caller asks for them and the session is
        // an application session.
        const ZEL_bool_t asApplication = (application && session->isApplication()) ? ZEL_TRUE : ZEL_FALSE;
        rc = CAMGetCriterionList(cam, keyName, keyValue, 1, addRow, nullptr, &load, comboRow, &load,
                                 asApplication);
    }
    // A handler's own code is checked first, so it is rethrown as it was rather than logged as a
    // refused command.
    if (load.thrown != ZEL_CAM_RC_OK)
        throw load.thrown;
    if (rc != ZEL_CAM_RC_OK)
        refused(session, kWhere, "Can't get metadata list", rc);
    // Zero means no organisation node, so the list's node then stays unset.
    if (node != 0)
        list->setCriterionOrganisationNode(node);
    // Second pass over the list boxes: the entries read per node replace whatever comboRow
    // appended, so each list box ends with the entries CAMGetCriterionInfo reports.
    for (uint64_t i = 0; i < list->getCount(); ++i) {
        if (list->getType(i) != ZEL_METADATA_TYPE_LISTBOX)
            continue;
        std::map<int32_t, std::string> entries;
        rc = readEntries(session, list->getCNode(i), &entries);
        if (rc != ZEL_CAM_RC_OK)
            refused(session, kWhere, "Can't get metadata information", rc);
        list->UpdateComboElem(entries, i);
    }
    return list.release();
}

Metadata* MetadataEngine::getMetadataByName(Session* session, CAMStrSearchCriteria** criteria)
{
    // The lookup returns null only when no criterion matched; command failures it has already
    // thrown itself.
    Metadata* found = metadatalookup::byName(session, criteria);
    if (found == nullptr)
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    return found;
}

Metadata* metadatalookup::byName(Session* session, CAMStrSearchCriteria** criteria)
{
    constexpr char kWhere[] = "MetadataEngine::getMetadataByName()";
    session->log(CAM_LOG_DEBUG, kWhere, "");
    LastRow last;
    // The search criteria are passed through unchanged, and keepRow keeps only the last row
    // returned.
    CamRetCode rc = CAMGetCriterionListV2(session->getCamCtx(), criteria, 1, keepRow, nullptr, &last, nullptr,
                                          nullptr, ZEL_FALSE);
    if (rc != ZEL_CAM_RC_OK)
        refused(session, kWhere, "Can't get metadata", rc);
    if (!last.matched) {
        session->log(CAM_LOG_INFORMATION, kWhere, "Metadata does not exists");
        return nullptr;
    }
    // last.record points into last's own strings, which are still alive here; the constructor
    // copies those texts into the Metadata's strings.
    auto metadata = std::make_unique<Metadata>(&last.record);
    metadata->setSession(session);
    // Only list boxes need their entries read.
    if (metadata->getType() != ZEL_METADATA_TYPE_LISTBOX)
        return metadata.release();
    std::map<int32_t, std::string> entries;
    rc = readEntries(session, metadata->getCNode(), &entries);
    if (rc != ZEL_CAM_RC_OK)
        refused(session, kWhere, "Can't get metadata information", rc);
    metadata->bind(entries);
    return metadata.release();
}

MetadataOrganisationList* MetadataEngine::getOrganisationList(Session* session, int64_t node)
{
    constexpr char kWhere[] = "MetadataEngine::getOrganisationList()";
    session->log(CAM_LOG_DEBUG, kWhere, "");
    auto list = std::make_unique<MetadataOrganisationList>();
    list->setSession(session);
    // The node is set before loading, so the list carries it even when no rows arrive.
    list->setCriterionOrganisationNode(node);
    OrganisationLoad load{session, list.get(), node};
    CamRetCode rc = CAMGetCriterionOrganistionList(session->getCamCtx(), node, 1, kOrganisationFields,
                                                   organisationRow, &load);
    if (rc != ZEL_CAM_RC_OK)
        refused(session, kWhere, "Can't get metadata organisation", rc);
    return list.release();
}

CamRetCode MetadataEngine::setMetadataList(Session* session, const IMetadataList* list, int32_t kind, int64_t node)
{
    // Returns a code rather than throwing; the kind chooses the item column, and node is the value
    // written into it.
    const int32_t column = nodeColumn(kind);
    if (column < 0) {
        session->log(CAM_LOG_ERROR, "MetadataEngine::setMetadataList()", "Invalid item type");
        return ZEL_CAM_RC_ERR_PARAM;
    }
    const uint32_t fields[] = {field::Criterion::C_NODE, field::Criterion::CO_VALUE, field::Criterion::Opcode,
                               static_cast<uint32_t>(column), field::END};
    const uint64_t count = list->getCount();
    std::vector<CAMStr_Criterion> records;
    // values holds the texts because each loop's element is deleted at the end of its pass, while
    // CO_VALUE must point at strings that outlive it.
    std::vector<std::string> values;
    values.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<IMetadata> element(list->getMetadata(i));
        const auto* metadata = dynamic_cast<const Metadata*>(element.get());
        // Elements the list cannot give as Metadata, or with no opcode set, are left out, so only
        // added, updated or removed values are sent.
        if (metadata == nullptr || metadata->getOpcode() == CAM_UNSET_INT)
            continue;
        CAMStr_Criterion record = CAMZero_Criterion;
        record.Opcode = metadata->getOpcode();
        values.emplace_back(metadata->getStringValue());
        record.C_NODE = metadata->getCNode();
        switch (kind) {
        case 1: record.O_NODE = node; break;
        case 2: record.J_NODE = node; break;
        case 3: record.I_NODE = node; break;
        // The default covers kind 4, since every other kind was refused above.
        default: record.A_NODE = node; break;
        }
        records.push_back(record);
    }
    // With nothing to send, the call succeeds without running a command.
    if (records.empty())
        return ZEL_CAM_RC_OK;
    // Pointers are taken only now that values has stopped growing, so none can point at a moved
    // string.
    for (size_t i = 0; i < records.size(); ++i)
        records[i].CO_VALUE = const_cast<char*>(values[i].c_str());
    return CAMSetCriterionListOnItem(session->getCamCtx(), static_cast<uint32_t>(kind), fields, records.data(),
                                     static_cast<uint32_t>(records.size()));
}

} // namespace ZEL
