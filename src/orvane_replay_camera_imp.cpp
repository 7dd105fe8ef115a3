// SPDX-License-Identifier: Apache-2.0
#include "orvane_replay_camera_imp.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "orvane_frame_convert.h"
#include "orvane_frame_delivery.h"

using namespace OrvaneCore;

namespace {

// Replays the image files of a folder as if a camera were delivering them, in path order and
// looping without end. No thread runs behind it: a frame is a sequence number put in a queue by a
// software trigger, or by the free-run schedule when a call looks at the clock, and its file is
// read only when the frame is taken. Taking a frame pops the queue, derives ids and stamps from
// the sequence, decodes the file and converts it to the caller's image type. A folder must be
// opened and grabbing started first. Queue, schedule and loss counters are shared by these steps
// without a lock.
constexpr const char* SIDECAR_NAME = "frames.jsonl";  // one JSON object per recorded frame
constexpr int FULL_SAMPLE_BITS = 16;                  // a 16-bit file whose format says nothing else
constexpr uint64_t CATCH_UP_LIMIT = 100000;           // free-run frames made at most in one look at the clock

// Formats a recording may name, with the bits of each sample that carry the picture.
struct RecordedFormat {
    uint32_t m_nCode;
    const char* m_pSymbol;
    int m_nSignificantBits;
};
// The third value matters for samples stored in 16-bit words: a Mono12 file decodes as 16-bit, yet
// only 12 bits of each sample carry the picture.
constexpr RecordedFormat RECORDED_FORMATS[] = {
    {0x01080001, "Mono8", 8},    {0x01100003, "Mono10", 10},  {0x01100005, "Mono12", 12},
    {0x01100025, "Mono14", 14},  {0x01100007, "Mono16", 16},  {0x02180014, "RGB8", 8},
    {0x02180015, "BGR8", 8},     {0x01080008, "BayerGR8", 8}, {0x01080009, "BayerRG8", 8},
    {0x0108000A, "BayerGB8", 8}, {0x0108000B, "BayerBG8", 8},
};

// Returns null for a code not in the table; deliver then falls back to FULL_SAMPLE_BITS. The
// pointer refers to the constant table, so it stays valid.
const RecordedFormat* FindFormat(uint32_t code) {
    for (const RecordedFormat& format : RECORDED_FORMATS) {
        if (format.m_nCode == code) {
            return &format;
        }
    }
    return nullptr;
}

bool IsImageFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png" || extension == ".tif" || extension == ".tiff" || extension == ".bmp";
}

// The text of a string member of a flat JSON object, or empty.
std::string JsonString(const std::string& line, const char* key) {
    // The search includes both quotes, so looking for "file" does not stop at a longer key such as
    // "file_name".
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos) {
        return {};
    }
    at = line.find(':', at + quoted.size());
    if (at == std::string::npos) {
        return {};
    }
    const size_t open = line.find('"', at + 1);
    const size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// An unsigned number member of a flat JSON object, or 0.
uint64_t JsonNumber(const std::string& line, const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos) {
        return 0;
    }
    at = line.find(':', at + quoted.size());
    if (at == std::string::npos) {
        return 0;
    }
    // strtoull skips blanks and stops at the first character that is not a digit, so ": 17, ..."
    // gives 17. Base 10 means a pixel format must be written in decimal, 17301505 for 0x01080001.
    // A missing member and a real 0 look the same, and the callers treat 0 as not recorded.
    return std::strtoull(line.c_str() + at + 1, nullptr, 10);
}

// The PFNC code a decoded file stands for when its recording names none.
uint32_t FormatOfDecoded(const cv::Mat& decoded) {
    if (decoded.depth() == CV_16U) {
        return PFNC_MONO16;
    }
    return decoded.channels() == 1 ? PFNC_MONO8 : PFNC_BGR8;
}

// The bytes of a regular file, empty for anything else. Opened without blocking and checked before it is
// read: a FIFO or device put where a recorded file was would otherwise hold the request (and its slot)
// until something writes to it.
std::vector<uint8_t> ReadRegularFile(const std::string& path) {
    std::vector<uint8_t> bytes;
#if defined(_WIN32)
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return bytes;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
    }
    close(fd);
#endif
    return bytes;
}

