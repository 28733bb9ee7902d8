/*
 * An exception carrying a message pointer and a numeric code; what() gives an empty text when the
 * message is null.
 */
#include "zel/ltfs/Ltfs_Exception.h"

Ltfs_Exception::Ltfs_Exception(const char* message, int code) : mMessage(message), mCode(code) {}

Ltfs_Exception::Ltfs_Exception(const Ltfs_Exception& other)
    : std::exception(other), mMessage(other.mMessage), mCode(other.mCode)
{
}

Ltfs_Exception::~Ltfs_Exception() = default;

const char* Ltfs_Exception::what() const noexcept
{
    return mMessage ? mMessage : "";
}
