#include "zel/ltfs/Ltfs_Entry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "zel/ltfs/Ltfs_Dir.h"
#include "Ltfs_Attrs.h"
#include "Ltfs_EntryAccess.h"
#include "Ltfs_IndexXml.h"
#include "Ltfs_Pool.h"
#include "zel/ltfs/Ltfs_XmlParser.h"
#include "zel/ltfs/Ltfs_XmlWriter.h"
#include "zel/zel_decimal.h"

struct Ltfs_Entry::Extras {
    std::vector<std::string> unknownTags;
    /* getXAttrList's list: made at its first call, then kept up to date. */
    std::vector<Ltfs_XAttr> list;
    bool listMade = false;
    /* getDigestAttribute's object, made at its first call. */
    std::unique_ptr<Ltfs_XAttr> digest;
};

namespace {

/* Blocks of attributes owned while a copy is being made. */
struct BlockDeleter {
    void operator()(unsigned char* p) const
    {
        ltfsattr::release(p);
    }
};
using BlockHolder = std::unique_ptr<unsigned char, BlockDeleter>;

/* Reading room kept from one entry to the next: a name, and the records,
 * key and value of the attributes being read. */
struct Scratch {
    std::string name;
    std::string records;
    std::string key;
    std::string value;
};
thread_local Scratch tScratch;

/* Room grown past this by one large value is given back after use. */
constexpr size_t kScratchKept = 1 << 20;

void trim(std::string& s)
{
    if (s.capacity() > kScratchKept)
        std::string().swap(s);
}

const char kTimeTemplate[] = "0000-00-00T00:00:00.000000000Z";
constexpr size_t kTimeLength = sizeof kTimeTemplate - 1;

/* value in exactly `width` digits (value < 10^width). */
char* putDigits(char* p, long long value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

unsigned digitsAt(const char* t, size_t count)
{
    unsigned v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v * 10 + static_cast<unsigned>(t[i] - '0');
    return v;
}

/* The text form of a stamp, as Ltfs_DateTime::format writes the same
 * fields: fixed-width digits, or the printf form for a year outside
 * 0 to 9999. */
template <class Stamp> size_t formatStamp(const Stamp& s, char* text)
{
    if (s.year >= 0 && s.year <= 9999 && s.month <= 99 && s.day <= 99 && s.hour <= 99 &&
        s.minute <= 99 && s.second <= 99 && s.nanoseconds <= 999999999u) {
        char* p = putDigits(text, s.year, 4);
        *p++ = '-';
        p = putDigits(p, s.month, 2);
        *p++ = '-';
        p = putDigits(p, s.day, 2);
        *p++ = 'T';
        p = putDigits(p, s.hour, 2);
        *p++ = ':';
        p = putDigits(p, s.minute, 2);
        *p++ = ':';
        p = putDigits(p, s.second, 2);
        *p++ = '.';
        p = putDigits(p, s.nanoseconds, 9);
        *p++ = 'Z';
        *p = '\0';
        return static_cast<size_t>(p - text);
    }
    int n = std::snprintf(text, Ltfs_DateTime::kFormatSize, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ",
                          static_cast<int>(s.year), static_cast<int>(s.month),
                          static_cast<int>(s.day), static_cast<int>(s.hour),
                          static_cast<int>(s.minute), static_cast<int>(s.second),
                          static_cast<long long>(s.nanoseconds));
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), Ltfs_DateTime::kFormatSize - 1);
}

} // namespace

void* Ltfs_Entry::operator new(size_t size)
{
    return ltfspool::allocate(size);
}

void* Ltfs_Entry::operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ltfspool::allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void Ltfs_Entry::operator delete(void* block) noexcept
{
    ltfspool::release(block);
}

void Ltfs_Entry::operator delete(void* block, const std::nothrow_t&) noexcept
{
    ltfspool::release(block);
}

Ltfs_Entry::Ltfs_Entry(Ltfs_Logger* logger)
    : Ltfs_ILoggable(logger), mFileUID(0), mReadOnly(false), mLoadComplete(true),
      mSplitted(false), mParent(nullptr)
{
    setTimesToNow();
}