// The decoded file, or an empty matrix for a file that is gone, not a regular file or not an image. Read
// and decoded here rather than by imread, which reports a missing file on the host's standard error.
cv::Mat ReadImageFile(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadRegularFile(path);
    if (bytes.empty()) {
        return {};
    }
    try {
        return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return {};
    }
}

// The common gate of nextFrame and DescribeDecoded, so a frame that passes the first is also
// accepted by the second unless its row padding is too large. The test of dims comes with the use
// of rows and cols, which are -1 for matrices of more than two dimensions.
bool Convertible(const cv::Mat& decoded) {
    const bool depthOk = decoded.depth() == CV_8U || decoded.depth() == CV_16U;
    const int channels = decoded.channels();
    return !decoded.empty() && decoded.dims == 2 && depthOk &&
           (channels == 1 || channels == 3 || channels == 4);
}

// The decoded file as the shared conversion reads it (blue first, as OpenCV decodes colour; 16-bit samples
// carrying significantBits); false for a form no recorded frame has.
bool DescribeDecoded(const cv::Mat& decoded, int significantBits, FrameImage& frame) {
    if (!Convertible(decoded)) {
        return false;
    }
    const bool wide = decoded.depth() == CV_16U;
    // Indexed by channel count less one. The 0 stands at two channels, which Convertible has
    // already refused.
    const uint32_t formats[] = {wide ? PFNC_MONO16 : PFNC_MONO8, 0, wide ? PFNC_BGR16 : PFNC_BGR8,
                                wide ? PFNC_BGRA16 : PFNC_BGRA8};
    // Bytes of picture in a row; the rest of the step is padding. A three-byte image 5 pixels wide
    // has rows of 15 bytes, so a step of 16 leaves a padding of 1.
    const size_t row = static_cast<size_t>(decoded.cols) * decoded.elemSize();
    const size_t padding = decoded.step[0] - row;
    if (padding > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    // The frame only points at the matrix's pixels, so decoded must outlive it. The size leaves
    // out the padding after the last row, which need not exist: 3 rows of 15 bytes at step 16 make
    // 16 * 2 + 15 = 47. An empty matrix, for which rows - 1 would be negative, was refused above.
    frame = {formats[decoded.channels() - 1],
             decoded.cols,
             decoded.rows,
             static_cast<int>(padding),
             decoded.data,
             decoded.step[0] * static_cast<size_t>(decoded.rows - 1) + row,
             significantBits};
    return true;
}

}  // namespace

int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, bool redFirst, cv::Mat& image,
                           E_SampleDepth depth) {
    FrameImage frame{};
    if (!DescribeDecoded(decoded, significantBits, frame)) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    const E_ColourOrder order = redFirst ? E_ColourOrder::RED_FIRST : E_ColourOrder::BLUE_FIRST;
    return ConvertFrame(frame, image, order, depth) == E_FrameConversion::OK ? OrvaneResult::OK
                                                                             : OrvaneResult::FRAME_UNREADABLE;
}

int64_t ConvertReplayFrame(const cv::Mat& decoded, int significantBits, HalconCpp::HObject& image,
                           std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    FrameImage frame{};
    if (!DescribeDecoded(decoded, significantBits, frame)) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    // The image library takes the file's true colours; what is not 8-bit grey or three bytes a pixel is
    // brought to that first, in scratch.
    return ConvertFrame(frame, image, scratch, depth) == E_FrameConversion::OK
               ? OrvaneResult::OK
               : OrvaneResult::FRAME_UNREADABLE;
}

CameraReplayImp::CameraReplayImp() = default;
CameraReplayImp::~CameraReplayImp() = default;

