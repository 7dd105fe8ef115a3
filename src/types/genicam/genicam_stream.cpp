// SPDX-License-Identifier: Apache-2.0
#include "genicam_stream.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <type_traits>

#include "camera_genicam_imp.h"
#include "genicam_detail.h"
#include "genicam_features.h"
#include "orvane_frame_delivery.h"

using namespace OrvaneCore;
using namespace GenICamDetail;

namespace {

constexpr auto STREAM_SETTLE =
    std::chrono::milliseconds(20);  // a new stream's socket has handed over packets
constexpr int STREAM_ATTEMPTS = 4;
constexpr double STREAM_BUFFERED_SECONDS = 0.25;    // stream buffers hold a quarter of a second of frames ...
constexpr size_t STREAM_MEMORY_LIMIT = 256u << 20;  // ... in at most 256 MiB

// Hands a popped buffer back to its stream on every way out of a capture, unless it was lent on.
class PoppedBuffer {
  public:
    PoppedBuffer(ArvStream* stream, ArvBuffer* buffer) : m_pStream(stream), m_pBuffer(buffer) {}
    ~PoppedBuffer() {
        if (m_pBuffer != nullptr) {
            arv_stream_push_buffer(m_pStream, m_pBuffer);
        }
    }
    PoppedBuffer(const PoppedBuffer&) = delete;
    PoppedBuffer& operator=(const PoppedBuffer&) = delete;
    void lentOn() { m_pBuffer = nullptr; }

  private:
    ArvStream* m_pStream;
    ArvBuffer* m_pBuffer;
};

// A buffer lent to the host, with the popper's reference to it. Handed back, it goes to its stream if that
// still exists (so that the stream can fill it again), else it is just let go: a stream frees only the
// buffers it holds, so the lent one lives on alone until then.
class GenICamLentBuffer final : public LentBuffer {
  public:
    GenICamLentBuffer(ArvStream* stream, ArvBuffer* buffer) : m_pBuffer(buffer) {
        g_weak_ref_init(&m_stream, stream);
    }
    ~GenICamLentBuffer() override {
        auto* stream = static_cast<ArvStream*>(g_weak_ref_get(&m_stream));
        g_weak_ref_clear(&m_stream);
        if (stream != nullptr) {
            arv_stream_push_buffer(stream, m_pBuffer);
            g_object_unref(stream);
        } else {
            g_object_unref(m_pBuffer);
        }
    }
    GenICamLentBuffer(const GenICamLentBuffer&) = delete;
    GenICamLentBuffer& operator=(const GenICamLentBuffer&) = delete;

  private:
    GWeakRef m_stream;
    ArvBuffer* m_pBuffer;
};

// The adapter's answer for a frame the shared conversion did not deliver, with its WARN line for a format
// it does not convert.
int64_t GenICamConversionResult(E_FrameConversion converted, uint32_t pixelFormat) {
    switch (converted) {
        case E_FrameConversion::OK:
            return OrvaneResult::OK;
        case E_FrameConversion::UNSUPPORTED_FORMAT:
            ORVANE_LOG(WARN, "CameraGenICamImp::getOneImage", "unsupported pixel format %#x\n",
                       static_cast<unsigned int>(pixelFormat));
            return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
        case E_FrameConversion::INCOMPLETE:
            break;
    }
    return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
}

// Aravis stamps a buffer with the wall clock when its last packet came; the host's steady clock then.
uint64_t SteadyNsOf(ArvBuffer* buffer) {
    const uint64_t steadyNs = FrameAccounting::hostClockNs();
    const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t wallNs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow).count());
    const uint64_t completed = arv_buffer_get_system_timestamp(buffer);
    if (completed == 0 || completed > wallNs || wallNs - completed > steadyNs) {
        return steadyNs;
    }
    return steadyNs - (wallNs - completed);
}