Ltfs_Entry::Ltfs_Entry(const Ltfs_Entry* other)
    : Ltfs_ILoggable(nullptr), mFileUID(0), mReadOnly(false), mLoadComplete(true),
      mSplitted(false), mParent(nullptr)
{
    setTimesToNow();
    if (other) {
        try {
            copyFrom(*other);
        } catch (...) {
            delete mExtras;
            throw;
        }
    }
}

Ltfs_Entry& Ltfs_Entry::operator=(const Ltfs_Entry& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

Ltfs_Entry::~Ltfs_Entry()
{
    ltfsattr::release(mAttrs);
    delete mExtras;
}

void Ltfs_Entry::copyFrom(const Ltfs_Entry& other)
{
    /* Build the copies first so that a failed allocation leaves us intact. */
    BlockHolder attrs(ltfsattr::copy(other.mAttrs));
    std::vector<std::string> unknown;
    if (other.mExtras)
        unknown = other.mExtras->unknownTags;
    if (!unknown.empty())
        extras();
    setLogger(other.getLogger());
    mFileUID = other.mFileUID;
    std::copy(other.mTimes, other.mTimes + kTimeCount, mTimes);
    mReadOnly = other.mReadOnly;
    setName(other.mName);
    mParent = other.mParent;
    ltfsattr::release(mAttrs);
    mAttrs = attrs.release();
    if (mExtras)
        mExtras->unknownTags.swap(unknown);
    attributesChanged();
}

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

/* ---- times -------------------------------------------------------------- */

void Ltfs_Entry::setTimesToNow()
{
    const Ltfs_DateTime now(nullptr);
    Stamp s;
    s.year = static_cast<int16_t>(now.mTime.tm_year + 1900);
    s.month = static_cast<uint8_t>(now.mTime.tm_mon + 1);
    s.day = static_cast<uint8_t>(now.mTime.tm_mday);
    s.hour = static_cast<uint8_t>(now.mTime.tm_hour);
    s.minute = static_cast<uint8_t>(now.mTime.tm_min);
    s.second = static_cast<uint8_t>(now.mTime.tm_sec);
    s.nanoseconds = static_cast<uint32_t>(now.mNanoseconds);
    for (Stamp& t : mTimes)
        t = s;
}

Ltfs_DateTime Ltfs_Entry::timeOf(unsigned which) const
{
    const Stamp& s = mTimes[which];
    struct tm fields;
    std::memset(&fields, 0, sizeof fields);
    fields.tm_year = s.year - 1900;
    fields.tm_mon = s.month - 1;
    fields.tm_mday = s.day;
    fields.tm_hour = s.hour;
    fields.tm_min = s.minute;
    fields.tm_sec = s.second;
    /* A real date gets its day of week and of year; fields out of their
     * ranges (a text may hold them) stay as they are. */
    struct tm whole = fields;
    timegm(&whole);
    Ltfs_DateTime t(mLogger);
    const bool real = whole.tm_year == fields.tm_year && whole.tm_mon == fields.tm_mon &&
                      whole.tm_mday == fields.tm_mday && whole.tm_hour == fields.tm_hour &&
                      whole.tm_min == fields.tm_min && whole.tm_sec == fields.tm_sec;
    t.mTime = real ? whole : fields;
    t.mNanoseconds = s.nanoseconds;
    return t;
}

bool Ltfs_Entry::loadTime(Ltfs_XmlParser* parser, Stamp& stamp)
{
    LTFS_LOG(LOG_VERBOSE, "Loading ... ");
    const std::string_view text(Ltfs_XmlParserAccess::value(parser));
    bool valid = text.size() == kTimeLength;
    for (size_t i = 0; valid && i < kTimeLength; ++i) {
        if (kTimeTemplate[i] == '0')
            valid = text[i] >= '0' && text[i] <= '9';
        else
            valid = text[i] == kTimeTemplate[i];
    }
    if (!valid) {
        LTFS_LOG(LOG_ERROR, "Invalid time format in XML");
        return false;
    }
    const char* t = text.data();
    stamp.year = static_cast<int16_t>(digitsAt(t, 4));
    stamp.month = static_cast<uint8_t>(digitsAt(t + 5, 2));
    stamp.day = static_cast<uint8_t>(digitsAt(t + 8, 2));
    stamp.hour = static_cast<uint8_t>(digitsAt(t + 11, 2));
    stamp.minute = static_cast<uint8_t>(digitsAt(t + 14, 2));
    stamp.second = static_cast<uint8_t>(digitsAt(t + 17, 2));
    stamp.nanoseconds = digitsAt(t + 20, 9);
    LTFS_LOG(LOG_VERBOSE, "Done\n");
    return true;
}

/* ---- attributes ----------------------------------------------------------- */

Ltfs_Entry::Extras& Ltfs_Entry::extras() const
{
    if (!mExtras)
        mExtras = new Extras;
    return *mExtras;
}

void Ltfs_Entry::attributesChanged() noexcept
{
    if (!mExtras)
        return;
    Extras& x = *mExtras;
    auto make = [this](const ltfsattr::Attr& a) {
        Ltfs_XAttr made(mLogger, "", "");
        made.mKey.assign(a.key);
        made.mValue.assign(a.value);
        made.mIsText = a.binary ? 0 : 1;
        made.mBinaryLength = a.binary ? a.value.size() : 0;
        return made;
    };
    try {
        if (x.listMade) {
            std::vector<Ltfs_XAttr> fresh;
            fresh.reserve(ltfsattr::count(mAttrs));
            ltfsattr::Cursor c(mAttrs);
            ltfsattr::Attr a;
            while (c.next(a))
                fresh.push_back(make(a));
            x.list.swap(fresh);
        }
        ltfsattr::Attr a;
        if (x.digest && Ltfs_EntryAccess::digest(*this, a))
            *x.digest = make(a);
    } catch (...) {
        /* remade at the next call */
        x.listMade = false;
    }
}

void Ltfs_Entry::clearXAttr()
{
    ltfsattr::release(mAttrs);
    attributesChanged();
}

bool Ltfs_Entry::setAttributeText(const std::string& key, const std::string& value)
{
    return putAttribute(key.c_str(), value.c_str());
}

bool Ltfs_Entry::putAttribute(const char* key, const char* value)
{
    try {
        ltfsattr::put(mAttrs, key ? key : "", value ? value : "", false);
    } catch (const std::bad_alloc&) {
        LTFS_LOG(LOG_ERROR, "Bad alloc !");
        return false;
    }
    attributesChanged();
    return true;
}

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
        char* const end = buf + sizeof buf - 1;
        *end = '\0';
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
            vsnprintf(buf, sizeof buf, format, ap);
            value = buf;
        }
        va_end(ap);
        return putAttribute(key ? key : "", value);
    }
    return putAttribute(key ? key : "", buf);
}

