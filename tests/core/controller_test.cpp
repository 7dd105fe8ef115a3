// SPDX-License-Identifier: Apache-2.0
// The controller through its exported operations, with simulated cameras: slots, result codes and the
// exact diagnostic lines a host sees on standard output.

#include "orvane_ctrl_frame_grabber.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "bench_fixture.h"
#include "camera_adapter_base.h"
#include "log_text.h"
#include "orvane_camera_module.h"
#include "stdout_capture.h"

namespace {

constexpr int32_t SIMULATE = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;

class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { m_pGrabber = CtrlFrameGrabber::getInstance(); }
    void TearDown() override { CtrlFrameGrabber::releaseInstance(); }

    int32_t connectSimulated(int32_t index, std::string sn = "SIM-1") {
        return m_pGrabber->connectCam(index, sn, SIMULATE);
    }

    CtrlFrameGrabber* m_pGrabber = nullptr;
};

TEST_F(ControllerTest, SimulatedCameraConnectsSilentlyIntoEverySlot) {
    StdoutCapture out;
    for (int32_t index = 0; index < 9; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(connectSimulated(index), 0);
        EXPECT_EQ(m_pGrabber->getType(index), SIMULATE);
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(ControllerTest, SlotIndexOutsideRangeIsRefusedWithoutALine) {
    StdoutCapture out;
    for (int32_t index : {INT_MIN, -1, 9, INT_MAX}) {
        SCOPED_TRACE(index);
        for (int32_t type : {0, 1, 2, 3}) {
            std::string sn = "SIM-1";
            EXPECT_EQ(m_pGrabber->connectCam(index, sn, type), -100001);
        }
        EXPECT_EQ(m_pGrabber->getType(index), 0);
    }
    EXPECT_EQ(out.text(), "");
}

TEST_F(ControllerTest, OccupiedSlotKeepsItsCameraAndSaysSo) {
    ASSERT_EQ(connectSimulated(0, "FIRST"), 0);
    StdoutCapture out;
    std::string sn = "SECOND";
    EXPECT_EQ(m_pGrabber->connectCam(0, sn, SIMULATE), -100001);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   "
              "failed can not over connect to camera index 0 sn:SECOND type:3 ret:-100001 \n");
    EXPECT_EQ(m_pGrabber->getType(0), SIMULATE);
}

TEST_F(ControllerTest, UnknownCameraTypeLeavesTheSlotEmptyAndTheLineOpen) {
    StdoutCapture out;
    for (int32_t type : {2, -1, INT_MIN, INT_MAX}) {
        std::string sn = "X";
        EXPECT_EQ(m_pGrabber->connectCam(1, sn, type), -97995);
        EXPECT_EQ(m_pGrabber->getType(1), 0);
    }
    // No line end in the message: each line continues the one before.
    EXPECT_EQ(
        WithoutLineNumbers(out.text()),
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   unknown camera type : 2"
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   unknown camera type : -1"
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   unknown camera type : "
        "-2147483648"
        "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   unknown camera type : "
        "2147483647");
    EXPECT_EQ(connectSimulated(1), 0);
}

TEST_F(ControllerTest, SerialWithFormatConversionsIsPrintedAsText) {
    ASSERT_EQ(connectSimulated(2), 0);
    StdoutCapture out;
    std::string sn = "%s%n%d";
    EXPECT_EQ(m_pGrabber->connectCam(2, sn, SIMULATE), -100001);
    EXPECT_NE(out.text().find("sn:%s%n%d type:3"), std::string::npos) << out.text();
}

TEST_F(ControllerTest, ForwardedOperationsOfASimulatedCameraSucceedSilently) {
    ASSERT_EQ(connectSimulated(4), 0);
    StdoutCapture out;
    EXPECT_EQ(m_pGrabber->startGrabbing(4), 0);
    EXPECT_EQ(m_pGrabber->softTriggerOnce(4), 0);
    m_pGrabber->setTriggerMode(4, CameraAdapter::TRIGGER_MODE_OFF);
    m_pGrabber->setTriggerSource(4, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    m_pGrabber->setTriggerSource(4, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(99));
    EXPECT_EQ(m_pGrabber->reConnectCam(4), 0);
    m_pGrabber->clearCameraBuf(4);
    EXPECT_EQ(m_pGrabber->stopGrabbing(4), 0);
    EXPECT_EQ(out.text(), "");
}

TEST_F(ControllerTest, ImageRequestsOfASimulatedCameraLeaveTheImageAsItWas) {
    ASSERT_EQ(connectSimulated(0), 0);
    cv::Mat empty;
    cv::Mat picture(3, 5, CV_8UC1, cv::Scalar(42));
    const uchar* pixels = picture.data;
    HalconCpp::HObject object;

    StdoutCapture out;
    EXPECT_EQ(m_pGrabber->getOneImage(0, empty), 0);
    EXPECT_EQ(m_pGrabber->getOneImage(0, picture), 0);
    EXPECT_EQ(m_pGrabber->takeSingleImage(0, empty), 0);
    EXPECT_EQ(m_pGrabber->getOneImage(0, object), 0);
    EXPECT_EQ(m_pGrabber->takeSingleImage(0, object), 0);

    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(picture.data, pixels);
    EXPECT_EQ(cv::countNonZero(picture != 42), 0);
    EXPECT_FALSE(object.IsInitialized());
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::takeSingleImage:   "
              "CtrlFrameGrabber::takeSingleImage m_pCamAr[index]-> 0 ret=0"
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::getOneImage:   "
              "CtrlFrameGrabber::getOneImage m_pCamAr[index]-> 0 ret=0 \n"
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::takeSingleImage:   "
              "CtrlFrameGrabber::takeSingleImage m_pCamAr[index]-> 0 ret=0");
}

// Every operation that takes an index treats an empty slot and an index outside 0 to 8 alike.
TEST_F(ControllerTest, EmptySlotsAndIndicesOutsideTheRangeGiveTheEmptySlotAnswers) {
    for (int32_t index : {3, INT_MIN, -1, 9, INT_MAX}) {
        SCOPED_TRACE(index);
        cv::Mat mat;
        HalconCpp::HObject object;
        StdoutCapture out;
        EXPECT_EQ(m_pGrabber->getType(index), 0);
        EXPECT_EQ(m_pGrabber->startGrabbing(index), 0);
        EXPECT_EQ(m_pGrabber->stopGrabbing(index), 0);
        EXPECT_EQ(m_pGrabber->softTriggerOnce(index), 0);
        EXPECT_EQ(m_pGrabber->reConnectCam(index), 0);
        EXPECT_EQ(m_pGrabber->disconnectCam(index), 0);
        m_pGrabber->setTriggerMode(index, CameraAdapter::TRIGGER_MODE_ON);
        m_pGrabber->setTriggerSource(index, CameraAdapter::TRIGGER_SOURCE_LINE0);
        EXPECT_EQ(out.text(), "");

        EXPECT_EQ(m_pGrabber->getOneImage(index, mat), -100001);
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(m_pGrabber->getOneImage(index, object), -100001);
        EXPECT_EQ(m_pGrabber->takeSingleImage(index, mat), -100001);
        EXPECT_EQ(m_pGrabber->takeSingleImage(index, object), -100001);
        m_pGrabber->clearCameraBuf(index);
        const std::string i = std::to_string(index);
        EXPECT_EQ(WithoutLineNumbers(out.text()),
                  "[ERROR] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::getOneImage:   "
                  "failed to getOneImage while camera is not connected " +
                      i +
                      " \n"
                      "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::takeSingleImage:   "
                      "failed to takeSingleImage while camera is not connected " +
                      i +
                      "[ERROR] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::takeSingleImage:   "
                      "failed to takeSingleImage while camera is not connected " +
                      i +
                      "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::clearCameraBuf:   "
                      "failed to clearCameraBuf while camera is not connected " +
                      i);
        EXPECT_TRUE(mat.empty());
        EXPECT_FALSE(object.IsInitialized());
    }
}

TEST_F(ControllerTest, DisconnectEmptiesTheSlotForANewConnection) {
    ASSERT_EQ(connectSimulated(5), 0);
    EXPECT_EQ(m_pGrabber->disconnectCam(5), 0);
    EXPECT_EQ(m_pGrabber->getType(5), 0);
    EXPECT_EQ(m_pGrabber->disconnectCam(5), 0);
    EXPECT_EQ(connectSimulated(5), 0);

    for (int32_t index : {0, 8}) {
        ASSERT_EQ(connectSimulated(index), 0);
    }
    EXPECT_EQ(m_pGrabber->disconnectALL(), 0);
    for (int32_t index = 0; index < 9; ++index) {
        EXPECT_EQ(m_pGrabber->getType(index), 0);
    }
    EXPECT_EQ(m_pGrabber->disconnectALL(), 0);
}

TEST_F(ControllerTest, ReleaseIsIdempotentAndTheNextInstanceStartsEmpty) {
    ASSERT_EQ(connectSimulated(7), 0);
    CtrlFrameGrabber::releaseInstance();
    CtrlFrameGrabber::releaseInstance();
    m_pGrabber = CtrlFrameGrabber::getInstance();
    EXPECT_EQ(m_pGrabber, CtrlFrameGrabber::getInstance());
    EXPECT_EQ(m_pGrabber->getType(7), 0);
    EXPECT_EQ(connectSimulated(7), 0);
}

TEST_F(ControllerTest, DiscoveryOfTheSimulatedTypeLeavesTheListAlone) {
    std::vector<std::string> serials{"KEEP"};
    StdoutCapture out;
    EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, CtrlFrameGrabber::CAMERA_TYPE_SIMULATE), 0);
    EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
    EXPECT_EQ(out.text(), "");
}

}  // namespace

