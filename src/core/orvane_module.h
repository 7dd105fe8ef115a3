// SPDX-License-Identifier: Apache-2.0
#pragma once
// Loading a module that lives beside the core: its file is found from the folder of the library this unit
// is linked into (never from the environment), so an installed prefix, a relocated one and the build tree
// all work alike. A loaded module is never unloaded.

#include <string>

// The absolute folder of the library (or program) this unit is linked into, with a trailing separator, as
// the loader found it when it loaded the library (beside the file a symlink names); empty when the loader
// cannot tell.
std::string OwnFolder();

// Loads the library at path with every symbol bound now, or answers null and the loader's reason; a path
// that is not absolute is refused.
void* OpenModule(const std::string& path, std::string& reason);

// The address of the module's C function of that name, or null and the loader's reason (without the module's
// path, which the caller names).
void* ModuleFunction(void* module, const std::string& path, const char* name, std::string& reason);
