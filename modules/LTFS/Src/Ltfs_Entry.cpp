/*
 * Holds the metadata common to every LTFS index entry: its UID, name, five timestamps, read-only
 * flag, extended attributes and any tags it could not read. It moves that metadata between FamStat
 * records, the XML index reader and the XML writer. The XML load loop handles the known tags
 * itself and hands every other tag to the virtual manageCustomTags, so subclasses can read their
 * own elements. Tags that nobody claims are kept as raw outer XML. Name changes made here all go
 * through setName, which tells the parent directory through renamed and puts the old name back if
 * that call throws.
 */
#include "zel/ltfs/Ltfs_Entry.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "zel/ltfs/Ltfs_Dir.h"
#include "Ltfs_IndexXml.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"
#include "zel/zel_decimal.h"

namespace {
// Returns the logger of an entry that may be null, so the copy constructor's member initialisers
// can run before its body checks other for null.
Ltfs_Logger* loggerOf(const Ltfs_Entry* entry)
{
    return entry ? entry->getLogger() : nullptr;
}
}

Ltfs_Entry::Ltfs_Entry(Ltfs_Logger* logger)
    : Ltfs_ILoggable(logger), mFileUID(0), mCreationTime(logger), mChangeTime(logger),
      mModifyTime(logger), mAccessTime(logger), mBackupTime(logger), mReadOnly(false),
      mLoadComplete(true), mParent(nullptr), mSplitted(false)
{
}

// A null other gives a default entry with no logger; otherwise copyFrom also takes other's logger,
// replacing the null passed to the base.
Ltfs_Entry::Ltfs_Entry(const Ltfs_Entry* other)
    : Ltfs_ILoggable(nullptr), mFileUID(0), mCreationTime(loggerOf(other)),
      mChangeTime(loggerOf(other)), mModifyTime(loggerOf(other)), mAccessTime(loggerOf(other)),
      mBackupTime(loggerOf(other)), mReadOnly(false), mLoadComplete(true), mParent(nullptr),
      mSplitted(false)
{
    if (other)
        copyFrom(*other);
}