TEST_F(ControllerTest, EveryDrivenTypeHasItsOwnNameAndOtherTypesAreUnknown) {
    const std::vector<int32_t> types = CtrlFrameGrabber::cameraTypes();
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(types.begin(), types.begin() + 3), (std::vector<int32_t>{0, 1, 3}));
    std::vector<std::string> names;
    for (const int32_t type : types) {
        const char* name = CtrlFrameGrabber::cameraTypeName(type);
        ASSERT_NE(name, nullptr) << type;
        names.emplace_back(name);
    }
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"mvs", "galaxy", "sim"}));
    for (const int32_t unknown : {INT_MIN, -1, 2, INT_MAX}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(CtrlFrameGrabber::cameraTypeName(unknown), nullptr);
        std::string sn = "ANY";
        StdoutCapture out;
        EXPECT_EQ(m_pGrabber->connectCam(0, sn, unknown), -97995);
        EXPECT_EQ(m_pGrabber->getType(0), 0);
    }
}

namespace {

// ---- A camera type of the test's own ----

// Opens, then fails or throws in its first configuration as the test says; counts its destructions.
class RefusingCamera final : public CameraAdapterBase {
  public:
    static constexpr int64_t REFUSED = -4711;  // what its first configuration answers
    static inline bool s_bThrows = false;
    static inline int s_nDestroyed = 0;

