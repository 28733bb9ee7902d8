// listbox: a list box through new_IListBox.
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>

#include "probe.h"
#include "zel/camcpp/listbox.h"

namespace {

// toString on one line, with newlines written "\n".
std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Each argument is KEY=TEXT, with the key parsed as an int32 from the text before the first '='. A
// repeated key keeps its last text. --select KEY sets the selection, which defaults to 0. Bad
// arguments return the usage error code; every other outcome, including a throwing constructor,
// prints and returns 0.
int listbox(int argc, char** argv)
{
    std::map<int32_t, std::string> entries;
    int32_t selected = 0;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--select") == 0) {
            if (i + 1 >= argc || !probe::parseInt32(argv[i + 1], selected))
                return probe::usageError("--select KEY");
            i++;
            continue;
        }
        const char* eq = strchr(argv[i], '=');
        int32_t key;
        // Only the part before '=' is copied for parsing. For "7=a=b" the key is 7 and the entry's
        // text is "a=b", since the text starts right after the first '='.
        if (!eq || !probe::parseInt32(std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(), key))
            return probe::usageError("KEY=TEXT expected");
        entries[key] = eq + 1;
    }
    std::unique_ptr<ZEL::IListBox> box;
    try {
        box.reset(new_IListBox(entries, selected));
    } catch (...) {
        printf("%s\n", probe::thrownText().c_str());
        return 0;
    }
    // toString belongs to the class, not to the interface.
    ZEL::ListBox* full = dynamic_cast<ZEL::ListBox*>(box.get());
    std::string shown = full ? full->toString() : "?";
    printf("toString %s\ncount %d\n", oneLine(shown).c_str(), box->getEntryCount());
    try {
        printf("selected %d\n", box->getSelectedEntry());
    } catch (...) {
        printf("selected %s\n", probe::thrownText().c_str());
    }
    // The count is taken before getSelectedValue so that a change made by that call can be
    // detected afterwards.
    int before = box->getEntryCount();
    try {
        // The brackets make an empty value visible as [].
        printf("value [%s]\n", box->getSelectedValue());
    } catch (...) {
        printf("value %s\n", probe::thrownText().c_str());
    }
    // Reading the unset selection adds its empty entry: show the box again.
    if (box->getEntryCount() != before && full)
        printf("toString %s\ncount %d\n", oneLine(full->toString()).c_str(), box->getEntryCount());
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("listbox", "KEY=TEXT... [--select KEY]", listbox);
