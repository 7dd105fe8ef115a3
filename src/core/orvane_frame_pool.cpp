// SPDX-License-Identifier: Apache-2.0
#include "orvane_frame_pool.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// An idle buffer is poisoned, so that a host still writing into a matrix it released is reported.
#define ORVANE_POISON(data, bytes) ASAN_POISON_MEMORY_REGION(data, bytes)
#define ORVANE_UNPOISON(data, bytes) ASAN_UNPOISON_MEMORY_REGION(data, bytes)
#else
#define ORVANE_POISON(data, bytes) ((void)(data), (void)(bytes))
#define ORVANE_UNPOISON(data, bytes) ((void)(data), (void)(bytes))
#endif

#if defined(__SANITIZE_THREAD__)
#define ORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_TSAN 1
#endif
#endif
#if defined(ORVANE_TSAN)
#include <sanitizer/tsan_interface.h>
// OpenCV's reference count changes inside libopencv_core, which ThreadSanitizer does not see: a host
// thread's last reads of a matrix it then drops, and our writes once that buffer is ours alone again, look
// unordered to it. The hand-over is told to it here; the dropping side announces its release on the same
// address (OpenCV 4.6 and later keep Mat::release out of line, so a host under ThreadSanitizer does so
// itself).
#define ORVANE_HANDOVER_ACQUIRED(address) __tsan_acquire(address)
#else
#define ORVANE_HANDOVER_ACQUIRED(address) ((void)(address))
#endif

namespace OrvaneCore {

namespace {

// Whether image alone owns a buffer that holds exactly one continuous matrix of that shape.
bool OwnsBufferOfShape(const cv::Mat& image, int rows, int cols, int type) {
    const cv::UMatData* u = image.u;
    if (u == nullptr || image.dims != 2 || image.rows != rows || image.cols != cols || image.type() != type ||
        !image.isContinuous() || (u->flags & cv::UMatData::USER_ALLOCATED) != 0) {
        return false;
    }
    // A region starts inside its buffer or covers only part of it.
    if (image.data != u->data || u->size != image.total() * image.elemSize()) {
        return false;
    }
    // Another thread may release a sharer meanwhile: acquire, so its last reads come before our writes.
    if (__atomic_load_n(&u->refcount, __ATOMIC_ACQUIRE) != 1 ||
        __atomic_load_n(&u->urefcount, __ATOMIC_ACQUIRE) != 0) {
        return false;
    }
    ORVANE_HANDOVER_ACQUIRED(const_cast<int*>(&u->refcount));
    return true;
}

}  // namespace

FramePool& FramePool::instance() {
    // Never destroyed: a matrix the host releases late, even at exit, still has a pool to return to.
    static FramePool* const pool = new FramePool();
    return *pool;
}

cv::Mat FramePool::newMat(int rows, int cols, int type) {
    cv::Mat mat;
    mat.allocator = this;
    mat.create(rows, cols, type);
    return mat;
}

size_t FramePool::idleBytes() const {
    std::lock_guard<std::mutex> idle(m_mtxIdle);
    return m_nIdleBytes;
}

size_t FramePool::idleBuffers() const {
    std::lock_guard<std::mutex> idle(m_mtxIdle);
    return m_vecIdle.size();
}

void FramePool::trim() {
    std::vector<Block> freed;
    {
        std::lock_guard<std::mutex> idle(m_mtxIdle);
        freed.swap(m_vecIdle);
        m_nIdleBytes = 0;
    }
    for (const Block& block : freed) {
        ORVANE_UNPOISON(block.m_pData, block.m_nBytes);
        cv::fastFree(block.m_pData);
    }
}

// As OpenCV's own allocator does, but the pixels come from take.
cv::UMatData* FramePool::allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                                  cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usageFlags*/) const {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step != nullptr) {
            if (data != nullptr && step[i] != cv::Mat::AUTO_STEP) {
                CV_Assert(total <= step[i]);
                total = step[i];
            } else {
                step[i] = total;
            }
        }
        total *= static_cast<size_t>(sizes[i]);
    }
    uint8_t* pixels = data != nullptr ? static_cast<uint8_t*>(data) : take(total);
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = pixels;
    u->size = total;
    if (data != nullptr) {
        u->flags |= cv::UMatData::USER_ALLOCATED;
    }
    return u;
}

