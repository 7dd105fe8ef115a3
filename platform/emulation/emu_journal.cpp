// SPDX-License-Identifier: Apache-2.0
#include "emu_journal.h"

namespace OrvaneEmu {

namespace {

// Keeps a bounded log of calls and decides which of them get an injected fault code. Each public
// method takes the mutex once, while append expects the caller to hold it. enter logs the call
// before it looks at the faults, so a call that is made to fail is in the journal too.
constexpr size_t K_JOURNAL_LIMIT = size_t{1}
                                   << 20;  // newest calls kept, so a long-running host stays bounded

bool Contains(const std::string& text, const std::string& part) {
    return part.empty() || text.find(part) != std::string::npos;
}

}  // namespace

CallJournal& CallJournal::instance() {
    static CallJournal journal;
    return journal;
}

void CallJournal::append(const std::string& function, const std::string& args) {
    auto itName = m_setFunctionNames.find(function);
    if (itName == m_setFunctionNames.end()) itName = m_setFunctionNames.insert(function).first;
    // Elements of an unordered_set keep their address when it rehashes, so this pointer survives
    // later insertions.
    m_dqRecords.push_back(Record{&*itName, args});
    if (m_dqRecords.size() > K_JOURNAL_LIMIT) m_dqRecords.pop_front();
}

int64_t CallJournal::enter(const std::string& function, const std::string& args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    append(function, args);
    // Every pending fault of the function that matches counts this call; of those that come due at once,
    // the one set first gives the code.
    int64_t nCode = 0;
    bool bDue = false;
    for (auto it = m_vecFaults.begin(); it != m_vecFaults.end();) {
        // The order of the tests matters: the countdown moves only for calls that match both name
        // and arguments. With nth 2, the first match leaves 1 and the second reaches 0 and is due.
        if (it->m_strFunction == function && Contains(args, it->m_strArgMatch) && --it->m_nRemaining <= 0) {
            if (!bDue) nCode = it->m_nCode;
            bDue = true;
            // A fault fires once and is then gone.
            it = m_vecFaults.erase(it);
        } else {
            ++it;
        }
    }
    return nCode;
}

void CallJournal::record(const std::string& function, const std::string& args) {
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