uint64_t PacketsReceived(ArvStream* stream) {
    return arv_stream_get_info_uint64_by_name(stream, "n_received_packets") +
           arv_stream_get_info_uint64_by_name(stream, "n_ignored_packets") +
           arv_stream_get_info_uint64_by_name(stream, "n_error_packets");
}

}  // namespace

// Aravis 0.8 binds a GigE Vision stream's packet socket to the network interface before it attaches the
// filter that keeps other cameras' packets out. Packets of a camera streaming to the same interface in that
// gap land in the new stream: they set its frame count ahead, so that its own camera's first frames are
// dropped as late, and a whole foreign frame would pass as this camera's. The camera sends nothing before
// acquisition starts, so a stream that received anything by then is made afresh.
ArvStream* GenICamDetail::CreateCleanStream(ArvCamera* camera, GError** error) {
    for (int attempt = 1;; ++attempt) {
        ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, error);
        if (stream == nullptr || !ARV_IS_GV_STREAM(stream)) {
            return stream;
        }
        // The socket hands its packets over in blocks that retire after 5 ms.
        std::this_thread::sleep_for(STREAM_SETTLE);
        if (PacketsReceived(stream) == 0) {
            return stream;
        }
        if (attempt == STREAM_ATTEMPTS) {
            ORVANE_LOG(
                WARN, "CameraGenICamImp::startGrabbing",
                "Create stream: packets of another stream came in, the first frames may be dropped\r\n");
            return stream;
        }
        g_object_unref(stream);
    }
}

int GenICamDetail::StreamBufferCount(ArvDevice* device, unsigned int payload) {
    double rate = 0.0;
    ArvGcNode* node = nullptr;
    if (FindFeature(device, "AcquisitionFrameRate", E_OrvaneFeatureKind::FLOAT, node) == OrvaneResult::OK) {
        ArvError error;
        rate = arv_gc_float_get_value(ARV_GC_FLOAT(node), error.out());
        if (error.failed() || !std::isfinite(rate) || rate < 0.0) {
            rate = 0.0;
        }
    }
    const double wanted = std::ceil(std::min(rate, 1.0e6) * STREAM_BUFFERED_SECONDS);
    const int limit = std::max<int>(CameraGenICamImp::STREAM_BUFFER_COUNT,
                                    static_cast<int>(STREAM_MEMORY_LIMIT / std::max<guint>(payload, 1)));
    return std::min(std::max(CameraGenICamImp::STREAM_BUFFER_COUNT, static_cast<int>(wanted)), limit);
}

GenICamStream::GenICamStream(int fewestBuffers)
    : m_pLendingLimit(std::make_shared<LendingLimit>(LendingLimitFor(fewestBuffers))) {}

void GenICamStream::opened(bool gige) {
    m_accounting.open(gige ? E_FrameCounter::GVSP_BLOCK_ID : E_FrameCounter::BITS_64);
}

void GenICamStream::started() {
    m_accounting.startAcquisition();
    m_nClearedClock = 0;
    m_bShapeKnown = false;
}

bool GenICamStream::lendFrame(ArvStream* stream, ArvBuffer* buffer, const FrameImage& received,
                              cv::Mat& image, uint32_t delivery) {
    if ((delivery & OrvaneDelivery::LENT) == 0) {
        return false;
    }
    const int type = LentMatType(received.m_nPixelFormat, SampleDepthOf(delivery), E_ColourOrder::BLUE_FIRST);
    if (type < 0 || received.m_nWidth <= 0 || received.m_nHeight <= 0 || received.m_nRowPadding < 0) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(received.m_nWidth) * CV_ELEM_SIZE(type);
    const size_t step = rowBytes + static_cast<size_t>(received.m_nRowPadding);
    // The last row needs no padding behind it; a shorter buffer is the conversion's to refuse.
    if (received.m_nSize < step * static_cast<size_t>(received.m_nHeight - 1) + rowBytes ||
        !m_pLendingLimit->take()) {
        return false;
    }
    try {
        image = LendMat(received.m_nHeight, received.m_nWidth, type, const_cast<void*>(received.m_pData),
                        step, std::make_unique<GenICamLentBuffer>(stream, buffer), m_pLendingLimit);
    } catch (...) {
        m_pLendingLimit->giveBack();
        throw;
    }
    return true;
}

