// SPDX-License-Identifier: Apache-2.0
#pragma once
// Loading a module that lives beside the core: its file is found from the folder of the library this unit
// is linked into (never from the environment), so an installed prefix, a relocated one and the build tree
// all work alike. A loaded module is never unloaded.

#include <string>

// The folder of the library (or program) this unit is linked into, with a trailing separator; empty when
// the loader cannot tell.
std::string OwnFolder();

// Loads the library at path with every symbol bound now, or answers null and the loader's reason.
void* OpenModule(const std::string& path, std::string& reason);

// The address of the module's C function of that name, or null and the loader's reason.
void* ModuleFunction(void* module, const char* name, std::string& reason);
