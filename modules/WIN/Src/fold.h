// Simple case folding of one code point, as the name match compares
// characters (ICU's u_foldCase, bound on first use; ASCII letters only
// should ICU be missing). Shared by the name match and the INI reader.
#pragma once

namespace win::detail {

char32_t foldSimple(char32_t c);

} // namespace win::detail