bool GenICamStream::lendFrame(ArvStream* stream, ArvBuffer* buffer, const FrameImage& received,
                              HalconCpp::HObject& image, uint32_t delivery) {
    // HALCON takes one continuous byte plane over external memory.
    cv::Mat lent;
    if (received.m_nPixelFormat != PFNC_MONO8 || received.m_nRowPadding != 0 ||
        !lendFrame(stream, buffer, received, lent, delivery)) {
        return false;
    }
    LendHObject(image, "byte", lent);
    return true;
}

template <typename Image>
int64_t GenICamStream::takeInto(ArvStream* stream, ArvCamera* camera, Image& image, OrvaneFrameInfo* info,
                                std::chrono::steady_clock::time_point deadline, const WaitGate::Turn& turn,
                                const std::atomic<bool>& lost, int64_t timedOut, uint32_t delivery) {
    constexpr std::chrono::microseconds SLICE = std::chrono::milliseconds(WAIT_SLICE_MS);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        ArvBuffer* buffer = left.count() > 0
                                ? arv_stream_timeout_pop_buffer(stream, std::min(left, SLICE).count())
                                : arv_stream_try_pop_buffer(stream);
        if (buffer == nullptr) {
            if (lost) {
                return OrvaneResult::GENICAM_CAMERA_LOST;
            }
            if (left > SLICE) {
                if (turn.ended()) {
                    return OrvaneResult::CANCELLED;
                }
                continue;
            }
            return timedOut;
        }
        PoppedBuffer popped(stream, buffer);
        // A frame not newer than one already taken is no new exposure: it is handed back, not delivered.
        if (!m_accounting.newer(arv_buffer_get_frame_id(buffer))) {
            continue;
        }
        // Only a whole frame of the configured shape moves the frame accounting: the id of a broken or
        // foreign one may be anything (a flipped bit, a spoofed packet), and taking it would hold back every
        // real frame behind it. Its id counts as lost once the next frame is placed.
        // Missing packets, a size mismatch or an aborted fill: the pixels are not the camera's frame.
        if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
            return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
        }
        if (arv_buffer_get_payload_type(buffer) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
            return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
        }
        FrameImage received{};
        received.m_nPixelFormat = arv_buffer_get_image_pixel_format(buffer);
        received.m_nWidth = arv_buffer_get_image_width(buffer);
        received.m_nHeight = arv_buffer_get_image_height(buffer);
        int yPadding = 0;
        arv_buffer_get_image_padding(buffer, &received.m_nRowPadding, &yPadding);
        received.m_pData = arv_buffer_get_image_data(buffer, &received.m_nSize);
        if (!matchesConfiguration(camera, received)) {
            return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
        }
        uint64_t frameId = 0;
        if (!placeFrame(buffer, frameId)) {
            continue;
        }
        uint64_t cleared = m_nClearedClock;
        if (cleared != 0) {
            if (arv_buffer_get_timestamp(buffer) < cleared) {
                continue;
            }
            m_nClearedClock.compare_exchange_strong(cleared, 0);
        }
        const E_SampleDepth depth = SampleDepthOf(delivery);
        const bool lent = lendFrame(stream, buffer, received, image, delivery);
        if (lent) {
            popped.lentOn();
        } else {
            const int64_t converted = convert(received, image, depth);
            if (converted != OrvaneResult::OK) {
                m_accounting.lose();
                return converted;
            }
        }
        if (info != nullptr) {
            info->m_nFrameId = frameId;
            info->m_nDeviceTimestamp = arv_buffer_get_timestamp(buffer);
            info->m_nHostTimestampNs = SteadyNsOf(buffer);
            info->m_nLostFrames = m_accounting.lost();
            info->m_nWidth = received.m_nWidth;
            info->m_nHeight = received.m_nHeight;
            info->m_nPixelFormat = received.m_nPixelFormat;
            if constexpr (std::is_same_v<Image, cv::Mat>) {
                DescribeDelivered(image, E_ColourOrder::BLUE_FIRST, received, depth, *info);
            } else {
                DescribeDelivered(image, received, depth, *info);
            }
            info->m_bLent = lent;
        }
        return OrvaneResult::OK;
    }
}

