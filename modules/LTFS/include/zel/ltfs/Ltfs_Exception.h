/*
 * The exception through which an LTFS operation aborts from deep inside.
 * The message is stored, not copied: throw string literals only.
 */
#ifndef LTFS_EXCEPTION_H
#define LTFS_EXCEPTION_H

#include <zel/zel_common.h>

#include <cstdint>
#include <exception>

class ZEL_EXPORT Ltfs_Exception : public std::exception {
public:
    Ltfs_Exception(const char* message, int code);
    Ltfs_Exception(const Ltfs_Exception& other);
    ~Ltfs_Exception() override;

    const char* what() const noexcept override;
    int getCode() const { return mCode; }

private:
    const char* mMessage;
    int32_t mCode;
};

#endif
