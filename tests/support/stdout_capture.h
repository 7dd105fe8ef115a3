#pragma once
// Captures what the library writes to file descriptor 1 (its diagnostic lines go through stdio's
// stdout), so a test can assert the exact text a host would see.

#include <unistd.h>

#include <cstdio>
#include <string>

class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        m_pFile = std::tmpfile();
        m_nSaved = dup(STDOUT_FILENO);
        dup2(fileno(m_pFile), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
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

    std::FILE* m_pFile = nullptr;
    int m_nSaved = -1;
};