bool FramePool::allocate(cv::UMatData* data, cv::AccessFlag /*accessFlags*/,
                         cv::UMatUsageFlags /*usageFlags*/) const {
    return data != nullptr;
}

void FramePool::deallocate(cv::UMatData* data) const {
    if (data == nullptr) {
        return;
    }
    CV_Assert(data->urefcount == 0 && data->refcount == 0);
    // The last release may be on another thread than a sharer's last reads: the buffer goes back to the pool
    // only after them.
    ORVANE_HANDOVER_ACQUIRED(&data->refcount);
    if ((data->flags & cv::UMatData::USER_ALLOCATED) == 0) {
        giveBack(data->origdata, data->size);
        data->origdata = nullptr;
    }
    delete data;
}

uint8_t* FramePool::take(size_t bytes) const {
    {
        std::lock_guard<std::mutex> idle(m_mtxIdle);
        // The most recently returned buffer of that size: the likeliest still to be in cache.
        for (auto it = m_vecIdle.rbegin(); it != m_vecIdle.rend(); ++it) {
            if (it->m_nBytes == bytes) {
                uint8_t* data = it->m_pData;
                m_nIdleBytes -= bytes;
                m_vecIdle.erase(std::next(it).base());
                ORVANE_UNPOISON(data, bytes);
                return data;
            }
        }
    }
    return static_cast<uint8_t*>(cv::fastMalloc(bytes));
}

void FramePool::giveBack(uint8_t* data, size_t bytes) const {
    Block evicted[IDLE_BUFFERS_LIMIT + 1];
    size_t nEvicted = 0;
    if (bytes > IDLE_BYTES_LIMIT) {
        evicted[nEvicted++] = {data, bytes};
    } else {
        ORVANE_POISON(data, bytes);
        std::lock_guard<std::mutex> idle(m_mtxIdle);
        if (m_vecIdle.capacity() == 0) {
            m_vecIdle.reserve(IDLE_BUFFERS_LIMIT + 1);
        }
        m_vecIdle.push_back({data, bytes});
        m_nIdleBytes += bytes;
        const size_t sameSize = static_cast<size_t>(
            std::count_if(m_vecIdle.begin(), m_vecIdle.end(),
                          [bytes](const Block& block) { return block.m_nBytes == bytes; }));
        if (sameSize > IDLE_PER_SIZE) {
            auto oldest = std::find_if(m_vecIdle.begin(), m_vecIdle.end(),
                                       [bytes](const Block& block) { return block.m_nBytes == bytes; });
            evicted[nEvicted++] = *oldest;
            m_nIdleBytes -= bytes;
            m_vecIdle.erase(oldest);
        }
        while (m_nIdleBytes > IDLE_BYTES_LIMIT || m_vecIdle.size() > IDLE_BUFFERS_LIMIT) {
            evicted[nEvicted++] = m_vecIdle.front();
            m_nIdleBytes -= m_vecIdle.front().m_nBytes;
            m_vecIdle.erase(m_vecIdle.begin());
        }
    }
    // Unmapping a large buffer takes a while: done outside the lock that other grab threads take.
    for (size_t i = 0; i < nEvicted; ++i) {
        ORVANE_UNPOISON(evicted[i].m_pData, evicted[i].m_nBytes);
        cv::fastFree(evicted[i].m_pData);
    }
}

cv::Mat FrameMatFor(const cv::Mat& image, int rows, int cols, int type) {
    if (OwnsBufferOfShape(image, rows, cols, type)) {
        return image;
    }
    return FramePool::instance().newMat(rows, cols, type);
}

}  // namespace OrvaneCore
