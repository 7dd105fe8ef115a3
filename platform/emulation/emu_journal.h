// SPDX-License-Identifier: Apache-2.0
#pragma once
// The call journal and the fault injector, in a library of their own: the SDK stand-ins pass every SDK
// call through it, the control library reads and scripts it. Hosts never link it, so nothing but a
// stand-in can journal a call.

#include <atomic>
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

    // A frame wait of timeoutMs on one object (a handle, a stream). A thread's wait that ended without an
    // answer (endWait(true)) and is followed, with no other call of that thread between, by another wait of
    // the same function on the same object is one logical wait continued: its line shows the total time and
    // no fault comes due for it. A host that waits in short slices so that it can stop between them thereby
    // journals the one wait it asked for. Answers as enter does.
    int64_t enterWait(const std::string& function, const void* object, uint32_t timeoutMs);
    // How the calling thread's last wait ended: timedOut when the whole time passed without an answer.
    void endWait(bool timedOut);

    // A rule of the SDK that a caller broke (a handle closed while a call was inside it): kept apart from
    // the calls, which tests clear at will, until the bench is reset.
    void breach(const std::string& text);
    std::vector<std::string> breaches() const;
    void clearBreaches();

    std::vector<JournalEntry> entries() const;
    void clear();
    void addFault(const std::string& function, int64_t code, int nth, const std::string& argMatch);
    void clearFaults();
    // While paused no call is recorded and no fault comes due, and a call takes no lock: many cameras on
    // threads of their own then share nothing here, as they share nothing in a real SDK.
    void pause(bool paused) { m_bPaused.store(paused, std::memory_order_release); }

  private:
    // A line as kept: the function's name is shared by all its lines, so that recording a call (every SDK
    // call of every frame) allocates nothing for it.
    struct Record {
        const std::string* m_pFunction;
        std::string m_strArgs;
        uint64_t m_nSequence;  // the call's number since the process started; never reused
    };
    struct Fault {
        std::string m_strFunction;
        int64_t m_nCode = 0;
        int m_nRemaining = 1;
        std::string m_strArgMatch;
    };

    void append(const std::string& function, const std::string& args);
    int64_t dueFault(const std::string& function, const std::string& args);
    Record* findRecord(uint64_t sequence);

    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_setFunctionNames;  // the functions journalled so far; never shrinks
    std::deque<Record> m_dqRecords;                      // points into m_setFunctionNames
    std::vector<Fault> m_vecFaults;
    uint64_t m_nNextSequence = 1;
    std::vector<std::string> m_vecBreaches;
    std::atomic<bool> m_bPaused{false};
};

inline int64_t EnterCall(const std::string& function, const std::string& args) {
    return CallJournal::instance().enter(function, args);
}

inline void RecordCall(const std::string& function, const std::string& args) {
    CallJournal::instance().record(function, args);
}

inline int64_t EnterWait(const std::string& function, const void* object, uint32_t timeoutMs) {
    return CallJournal::instance().enterWait(function, object, timeoutMs);
}

inline void EndWait(bool timedOut) { CallJournal::instance().endWait(timedOut); }

inline void ReportBreach(const std::string& text) { CallJournal::instance().breach(text); }

}  // namespace OrvaneEmu
