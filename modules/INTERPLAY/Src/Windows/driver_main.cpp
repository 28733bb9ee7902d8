// zel_interplay_driver: runs one DET transaction of a vendor library from
// the command line and exits with its result code.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "vendordll.h"

namespace {

int PrintUsage(const char* program)
{
    // When argv[0] is null, the usage is printed with an empty program name.
    std::string name = program ? program : "";
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos)
        name = name.substr(cut + 1);
    printf("%s (-archive|-retrieve|-delete) [-detvendor_lib <dll_path>] -xml_in_file <fichier_xml> "
           "-xml_out_file <outfile_xml>\n\n",
           name.c_str());
    printf("-archive\t\tSend an Archive Request (Push) to DETVendor\n");
    printf("-retrieve\t\tSend an Retrieval Request (Pull) to DETVendor\n");
    printf("-delete\t\t\tSend an Delete Request (Remove) to DETVendor\n");
    printf("-detvendor_lib\t\tDETVendor library to load, if not set DETVendor library will load from registry\n");
    printf("-xml_in_file\t\tAbsolute path of xml file to send to DETVendor\n");
    printf("-xml_out_file\t\tAbsolute path of xml file where DETVendor write status\n");
    printf("-log_level\t\t0=ERROR,1=WARNING,3=INFO,4=DEBUG\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Fewer than two arguments after the program name end at the usage with exit code 1; the
    // presence of an action and files is checked later.
    if (argc - 1 < 2)
        return PrintUsage(argv[0]);
    // The type stays at -1 until an action flag is seen, and a later action flag replaces an
    // earlier one: 0 archive, 1 retrieve, 2 delete, as passed to OpenEx.
    int type = -1;
    const char* library = nullptr;
    const char* in = nullptr;
    const char* out = nullptr;
    const char* level = nullptr;
    // Unknown arguments match no branch and are skipped without a message.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char** value = nullptr;
        if (std::strcmp(a, "-archive") == 0)
            type = 0;
        else if (std::strcmp(a, "-retrieve") == 0)
            type = 1;
        else if (std::strcmp(a, "-delete") == 0)
            type = 2;
        else if (std::strcmp(a, "-detvendor_lib") == 0)
            value = &library;
        else if (std::strcmp(a, "-xml_in_file") == 0)
            value = &in;
        else if (std::strcmp(a, "-xml_out_file") == 0)
            value = &out;
        else if (std::strcmp(a, "-log_level") == 0)
            value = &level;
        // An option with a value takes the next argument unless it is an
        // option itself; it is then ignored.
        if (value && i + 1 < argc && argv[i + 1][0] != '-')
            *value = argv[++i];
    }
    if (type < 0) {
        printf("Action not set, can be -archive|-retrieve|-delete !\n");
        return PrintUsage(argv[0]);
    }

    // The library path stays null when -detvendor_lib is absent or its value began with a dash.
    auto* dll = new VendorDLL(library);
    // atoi gives 0 for text that is not a number, so only a level above zero reaches SetLogLevel.
    if (level && atoi(level) > 0)
        dll->SetLogLevel(atoi(level));
    int exitCode = 0;
    // Each failure below returns the vendor's last result code as the exit code, not 1.
    if (dll->LoadDETLibrary() != 0) {
        fprintf(stderr, "Load DETVendor library %s", ResultName(dll->LastResult()));
        exitCode = static_cast<int>(dll->LastResult());
        delete dll;
        return exitCode;
    }
    // ActionEx runs only when the open succeeded and an input file was named.
    if (dll->OpenEx(static_cast<uint32_t>(type)) != 0) {
        fprintf(stderr, "Open DETVendor library %s", ResultName(dll->LastResult()));
        exitCode = static_cast<int>(dll->LastResult());
    } else if (in && dll->ActionEx(in) != 0) {
        fprintf(stderr, "ActionEx %s", ResultName(dll->LastResult()));
        exitCode = static_cast<int>(dll->LastResult());
    }
    // The result file is requested whenever there was an input file and a vendor, even after a
    // failed open or action; `out` is passed as given.
    if (in && dll->HasVendor())
        dll->GetXmlresult(out);
    // _exit runs no destructors or atexit handlers and flushes no stdio buffers, so the log and
    // every stream are flushed by hand first.
    if (dll->TimedOut()) {
        // The status thread and the vendor's own worker may still use the
        // vendor object: it is neither closed nor deleted; the process ends.
        dll->FlushLog();
        fflush(nullptr);
        _exit(exitCode);
    }
    // CloseEx is called only for a transaction that is still open.
    if (dll->TransactionOpen())
        dll->CloseEx();
    delete dll;
    return exitCode;
}
