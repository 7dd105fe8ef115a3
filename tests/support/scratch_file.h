// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scratch file for a test to write and read back: opened for update in binary mode, unique to the process
// and the moment, and gone once closed.

#include <cstdio>

// Never null: a scratch file that cannot be had ends the test program with the reason.
std::FILE* OpenScratchFile();