// Takes the folder's path where other cameras take a serial number. On an open camera it returns
// OK without looking at sn, so changing folders needs closeCamera first.
int64_t CameraReplayImp::openCamera(const char* sn) {
    if (m_bOpen) {
        return OrvaneResult::OK;
    }
    if (sn == nullptr || *sn == '\0') {
        return OrvaneResult::NO_FRAMES;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<Recorded> files;
    // The error_code overloads report a missing or unreadable folder through error instead of
    // throwing, which ends the loop and leads to NO_FRAMES below.
    for (fs::directory_iterator it(sn, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && IsImageFile(it->path())) {
            Recorded file;
            file.m_strPath = it->path().string();
            files.push_back(file);
        }
    }
    // Returning here leaves m_vecFiles as it was, since the new list is still local.
    if (error || files.empty()) {
        return OrvaneResult::NO_FRAMES;
    }
    // Directory iteration has no defined order, so the replay order is made here. It compares
    // text: "frame_10.png" comes before "frame_2.png", and numbered names need leading zeros to
    // play in sequence.
    std::sort(files.begin(), files.end(),
              [](const Recorded& a, const Recorded& b) { return a.m_strPath < b.m_strPath; });
    m_vecFiles = std::move(files);
    // Must follow the assignment of m_vecFiles, because the sidecar's lines are matched against
    // that list.
    readSidecar(sn);
    m_bOpen = true;
    m_nNextSequence = 0;
    // Ids of a folder opened earlier must not be compared with the new ones, or nextFrame would
    // count a false gap before the first frame.
    m_nNewestSeen = 0;
    return OrvaneResult::OK;
}

// Fills in what the recording knew about each listed file. The sidecar is optional: if it cannot
// be opened, getline fails at once and the files simply keep no recorded data. Lines naming a file
// that is not in the list have no effect, and a later line for the same file overrides an earlier
// one.
void CameraReplayImp::readSidecar(const std::string& folder) {
    std::ifstream sidecar(std::filesystem::path(folder) / SIDECAR_NAME);
    std::string line;
    while (std::getline(sidecar, line)) {
        const std::string name = JsonString(line, "file");
        for (Recorded& file : m_vecFiles) {
            // Only the file name is compared, without its folder, so a recording still matches
            // after being moved.
            if (!name.empty() && std::filesystem::path(file.m_strPath).filename() == name) {
                file.m_nFrameId = JsonNumber(line, "frame_id");
                file.m_nDeviceTimestamp = JsonNumber(line, "device_timestamp");
                file.m_nHostTimestampNs = JsonNumber(line, "host_timestamp_ns");
                file.m_nPixelFormat = static_cast<uint32_t>(JsonNumber(line, "pixel_format"));
                file.m_bRedFirst = JsonString(line, "channel_order") == "rgb";
            }
        }
    }
}

// A camera opened on a folder is configured as every camera is first: trigger mode on, source line 0.
int64_t CameraReplayImp::setInitParameters() {
    m_bTriggerMode = true;
    m_bSoftwareSource = false;
    return OrvaneResult::OK;
}

// The file list and sequence number stay as they are; the next successful openCamera replaces
// them. Code that needs an open camera must therefore test m_bOpen, not whether files are listed.
int64_t CameraReplayImp::closeCamera() {
    m_bGrabbing = false;
    m_bOpen = false;
    m_vecQueue.clear();
    return OrvaneResult::OK;
}

// Goes through discardFrames so that the newest id seen moves on and the cleared frames are not
// later counted as lost.
void CameraReplayImp::clearCameraBuf() {
    uint64_t newest = 0;
    discardFrames(newest);
}

int64_t CameraReplayImp::startGrabbing() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (!m_bGrabbing) {
        m_bGrabbing = true;
        m_nLostFrames = 0;
        m_nLastDelivered = 0;
        m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
    }
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::stopGrabbing() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    m_bGrabbing = false;
    m_vecQueue.clear();
    m_cvCamera.notify_all();
    return OrvaneResult::OK;
}

// A trigger while nobody acquires, or on another source, is lost as a camera loses it.
int64_t CameraReplayImp::softTriggerOnce() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (m_bGrabbing && m_bTriggerMode && m_bSoftwareSource) {
        make(Clock::now());
        m_cvCamera.notify_all();
    }
    return OrvaneResult::OK;
}

void CameraReplayImp::setTriggerMode(E_TRIGGER_MODE mode) {
    if (mode == TRIGGER_MODE_ON || mode == TRIGGER_MODE_OFF) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        catchUp(Clock::now());
        m_bTriggerMode = mode == TRIGGER_MODE_ON;
        m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
        m_cvCamera.notify_all();
    }
}

void CameraReplayImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    if (source == TRIGGER_SOURCE_SOFTWARE || source == TRIGGER_SOURCE_LINE0 ||
        source == TRIGGER_SOURCE_LINE2 || source == TRIGGER_SOURCE_LINE3) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_bSoftwareSource = source == TRIGGER_SOURCE_SOFTWARE;
    }
}

