// SPDX-License-Identifier: Apache-2.0
// What the core gives an adapter that it need not write: camera control that answers NOT_SUPPORTED
// through the controller for what the adapter does not offer (as a type without camera control does, and
// never a success that did nothing), and the feature entries the trigger enumerations stand for.

#include "orvane_ctrl_frame_grabber.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "orvane_camera_module.h"

namespace {

class FramesOnlyCamera final : public CameraAdapterBase, public CameraControl {
  public:
    int64_t openCamera(const char*) override { return OrvaneResult::OK; }
    int64_t getOneImage(HalconCpp::HObject&) override { return OrvaneResult::OK; }
    int64_t getOneImage(cv::Mat&) override { return OrvaneResult::OK; }
    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t, uint32_t) override {
        image = cv::Mat(1, 1, CV_8UC1, cv::Scalar(7));
        info = OrvaneFrameInfo{};
        info.m_nFrameId = 1;
        return OrvaneResult::OK;
    }
};

constexpr int32_t FRAMES_ONLY_TYPE = 1002;
constexpr CameraTypeEntry FRAMES_ONLY_ROW = {FRAMES_ONLY_TYPE,
                                             "frames-only",
                                             CreateAdapter<FramesOnlyCamera>,
                                             DestroyAdapter<FramesOnlyCamera>,
                                             nullptr,
                                             ControlFor<FramesOnlyCamera>(),
                                             0};
constexpr int32_t SLOT = 0;

class CameraControlDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterCameraType(&FRAMES_ONLY_ROW));
        m_pGrabber = CtrlFrameGrabber::getInstance();
        std::string sn = "FRAMES";
        ASSERT_EQ(m_pGrabber->connectCam(SLOT, sn, FRAMES_ONLY_TYPE), 0);
    }
    void TearDown() override {
        CtrlFrameGrabber::releaseInstance();
        RegisterCameraType(nullptr);
    }

    CtrlFrameGrabber* m_pGrabber = nullptr;
};

TEST_F(CameraControlDefaultsTest, WhatTheAdapterDoesNotWriteIsNotSupportedAndLeavesTheHostsValues) {
    int64_t integer = 11;
    double number = 2.5;
    std::string entry = "kept";
    bool flag = true;
    std::vector<OrvaneFeatureInfo> features(1);
    const struct {
        const char* m_pName;
        std::function<int32_t()> m_call;
    } calls[] = {
        {"getIntFeature", [&] { return m_pGrabber->getIntFeature(SLOT, "Width", integer); }},
        {"setIntFeature", [&] { return m_pGrabber->setIntFeature(SLOT, "Width", 8); }},
        {"getFloatFeature", [&] { return m_pGrabber->getFloatFeature(SLOT, "ExposureTime", number); }},
        {"setFloatFeature", [&] { return m_pGrabber->setFloatFeature(SLOT, "ExposureTime", 1.0); }},
        {"getEnumFeature", [&] { return m_pGrabber->getEnumFeature(SLOT, "TriggerMode", entry); }},
        {"setEnumFeature", [&] { return m_pGrabber->setEnumFeature(SLOT, "TriggerMode", "On"); }},
        {"getBoolFeature", [&] { return m_pGrabber->getBoolFeature(SLOT, "ReverseX", flag); }},
        {"setBoolFeature", [&] { return m_pGrabber->setBoolFeature(SLOT, "ReverseX", false); }},
        {"executeCommand", [&] { return m_pGrabber->executeCommand(SLOT, "TriggerSoftware"); }},
        {"listFeatures", [&] { return m_pGrabber->listFeatures(SLOT, features); }},
    };
    for (const auto& each : calls) {
        SCOPED_TRACE(each.m_pName);
        EXPECT_EQ(each.m_call(), OrvaneResult::NOT_SUPPORTED);
    }
    EXPECT_EQ(integer, 11);
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(entry, "kept");
    EXPECT_TRUE(flag);
    EXPECT_EQ(features.size(), 1u);
}

TEST_F(CameraControlDefaultsTest, FramesComeWhileGrabOneWithoutADiscardIsNotSupported) {
    cv::Mat image;
    OrvaneFrameInfo info;
    ASSERT_EQ(m_pGrabber->getOneImage(SLOT, image, info, 0), 0);
    EXPECT_EQ(info.m_nFrameId, 1u);
    EXPECT_EQ(image.at<uint8_t>(0, 0), 7);
    cv::Mat grabbed(2, 2, CV_8UC1, cv::Scalar(3));
    EXPECT_EQ(m_pGrabber->grabOne(SLOT, grabbed, info, 0), OrvaneResult::NOT_SUPPORTED);
    EXPECT_EQ(grabbed.at<uint8_t>(0, 0), 3);
    HalconCpp::HObject halcon;
    EXPECT_EQ(m_pGrabber->getOneImage(SLOT, halcon, info, 0), OrvaneResult::NOT_SUPPORTED);
}

TEST(TriggerEntries, EachEnumeratorNamesItsGenICamEntryAndNoOtherValueNamesOne) {
    const struct {
        CameraAdapter::E_TRIGGER_SOURCE m_eSource;
        const char* m_pEntry;
    } sources[] = {
        {CameraAdapter::TRIGGER_SOURCE_SOFTWARE, "Software"},
        {CameraAdapter::TRIGGER_SOURCE_LINE0, "Line0"},
        {CameraAdapter::TRIGGER_SOURCE_LINE2, "Line2"},
        {CameraAdapter::TRIGGER_SOURCE_LINE3, "Line3"},
        {static_cast<CameraAdapter::E_TRIGGER_SOURCE>(4), nullptr},
        {static_cast<CameraAdapter::E_TRIGGER_SOURCE>(-1), nullptr},
    };
    for (const auto& each : sources) {
        SCOPED_TRACE(static_cast<int>(each.m_eSource));
        const char* entry = OrvaneCore::TriggerSourceEntry(each.m_eSource);
        if (each.m_pEntry == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry, each.m_pEntry);
        }
    }
    EXPECT_STREQ(OrvaneCore::TriggerModeEntry(CameraAdapter::TRIGGER_MODE_ON), "On");
    EXPECT_STREQ(OrvaneCore::TriggerModeEntry(CameraAdapter::TRIGGER_MODE_OFF), "Off");
    EXPECT_EQ(OrvaneCore::TriggerModeEntry(static_cast<CameraAdapter::E_TRIGGER_MODE>(2)), nullptr);
}

}  // namespace
