// Request texts that become parts of file names (a job's forwarding and
// trace files, a clip's trace file): escaped so that no such text can leave
// the directory or name a device. Every byte but the ASCII letters, digits,
// '.', '_' and '-' is written '%' and two upper-case hex digits, and the
// names "." and ".." become "%2E" and "%2E%2E". Log lines keep the text.
#pragma once

#include <string>
#include <string_view>

std::string EscapeFileNamePart(std::string_view text);
