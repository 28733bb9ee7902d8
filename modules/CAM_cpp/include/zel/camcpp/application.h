/*
 * ZEL::Application: one client application the archive server knows (its
 * node, name, type and application key), read from an "Application" row or
 * loaded by name, key or node ("get_application_info"). Its getters hand out
 * what it holds; its metadata come from the metadata engine.
 */
#ifndef ZEL_CAMCPP_APPLICATION_H
#define ZEL_CAMCPP_APPLICATION_H

#include <stdint.h>

#include <string>

#include "zel/cam/cam_records.h"
#include "zel/camcpp/interface.h"
#include "zel/camcpp/types.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class IMetadata;
class IMetadataList;

class ZEL_EXPORT IApplication {
public:
    ZEL_INTERFACE(IApplication)
    /* 0 */ virtual int64_t getApplicationNode() const = 0;
    /* 1 */ virtual char const* getApplicationKey() const = 0;
    /* 2 */ virtual char const* getApplicationName() const = 0;
    /* 3 */ virtual ZEL_APPLICATION_TYPE getApplicationType() const = 0;
    /* 4 */ virtual IMetadataList* getMetadataList() const = 0;
    /* 5 */ virtual IMetadata* getMetadataByName(char const* name) const = 0;
    /* 6 */ virtual ~IApplication();
};

class ZEL_EXPORT Application : public ZelAbstract, public IApplication {
public:
    // The row's four columns; nothing asked of the server. A null text
    // becomes the empty text.
    Application(const Session* session, const CAMStr_Sapp* record);
    // Loaded by "APP_KEY" (byKey 1) or "APP_NAME" (otherwise); the server's
    // code after "Application not found !" ("Application").
    Application(const Session* session, char const* value, ZEL_bool_t byKey);
    // Loaded by "APP_NODE".
    Application(const Session* session, int64_t node);
    // A copy with the other's Session.
    Application(const Application* other);
    ~Application() override;

    int64_t getApplicationNode() const override;
    char const* getApplicationKey() const override;
    char const* getApplicationName() const override;
    ZEL_APPLICATION_TYPE getApplicationType() const override;
    // The criteria of the application ("APP_NODE" = its node).
    IMetadataList* getMetadataList() const override;
    // The criterion of that name among the application's.
    IMetadata* getMetadataByName(char const* name) const override;

    // Application( APP_NODE=1 APP_NAME="a" APP_TYPE=2" APP_KEY=k )
    std::string toString() const;

private:
    void load(char const* keyName, char const* value);
    void take(const CAMStr_Sapp* record);

    int64_t _node = 0;
    std::string _name;
    ZEL_APPLICATION_TYPE _type{};
    std::string _key;
};

} // namespace ZEL

#endif
