// Names of the game folder that Windows takes for one. A Linux folder can hold both "version.txt"
// and "VERSION.TXT"; the platform layer finds either for the other, as Windows would, so a run
// that moves one aside and then writes or puts back the name would reach the other: a player's
// file overwritten, or deleted by the undo. Such a pair is refused before the run's first change.
#pragma once

#include <map>
#include <set>
#include <string>

#include "base/status.h"

class CaseTwins {
  public:
    // The refusal when the folder of `relative` (relative to the game folder, "\" between its
    // parts) holds two entries whose names Windows takes for the last part of `relative`: "a and
    // b are one name on Windows", `relative` as listed first when it is one of them. Success when
    // it holds one or none. Each folder is listed once.
    Status check(const std::string& relative);

  private:
    std::set<std::string> listed_folders_;  // relative, each with its trailing "\"
    // By folder and windows_name_key: the first name listed with that key, and a second one.
    std::map<std::string, std::string> first_listed_, second_listed_;
};
