/*
 * What the archive and the metadata organisation lists share: they own
 * their elements (copied with the list, released with it), hand out copies
 * that carry the list's Session, and find an element by name or make it on
 * the server below the list's node. Each list gives its element type and its
 * texts. Private to the library.
 */
#ifndef ZEL_CAMCPP_ORGANISATIONLIST_H
#define ZEL_CAMCPP_ORGANISATIONLIST_H

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "ownedlist.h"
#include "textcase.h"
#include "zel/camcpp/session.h"

namespace ZEL {
namespace organisations {

// The texts of one list's lines.
struct Texts {
    const char* debugWhere;    // the getters' debug line
    const char* errorWhere;    // their error lines
    const char* cannotCreate;  // a refused creation
    bool refuseNullName;       // a null name throws 13 (else it reads as empty)
};

template <class Element>
std::vector<Element*> copyOf(const std::vector<Element*>& source)
{
    return owned::copy(source, [](const Element* o) { return new Element(o); });
}

// The elements become copies of the source's, made before the old ones go.
template <class Element>
void assign(std::vector<Element*>& elements, const std::vector<Element*>& source)
{
    std::vector<Element*> copies = copyOf(source);
    owned::release(elements);
    elements = std::move(copies);
}

// Takes the element over and appends it.
template <class Element>
void append(std::vector<Element*>& elements, Element* element)
{
    std::unique_ptr<Element> held(element);
    elements.push_back(element);
    held.release();
}

// A copy that carries the list's Session.
template <class Element>
Element* handOut(const Element* element, Session* session)
{
    auto* copy = new Element(element);
    copy->setSession(session);
    return copy;
}

template <class Element>
Element* byIndex(const std::vector<Element*>& elements, uint64_t index, Session* session, const Texts& texts)
{
    session->log(CAM_LOG_DEBUG, texts.debugWhere, "");
    if (index >= elements.size()) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, texts.errorWhere, "Organisation out of range");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    return handOut(elements[index], session);
}

// The element the name asks for (textcase::findByName); else, with create,
// the one `make(name, made)` creates on the server (its code, 0 when made),
// kept by the list; without, 5. Either way a copy is handed out.
template <class Element, class Make>
Element* byName(std::vector<Element*>& elements, const char* name, ZEL_bool_t create, Session* session,
                const Texts& texts, Make make)
{
    session->log(CAM_LOG_DEBUG, texts.debugWhere, "");
    if (name == nullptr && texts.refuseNullName)
        throw ZEL_CAM_RC_ERR_PARAM;
    const char* wanted = name ? name : "";
    if (const Element* found = textcase::findByName(elements, wanted))
        return handOut(found, session);
    if (!create) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, texts.errorWhere, "Organisation not found");
        throw ZEL_CAM_RC_ERR_NOT_FOUND;
    }
    std::unique_ptr<Element> made;
    const CamRetCode rc = make(wanted, made);
    if (rc != ZEL_CAM_RC_OK) {
        session->pushLastError(1);
        session->log(CAM_LOG_ERROR, texts.errorWhere, texts.cannotCreate);
        throw rc;
    }
    made->setSession(session);
    Element* kept = made.get();
    append(elements, made.release());
    return handOut(kept, session);
}

} // namespace organisations
} // namespace ZEL

#endif