    ~RefusingCamera() { ++s_nDestroyed; }
    int64_t openCamera(const char*) override { return OrvaneResult::OK; }
    int64_t setInitParameters() override {
        if (s_bThrows) {
            throw std::runtime_error("refused by the camera");
        }
        return REFUSED;
    }
    int64_t getOneImage(HalconCpp::HObject&) override { return OrvaneResult::OK; }
    int64_t getOneImage(cv::Mat&) override { return OrvaneResult::OK; }
};

constexpr int32_t REFUSING_TYPE = 1000;
constexpr CameraTypeEntry REFUSING_ROW = {
    REFUSING_TYPE, "refusing", CreateAdapter<RefusingCamera>, DestroyAdapter<RefusingCamera>, nullptr,
    nullptr,       0};

class AddedTypeTest : public ControllerTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterCameraType(&REFUSING_ROW));
        RefusingCamera::s_bThrows = false;
        RefusingCamera::s_nDestroyed = 0;
        ControllerTest::SetUp();
    }
    void TearDown() override {
        ControllerTest::TearDown();
        RegisterCameraType(nullptr);
    }
};

TEST_F(AddedTypeTest, AFailedFirstConfigurationKeepsTheAdapterInItsSlotUntilDisconnected) {
    std::string sn = "REFUSER";
    StdoutCapture out;
    EXPECT_EQ(m_pGrabber->connectCam(4, sn, REFUSING_TYPE), RefusingCamera::REFUSED);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   "
              "failed to setInitParameters camera index 4 sn:REFUSER type:1000 ret:-4711 \n");
    EXPECT_EQ(m_pGrabber->getType(4), REFUSING_TYPE);
    EXPECT_EQ(m_pGrabber->connectCam(4, sn, REFUSING_TYPE), OrvaneResult::SLOT_UNAVAILABLE);
    EXPECT_EQ(RefusingCamera::s_nDestroyed, 0);
    EXPECT_EQ(m_pGrabber->disconnectCam(4), 0);
    EXPECT_EQ(RefusingCamera::s_nDestroyed, 1);
    EXPECT_EQ(m_pGrabber->getType(4), 0);
}

