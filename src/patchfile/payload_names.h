// The names a payload may carry. Windows must be able to hold each one, and none may fall on what
// the patch run keeps for itself in the game folder: a payload that breaks either rule could never
// be applied, so the patch's author is told when it is made, and the run refuses it before its
// first change.
#pragma once

#include <string>

// Why the payload entry `name` ("\" or "/" between its parts; a folder when `is_folder`) cannot be
// carried, as a clause that follows the name ("is a name Windows keeps for a device ..."); empty
// when it can.
std::string payload_name_problem(const std::string& name, bool is_folder);
