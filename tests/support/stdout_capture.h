// SPDX-License-Identifier: Apache-2.0
#pragma once
// Captures what the library writes to file descriptor 1 (its diagnostic lines go through stdio's
// stdout), so a test can assert the exact text a host would see. GoogleTest reports failures on stdout
// too: when a check fails while the capture runs, the captured text goes to stderr, so the report is kept.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "scratch_file.h"

class StdoutCapture {
  public:
    StdoutCapture() : m_bFailedBefore(::testing::Test::HasFailure()) {
        std::fflush(stdout);
        m_pFile = OpenScratchFile();
        m_nSaved = dup(STDOUT_FILENO);
        dup2(fileno(m_pFile), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        if (!m_bFailedBefore && ::testing::Test::HasFailure()) {
            const std::string captured = text();
            std::fprintf(stderr, "--- standard output captured while a check failed ---\n%s\n---\n",
                         captured.c_str());
        }
        std::fclose(m_pFile);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since the capture began (stdout is flushed first).
    std::string text() {
        std::fflush(stdout);
        std::string out;
        std::rewind(m_pFile);
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, m_pFile)) > 0) {
            out.append(chunk, n);
        }
        std::fseek(m_pFile, 0, SEEK_END);
        return out;
    }

  private:
    void restore() {
        if (m_nSaved >= 0) {
            std::fflush(stdout);
            dup2(m_nSaved, STDOUT_FILENO);
            close(m_nSaved);
            m_nSaved = -1;
        }
    }

    bool m_bFailedBefore;
    std::FILE* m_pFile = nullptr;
    int m_nSaved = -1;
};