bool CameraReplayImp::triggeredBySoftware() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_bTriggerMode && m_bSoftwareSource;
}

// The pace is taken from the first source that applies: a frame rate set by the caller, the
// recorded host stamps, then DEFAULT_FRAME_RATE. It is callable before a folder is opened, because
// an empty list counts as not paced and returns before the modulo by count.
CameraReplayImp::Clock::duration CameraReplayImp::intervalBefore(uint64_t sequence) const {
    if (m_dFrameRate > 0.0) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_dFrameRate));
    }
    const size_t count = m_vecFiles.size();
    // One file without a host stamp is enough to give up the recorded pace for the whole folder.
    const bool paced = count > 1 && std::all_of(m_vecFiles.begin(), m_vecFiles.end(),
                                                [](const Recorded& f) { return f.m_nHostTimestampNs != 0; });
    if (!paced) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / DEFAULT_FRAME_RATE));
    }
    // The recording's own pace: the gap before each file, and the mean gap before the first of a loop.
    const size_t index = static_cast<size_t>(sequence % count);
    const uint64_t first = m_vecFiles.front().m_nHostTimestampNs;
    const uint64_t last = m_vecFiles.back().m_nHostTimestampNs;
    // With stamps at 100, 140 and 200 ms the mean gap is (200 - 100) / 2 = 50 ms, used before file
    // 0; files 1 and 2 get their own gaps of 40 and 60 ms.
    uint64_t gap = last > first ? (last - first) / (count - 1) : 0;
    if (index > 0) {
        const uint64_t before = m_vecFiles[index - 1].m_nHostTimestampNs;
        const uint64_t at = m_vecFiles[index].m_nHostTimestampNs;
        // Stamps that stand still or run backwards give a gap of 0, since the unsigned subtraction
        // would wrap to a huge wait.
        gap = at > before ? at - before : 0;
    }
    return std::chrono::nanoseconds(gap);
}

// Works from the sequence number alone, so a queued frame need not carry its info and asking twice
// gives the same answer. The file list must not be empty, because its size is the divisor.
OrvaneFrameInfo CameraReplayImp::infoOf(uint64_t sequence) const {
    const uint64_t count = m_vecFiles.size();
    const uint64_t loop = sequence / count;
    const Recorded& file = m_vecFiles[static_cast<size_t>(sequence % count)];
    const Recorded& first = m_vecFiles.front();
    const Recorded& last = m_vecFiles.back();
    OrvaneFrameInfo info;
    info.m_nPixelFormat = file.m_nPixelFormat;
    // Recorded ids and stamps repeat with every loop, moved on by the recording's span, so that they keep
    // increasing and keep the recording's own gaps.
    if (first.m_nFrameId != 0 && last.m_nFrameId >= first.m_nFrameId && file.m_nFrameId >= first.m_nFrameId) {
        // For ids 10 to 14 the shift per loop is 5, so the first file of the second loop gets 15
        // and follows 14 without a gap.
        info.m_nFrameId = file.m_nFrameId + loop * (last.m_nFrameId - first.m_nFrameId + 1);
    } else {
        // Counting starts at 1, because 0 in m_nNewestSeen means that no frame has been seen.
        info.m_nFrameId = sequence + 1;
    }
    if (first.m_nDeviceTimestamp != 0 && last.m_nDeviceTimestamp >= first.m_nDeviceTimestamp) {
        const uint64_t span = last.m_nDeviceTimestamp - first.m_nDeviceTimestamp;
        // The mean step stands in for the unknown gap between the last file and the first of the
        // next loop. Stamps 1000, 1100 and 1200 give span 200 and step 100, so the second loop
        // starts at 1000 + 300 = 1300. A single file has no gap to average and moves on by 1.
        const uint64_t step = count > 1 ? span / (count - 1) : 1;
        info.m_nDeviceTimestamp = file.m_nDeviceTimestamp + loop * (span + step);
    }
    return info;
}

// Uses up a sequence number for every frame, even one that is dropped later, so the replay moves
// through the files whether or not anyone takes them.
void CameraReplayImp::make(Clock::time_point when) {
    m_vecQueue.push_back({m_nNextSequence++, when});
    if (m_vecQueue.size() > QUEUE_CAPACITY) {
        // The oldest frame waiting is dropped, as a camera's full queue drops it.
        m_nNewestSeen = std::max(m_nNewestSeen, infoOf(m_vecQueue.front().m_nSequence).m_nFrameId);
        // The dropped frame is counted here, and the newest id has just moved past it, so the gap
        // test in nextFrame does not count it again.
        ++m_nLostFrames;
        m_vecQueue.erase(m_vecQueue.begin());
    }
}

