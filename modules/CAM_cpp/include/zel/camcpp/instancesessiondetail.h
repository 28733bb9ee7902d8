/*
 * ZEL::InstanceSessionDetail: one key/value detail the server records about
 * where and how a storage session stored its data, with a readable bind
 * value for some keys.
 */
#ifndef ZEL_CAMCPP_INSTANCESESSIONDETAIL_H
#define ZEL_CAMCPP_INSTANCESESSIONDETAIL_H

#include <stdint.h>

#include <string>

#include "zel/camcpp/interface.h"
#include "zel/camcpp/zelabstract.h"

namespace ZEL {

class ZEL_EXPORT IInstanceSessionDetail {
public:
    ZEL_INTERFACE(IInstanceSessionDetail)
    /* 0 */ virtual ZEL_ENCODE_SM_KEY getSmKey() const = 0;
    /* 1 */ virtual char const* getSmValue() const = 0;
    /* 2 */ virtual char const* getBindValue() const = 0;
    /* 3 */ virtual ~IInstanceSessionDetail();
};

class ZEL_EXPORT InstanceSessionDetail : public ZelAbstract, public IInstanceSessionDetail {
public:
    // A null value reads as empty; the bind value starts empty.
    InstanceSessionDetail(const Session* session, int32_t key, char const* value);
    explicit InstanceSessionDetail(const InstanceSessionDetail* other);
    InstanceSessionDetail(const InstanceSessionDetail& other);
    InstanceSessionDetail(InstanceSessionDetail&& other);
    InstanceSessionDetail& operator=(const InstanceSessionDetail& other);
    InstanceSessionDetail& operator=(InstanceSessionDetail&& other);
    ~InstanceSessionDetail() override;

    ZEL_ENCODE_SM_KEY getSmKey() const override;
    char const* getSmValue() const override;
    char const* getBindValue() const override;

    // Replaces the bind value (null: empty).
    void bind(char const* value);
    // "InstanceSessionDetail( 1, 5, FS )"
    std::string toString() const;

private:
    int32_t _key;
    std::string _value;
    std::string _bindValue;
};

} // namespace ZEL

#endif
