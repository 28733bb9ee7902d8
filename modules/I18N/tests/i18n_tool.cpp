// zel_i18n_tool: drives libzeli18n from the command line, for the oracle
// tests and the demo.
//
//   zel_i18n_tool conv FROM TO   lines of hex in, "OK <hex>" or "ERR <code>" out
//                                (UTF-16 as little-endian bytes; the result
//                                without its terminator)
//   zel_i18n_tool check ENC      lines of hex in, the check class out
//   zel_i18n_tool norm           lines of hex UTF-8 in; out: NFC NFD (hex),
//                                then the NFC and NFD tests of the UTF-8 text
//                                and of its UTF-16 form
//   zel_i18n_tool names DIR [BACK]
//                                each name in DIR: bytes, marker, UTF-16
//                                length, NFC and NFD forms; with BACK, an
//                                empty file there under each restored name
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "zel/zel_i18n.h"

namespace {

I18nContext* g_ctx = nullptr;

std::string toHex(const void* data, size_t len)
{
    static const char* d = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string r;
    r.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        r += d[p[i] >> 4];
        r += d[p[i] & 15];
    }
    return r;
}

bool fromHex(const std::string& h, std::string& out)
{
    out.clear();
    if (h.size() % 2)
        return false;
    for (size_t i = 0; i < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return true;
}

// Text in its encoding, zero-terminated (two zero bytes cover UTF-16).
std::string terminated(std::string s)
{
    s.append(2, '\0');
    return s;
}

int conv(int32_t from, int32_t to)
{
    const size_t termTo = to == 2 ? 2 : 1;
    std::string line, in;
    while (std::getline(std::cin, line)) {
        fromHex(line, in);
        const std::string text = terminated(in);
        void* res = nullptr;
        uint64_t len = 0;
        uint32_t alloc = 0;
        const int32_t rc = I18NChangeEncoding(g_ctx, text.data(), from, &res, &len, to, &alloc);
        if (rc != 0) {
            std::cout << "ERR " << rc << '\n';
            continue;
        }
        std::cout << "OK " << toHex(res, len - termTo) << '\n';
        if (alloc)
            I18nMemFree(g_ctx, res);
    }
    return 0;
}

int check(int32_t enc)
{
    std::string line, in;
    while (std::getline(std::cin, line)) {
        fromHex(line, in);
        const std::string text = terminated(in);
        uint32_t cls = 0;
        const int32_t rc = I18nCheckEncoding(g_ctx, text.data(), enc, &cls);
        if (rc != 0)
            std::cout << "ERR " << rc << '\n';
        else
            std::cout << cls << '\n';
    }
    return 0;
}

std::string normalized(const std::string& utf8, int32_t form)
{
    char* out = nullptr;
    uint32_t alloc = 0;
    const int32_t rc = I18nNormalize(g_ctx, utf8.c_str(), form, &out, &alloc);
    if (rc != 0)
        return "ERR" + std::to_string(rc);
    std::string r(out);
    if (alloc)
        I18nMemFree(g_ctx, out);
    return r;
}

std::string normTest(const void* text, int32_t enc, int32_t form)
{
    uint32_t res = 0;
    const int32_t rc = I18nCheckNormForm(g_ctx, text, enc, form, &res);
    return rc != 0 ? "ERR" + std::to_string(rc) : std::to_string(res);
}

int norm()
{
    std::string line, in;
    while (std::getline(std::cin, line)) {
        fromHex(line, in);
        const std::string nfc = normalized(in, 1), nfd = normalized(in, 2);
        void* wide = nullptr;
        uint64_t len = 0;
        uint32_t alloc = 0;
        if (I18NChangeEncoding(g_ctx, in.c_str(), 1, &wide, &len, 2, &alloc) != 0) {
            std::cout << "ERR\n";
            continue;
        }
        std::cout << toHex(nfc.data(), nfc.size()) << ' ' << toHex(nfd.data(), nfd.size()) << ' '
                  << normTest(in.c_str(), 1, 1) << ' ' << normTest(in.c_str(), 1, 2) << ' '
                  << normTest(wide, 2, 1) << ' ' << normTest(wide, 2, 2) << '\n';
        if (alloc)
            I18nMemFree(g_ctx, wide);
    }
    return 0;
}

// Printable form of a name: bytes that are not printable UTF-8 as \xNN, and
// long names shortened in the middle.
std::string shown(const std::string& s)
{
    std::string r;
    uint32_t check = 1;
    I18nCheckEncoding(g_ctx, s.c_str(), 1, &check);
    for (unsigned char c : s) {
        char buf[8];
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && check != 0)) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    if (r.size() > 60) {
        size_t cut = 40;
        while (cut > 0 && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80)
            --cut;
        r = r.substr(0, cut) + "...";
    }
    return r;
}

