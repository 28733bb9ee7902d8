// Socket state read back with the system's constants.
#pragma once

namespace kortest {

struct KeepAlive {
    int on, idle, interval, count;
};
KeepAlive readKeepAlive(int fd);
bool isNonBlocking(int fd);

} // namespace kortest
