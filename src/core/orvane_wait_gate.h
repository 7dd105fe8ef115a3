// SPDX-License-Identifier: Apache-2.0
#pragma once
// How an adapter waits for a frame without keeping other threads from its camera: the waits of one camera
// take turns (nothing else takes the turn), run in short slices of the SDK's own wait, and end between
// slices once cancelWait or a disconnection has reached the camera. Header only: the camera-type modules
// are built from it as the core is.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The longest one SDK wait lasts before the waiter looks whether its wait was ended: what a cancellation
// or a disconnection may take to reach it.
constexpr uint32_t WAIT_SLICE_MS = 20;

// What the camera interface's image requests (getOneImage, takeSingleImage) wait for one frame.
constexpr uint32_t FRAME_WAIT_MS = 1000;

// A turn taken to run no wait of its own (a discard), which waits for the waits begun before it.
constexpr uint32_t TURN_UNBOUNDED_MS = UINT32_MAX;

enum class E_WaitEnd {
    DONE,       // the slice answered: a frame, or a failure that is the caller's to report
    TIMED_OUT,  // the whole wait passed without an answer
    CANCELLED,  // cancelWait or the camera's disconnection ended it
};

class WaitGate {
  public:
    // The turn of one wait, taken with its generation: a cancellation after this ends it.
    class Turn {
      public:
        Turn(WaitGate& gate, uint32_t timeoutMs)
            : m_gate(gate), m_nGeneration(gate.m_nGeneration.load(std::memory_order_acquire)) {
            // Another wait of the camera holds the turn for its own wait at most; this one gives up with its
            // own time-out, and leaves at once when it was ended meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            std::unique_lock<std::mutex> lock(gate.m_mtxTurn);
            while (gate.m_bTaken && !ended()) {
                if (gate.m_cvTurn.wait_until(lock, deadline) == std::cv_status::timeout && gate.m_bTaken) {
                    return;
                }
            }
            if (!ended()) {
                gate.m_bTaken = true;
                m_bHeld = true;
            }
        }
        ~Turn() {
            if (m_bHeld) {
                m_gate.release();
            }
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // False when the wait ended or timed out before its turn came: it must not reach the SDK.
        bool held() const { return m_bHeld; }
        bool ended() const {
            return m_gate.m_bClosed.load(std::memory_order_acquire) ||
                   m_gate.m_nGeneration.load(std::memory_order_acquire) != m_nGeneration;
        }
        // Why a turn not held was not held.
        E_WaitEnd missed() const { return ended() ? E_WaitEnd::CANCELLED : E_WaitEnd::TIMED_OUT; }

        // Runs slice(ms, last) for the wait's timeoutMs in slices of at most WAIT_SLICE_MS whose times add
        // up to timeoutMs exactly (so a bench that scales waits scales this one alike); slice answers true
        // when it got an answer. A wait of 0 is one slice of 0. Between slices the wait ends if it was ended.
        template <typename Slice>
        E_WaitEnd wait(uint32_t timeoutMs, Slice slice) const {
            uint32_t left = timeoutMs;
            for (;;) {
                const uint32_t ms = std::min(left, WAIT_SLICE_MS);
                left -= ms;
                if (slice(ms, left == 0)) {
                    return E_WaitEnd::DONE;
                }
                if (left == 0) {
                    return E_WaitEnd::TIMED_OUT;
                }
                if (ended()) {
                    return E_WaitEnd::CANCELLED;
                }
            }
        }

      private:
        WaitGate& m_gate;
        const uint64_t m_nGeneration;
        bool m_bHeld = false;
    };

    // Keeps every wait of the camera out while it lives, for a change to what the waits use (a stream made
    // or destroyed); with endWaits the waits in progress are ended first, so that it comes within a slice.
    class Exclusion {
      public:
        Exclusion(WaitGate& gate, bool endWaits) : m_gate(gate) {
            if (endWaits) {
                gate.cancel();
            }
            std::unique_lock<std::mutex> lock(gate.m_mtxTurn);
            gate.m_cvTurn.wait(lock, [&] { return !gate.m_bTaken; });
            gate.m_bTaken = true;
        }
        ~Exclusion() { m_gate.release(); }
        Exclusion(const Exclusion&) = delete;
        Exclusion& operator=(const Exclusion&) = delete;

      private:
        WaitGate& m_gate;
    };

    // Ends the waits now in progress, those waiting for their turn included; later ones wait as usual.
    void cancel() {
        m_nGeneration.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> lock(m_mtxTurn);
        m_cvTurn.notify_all();
    }
    // Ends every wait, now and later: the camera is being disconnected.
    void close() {
        m_bClosed.store(true, std::memory_order_release);
        std::lock_guard<std::mutex> lock(m_mtxTurn);
        m_cvTurn.notify_all();
    }

  private:
    void release() {
        std::lock_guard<std::mutex> lock(m_mtxTurn);
        m_bTaken = false;
        m_cvTurn.notify_all();
    }

    // The turn: taken by the camera's one wait at a time, across its SDK wait; its lock is held briefly.
    std::mutex m_mtxTurn;
    std::condition_variable m_cvTurn;
    bool m_bTaken = false;
    std::atomic<uint64_t> m_nGeneration{0};
    std::atomic<bool> m_bClosed{false};
};
