// SPDX-License-Identifier: Apache-2.0
#include "orvane_frame_lending.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace OrvaneCore {

namespace {

// Lent frames counted in shards of a cache line each, one per grab thread (round robin): one counter
// shared by every camera's thread would bounce between their caches twice a frame and cost more than the
// rest of lending. A frame may go back on another thread than it was lent on: only the sum means anything.
constexpr size_t COUNT_SHARDS = 16;
struct alignas(CACHE_LINE_BYTES) CountShard {
    std::atomic<long> m_nCount{0};
};
CountShard g_lentFrames[COUNT_SHARDS];

std::atomic<long>& LentCountOfThread() {
    static std::atomic<size_t> nextShard{0};
    thread_local const size_t shard = nextShard.fetch_add(1, std::memory_order_relaxed) % COUNT_SHARDS;
    return g_lentFrames[shard].m_nCount;
}

// What one lent matrix buffer carries beside its pixels.
struct LentMatData {
    std::unique_ptr<LentBuffer> m_pBuffer;
    std::shared_ptr<LendingLimit> m_pLimit;
};

// The allocator of lent matrices: it never allocates, and on the last release hands the buffer back. Made
// on first use and never destroyed, as matrices may be released at any time, at exit too. Every release
// reads its vtable: it has a cache line of its own, so that no small block written by a grab thread beside
// it makes every other thread's release miss.
class alignas(CACHE_LINE_BYTES) LendingAllocator final : public cv::MatAllocator {
  public:
    static LendingAllocator& instance() {
        static LendingAllocator* const allocator = new LendingAllocator();
        return *allocator;
    }

    cv::UMatData* allocate(int /*dims*/, const int* /*sizes*/, int /*type*/, void* /*data*/, size_t* /*step*/,
                           cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usageFlags*/) const override {
        // A lent matrix is never (re)created in place: create() on it first releases it.
        return nullptr;
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag /*accessFlags*/,
                  cv::UMatUsageFlags /*usageFlags*/) const override {
        return data != nullptr;
    }
    void deallocate(cv::UMatData* data) const override {
        if (data == nullptr) {
            return;
        }
        CV_Assert(data->urefcount == 0 && data->refcount == 0);
        std::unique_ptr<LentMatData> lent(static_cast<LentMatData*>(data->userdata));
        delete data;
        if (lent) {
            lent->m_pBuffer.reset();  // back to the SDK before the slot may lend the next one
            if (lent->m_pLimit) {
                lent->m_pLimit->giveBack();
            }
            LentCountOfThread().fetch_sub(1, std::memory_order_acq_rel);
        }
    }
};

// The lent matrices HALCON images refer to, by their pixel address: HALCON's clear procedure names only
// the pixels. A buffer is lent to one image at a time, so the address is unique while it is lent.
class LentImages {
  public:
    static LentImages& instance() {
        static LentImages* const images = new LentImages();
        return *images;
    }
    void keep(void* pixels, const cv::Mat& lent) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_mapKept.emplace(pixels, lent);
    }
    void release(void* pixels) {
        cv::Mat dropped;  // released outside the lock: handing back calls into the SDK
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            auto it = m_mapKept.find(pixels);
            if (it == m_mapKept.end()) {
                return;
            }
            dropped = std::move(it->second);
            m_mapKept.erase(it);
        }
    }

  private:
    std::mutex m_mtx;
    std::unordered_multimap<void*, cv::Mat> m_mapKept;
};

void ClearLentImage(void* pixels) { LentImages::instance().release(pixels); }

}  // namespace

bool LendingLimit::take() {
    size_t outstanding = m_nOutstanding.load(std::memory_order_relaxed);
    do {
        if (outstanding >= m_nLimit) {
            return false;
        }
    } while (!m_nOutstanding.compare_exchange_weak(outstanding, outstanding + 1, std::memory_order_acq_rel));
    return true;
}

void LendingLimit::giveBack() { m_nOutstanding.fetch_sub(1, std::memory_order_acq_rel); }

cv::Mat LendMat(int rows, int cols, int type, void* data, size_t step, std::unique_ptr<LentBuffer> buffer,
                std::shared_ptr<LendingLimit> limit) {
    auto lent = std::make_unique<LentMatData>();
    lent->m_pBuffer = std::move(buffer);
    lent->m_pLimit = std::move(limit);
    cv::Mat mat(rows, cols, type, data, step);
    LendingAllocator& allocator = LendingAllocator::instance();
    auto* u = new cv::UMatData(&allocator);
    u->data = u->origdata = static_cast<uchar*>(data);
    u->size = step * static_cast<size_t>(rows);
    u->refcount = 1;
    u->userdata = lent.release();
    LentCountOfThread().fetch_add(1, std::memory_order_acq_rel);
    mat.u = u;
    mat.allocator = &allocator;
    return mat;
}

void LendHObject(HalconCpp::HObject& image, const char* type, const cv::Mat& lent) {
    CV_Assert(lent.isContinuous() && lent.u != nullptr);
    void* pixels = lent.data;
    LentImages::instance().keep(pixels, lent);
    try {
        HalconCpp::GenImage1Extern(&image, type, lent.cols, lent.rows,
                                   static_cast<Hlong>(reinterpret_cast<intptr_t>(pixels)),
                                   static_cast<Hlong>(reinterpret_cast<intptr_t>(&ClearLentImage)));
    } catch (...) {
        LentImages::instance().release(pixels);
        throw;
    }
}

size_t LentFramesOutstanding() {
    long total = 0;
    for (const CountShard& shard : g_lentFrames) {
        total += shard.m_nCount.load(std::memory_order_acquire);
    }
    return static_cast<size_t>(total);
}

int LentMatType(uint32_t pixelFormat, E_SampleDepth depth, E_ColourOrder order) {
    const bool blueFirst = order == E_ColourOrder::BLUE_FIRST;
    const bool native = depth == E_SampleDepth::NATIVE;
    switch (pixelFormat) {
        case PFNC_MONO8:
            return CV_8UC1;
        case PFNC_BGR8:
            return blueFirst ? CV_8UC3 : -1;
        case PFNC_RGB8:
            return blueFirst ? -1 : CV_8UC3;
        case PFNC_MONO10:
        case PFNC_MONO12:
        case PFNC_MONO14:
        case PFNC_MONO16:
            return native ? CV_16UC1 : -1;
        case PFNC_BGR16:
            return native && blueFirst ? CV_16UC3 : -1;
        case PFNC_RGB16:
            return native && !blueFirst ? CV_16UC3 : -1;
        default:
            return -1;
    }
}

}  // namespace OrvaneCore