// Makes the free-run frames that have fallen due since the last look at the clock. Calls that
// change the mode or pace run it first, so that earlier frames keep the old timing.
void CameraReplayImp::catchUp(Clock::time_point now) {
    if (!m_bGrabbing || m_bTriggerMode) {
        return;
    }
    uint64_t made = 0;
    while (m_tpNextDue <= now && made < CATCH_UP_LIMIT) {
        make(m_tpNextDue);
        // At least one clock tick is added, because a recorded gap can be 0 and the loop would
        // then stay at the same instant until its limit.
        m_tpNextDue += std::max(intervalBefore(m_nNextSequence), Clock::duration(1));
        ++made;
    }
    // Still behind after the limit: the remaining backlog is skipped and the schedule resumes from
    // now.
    if (m_tpNextDue <= now) {
        m_tpNextDue = now;
    }
}

int64_t CameraReplayImp::nextFrame(cv::Mat& pixels, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   const WaitGate::Turn& turn) {
    std::unique_lock<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    if (!m_bGrabbing) {
        return OrvaneResult::NOT_GRABBING;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        catchUp(now);
        if (!m_vecQueue.empty()) {
            break;
        }
        if (now >= deadline) {
            return OrvaneResult::TIMEOUT;
        }
        if (turn.ended()) {
            return OrvaneResult::CANCELLED;
        }
        // A trigger, a stop or a new pace wakes the wait; a cancellation is seen within a slice.
        Clock::time_point wake = std::min(deadline, now + std::chrono::milliseconds(WAIT_SLICE_MS));
        if (!m_bTriggerMode) {
            wake = std::min(wake, m_tpNextDue);
        }
        m_cvCamera.wait_until(lock, wake);
        if (!m_bGrabbing) {
            return OrvaneResult::NOT_GRABBING;
        }
    }
    const Made made = m_vecQueue.front();
    m_vecQueue.erase(m_vecQueue.begin());
    OrvaneFrameInfo taken = infoOf(made.m_nSequence);
    // Frames between the newest seen and this one are gaps of the recording: lost where it was made.
    if (m_nNewestSeen != 0 && taken.m_nFrameId > m_nNewestSeen + 1) {
        m_nLostFrames += taken.m_nFrameId - m_nNewestSeen - 1;
    }
    m_nNewestSeen = std::max(m_nNewestSeen, taken.m_nFrameId);
    m_nDeliveredSequence = made.m_nSequence;
    const Recorded& file = m_vecFiles[static_cast<size_t>(made.m_nSequence % m_vecFiles.size())];
    // The file is read with the camera free for triggers and settings; the list of files stays as opened.
    lock.unlock();
    pixels = ReadImageFile(file.m_strPath);
    lock.lock();
    if (!Convertible(pixels)) {
        ++m_nLostFrames;
        return OrvaneResult::FRAME_UNREADABLE;
    }
    if (taken.m_nPixelFormat == 0) {
        taken.m_nPixelFormat = FormatOfDecoded(pixels);
    }
    taken.m_nWidth = pixels.cols;
    taken.m_nHeight = pixels.rows;
    taken.m_nLostFrames = m_nLostFrames;
    taken.m_nHostTimestampNs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    info = taken;
    return OrvaneResult::OK;
}