int64_t GenICamStream::take(ArvStream* stream, ArvCamera* camera, cv::Mat& image, OrvaneFrameInfo* info,
                            std::chrono::steady_clock::time_point deadline, const WaitGate::Turn& turn,
                            const std::atomic<bool>& lost, int64_t timedOut, uint32_t delivery) {
    return takeInto(stream, camera, image, info, deadline, turn, lost, timedOut, delivery);
}

int64_t GenICamStream::take(ArvStream* stream, ArvCamera* camera, HalconCpp::HObject& image,
                            OrvaneFrameInfo* info, std::chrono::steady_clock::time_point deadline,
                            const WaitGate::Turn& turn, const std::atomic<bool>& lost, int64_t timedOut,
                            uint32_t delivery) {
    return takeInto(stream, camera, image, info, deadline, turn, lost, timedOut, delivery);
}

int64_t GenICamStream::convert(const FrameImage& received, cv::Mat& image, E_SampleDepth depth) {
    return ConvertGenICamImage(received, image, depth);
}

int64_t GenICamStream::convert(const FrameImage& received, HalconCpp::HObject& image, E_SampleDepth depth) {
    return ConvertGenICamImage(received, image, m_halconScratch, depth);
}

void GenICamStream::discard(ArvStream* stream) {
    while (ArvBuffer* buffer = arv_stream_try_pop_buffer(stream)) {
        PoppedBuffer popped(stream, buffer);
        uint64_t frameId = 0;
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
            placeFrame(buffer, frameId);
        }
    }
}

bool GenICamStream::placeFrame(ArvBuffer* buffer, uint64_t& frameId) {
    const uint64_t received = arv_buffer_get_frame_id(buffer);
    if (!m_accounting.newer(received)) {
        return false;
    }
    frameId = m_accounting.take(received);
    m_accounting.sampleClock(arv_buffer_get_timestamp(buffer), SteadyNsOf(buffer));
    return true;
}

bool GenICamStream::matchesConfiguration(ArvCamera* camera, const FrameImage& received) {
    const auto same = [&] {
        return m_bShapeKnown && received.m_nPixelFormat == m_nShapeFormat &&
               received.m_nWidth == m_nShapeWidth && received.m_nHeight == m_nShapeHeight;
    };
    if (same()) {
        return true;
    }
    ArvError error;
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    arv_camera_get_region(camera, &x, &y, &width, &height, error.out());
    if (error.failed()) {
        return false;
    }
    const ArvPixelFormat format = arv_camera_get_pixel_format(camera, error.out());
    if (error.failed()) {
        return false;
    }
    m_bShapeKnown = true;
    m_nShapeFormat = format;
    m_nShapeWidth = width;
    m_nShapeHeight = height;
    return same();
}

int64_t ConvertGenICamImage(const FrameImage& received, cv::Mat& image, E_SampleDepth depth) {
    return GenICamConversionResult(ConvertFrame(received, image, E_ColourOrder::BLUE_FIRST, depth),
                                   received.m_nPixelFormat);
}

int64_t ConvertGenICamImage(const FrameImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    return GenICamConversionResult(ConvertFrame(received, image, scratch, depth), received.m_nPixelFormat);
}