std::string Ltfs_Entry::getAttribute(const std::string& key) const
{
    ltfsattr::Attr a;
    if (ltfsattr::find(mAttrs, key, a))
        return std::string(a.value);
    return std::string();
}

bool Ltfs_EntryAccess::digest(const Ltfs_Entry& e, ltfsattr::Attr& out)
{
    ltfsattr::Cursor c(e.mAttrs);
    while (c.next(out))
        if (out.key.find("ltfs.hash.") != std::string_view::npos)
            return true;
    return false;
}

const Ltfs_XAttr* Ltfs_Entry::getDigestAttribute() const
{
    ltfsattr::Attr a;
    if (!Ltfs_EntryAccess::digest(*this, a))
        return nullptr;
    Extras& x = extras();
    if (!x.digest)
        x.digest.reset(new Ltfs_XAttr(mLogger, "", ""));
    x.digest->mKey.assign(a.key);
    x.digest->mValue.assign(a.value);
    x.digest->mIsText = a.binary ? 0 : 1;
    x.digest->mBinaryLength = a.binary ? a.value.size() : 0;
    return x.digest.get();
}

const std::vector<Ltfs_XAttr>& Ltfs_Entry::getXAttrList() const
{
    Extras& x = extras();
    if (!x.listMade) {
        x.listMade = true;
        const_cast<Ltfs_Entry*>(this)->attributesChanged();
        if (!x.listMade)
            throw std::bad_alloc();
    }
    return x.list;
}

