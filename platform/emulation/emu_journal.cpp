// SPDX-License-Identifier: Apache-2.0
#include "emu_journal.h"

namespace OrvaneEmu {

namespace {

constexpr size_t JOURNAL_LIMIT = size_t{1} << 20;  // newest calls kept, so a long-running host stays bounded

bool Contains(const std::string& text, const std::string& part) {
    return part.empty() || text.find(part) != std::string::npos;
}

// The calling thread's last wait, which a wait of the same function on the same object may continue.
struct ThreadWait {
    const void* m_pObject = nullptr;
    const std::string* m_pFunction = nullptr;
    uint64_t m_nSequence = 0;  // of its line
    uint64_t m_nTotalMs = 0;
    bool m_bContinues = false;  // it ended without an answer, and the thread has called nothing since
};

// Initial-exec: this library is loaded with dlopen (through a module and its stand-in SDK), and its TLS then
// sits in the static block instead of one that __tls_get_addr allocates per thread; a leak checker that
// guesses the bounds of such a block from the allocator's header in front of it can scan a wild range.
__attribute__((tls_model("initial-exec"))) thread_local ThreadWait t_lastWait;

}  // namespace

CallJournal& CallJournal::instance() {
    static CallJournal journal;
    return journal;
}

void CallJournal::append(const std::string& function, const std::string& args) {
    auto name = m_setFunctionNames.find(function);
    if (name == m_setFunctionNames.end()) name = m_setFunctionNames.insert(function).first;
    m_dqRecords.push_back(Record{&*name, args, m_nNextSequence++});
    if (m_dqRecords.size() > JOURNAL_LIMIT) m_dqRecords.pop_front();
}

CallJournal::Record* CallJournal::findRecord(uint64_t sequence) {
    if (m_dqRecords.empty() || sequence < m_dqRecords.front().m_nSequence) return nullptr;
    const uint64_t index = sequence - m_dqRecords.front().m_nSequence;
    return index < m_dqRecords.size() ? &m_dqRecords[static_cast<size_t>(index)] : nullptr;
}

int64_t CallJournal::enter(const std::string& function, const std::string& args) {
    t_lastWait.m_bContinues = false;
    if (m_bPaused.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    append(function, args);
    return dueFault(function, args);
}

int64_t CallJournal::enterWait(const std::string& function, const void* object, uint32_t timeoutMs) {
    if (m_bPaused.load(std::memory_order_acquire)) {
        t_lastWait.m_bContinues = false;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ThreadWait& last = t_lastWait;
    Record* record = last.m_bContinues && last.m_pObject == object && *last.m_pFunction == function
                         ? findRecord(last.m_nSequence)
                         : nullptr;
    last.m_bContinues = false;
    if (record != nullptr) {
        last.m_nTotalMs += timeoutMs;
        record->m_strArgs = std::to_string(last.m_nTotalMs);
        return 0;
    }
    const std::string args = std::to_string(timeoutMs);
    append(function, args);
    last =
        ThreadWait{object, m_dqRecords.back().m_pFunction, m_dqRecords.back().m_nSequence, timeoutMs, false};
    return dueFault(function, args);
}

void CallJournal::endWait(bool timedOut) { t_lastWait.m_bContinues = timedOut; }

void CallJournal::breach(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecBreaches.push_back(text);
}

std::vector<std::string> CallJournal::breaches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecBreaches;
}

void CallJournal::clearBreaches() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecBreaches.clear();
}

int64_t CallJournal::dueFault(const std::string& function, const std::string& args) {
    // Every pending fault of the function that matches counts this call; of those that come due at once,
    // the one set first gives the code.
    int64_t code = 0;
    bool due = false;
    for (auto it = m_vecFaults.begin(); it != m_vecFaults.end();) {
        if (it->m_strFunction == function && Contains(args, it->m_strArgMatch) && --it->m_nRemaining <= 0) {
            if (!due) code = it->m_nCode;
            due = true;
            it = m_vecFaults.erase(it);
        } else {
            ++it;
        }
    }
    return code;
}

void CallJournal::record(const std::string& function, const std::string& args) {
    if (m_bPaused.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    append(function, args);
}

std::vector<JournalEntry> CallJournal::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JournalEntry> entries;
    entries.reserve(m_dqRecords.size());
    for (const Record& record : m_dqRecords)
        entries.push_back(JournalEntry{*record.m_pFunction, record.m_strArgs});
    return entries;
}

void CallJournal::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Function names and pending faults stay; clearFaults drops the latter.
    m_dqRecords.clear();
}

void CallJournal::addFault(const std::string& function, int64_t code, int nth, const std::string& argMatch) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An nth of 0 or less means the next matching call.
    m_vecFaults.push_back(Fault{function, code, nth < 1 ? 1 : nth, argMatch});
}

void CallJournal::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecFaults.clear();
}

}  // namespace OrvaneEmu
