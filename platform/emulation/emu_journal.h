// SPDX-License-Identifier: Apache-2.0
#pragma once
// The call journal and the fault injector, in a library of their own: the SDK stand-ins pass every SDK
// call through it, the control library reads and scripts it. Hosts never link it, so nothing but a
// stand-in can journal a call.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "emu_bench.h"

#if defined(_WIN32)
#define ORVANE_EMU_JOURNAL_API __declspec(dllexport)
#else
#define ORVANE_EMU_JOURNAL_API __attribute__((visibility("default")))
#endif

namespace OrvaneEmu {

// One process-wide journal under one short lock, so that the calls of every thread land in one total
// order and an injected fault comes due for exactly one call.
class ORVANE_EMU_JOURNAL_API CallJournal {
  public:
    static CallJournal& instance();

    // Records the call and answers the injected fault code, or 0 when none is due.
    int64_t enter(const std::string& function, const std::string& args);
    // Records an event that cannot fail (an object destroyed while open, say).
    void record(const std::string& function, const std::string& args);

    std::vector<JournalEntry> entries() const;
    void clear();
    void addFault(const std::string& function, int64_t code, int nth, const std::string& argMatch);
    void clearFaults();

  private:
    // A line as kept: the function's name is shared by all its lines, so that recording a call (every SDK
    // call of every frame) allocates nothing for it.
    struct Record {
        const std::string* m_pFunction;
        std::string m_strArgs;
    };
    struct Fault {
        std::string m_strFunction;
        int64_t m_nCode = 0;
        int m_nRemaining = 1;
        std::string m_strArgMatch;
    };

    void append(const std::string& function, const std::string& args);

    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_setFunctionNames;  // the functions journalled so far; never shrinks
    std::deque<Record> m_dqRecords;                      // points into m_setFunctionNames
    std::vector<Fault> m_vecFaults;
};

inline int64_t EnterCall(const std::string& function, const std::string& args) {
    return CallJournal::instance().enter(function, args);
}

inline void RecordCall(const std::string& function, const std::string& args) {
    CallJournal::instance().record(function, args);
}

}  // namespace OrvaneEmu
