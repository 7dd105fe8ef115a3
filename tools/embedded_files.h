// SPDX-License-Identifier: Apache-2.0
#pragma once
// The live view's page, built into the tool (tools/serve, through embed_files.cmake): the binary serves it
// wherever it is installed, and nothing is read from disk at run time.

#include <cstddef>

struct EmbeddedFile {
    const char* m_szName;  // the file's name, "index.html"
    const unsigned char* m_pBytes;
    size_t m_nSize;
};

extern const EmbeddedFile EMBEDDED_FILES[];
extern const size_t EMBEDDED_FILE_COUNT;