const char* markerMeaning(uint32_t marker)
{
    switch (marker) {
    case I18N_MARKER_LATIN1:
        return "bytes are not UTF-8, kept as ISO-8859-1";
    case I18N_MARKER_UTF8:
        return "UTF-8 but not NFC";
    default:
        return "travels as it is";
    }
}

int names(const char* dir, const char* backDir)
{
    DIR* d = opendir(dir);
    if (!d) {
        perror(dir);
        return 1;
    }
    std::vector<std::string> list;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            list.push_back(e->d_name);
    closedir(d);
    std::sort(list.begin(), list.end());
    int status = 0;
    for (const std::string& name : list) {
        // The tagged form is what travels; its UTF-16 form is what a
        // UTF-16 caller sees.
        char* tagged = nullptr;
        uint32_t alloc = 0, marker = 0;
        uint64_t size = 0;
        if (I18nEncodeRaw(g_ctx, name.c_str(), &marker, &tagged, &alloc, &size, 0) != 0) {
            std::cout << shown(name) << ": cannot encode\n";
            continue;
        }
        const std::string travel = size ? std::string(tagged, size) : name;
        if (alloc)
            I18nMemFree(g_ctx, tagged);
        // What the tagged form restores to.
        char* restored = nullptr;
        uint32_t restoredAlloc = 0;
        uint64_t restoredSize = 0;
        std::string back = travel;
        if (I18nDecodeRaw(g_ctx, travel.c_str(), &restored, &restoredAlloc, &restoredSize, 1) == 0 &&
            restoredSize)
            back.assign(restored, restoredSize);
        if (restoredAlloc)
            I18nMemFree(g_ctx, restored);
        if (backDir) {
            const int fd = ::open((std::string(backDir) + "/" + back).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            if (fd < 0)
                status = 1;
            else
                ::close(fd);
        }
        // The UTF-8 text without its marker: its UTF-16 length and forms.
        const std::string text = marker ? travel.substr(0, travel.size() - 1) : travel;
        void* wide = nullptr;
        uint64_t len = 0;
        uint32_t wideAlloc = 0;
        I18NChangeEncoding(g_ctx, text.c_str(), 1, &wide, &len, 2, &wideAlloc);
        if (wideAlloc)
            I18nMemFree(g_ctx, wide);
        const std::string nfc = normalized(text, 1), nfd = normalized(text, 2);
        if (back != name)
            status = 1;
        std::cout << shown(name) << "\n"
                  << "  " << name.size() << " bytes on disk, UTF-16 length " << (len / 2 - 1)
                  << ", raw-name marker " << marker << " (" << markerMeaning(marker) << ")\n"
                  << "  restores to " << (back == name ? "the same bytes" : "OTHER BYTES") << "\n"
                  << "  NFC " << shown(nfc) << " (" << nfc.size() << " bytes"
                  << (nfc == text ? ", unchanged" : "") << ")\n"
                  << "  NFD " << shown(nfd) << " (" << nfd.size() << " bytes"
                  << (nfd == text ? ", unchanged" : "") << ")\n";
    }
    return status;
}

int usage()
{
    std::cerr << "usage: zel_i18n_tool conv FROM TO | check ENC | norm | names DIR [BACK]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (I18nInitModule(nullptr, nullptr, nullptr, nullptr, &g_ctx) != 0)
        return 1;
    const std::string cmd = argv[1];
    int rc;
    if (cmd == "conv" && argc == 4)
        rc = conv(std::atoi(argv[2]), std::atoi(argv[3]));
    else if (cmd == "check" && argc == 3)
        rc = check(std::atoi(argv[2]));
    else if (cmd == "norm" && argc == 2)
        rc = norm();
    else if (cmd == "names" && (argc == 3 || argc == 4))
        rc = names(argv[2], argc == 4 ? argv[3] : nullptr);
    else
        rc = usage();
    I18nCloseModule(&g_ctx);
    return rc;
}
