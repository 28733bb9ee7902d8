// The protocol's documents: the request each operation sends and the
// reader of the service's replies. Internal to libzelavidws (its fuzz
// target links it alone).
//
// Request:  <avidws op="NAME" attr="value" .../>
// Reply:    <avidws rc="N" [op="NAME"]> result elements </avidws>
//
// A reply is read from memory without network, DTD or entities: a document
// that declares a document type is refused before it is parsed. rc is
// decimal digits that fit 32 bits; when it is 0 the root holds exactly the
// result elements the operation defines (white space between them, comments
// and processing instructions aside), each with its known attributes only,
// every text within its bound.
#ifndef ZEL_AVIDWS_REPLY_H
#define ZEL_AVIDWS_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace avidws {

// Largest reply body read, in bytes.
constexpr size_t kMaxReply = 16u << 20;
// Longest text of a result field, in bytes.
constexpr size_t kMaxField = 1024;

enum class Op {
    CheckLocalHost,
    GetProfile,
    JobUsingProfile,
    GetAttributes,
    FindRelatives,
    GetFileDetails,
    SetAttributes,
    GetReservations,
    DeleteAsset
};

// Every operation that talks to the service, for the fuzz target.
constexpr Op kAllOps[] = {Op::CheckLocalHost, Op::GetProfile,     Op::JobUsingProfile,
                          Op::GetAttributes,  Op::FindRelatives,  Op::GetFileDetails,
                          Op::SetAttributes,  Op::GetReservations, Op::DeleteAsset};

// Most result elements a reply may hold (profiles, assets, files,
// reservations), and
// most attributes one asset may carry.
constexpr size_t kMaxItems = 1u << 20;
constexpr size_t kMaxAttributes = 4096;

// The operation's name on the wire and in log lines.
const char* opName(Op op);

// The request document: the operation and its arguments, attribute values
// escaped.
std::string requestBody(Op op, const std::vector<std::pair<std::string, std::string>>& args);

// One child element of a request: its name and attributes.
struct RequestItem {
    const char* element;
    std::vector<std::pair<std::string, std::string>> args;
};
// The request document with child elements (the ids and the attributes
// wanted by GetAttributes and FindRelatives).
std::string requestBody(Op op, const std::vector<std::pair<std::string, std::string>>& args,
                        const std::vector<RequestItem>& items);

// A profile of the workgroup.
struct Profile {
    std::string name;
    std::string resolution;
};
// An attribute of an asset: group 0 system, 1 user.
struct Attribute {
    int32_t group = 0;
    std::string name;
    std::string value;
};
// The attributes of one asset, as many as its count attribute said.
struct Asset {
    std::vector<Attribute> attributes;
};
// A media file of an asset.
struct File {
    std::string mobId;
    std::string name;
    int32_t available = 0;
    std::string path;
    std::string workspace;
    std::string resolution;
    int64_t size = 0;
};

// A reservation set on an asset.
struct Reservation {
    std::string user;
    std::string expiry;
    std::string target;
};

// What a reply carried.
struct Reply {
    uint32_t rc = 0;
    // CheckLocalHost
    std::string workgroupName;
    std::string hostName;
    // GetProfile
    std::vector<Profile> profiles;
    // JobUsingProfile
    uint32_t jobNumber = 0;
    // GetAttributes, FindRelatives
    std::vector<Asset> assets;
    // GetFileDetails
    std::vector<File> files;
    // GetReservations
    std::vector<Reservation> reservations;
};

// Reads a reply of `op`. True with *out filled (the fields only when rc is
// 0); false with the reason in *why when the reply is refused.
bool readReply(Op op, const char* data, size_t size, Reply* out, std::string* why);

} // namespace avidws

#endif