TEST_F(AddedTypeTest, AnExceptionFromTheFirstConfigurationReachesTheHostAndLeavesTheSlotOccupied) {
    RefusingCamera::s_bThrows = true;
    std::string sn = "THROWER";
    EXPECT_THROW(m_pGrabber->connectCam(2, sn, REFUSING_TYPE), std::runtime_error);
    EXPECT_EQ(sn, "THROWER");
    EXPECT_EQ(m_pGrabber->getType(2), REFUSING_TYPE);
    EXPECT_EQ(m_pGrabber->disconnectCam(2), 0);
    EXPECT_EQ(RefusingCamera::s_nDestroyed, 1);
}

// A camera with camera control whose answers the test writes: the newest frame id it has seen, the ids of
// the frames its waits deliver one by one, and an integer feature that keeps what was set. It records the
// wait each frame request was given and when.
class ScriptedCamera final : public CameraAdapterBase, public CameraControl {
  public:
    struct Request {
        int32_t nTimeoutMs;
        std::chrono::steady_clock::time_point tAt;
    };
    static inline uint64_t s_nNewestSeen = 0;
    static inline std::vector<uint64_t> s_vecFrameIds;  // delivered in order; then TIMEOUT
    static inline std::vector<Request> s_vecRequests;
    static inline int64_t s_nInteger = 0;

    int64_t openCamera(const char*) override { return OrvaneResult::OK; }
    int64_t getOneImage(HalconCpp::HObject&) override { return OrvaneResult::NOT_SUPPORTED; }
    int64_t getOneImage(cv::Mat&) override { return OrvaneResult::NOT_SUPPORTED; }

    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t) override {
        s_vecRequests.push_back({timeoutMs, std::chrono::steady_clock::now()});
        if (s_vecFrameIds.empty()) {
            return OrvaneResult::TIMEOUT;
        }
        const uint64_t id = s_vecFrameIds.front();
        s_vecFrameIds.erase(s_vecFrameIds.begin());
        image = cv::Mat(1, 1, CV_8UC1, cv::Scalar(static_cast<double>(id)));
        info = OrvaneFrameInfo{};
        info.m_nFrameId = id;
        return OrvaneResult::OK;
    }
    int64_t getFrame(HalconCpp::HObject&, OrvaneFrameInfo&, int32_t, uint32_t) override {
        return OrvaneResult::NOT_SUPPORTED;
    }
    int64_t discardFrames(uint64_t& newestFrameId) override {
        newestFrameId = s_nNewestSeen;
        return OrvaneResult::OK;
    }
    bool triggeredBySoftware() override { return false; }
    int64_t getIntFeature(const std::string&, int64_t& value) override {
        value = s_nInteger;
        return OrvaneResult::OK;
    }
    int64_t setIntFeature(const std::string&, int64_t value) override {
        s_nInteger = value;
        return OrvaneResult::OK;
    }
    int64_t getFloatFeature(const std::string&, double&) override { return OrvaneResult::FEATURE_UNKNOWN; }
    int64_t setFloatFeature(const std::string&, double) override { return OrvaneResult::FEATURE_UNKNOWN; }
    int64_t getEnumFeature(const std::string&, std::string&) override {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    int64_t setEnumFeature(const std::string&, const std::string&) override {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    int64_t getBoolFeature(const std::string&, bool&) override { return OrvaneResult::FEATURE_UNKNOWN; }
    int64_t setBoolFeature(const std::string&, bool) override { return OrvaneResult::FEATURE_UNKNOWN; }
    int64_t executeCommand(const std::string&) override { return OrvaneResult::FEATURE_UNKNOWN; }
    int64_t listFeatures(std::vector<OrvaneFeatureInfo>&) override { return OrvaneResult::OK; }
};

constexpr int32_t SCRIPTED_TYPE = 1001;
constexpr CameraTypeEntry SCRIPTED_ROW = {SCRIPTED_TYPE,
                                          "scripted",
                                          CreateAdapter<ScriptedCamera>,
                                          DestroyAdapter<ScriptedCamera>,
                                          nullptr,
                                          ControlFor<ScriptedCamera>(),
                                          0};

class ScriptedTypeTest : public ControllerTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterCameraType(&SCRIPTED_ROW));
        ScriptedCamera::s_nNewestSeen = 0;
        ScriptedCamera::s_vecFrameIds.clear();
        ScriptedCamera::s_vecRequests.clear();
        ScriptedCamera::s_nInteger = 0;
        ControllerTest::SetUp();
        std::string sn = "SCRIPTED";
        ASSERT_EQ(m_pGrabber->connectCam(0, sn, SCRIPTED_TYPE), 0);
    }
    void TearDown() override {
        ControllerTest::TearDown();
        RegisterCameraType(nullptr);
    }
};

