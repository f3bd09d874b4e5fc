#pragma once

#include <cstdio>

// quillpost --import GROUP FILE and --export GROUP FILE: the phone book's exchange of one group,
// on the tables of the working folder, without a window and without the settings.
// Returns the exit code: 0 done, 1 with the reason on err. An import says on out how many contacts
// it took and which of the group's operators the operator list does not know.
int runGroupCommand(bool import, const char* group, const char* file, std::FILE* err = stderr, std::FILE* out = stdout);
