/*
 * ZEL::ApplicationList: every application of the server
 * ("get_application_list"), owned, in the server's order. Its getters hand
 * out new copies that carry the list's Session.
 */
#ifndef ZEL_CAMCPP_APPLICATIONLIST_H
#define ZEL_CAMCPP_APPLICATIONLIST_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zel/camcpp/application.h"
#include "zel/camcpp/list.h"

namespace ZEL {

class ZEL_EXPORT IApplicationList {
public:
    ZEL_INTERFACE(IApplicationList)
    /* 0 */ virtual size_t getCount() const = 0;
    /* 1 */ virtual ZEL_bool_t nameExists(char const* name) const = 0;
    /* 2 */ virtual ZEL_bool_t keyExists(char const* key) const = 0;
    /* 3 */ virtual ZEL_bool_t nodeExists(int64_t node) const = 0;
    /* 4 */ virtual IApplication* getApplicationByIndex(size_t index) const = 0;
    /* 5 */ virtual IApplication* getApplicationByName(char const* name) const = 0;
    /* 6 */ virtual IApplication* getApplicationByKey(char const* key) const = 0;
    /* 7 */ virtual IApplication* getApplicationByNode(int64_t node) const = 0;
    /* 8 */ virtual ~IApplicationList();
};

class ZEL_EXPORT ApplicationList : public List, public IApplicationList {
public:
    // An empty list on the Session.
    explicit ApplicationList(const Session* session);
    ~ApplicationList() override;

    size_t getCount() const override;
    // Texts compared byte for byte over their whole length; a null text
    // matches nothing.
    ZEL_bool_t nameExists(char const* name) const override;
    ZEL_bool_t keyExists(char const* key) const override;
    ZEL_bool_t nodeExists(int64_t node) const override;
    // Copies of the first match; 5 "Value out of range" or "Can't find
    // application" (the last error recorded).
    IApplication* getApplicationByIndex(size_t index) const override;
    IApplication* getApplicationByName(char const* name) const override;
    IApplication* getApplicationByKey(char const* key) const override;
    IApplication* getApplicationByNode(int64_t node) const override;

    // Every application of the server; the server's code after "Can't get
    // application list" ("ApplicationList::load()").
    void load();
    // Takes the application over and appends it.
    void add(Application* application);
    // "ApplicationList(\n " the applications' texts joined by ",\n " "\n)"
    std::string toString() const;

private:
    ApplicationList(const ApplicationList&) = delete;
    ApplicationList& operator=(const ApplicationList&) = delete;

    template <class Match>
    IApplication* copyOf(const char* where, Match match) const;

    std::vector<Application*> _applications;
};

} // namespace ZEL

#endif