// Integer features are 64-bit through the controller both ways.
TEST_F(ScriptedTypeTest, AnIntegerFeatureBeyondThirtyTwoBitsArrivesWhole) {
    for (const int64_t value : {(int64_t{1} << 32) + 5, -(int64_t{1} << 40) - 3, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(m_pGrabber->setIntFeature(0, "Big", value), 0);
        EXPECT_EQ(ScriptedCamera::s_nInteger, value);
        int64_t read = 0;
        ASSERT_EQ(m_pGrabber->getIntFeature(0, "Big", read), 0);
        EXPECT_EQ(read, value);
    }
}

// grabOne delivers only a frame newer than every frame seen before the call: one carrying the newest id
// seen is one the host may already have, and is passed over as a frame still in flight.
TEST_F(ScriptedTypeTest, GrabOnePassesOverTheNewestFrameSeenBeforeTheCall) {
    const struct {
        const char* what;
        uint64_t newestSeen;
        std::vector<uint64_t> arriving;
        uint64_t delivered;
    } cases[] = {
        {"the newest seen again, then a new one", 5, {5, 6}, 6},
        {"older ones and the newest seen, then a new one", 9, {7, 9, 12}, 12},
        {"nothing seen yet", 0, {1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCamera::s_nNewestSeen = c.newestSeen;
        ScriptedCamera::s_vecFrameIds = c.arriving;
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(m_pGrabber->grabOne(0, image, info, 1000), 0);
        EXPECT_EQ(info.m_nFrameId, c.delivered);
        EXPECT_EQ(image.at<uint8_t>(0, 0), c.delivered);
        EXPECT_TRUE(ScriptedCamera::s_vecFrameIds.empty());
    }
}

// The host's wait is split over the frames grabOne passes over; each slice is the time left rounded up, so
// that no slice, the first included, ends before the host's wait does.
TEST_F(ScriptedTypeTest, GrabOnesWaitSlicesReachTheHostsDeadline) {
    constexpr int32_t WAIT_MS = 200;
    ScriptedCamera::s_nNewestSeen = 10;
    ScriptedCamera::s_vecFrameIds = {3, 4, 5, 10};  // all passed over; then no frame comes
    cv::Mat image;
    OrvaneFrameInfo info;
    const auto called = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pGrabber->grabOne(0, image, info, WAIT_MS), OrvaneResult::TIMEOUT);
    const auto deadline = called + std::chrono::milliseconds(WAIT_MS);
    ASSERT_EQ(ScriptedCamera::s_vecRequests.size(), 5u);
    for (const ScriptedCamera::Request& request : ScriptedCamera::s_vecRequests) {
        EXPECT_GE(request.tAt + std::chrono::milliseconds(request.nTimeoutMs), deadline)
            << "a slice of " << request.nTimeoutMs << " ms";
    }
}

TEST(RegisterCameraType, ABuiltInTypeCannotBeReplaced) {
    CameraTypeEntry row = REFUSING_ROW;
    row.m_nType = CtrlFrameGrabber::CAMERA_TYPE_SIMULATE;
    EXPECT_FALSE(RegisterCameraType(&row));
    OrvaneCameraTypeInfo info;
    ASSERT_EQ(CtrlFrameGrabber::cameraTypeInfo(CtrlFrameGrabber::CAMERA_TYPE_SIMULATE, info), 0);
    EXPECT_EQ(info.m_strName, "sim");
}

// A name is handed to an SDK as NUL-terminated characters: cut at an embedded NUL it would be another
// camera's, folder's or feature's. Each is answered as a name no camera has, without a call to any SDK.
struct CutNameCase {
    const char* name;
    int32_t type;
    std::string serial;  // the part before the NUL names a camera or folder that is there
    int32_t connected;
    const char* shown;  // the serial as the line shows it
};

void PrintTo(const CutNameCase& c, std::ostream* out) { *out << c.name; }

class CutNameTest : public GrabberTest, public ::testing::WithParamInterface<CutNameCase> {
  protected:
    void SetUp() override {
        GrabberTest::SetUp();
        // A folder the replay type would open: it lists image files and reads none before the first frame.
        m_folder = std::filesystem::temp_directory_path() /
                   ("orvane-cut-name-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                    GetParam().name);
        std::filesystem::create_directories(m_folder);
        std::FILE* file = std::fopen((m_folder / "frame-000001.png").string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    void TearDown() override {
        GrabberTest::TearDown();
        std::filesystem::remove_all(m_folder);
    }
    std::filesystem::path m_folder;
};

TEST_P(CutNameTest, ASerialWithANulConnectsNoCameraAndFailsAsOneNoCameraHas) {
    const CutNameCase& c = GetParam();
    std::string sn = c.serial.empty() ? m_folder.string() + std::string("\0junk", 5) : c.serial;
    const std::string shown = c.serial.empty() ? m_folder.string() : c.shown;
    OrvaneEmu::ClearJournal();
    StdoutCapture out;
    EXPECT_EQ(m_pGrabber->connectCam(5, sn, c.type), c.connected);
    EXPECT_EQ(WithoutLineNumbers(out.text()),
              "[DEBUG] [orvane_ctrl_frame_grabber.cpp:N] CtrlFrameGrabber::connectCam:   "
              "failed to connect to camera index 5 sn:" +
                  shown + " type:" + std::to_string(c.type) + " ret:" + std::to_string(c.connected) + " \n");
    // Making the Galaxy adapter initialises its SDK's factory, as for any serial; nothing is listed or
    // opened.
    std::vector<std::string> calls = OrvaneEmu::JournalLines();
    calls.erase(std::remove(calls.begin(), calls.end(), "IGXFactory::Init"), calls.end());
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u);
    // As after any serial no camera has, the failed adapter keeps its slot until disconnected.
    EXPECT_EQ(m_pGrabber->getType(5), c.type);
    EXPECT_EQ(m_pGrabber->disconnectCam(5), 0);
}

const CutNameCase CUT_NAME_CASES[] = {
    {"Mvs", TYPE_MVS, std::string("MVS-EMU-GIGE-001\0junk", 21), OrvaneResult::FAILED, "MVS-EMU-GIGE-001"},
    {"MvsNulLast", TYPE_MVS, std::string("MVS-EMU-GIGE-001\0", 17), OrvaneResult::FAILED, "MVS-EMU-GIGE-001"},
    {"Galaxy", TYPE_GALAXY, std::string("GX-EMU-MONO-0001\0junk", 21), OrvaneResult::FAILED,
     "GX-EMU-MONO-0001"},
    {"Replay", CtrlFrameGrabber::CAMERA_TYPE_REPLAY, "", OrvaneResult::NO_FRAMES, ""},
#if ORVANE_WITH_ARAVIS
    {"GenICam", CtrlFrameGrabber::CAMERA_TYPE_GENICAM, std::string("GV-DEMO-0001\0junk", 17),
     OrvaneResult::GENICAM_NO_SUCH_SERIAL, "GV-DEMO-0001"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Types, CutNameTest, ::testing::ValuesIn(CUT_NAME_CASES),
                         [](const ::testing::TestParamInfo<CutNameCase>& info) { return info.param.name; });

// The simulated camera has every serial and calls no SDK: it takes one with a NUL as before.
TEST_F(ControllerTest, TheSimulatedCameraTakesASerialWithANul) {
    StdoutCapture out;
    EXPECT_EQ(connectSimulated(0, std::string("SIM\0X", 5)), 0);
    EXPECT_EQ(m_pGrabber->getType(0), SIMULATE);
    EXPECT_EQ(out.text(), "");
}

class FeatureNameTest : public GrabberTest {};

// Every operation that takes a feature's name refuses an empty one as INVALID_ARGUMENT and answers one cut
// by a NUL as a feature the camera lacks, an enumeration entry cut so as one the feature lacks; none of
// them reaches the SDK or touches the host's value.
TEST_F(FeatureNameTest, AnEmptyNameOrOneWithANulReachesNoSdk) {
    ASSERT_NO_FATAL_FAILURE(connectOnSoftwareTrigger(0, "MVS-EMU-GIGE-001", TYPE_MVS));
    int64_t integer = 7;
    double real = 7;
    std::string entry = "kept";
    bool flag = true;
    using Call = std::function<int32_t(const std::string& name)>;
    constexpr int32_t UNKNOWN = OrvaneResult::FEATURE_UNKNOWN;
    const struct {
        const char* operation;
        std::string known;  // a name (or entry) the camera has, of the operation's kind
        Call call;
        int32_t cutAnswer;
        bool emptyRefused;  // an empty name is INVALID_ARGUMENT; an empty entry is the camera's to answer
    } operations[] = {
        {"getIntFeature", "Width",
         [&](const std::string& n) { return m_pGrabber->getIntFeature(0, n, integer); }, UNKNOWN, true},
        {"setIntFeature", "Width", [&](const std::string& n) { return m_pGrabber->setIntFeature(0, n, 64); },
         UNKNOWN, true},
        {"getFloatFeature", "Gain",
         [&](const std::string& n) { return m_pGrabber->getFloatFeature(0, n, real); }, UNKNOWN, true},
        {"setFloatFeature", "Gain",
         [&](const std::string& n) { return m_pGrabber->setFloatFeature(0, n, 1.0); }, UNKNOWN, true},
        {"getEnumFeature", "PixelFormat",
         [&](const std::string& n) { return m_pGrabber->getEnumFeature(0, n, entry); }, UNKNOWN, true},
        {"setEnumFeature", "PixelFormat",
         [&](const std::string& n) { return m_pGrabber->setEnumFeature(0, n, "Mono8"); }, UNKNOWN, true},
        {"getBoolFeature", "ReverseX",
         [&](const std::string& n) { return m_pGrabber->getBoolFeature(0, n, flag); }, UNKNOWN, true},
        {"setBoolFeature", "ReverseX",
         [&](const std::string& n) { return m_pGrabber->setBoolFeature(0, n, false); }, UNKNOWN, true},
        {"executeCommand", "TriggerSoftware",
         [&](const std::string& n) { return m_pGrabber->executeCommand(0, n); }, UNKNOWN, true},
        {"setEnumFeature's entry", "Mono8",
         [&](const std::string& n) { return m_pGrabber->setEnumFeature(0, "PixelFormat", n); },
         OrvaneResult::FEATURE_OUT_OF_RANGE, false},
    };
    for (const auto& o : operations) {
        std::vector<std::pair<std::string, int32_t>> names = {
            {o.known + '\0', o.cutAnswer}, {o.known + std::string("\0junk", 5), o.cutAnswer}};
        if (o.emptyRefused) {
            names.emplace_back("", OrvaneResult::INVALID_ARGUMENT);
        }
        for (const auto& [name, answer] : names) {
            SCOPED_TRACE(std::string(o.operation) + " of " + std::to_string(name.size()) + " characters");
            OrvaneEmu::ClearJournal();
            StdoutCapture out;
            EXPECT_EQ(o.call(name), answer);
            EXPECT_EQ(OrvaneEmu::JournalLines(), std::vector<std::string>{});
            EXPECT_EQ(out.text(), "");
        }
    }
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(real, 7);
    EXPECT_EQ(entry, "kept");
    EXPECT_TRUE(flag);
    EXPECT_EQ(m_pGrabber->stopGrabbing(0), 0);
    EXPECT_EQ(m_pGrabber->disconnectCam(0), 0);
}

}  // namespace