template <typename Image>
int64_t CameraReplayImp::deliver(Image& image, OrvaneFrameInfo* info, int32_t timeoutMs, uint32_t delivery) {
    // The turn keeps the camera free for other threads while the wait runs.
    const WaitGate::Turn turn(m_objWaitGate, static_cast<uint32_t>(timeoutMs));
    if (!turn.held()) {
        return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED : OrvaneResult::TIMEOUT;
    }
    cv::Mat decoded;
    OrvaneFrameInfo taken;
    const int64_t result = nextFrame(decoded, taken, timeoutMs, turn);
    if (result != OrvaneResult::OK) {
        return result;
    }
    const RecordedFormat* format = FindFormat(taken.m_nPixelFormat);
    const bool redFirst =
        m_vecFiles[static_cast<size_t>(m_nDeliveredSequence % m_vecFiles.size())].m_bRedFirst;
    const int significantBits = format != nullptr ? format->m_nSignificantBits : FULL_SAMPLE_BITS;
    const E_SampleDepth depth = SampleDepthOf(delivery);
    int64_t converted;
    if constexpr (std::is_same_v<Image, HalconCpp::HObject>) {
        converted = ConvertReplayFrame(decoded, significantBits, image, m_vecHalconScratch, depth);
    } else {
        converted = ConvertReplayFrame(decoded, significantBits, redFirst, image, depth);
    }
    if (converted == OrvaneResult::OK && info != nullptr) {
        // The file converted, so it has a form the description knows.
        FrameImage frame{};
        DescribeDecoded(decoded, significantBits, frame);
        if constexpr (std::is_same_v<Image, HalconCpp::HObject>) {
            DescribeDelivered(image, frame, depth, taken);
        } else {
            DescribeDelivered(image, redFirst ? E_ColourOrder::RED_FIRST : E_ColourOrder::BLUE_FIRST, frame,
                              depth, taken);
        }
        *info = taken;
    }
    return converted;
}

int64_t CameraReplayImp::getOneImage(HalconCpp::HObject& image) {
    return deliver(image, nullptr, IMAGE_WAIT_MS, 0);
}
int64_t CameraReplayImp::getOneImage(cv::Mat& image) { return deliver(image, nullptr, IMAGE_WAIT_MS, 0); }

int64_t CameraReplayImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return deliver(image, &info, timeoutMs, delivery);
}

int64_t CameraReplayImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                  uint32_t delivery) {
    return deliver(image, &info, timeoutMs, delivery);
}

int64_t CameraReplayImp::discardFrames(uint64_t& newestFrameId) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    catchUp(Clock::now());
    for (const Made& made : m_vecQueue) {
        m_nNewestSeen = std::max(m_nNewestSeen, infoOf(made.m_nSequence).m_nFrameId);
    }
    m_vecQueue.clear();
    newestFrameId = m_nNewestSeen;
    return OrvaneResult::OK;
}

// ---- Features ----

namespace {

struct ReplayFeature {
    const char* m_pName;
    E_OrvaneFeatureKind m_eKind;
};
// The single list behind CheckFeature and listFeatures. A new entry also needs its case in the
// getter and setter of its kind, which tell features apart by name.
constexpr ReplayFeature REPLAY_FEATURES[] = {
    {"TriggerMode", E_OrvaneFeatureKind::ENUMERATION}, {"TriggerSource", E_OrvaneFeatureKind::ENUMERATION},
    {"TriggerSoftware", E_OrvaneFeatureKind::COMMAND}, {"AcquisitionFrameRate", E_OrvaneFeatureKind::FLOAT},
    {"Width", E_OrvaneFeatureKind::INTEGER},           {"Height", E_OrvaneFeatureKind::INTEGER},
};

// OK when the replay camera has the feature and it is of that kind.
int64_t CheckFeature(const std::string& name, E_OrvaneFeatureKind kind) {
    for (const ReplayFeature& feature : REPLAY_FEATURES) {
        if (name == feature.m_pName) {
            return feature.m_eKind == kind ? OrvaneResult::OK : OrvaneResult::FEATURE_KIND_MISMATCH;
        }
    }
    return OrvaneResult::FEATURE_UNKNOWN;
}

}  // namespace

int64_t CameraReplayImp::getIntFeature(const std::string& name, int64_t& value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::INTEGER);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::unique_lock<std::mutex> lock(m_mtxCamera);
    if (!m_bOpen) {
        return OrvaneResult::NOT_OPEN;
    }
    // The size of the frame due next, as the file tells it.
    const Recorded& file = m_vecFiles[static_cast<size_t>(m_nNextSequence % m_vecFiles.size())];
    lock.unlock();
    const cv::Mat decoded = ReadImageFile(file.m_strPath);
    if (decoded.empty()) {
        return OrvaneResult::FRAME_UNREADABLE;
    }
    value = name == "Width" ? decoded.cols : decoded.rows;
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setIntFeature(const std::string& name, int64_t) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::INTEGER);
    return known != OrvaneResult::OK ? known : OrvaneResult::FEATURE_NOT_WRITABLE;
}

