#pragma once
// The MVS camera SDK's C interface, as far as our MVS adapter uses it: device enumeration, handles, camera
// features by name, and frame buffers lent by the SDK. The stand-in built here implements it over the
// emulated camera bench, so the adapter builds unchanged against either.

#include <cstdint>

#if defined(_WIN32)
#if defined(MVCC_BUILDING)
#define MVCC_API __declspec(dllexport)
#else
#define MVCC_API __declspec(dllimport)
#endif
#else
#define MVCC_API __attribute__((visibility("default")))
#endif

// Result codes: functions answer int; errors are these bit patterns (compare static_cast<unsigned>(result)).
#define MV_OK 0
#define MV_E_HANDLE 0x80000000         // null, unknown or destroyed handle; or its device vanished
#define MV_E_SUPPORT 0x80000001        // the device has no such feature or function
#define MV_E_CALLORDER 0x80000003      // not open, already open, or not grabbing
#define MV_E_PARAMETER 0x80000004      // null pointer, refused value, or a frame record not lent
#define MV_E_NODATA 0x80000007         // no frame within the time-out
#define MV_E_ACCESS_DENIED 0x80000203  // the device is in use, unplugged or unknown

// Transport layers, as bits of the enumeration mask.
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004

// Access modes of MV_CC_OpenDevice.
#define MV_ACCESS_Exclusive 1

#define MV_MAX_DEVICE_NUM 256

// Sizes of the text fields of a device record.
#define MVCC_MODEL_NAME_SIZE 32
#define MVCC_GIGE_SERIAL_SIZE 16
#define MVCC_USB_TEXT_SIZE 64

// Values of "TriggerMode" and "TriggerSource".
enum MV_CAM_TRIGGER_MODE : unsigned int {
    MV_TRIGGER_MODE_OFF = 0,
    MV_TRIGGER_MODE_ON = 1,
};

enum MV_CAM_TRIGGER_SOURCE : unsigned int {
    MV_TRIGGER_SOURCE_LINE0 = 0,
    MV_TRIGGER_SOURCE_LINE1 = 1,
    MV_TRIGGER_SOURCE_LINE2 = 2,
    MV_TRIGGER_SOURCE_LINE3 = 3,
    MV_TRIGGER_SOURCE_SOFTWARE = 7,
};

// Pixel formats: codes of the GenICam Pixel Format Naming Convention. A camera may deliver any 32-bit code.
enum MvGvspPixelType : unsigned int {
    PixelType_Gvsp_Mono8 = 0x01080001,
    PixelType_Gvsp_Mono10 = 0x01100003,
    PixelType_Gvsp_Mono12 = 0x01100005,
    PixelType_Gvsp_Mono16 = 0x01100007,
    PixelType_Gvsp_BayerGR8 = 0x01080008,
    PixelType_Gvsp_BayerRG8 = 0x01080009,
    PixelType_Gvsp_BayerGB8 = 0x0108000A,
    PixelType_Gvsp_BayerBG8 = 0x0108000B,
    PixelType_Gvsp_BayerGR10 = 0x0110000C,
    PixelType_Gvsp_BayerRG10 = 0x0110000D,
    PixelType_Gvsp_BayerGB10 = 0x0110000E,
    PixelType_Gvsp_BayerBG10 = 0x0110000F,
    PixelType_Gvsp_BayerGR12 = 0x01100010,
    PixelType_Gvsp_BayerRG12 = 0x01100011,
    PixelType_Gvsp_BayerGB12 = 0x01100012,
    PixelType_Gvsp_BayerBG12 = 0x01100013,
    PixelType_Gvsp_RGB8_Packed = 0x02180014,
    PixelType_Gvsp_BGR8_Packed = 0x02180015,
};

// The serial number fields hold the text without a terminator when it fills the field.
typedef struct _MV_GIGE_DEVICE_INFO_ {
    unsigned char chModelName[MVCC_MODEL_NAME_SIZE];
    unsigned char chSerialNumber[MVCC_GIGE_SERIAL_SIZE];
    unsigned int nReserved[4];
} MV_GIGE_DEVICE_INFO;

typedef struct _MV_USB3_DEVICE_INFO_ {
    unsigned char chModelName[MVCC_USB_TEXT_SIZE];
    unsigned char chSerialNumber[MVCC_USB_TEXT_SIZE];
    unsigned int nReserved[4];
} MV_USB3_DEVICE_INFO;

typedef struct _MV_CC_DEVICE_INFO_ {
    unsigned int nTLayerType;  // MV_GIGE_DEVICE or MV_USB_DEVICE: which member of SpecialInfo applies
    unsigned int nReserved[4];
    union {
        MV_GIGE_DEVICE_INFO stGigEInfo;
        MV_USB3_DEVICE_INFO stUsb3VInfo;
    } SpecialInfo;
} MV_CC_DEVICE_INFO;

// Filled by MV_CC_EnumDevices; the records pointed at stay valid until the next enumeration.
typedef struct _MV_CC_DEVICE_INFO_LIST_ {
    unsigned int nDeviceNum;
    MV_CC_DEVICE_INFO* pDeviceInfo[MV_MAX_DEVICE_NUM];
} MV_CC_DEVICE_INFO_LIST;

typedef struct _MV_FRAME_OUT_INFO_EX_ {
    unsigned short nWidth;
    unsigned short nHeight;
    MvGvspPixelType enPixelType;
    unsigned int nFrameNum;
    unsigned int nFrameLen;  // bytes at pBufAddr
    unsigned int nReserved[16];
} MV_FRAME_OUT_INFO_EX;

// A frame lent by MV_CC_GetImageBuffer; its memory is valid until MV_CC_FreeImageBuffer.
typedef struct _MV_FRAME_OUT_ {
    unsigned char* pBufAddr;  // the emulated camera's buffer: read it, do not write it
    MV_FRAME_OUT_INFO_EX stFrameInfo;
    unsigned int nReserved[16];
} MV_FRAME_OUT;

typedef struct _MVCC_FLOATVALUE_ {
    float fCurValue;
    unsigned int nReserved[4];
} MVCC_FLOATVALUE;

extern "C" {

MVCC_API int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList);
MVCC_API int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo);
MVCC_API int MV_CC_DestroyHandle(void* handle);
MVCC_API int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey);
MVCC_API int MV_CC_CloseDevice(void* handle);

// The packet size that fits the network path (GigE), or a negative error code.
MVCC_API int MV_CC_GetOptimalPacketSize(void* handle);
MVCC_API int MV_CC_SetIntValueEx(void* handle, const char* strKey, int64_t nValue);
MVCC_API int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue);
MVCC_API int MV_CC_SetCommandValue(void* handle, const char* strKey);
MVCC_API int MV_CC_GetFloatValue(void* handle, const char* strKey, MVCC_FLOATVALUE* pstFloatValue);

// Starts the stream and the camera's acquisition together, and stops both.
MVCC_API int MV_CC_StartGrabbing(void* handle);
MVCC_API int MV_CC_StopGrabbing(void* handle);
MVCC_API int MV_CC_GetImageBuffer(void* handle, MV_FRAME_OUT* pstFrame, unsigned int nMsec);
MVCC_API int MV_CC_FreeImageBuffer(void* handle, MV_FRAME_OUT* pstFrame);

}  // extern "C"
