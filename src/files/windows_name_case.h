// Names as Windows' file systems compare them: without regard to case for every letter of the code
// page, not only ASCII's (NTFS holds one of "É.txt" and "é.txt", as it holds one of "A" and "a").
// The archives' readers fold ASCII letters only; this is how names of the game folder's files
// (loose files, not archive entries) are compared: which cannot stand side by side in a Windows
// folder, and which file of the game a name finds. The letters fold by os::name_upper.
#pragma once

#include <string>

// `name` (text in the ANSI code page) with every letter that has an upper case in the code page in
// that case, "/" as "\", and no dot or blank at the end of a part: two names Windows takes for one
// give the same key.
std::string windows_name_key(const std::string& name);