const std::vector<std::string>& Ltfs_Entry::getUnknownTags() const
{
    static const std::vector<std::string> none;
    return mExtras ? mExtras->unknownTags : none;
}

/* ---- reading ------------------------------------------------------------ */

bool Ltfs_Entry::load(const FamStat* stat)
{
    if (!stat)
        return false;
    /* The record's strings are UTF-8 (encoding 1), as the LTFS contexts use. */
    const char* name = static_cast<const char*>(stat->name);
    const char* owner = static_cast<const char*>(stat->ownerName);
    const char* group = static_cast<const char*>(stat->groupName);
    setName(name ? name : "");
    setTimesToNow();
    addAttribute("fam_attributes", "%u", stat->attributes);
    addAttribute("fam_extendedInfo", "%u", stat->extendedInfo);
    addAttribute("mode", "%u", stat->mode);
    addAttribute("uid", "%u", stat->uid);
    addAttribute("gid", "%u", stat->gid);
    addAttribute("ownerName", "%s", owner ? owner : "");
    addAttribute("groupname", "%s", group ? group : "");
    return true;
}

bool Ltfs_Entry::loadAttributes(Ltfs_XmlParser* parser)
{
    clearXAttr();
    Scratch& s = tScratch;
    s.records.clear();
    bool ok = true;
    /* What was read before a failure or an exception stays in the entry. */
    auto keep = [&] {
        mAttrs = ltfsattr::fromRecords(s.records);
        trim(s.records);
        attributesChanged();
    };
    try {
        while (parser->getNextTag("extendedattributes")) {
            LTFS_LOG(LOG_VERBOSE, "Loading ltfs_xattr ... ");
            s.key.clear();
            s.value.clear();
            bool text = true;
            while (ok && parser->getNextTag("xattr")) {
                const char* name = parser->getTagName();
                if (std::strcmp(name, "key") == 0) {
                    ok = ltfsxml::nameInto(parser, s.key);
                } else if (std::strcmp(name, "value") == 0) {
                    std::string spill;
                    const std::string_view type =
                        Ltfs_XmlParserAccess::attribute(parser, "type", spill);
                    text = true;
                    if (type.empty() || type == "text") {
                        if (parser->isEmptyElement())
                            s.value.clear();
                        else
                            s.value.assign(Ltfs_XmlParserAccess::value(parser));
                    } else if (type == "base64") {
                        s.value.clear();
                        if (parser->isEmptyElement())
                            continue;
                        std::string decoded;
                        if (ltfsBase64Decode(parser->getTagValue(), decoded)) {
                            text = false;
                            s.value.swap(decoded);
                        }
                    } else {
                        ok = false;
                    }
                } else {
                    LTFS_LOG(LOG_WARNING, "Unknown tag '%s' in xattr, skipping...", name);
                    std::string child = name;
                    while (parser->getNextTag(child.c_str())) {
                    }
                }
            }
            if (!ok)
                break;
            LTFS_LOG(LOG_VERBOSE, "done\n");
            ltfsattr::append(s.records, s.key, s.value, !text);
        }
        trim(s.key);
        trim(s.value);
    } catch (...) {
        keep();
        throw;
    }
    keep();
    return ok;
}

void Ltfs_Entry::keepUnknown(Ltfs_XmlParser* parser, const char* tag, const char* name)
{
    LTFS_LOG(LOG_WARNING, "Unknown tag in %s : '%s', saving and skipping ...", tag, name);
    std::string outer = parser->getOuterXml();
    extras().unknownTags.push_back(std::move(outer));
    parser->skipElement();
}

