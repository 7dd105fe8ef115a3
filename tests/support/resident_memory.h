// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bytes of this process's memory that are resident, to show that a long run does not grow.

long ResidentBytes();