int64_t CameraReplayImp::getFloatFeature(const std::string& name, double& value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::FLOAT);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    const double seconds = std::chrono::duration<double>(intervalBefore(m_nNextSequence)).count();
    value = m_dFrameRate > 0.0 ? m_dFrameRate : (seconds > 0.0 ? 1.0 / seconds : MAX_FRAME_RATE);
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setFloatFeature(const std::string& name, double value) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::FLOAT);
    if (known != OrvaneResult::OK) {
        return known;
    }
    if (!(value >= MIN_FRAME_RATE && value <= MAX_FRAME_RATE)) {
        return OrvaneResult::FEATURE_OUT_OF_RANGE;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    catchUp(Clock::now());
    m_dFrameRate = value;
    m_tpNextDue = Clock::now() + intervalBefore(m_nNextSequence);
    m_cvCamera.notify_all();
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::getEnumFeature(const std::string& name, std::string& entry) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::ENUMERATION);
    if (known != OrvaneResult::OK) {
        return known;
    }
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    entry =
        name == "TriggerMode" ? (m_bTriggerMode ? "On" : "Off") : (m_bSoftwareSource ? "Software" : "Line0");
    return OrvaneResult::OK;
}

int64_t CameraReplayImp::setEnumFeature(const std::string& name, const std::string& entry) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::ENUMERATION);
    if (known != OrvaneResult::OK) {
        return known;
    }
    if (name == "TriggerMode" && (entry == "On" || entry == "Off")) {
        setTriggerMode(entry == "On" ? TRIGGER_MODE_ON : TRIGGER_MODE_OFF);
        return OrvaneResult::OK;
    }
    if (name == "TriggerSource" && (entry == "Software" || entry == "Line0")) {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_bSoftwareSource = entry == "Software";
        return OrvaneResult::OK;
    }
    return OrvaneResult::FEATURE_OUT_OF_RANGE;
}

// REPLAY_FEATURES has no BOOLEAN entry, so this reports a kind mismatch or an unknown feature and
// leaves the value alone; setBoolFeature answers in the same way.
int64_t CameraReplayImp::getBoolFeature(const std::string& name, bool&) {
    return CheckFeature(name, E_OrvaneFeatureKind::BOOLEAN);
}

int64_t CameraReplayImp::setBoolFeature(const std::string& name, bool) {
    return CheckFeature(name, E_OrvaneFeatureKind::BOOLEAN);
}

int64_t CameraReplayImp::executeCommand(const std::string& name) {
    const int64_t known = CheckFeature(name, E_OrvaneFeatureKind::COMMAND);
    // OK does not prove that a frame was made: softTriggerOnce also returns it when the trigger is
    // lost.
    return known != OrvaneResult::OK ? known : softTriggerOnce();
}

// Appends to the caller's list without clearing it. It also works on a closed camera.
int64_t CameraReplayImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    for (const ReplayFeature& feature : REPLAY_FEATURES) {
        OrvaneFeatureInfo info;
        info.m_strName = feature.m_pName;
        info.m_eKind = feature.m_eKind;
        info.m_bReadable = feature.m_eKind != E_OrvaneFeatureKind::COMMAND;
        info.m_bWritable = feature.m_eKind != E_OrvaneFeatureKind::INTEGER;
        if (info.m_strName == "TriggerMode") {
            info.m_vecEntries = {"Off", "On"};
        } else if (info.m_strName == "TriggerSource") {
            info.m_vecEntries = {"Line0", "Software"};
        } else if (info.m_strName == "AcquisitionFrameRate") {
            info.m_dMinimum = MIN_FRAME_RATE;
            info.m_dMaximum = MAX_FRAME_RATE;
        } else if (feature.m_eKind == E_OrvaneFeatureKind::INTEGER) {
            int64_t value = 0;
            // The size is known only while a folder is open and its next file can be decoded;
            // otherwise the limits keep their defaults and the feature is still listed. Minimum
            // equals maximum because the size cannot be set.
            if (getIntFeature(info.m_strName, value) == OrvaneResult::OK) {
                info.m_dMinimum = info.m_dMaximum = static_cast<double>(value);
                info.m_dIncrement = 1.0;
            }
        }
        features.push_back(info);
    }
    return OrvaneResult::OK;
}