Ltfs_Entry& Ltfs_Entry::operator=(const Ltfs_Entry& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

Ltfs_Entry::~Ltfs_Entry()
{
    clearXAttr();
}

// mLoadComplete and mSplitted are not copied and keep this entry's values. setName runs while
// mParent is still this entry's own parent, so the rename is reported to that parent before the
// pointer is taken from other.
void Ltfs_Entry::copyFrom(const Ltfs_Entry& other)
{
    /* Build the copies first so that a failed allocation leaves us intact. */
    std::vector<Ltfs_XAttr> attrs(other.mXAttrs);
    std::vector<std::string> unknown = other.mUnknownTags;
    setLogger(other.getLogger());
    mFileUID = other.mFileUID;
    mCreationTime = other.mCreationTime;
    mChangeTime = other.mChangeTime;
    mModifyTime = other.mModifyTime;
    mAccessTime = other.mAccessTime;
    mBackupTime = other.mBackupTime;
    mReadOnly = other.mReadOnly;
    setName(other.mName);
    mParent = other.mParent;
    // After clearXAttr, the swap leaves attrs empty, so nothing is freed twice when the local
    // vectors go out of scope.
    clearXAttr();
    mXAttrs.swap(attrs);
    mUnknownTags.swap(unknown);
}

// With a parent and a different name, mName is changed before renamed is called, so the parent
// sees the new name and receives the old one; if renamed throws, the old name is restored and the
// exception goes on. Otherwise this is a plain assignment.
void Ltfs_Entry::setName(const std::string& name)
{
    if (mParent && name != mName) {
        std::string old = mName;
        mName = name;
        try {
            mParent->renamed(this, old);
        } catch (...) {
            mName = std::move(old);
            throw;
        }
    } else {
        mName = name;
    }
}

void Ltfs_Entry::clearXAttr()
{
    mXAttrs.clear();
}

bool Ltfs_Entry::setAttributeText(const std::string& key, const std::string& value)
{
    return putAttribute(key.c_str(), value.c_str());
}

// The new attribute is built before the search, so a failed allocation leaves the list untouched.
// The first attribute with an equal key is replaced, otherwise one is appended, which keeps keys
// unique as long as they are added here. Only bad_alloc is caught and turned into false; other
// exceptions propagate.
bool Ltfs_Entry::putAttribute(const char* key, const char* value)
{
    try {
        Ltfs_XAttr fresh(getLogger(), key, value);
        for (Ltfs_XAttr& a : mXAttrs) {
            if (a.getKey() == key) {
                a = std::move(fresh);
                return true;
            }
        }
        mXAttrs.push_back(std::move(fresh));
        return true;
    } catch (const std::bad_alloc&) {
        LTFS_LOG(LOG_ERROR, "Bad alloc !");
        return false;
    }
}

// Formats the value into a 2048-byte buffer and stores it under key; a null key becomes "", and a
// null format stores an empty value.
bool Ltfs_Entry::addAttribute(const char* key, const char* format, ...)
{
    char buf[2048];
    buf[0] = '\0';
    if (format) {
        va_list ap;
        va_start(ap, format);
        // Most values are one number or one string: the very text printf
        // makes of them, without printf.
        const char* value = nullptr;
        // zel_decimal is given the last byte of buf, which holds a NUL, and the pointer it returns
        // becomes the value.
        char* const end = buf + sizeof buf - 1;
        *end = '\0';
        // Only two-character conversions take this path: "%u", "%c" or "%s". Any other letter,
        // such as "%d", leaves value null and falls through to vsnprintf.
        if (format[0] == '%' && format[1] && format[2] == '\0') {
            if (format[1] == 'u') {
                value = zel_decimal(va_arg(ap, unsigned), end);
            } else if (format[1] == 'c') {
                // A NUL character ends the value as it ends the formatted text.
                buf[0] = static_cast<char>(va_arg(ap, int));
                buf[1] = '\0';
                value = buf;
            } else if (format[1] == 's') {
                const char* text = va_arg(ap, const char*);
                if (!text)
                    text = "(null)";
                const size_t length = std::strlen(text);
                // A text that fits is used in place without copying. A longer one is cut to 2047
                // bytes as vsnprintf would cut it; for example, 3000 characters keep the first
                // 2047.
                if (length < sizeof buf) {
                    value = text;
                } else {
                    std::memcpy(buf, text, sizeof buf - 1);
                    buf[sizeof buf - 1] = '\0';
                    value = buf;
                }
            }
        } else if (std::strcmp(format, "%llu") == 0) {
            value = zel_decimal(va_arg(ap, unsigned long long), end);
        }
        if (!value) {
            // Reached only when no fast path has read an argument, so ap still starts at the first
            // one.
            vsnprintf(buf, sizeof buf, format, ap);
            value = buf;
        }
        va_end(ap);
        return putAttribute(key ? key : "", value);
    }
    return putAttribute(key ? key : "", buf);
}

// An absent key and an empty value both give an empty string.
std::string Ltfs_Entry::getAttribute(const std::string& key) const
{
    for (const Ltfs_XAttr& a : mXAttrs)
        if (a.getKey() == key)
            return a.getValue();
    return std::string();
}

// The key may hold "ltfs.hash." anywhere, and the first such attribute in list order wins.
const Ltfs_XAttr* Ltfs_Entry::getDigestAttribute() const
{
    for (const Ltfs_XAttr& a : mXAttrs)
        if (a.getKey().find("ltfs.hash.") != std::string::npos)
            return &a;
    return nullptr;
}

// Existing attributes are not cleared; the seven keys below replace equal keys or are appended. A
// null stat returns false and changes nothing.
bool Ltfs_Entry::load(const FamStat* stat)
{
    if (!stat)
        return false;
    /* The record's strings are UTF-8 (encoding 1), as the LTFS contexts use. */
    const char* name = static_cast<const char*>(stat->name);
    const char* owner = static_cast<const char*>(stat->ownerName);
    const char* group = static_cast<const char*>(stat->groupName);
    setName(name ? name : "");
    // The seven below, and the few a writer adds (alternate streams,
    // permissions), without growing the list step by step.
    try {
        mXAttrs.reserve(mXAttrs.size() + 12);
    } catch (const std::bad_alloc&) {
        // The list grows as attributes come.
    }
    mCreationTime.setCurrentTime();
    // All five times are copies of one instant, so save formats that text only once.
    mChangeTime = mCreationTime;
    mModifyTime = mCreationTime;
    mAccessTime = mCreationTime;
    mBackupTime = mCreationTime;
    addAttribute("fam_attributes", "%u", stat->attributes);
    addAttribute("fam_extendedInfo", "%u", stat->extendedInfo);
    addAttribute("mode", "%u", stat->mode);
    addAttribute("uid", "%u", stat->uid);
    addAttribute("gid", "%u", stat->gid);
    addAttribute("ownerName", "%s", owner ? owner : "");
    addAttribute("groupname", "%s", group ? group : "");
    return true;
}

// Reads the children of the element named by tag until its end. mLoadComplete stays false while
// this runs and becomes true again at the end, whether the reading succeeds or fails.
bool Ltfs_Entry::load(Ltfs_XmlParser* parser, const char* tag)
{
    if (!parser || !tag)
        return false;
    mLoadComplete = false;
    LTFS_LOG(LOG_VERBOSE, "Loading '%s'...", tag);
    bool res = true;
    // The first failure ends the loop, and the remaining children are left unread.
    while (res && parser->getNextTag(tag)) {
        const std::string name = parser->getTagName() ? parser->getTagName() : "";
        if (name == "fileuid") {
            mFileUID = ltfsxml::u32(parser);
        } else if (name == "name") {
            std::string v;
            if (ltfsxml::name(parser, v))
                setName(v);
            else
                res = false;
        } else if (name == "creationtime") {
            res = mCreationTime.load(parser);
        } else if (name == "changetime") {
            res = mChangeTime.load(parser);
        } else if (name == "modifytime") {
            res = mModifyTime.load(parser);
        } else if (name == "accesstime") {
            res = mAccessTime.load(parser);
        } else if (name == "backuptime") {
            res = mBackupTime.load(parser);
        } else if (name == "readonly") {
            mReadOnly = ltfsxml::boolean(parser);
        } else if (name == "extendedattributes") {
            // Any previous list is dropped, so a second extendedattributes element replaces the
            // first.
            clearXAttr();
            while (parser->getNextTag("extendedattributes")) {
                Ltfs_XAttr a(getLogger(), "", "");
                if (!a.load(parser)) {
                    res = false;
                    break;
                }
                mXAttrs.push_back(std::move(a));
            }
            /* The list is kept as long as the index: the room the growth
             * left over (most entries of a large index are read here) goes
             * back. */
            if (mXAttrs.capacity() > mXAttrs.size()) {
                /* not shrink_to_fit: a failed allocation must fail the
                 * reading, as every other one does */
                std::vector<Ltfs_XAttr> exact;
                exact.reserve(mXAttrs.size());
                for (Ltfs_XAttr& a : mXAttrs)
                    exact.push_back(std::move(a));
                mXAttrs.swap(exact);
            }
        } else {
            // manageCustomTags returns 0 for a tag it does not know, a negative value on failure
            // and a positive value once it has read the element.
            signed char r = manageCustomTags(parser, name.c_str());
            if (r == 0) {
                LTFS_LOG(LOG_WARNING, "Unknown tag in %s : '%s', saving and skipping ...", tag,
                          name.c_str());
                // The raw element is kept in mUnknownTags, which copyFrom carries over, before the
                // parser steps past it.
                mUnknownTags.push_back(parser->getOuterXml());
                parser->skipElement();
            } else if (r < 0) {
                res = false;
            }
        }
    }
    LTFS_LOG(LOG_VERBOSE, res ? " done" : " failed\n");
    mLoadComplete = true;
    return res;
}

// Writes only the children, in a fixed order; the caller opens and closes the enclosing element.
// extendedattributes is omitted when the list is empty.
void Ltfs_Entry::save(Ltfs_XmlWriter* writer) const
{
    if (!writer)
        return;
    LTFS_LOG(LOG_VERBOSE, "Saving entry... ");
    writer->addNumberElement("fileuid", mFileUID);
    writer->addNameElement("name", mName);
    // The five times are mostly one instant: its text is made once.
    char text[Ltfs_DateTime::kFormatSize];
    size_t length = mCreationTime.format(text);
    writer->addTextElement("creationtime", text, length);
    const std::pair<const Ltfs_DateTime*, const char*> times[] = {
        {&mChangeTime, "changetime"},
        {&mModifyTime, "modifytime"},
        {&mAccessTime, "accesstime"},
        {&mBackupTime, "backuptime"}};
    // Each time is compared with the last one formatted, not with the creation time. If creation
    // equals change, modify differs and access equals modify, the text is formatted twice: once
    // for creation and once for modify.
    const Ltfs_DateTime* shown = &mCreationTime;
    for (const auto& t : times) {
        if (!t.first->sameInstant(*shown)) {
            length = t.first->format(text);
            shown = t.first;
        }
        writer->addTextElement(t.second, text, length);
    }
    // The lengths 4 and 5 are those of "true" and "false".
    if (mReadOnly)
        writer->addTextElement("readonly", "true", 4);
    else
        writer->addTextElement("readonly", "false", 5);
    if (!mXAttrs.empty()) {
        writer->startElement("extendedattributes");
        for (const Ltfs_XAttr& a : mXAttrs)
            a.save(writer);
        writer->endElement();
    }
    LTFS_LOG(LOG_VERBOSE, "done");
}
