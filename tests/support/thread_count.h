// SPDX-License-Identifier: Apache-2.0
#pragma once
// The threads of this process, to show that a call started none.

#include <cstddef>

size_t ThreadCount();