bool Ltfs_Entry::loadCommonChild(Ltfs_XmlParser* parser, const char* name, bool& res)
{
    // Names compared by their first letter, then whole.
    switch (name[0]) {
    case 'f':
        if (std::strcmp(name, "fileuid") != 0)
            return false;
        mFileUID = ltfsxml::u32(parser);
        return true;
    case 'n': {
        if (std::strcmp(name, "name") != 0)
            return false;
        std::string& v = tScratch.name;
        if (parser->isEmptyElement())
            v.clear();
        else if (!ltfsxml::nameInto(parser, v)) {
            res = false;
            return true;
        }
        setName(v);
        trim(v);
        return true;
    }
    case 'c':
        if (std::strcmp(name, "creationtime") == 0)
            res = loadTime(parser, mTimes[kCreation]);
        else if (std::strcmp(name, "changetime") == 0)
            res = loadTime(parser, mTimes[kChange]);
        else
            return false;
        return true;
    case 'm':
        if (std::strcmp(name, "modifytime") != 0)
            return false;
        res = loadTime(parser, mTimes[kModify]);
        return true;
    case 'a':
        if (std::strcmp(name, "accesstime") != 0)
            return false;
        res = loadTime(parser, mTimes[kAccess]);
        return true;
    case 'b':
        if (std::strcmp(name, "backuptime") != 0)
            return false;
        res = loadTime(parser, mTimes[kBackup]);
        return true;
    case 'r':
        if (std::strcmp(name, "readonly") != 0)
            return false;
        mReadOnly = ltfsxml::boolean(parser);
        return true;
    case 'e':
        if (std::strcmp(name, "extendedattributes") != 0)
            return false;
        if (!loadAttributes(parser))
            res = false;
        return true;
    default:
        return false;
    }
}

bool Ltfs_Entry::load(Ltfs_XmlParser* parser, const char* tag)
{
    if (!parser || !tag)
        return false;
    mLoadComplete = false;
    LTFS_LOG(LOG_VERBOSE, "Loading '%s'...", tag);
    bool res = true;
    while (res && parser->getNextTag(tag)) {
        const char* name = parser->getTagName();
        if (loadCommonChild(parser, name, res))
            continue;
        const std::string child = name;
        signed char r = manageCustomTags(parser, child.c_str());
        if (r == 0)
            keepUnknown(parser, tag, child.c_str());
        else if (r < 0)
            res = false;
    }
    LTFS_LOG(LOG_VERBOSE, res ? " done" : " failed\n");
    mLoadComplete = true;
    return res;
}

/* ---- writing ------------------------------------------------------------ */

void Ltfs_Entry::save(Ltfs_XmlWriter* writer) const
{
    if (!writer)
        return;
    LTFS_LOG(LOG_VERBOSE, "Saving entry... ");
    writer->addNumberElement("fileuid", mFileUID);
    writer->addNameElement("name", mName);
    // The five times are mostly one instant: its text is made once.
    static const char* const kTags[kTimeCount] = {"creationtime", "changetime", "modifytime",
                                                  "accesstime", "backuptime"};
    char text[Ltfs_DateTime::kFormatSize];
    size_t length = 0;
    for (unsigned i = 0; i < kTimeCount; ++i) {
        if (i == 0 || !(mTimes[i] == mTimes[i - 1]))
            length = formatStamp(mTimes[i], text);
        writer->addTextElement(kTags[i], text, length);
    }
    if (mReadOnly)
        writer->addTextElement("readonly", "true", 4);
    else
        writer->addTextElement("readonly", "false", 5);
    if (!ltfsattr::empty(mAttrs)) {
        writer->startElement("extendedattributes");
        ltfsattr::Cursor c(mAttrs);
        ltfsattr::Attr a;
        while (c.next(a))
            ltfsattr::save(writer, a.key, a.value, !a.binary);
        writer->endElement();
    }
    LTFS_LOG(LOG_VERBOSE, "done");
}
