// SPDX-License-Identifier: Apache-2.0
#pragma once
// The frames of an open camera's stream: which of them are new and what was lost (the shared frame
// accounting, on GigE Vision block ids or 64-bit ids), the camera clock they show, the shape they must have,
// what was lost, and how each becomes the host's image, converted or lent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "frame_accounting.h"
#include "genicam_types.h"
#include "orvane_camera_control.h"
#include "orvane_frame_convert.h"
#include "orvane_frame_lending.h"
#include "orvane_wait_gate.h"

// Converts one delivered image (as its buffer describes it) into the host's matrix or HALCON image through
// the shared conversion, as a capture does once a complete buffer arrived (HALCON frames that need a
// conversion first go through scratch). OK, or the adapter's code of a frame not delivered, with the image
// untouched: GENICAM_UNSUPPORTED_PIXEL_FORMAT with a WARN line for a pixel format not converted, or
// GENICAM_INCOMPLETE_FRAME for a payload shorter than the camera's own size and padding say.
int64_t ConvertGenICamImage(const FrameImage& received, cv::Mat& image,
                            E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
int64_t ConvertGenICamImage(const FrameImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch, E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);

class GenICamStream {
  public:
    // Frames lent at once: all of a stream's buffers but one (at the fewest it has), so that Aravis always
    // keeps one to receive into.
    explicit GenICamStream(int fewestBuffers);

    // A freshly opened camera; gige says its ids may be 16-bit block ids.
    void opened(bool gige);
    // An acquisition starts: nothing lost and no clear latched yet, the camera's shape read anew, and the
    // camera may restart its count.
    void started();
    // The camera's clock latched when the host last cleared the buffer (0: none, or the camera has no latch).
    void clearedAt(uint64_t clock) { m_nClearedClock = clock; }

    // Takes the next frame from the camera's stream by deadline (past: only one already waiting), converts
    // it at the delivery's depth and pushes the buffer back to the stream on every path; frames not newer
    // than the newest are passed over. timedOut is the answer when none came; a camera lost meanwhile, or a
    // wait whose turn was ended, answers as such.
    // With delivery LENT, a frame that needs no conversion is lent as the ArvBuffer itself instead, while
    // the slot's limit allows.
    int64_t take(ArvStream* stream, ArvCamera* camera, cv::Mat& image, OrvaneFrameInfo* info,
                 std::chrono::steady_clock::time_point deadline, const WaitGate::Turn& turn,
                 const std::atomic<bool>& lost, int64_t timedOut, uint32_t delivery);
    int64_t take(ArvStream* stream, ArvCamera* camera, HalconCpp::HObject& image, OrvaneFrameInfo* info,
                 std::chrono::steady_clock::time_point deadline, const WaitGate::Turn& turn,
                 const std::atomic<bool>& lost, int64_t timedOut, uint32_t delivery);
    // Hands every frame waiting in the stream back to it: whole frames the host discards are not lost; ids
    // skipped between them, broken frames among them, are.
    void discard(ArvStream* stream);
    // The newest frame id on the count, 0 before the first frame.
    uint64_t newest() const { return m_accounting.newest(); }
    // The camera's clock as the frames show it at the host's time hostNs, early by the clock's margin.
    uint64_t clockBefore(uint64_t hostNs) const { return m_accounting.cameraClockBefore(hostNs); }

  private:
    template <typename Image>
    int64_t takeInto(ArvStream* stream, ArvCamera* camera, Image& image, OrvaneFrameInfo* info,
                     std::chrono::steady_clock::time_point deadline, const WaitGate::Turn& turn,
                     const std::atomic<bool>& lost, int64_t timedOut, uint32_t delivery);
    int64_t convert(const FrameImage& received, cv::Mat& image, E_SampleDepth depth);
    int64_t convert(const FrameImage& received, HalconCpp::HObject& image, E_SampleDepth depth);
    // The popped buffer lent into image; false (nothing taken) when the frame needs converting or the slot
    // has lent as many as it may.
    bool lendFrame(ArvStream* stream, ArvBuffer* buffer, const FrameImage& received, cv::Mat& image,
                   uint32_t delivery);
    bool lendFrame(ArvStream* stream, ArvBuffer* buffer, const FrameImage& received,
                   HalconCpp::HObject& image, uint32_t delivery);
    // Places a frame taken from the stream on the frame accounting and its clock; false for one not newer.
    bool placeFrame(ArvBuffer* buffer, uint64_t& frameId);
    // Whether a complete frame has the pixel format, width and height the camera is configured to: its
    // leader is not trusted over the camera (a flipped bit or a foreign packet would pass as a frame of
    // another shape). A mismatch asks the camera again, as the host may have changed it meanwhile.
    bool matchesConfiguration(ArvCamera* camera, const FrameImage& received);

    // Frame ids, what was lost since the acquisition started, and the camera clock the frames show.
    FrameAccounting m_accounting;
    // The frame shape the camera was last read to be configured to, while grabbing.
    bool m_bShapeKnown = false;
    uint32_t m_nShapeFormat = 0;
    int m_nShapeWidth = 0;
    int m_nShapeHeight = 0;
    // The camera's clock latched when the host last cleared the buffer (0: none, or the camera has no latch):
    // frames stamped before it are passed over, as the clear would have dropped them had they been there,
    // until one stamped after it is taken.
    std::atomic<uint64_t> m_nClearedClock{0};
    // Red-first or 8-bit pixels for HALCON frames that need a conversion first; kept to spare allocations.
    std::vector<uint8_t> m_halconScratch;
    std::shared_ptr<OrvaneCore::LendingLimit> m_pLendingLimit;
};

namespace GenICamDetail {

// A stream for the camera that holds no other camera's packets (see the unit), or null with the error.
ArvStream* CreateCleanStream(ArvCamera* camera, GError** error);
// Buffers for a quarter of a second of frames at the camera's frame rate, at least
// CameraGenICamImp::STREAM_BUFFER_COUNT, and no more than 256 MiB of them: a host that is late by a few
// frames at 400 fps loses none.
int StreamBufferCount(ArvDevice* device, unsigned int payload);

}  // namespace GenICamDetail
