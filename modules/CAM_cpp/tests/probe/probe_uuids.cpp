// uuids: UUID texts through new_IUUID.
#include <stdio.h>

#include <memory>

#include "probe.h"
#include "zel/camcpp/uuid.h"

namespace {

// One answer per line: "1 <getValue>" when the text is taken, "0" when it is
// refused with 13.
int uuids(int argc, char**)
{
    if (argc != 0)
        return probe::usageError("uuids reads its texts from standard input");
    std::string line;
    while (probe::readLine(line)) {
        try {
            std::unique_ptr<ZEL::IUUID> u(new_IUUID(line));
            printf("1 %s\n", u->getValue().c_str());
        } catch (CamRetCode code) {
            if (code != ZEL_CAM_RC_ERR_PARAM)
                printf("thrown CamRetCode %d\n", static_cast<int>(code));
            else
                printf("0\n");
        }
    }
    return 0;
}

} // namespace

ZEL_PROBE_COMMAND("uuids", "< lines of UUID texts", uuids);
