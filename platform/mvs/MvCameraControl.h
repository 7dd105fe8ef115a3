// SPDX-License-Identifier: Apache-2.0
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
#define MV_E_HANDLE 0x80000000          // null, unknown or destroyed handle; or its device vanished
#define MV_E_SUPPORT 0x80000001         // the device has no such feature or function
#define MV_E_CALLORDER 0x80000003       // not open, already open, or not grabbing
#define MV_E_PARAMETER 0x80000004       // null pointer, refused value, or a frame record not lent
#define MV_E_NODATA 0x80000007          // no frame within the time-out
#define MV_E_ABNORMAL_IMAGE 0x8000000B  // a frame not received whole (packets lost on the way)
#define MV_E_ACCESS_DENIED 0x80000203   // the device is in use, unplugged or unknown

// Failures of the camera's node map (GenICam), as the SDK answers them for feature calls.
#define MV_E_GC_GENERIC 0x80000100      // the node map failed
#define MV_E_GC_ARGUMENT 0x80000101     // an argument the node refuses
#define MV_E_GC_RANGE 0x80000102        // a value outside the node's range or increment
#define MV_E_GC_PROPERTY 0x80000103     // a property of the node
#define MV_E_GC_RUNTIME 0x80000104      // the node map's run-time environment
#define MV_E_GC_LOGICAL 0x80000105      // a logical error of the node map
#define MV_E_GC_ACCESS 0x80000106       // the node is not accessible now: read-only, or locked while grabbing
#define MV_E_GC_TIMEOUT 0x80000107      // the node map timed out
#define MV_E_GC_DYNAMICCAST 0x80000108  // the node is of another interface type than the call's
#define MV_E_GC_UNKNOW 0x800001FF       // any other node-map failure

// Transport layers, as bits of the enumeration mask.
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004

// Access modes of MV_CC_OpenDevice.
#define MV_ACCESS_Exclusive 1

#define MV_MAX_DEVICE_NUM 256
#define MV_MAX_XML_SYMBOLIC_NUM 64  // entries of an enumeration that MVCC_ENUMVALUE holds
#define MV_MAX_SYMBOLIC_LEN 64      // bytes of an entry's symbol, its terminator included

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
    unsigned char chUserDefinedName[MVCC_GIGE_SERIAL_SIZE];  // the name a user gave the camera, right behind
    unsigned int nReserved[4];
} MV_GIGE_DEVICE_INFO;

typedef struct _MV_USB3_DEVICE_INFO_ {
    unsigned char chModelName[MVCC_USB_TEXT_SIZE];
    unsigned char chSerialNumber[MVCC_USB_TEXT_SIZE];
    unsigned char chUserDefinedName[MVCC_USB_TEXT_SIZE];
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
    unsigned int nFrameNum;          // the camera's frame counter: frames lost on the way leave gaps
    unsigned int nDevTimeStampHigh;  // the camera's clock when it made the frame, upper 32 bits
    unsigned int nDevTimeStampLow;   // and lower 32 bits, in the camera's ticks
    unsigned int nReserved0;
    int64_t nHostTimeStamp;    // the host's wall clock when the frame was handed out, ms since 1970
    unsigned int nFrameLen;    // bytes at pBufAddr
    unsigned int nLostPacket;  // packets of this frame that never arrived
    unsigned int nReserved[16];
} MV_FRAME_OUT_INFO_EX;

// A frame lent by MV_CC_GetImageBuffer; its memory is valid until MV_CC_FreeImageBuffer on its handle or
// MV_CC_DestroyHandle of that handle, whichever comes first (MV_CC_StopGrabbing and MV_CC_CloseDevice leave
// it valid). A buffer the handle did not lend, or lent and took back already, is refused (MV_E_PARAMETER).
typedef struct _MV_FRAME_OUT_ {
    unsigned char* pBufAddr;  // the emulated camera's buffer: read it, do not write it
    MV_FRAME_OUT_INFO_EX stFrameInfo;
    unsigned int nReserved[16];
} MV_FRAME_OUT;

// Feature values with the range the camera accepts now.
typedef struct _MVCC_INTVALUE_EX_ {
    int64_t nCurValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;  // accepted values are nMin plus a multiple of nInc
    unsigned int nReserved[16];
} MVCC_INTVALUE_EX;

typedef struct _MVCC_FLOATVALUE_ {
    float fCurValue;
    float fMax;
    float fMin;
    unsigned int nReserved[4];
} MVCC_FLOATVALUE;

// An enumeration's current value and the values it accepts now, in the SDK's numbering.
typedef struct _MVCC_ENUMVALUE_ {
    unsigned int nCurValue;
    unsigned int nSupportedNum;
    unsigned int nSupportValue[MV_MAX_XML_SYMBOLIC_NUM];
    unsigned int nReserved[4];
} MVCC_ENUMVALUE;

// One entry of an enumeration: the caller sets nValue, MV_CC_GetEnumEntrySymbolic fills chSymbolic.
typedef struct _MVCC_ENUMENTRY_ {
    unsigned int nValue;
    char chSymbolic[MV_MAX_SYMBOLIC_LEN];
    unsigned int nReserved[4];
} MVCC_ENUMENTRY;

// The interface type of a node of the camera's node map (GenICam's EInterfaceType).
enum MV_XML_InterfaceType {
    IFT_IValue,
    IFT_IBase,
    IFT_IInteger,
    IFT_IBoolean,
    IFT_ICommand,
    IFT_IFloat,
    IFT_IString,
    IFT_IRegister,
    IFT_ICategory,
    IFT_IEnumeration,
    IFT_IEnumEntry,
    IFT_IPort,
};

// The access a node grants now (GenICam's EAccessMode).
enum MV_XML_AccessMode {
    AM_NI,  // not implemented
    AM_NA,  // not available now
    AM_WO,  // write only (commands)
    AM_RO,  // read only, also a feature locked while grabbing
    AM_RW,
    AM_Undefined,
    AM_CycleDetect,
};

extern "C" {

MVCC_API int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList);
MVCC_API int MV_CC_CreateHandle(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo);
MVCC_API int MV_CC_DestroyHandle(void* handle);
MVCC_API int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey);
MVCC_API int MV_CC_CloseDevice(void* handle);

// The packet size that fits the network path (GigE), or a negative error code.
MVCC_API int MV_CC_GetOptimalPacketSize(void* handle);

// Features by their node-map name. A getter fills its record only when it succeeds.
MVCC_API int MV_CC_GetIntValueEx(void* handle, const char* strKey, MVCC_INTVALUE_EX* pstIntValue);
MVCC_API int MV_CC_SetIntValueEx(void* handle, const char* strKey, int64_t nValue);
MVCC_API int MV_CC_GetFloatValue(void* handle, const char* strKey, MVCC_FLOATVALUE* pstFloatValue);
MVCC_API int MV_CC_SetFloatValue(void* handle, const char* strKey, float fValue);
MVCC_API int MV_CC_GetEnumValue(void* handle, const char* strKey, MVCC_ENUMVALUE* pstEnumValue);
MVCC_API int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue);
MVCC_API int MV_CC_SetEnumValueByString(void* handle, const char* strKey, const char* strValue);
MVCC_API int MV_CC_GetEnumEntrySymbolic(void* handle, const char* strKey, MVCC_ENUMENTRY* pstEnumEntry);
MVCC_API int MV_CC_GetBoolValue(void* handle, const char* strKey, bool* pBoolValue);
MVCC_API int MV_CC_SetBoolValue(void* handle, const char* strKey, bool bValue);
MVCC_API int MV_CC_SetCommandValue(void* handle, const char* strKey);

// What the node map says of a node: its interface type, and the access it grants now.
MVCC_API int MV_XML_GetNodeInterfaceType(void* handle, const char* strName,
                                         MV_XML_InterfaceType* pInterfaceType);
MVCC_API int MV_XML_GetNodeAccessMode(void* handle, const char* strName, MV_XML_AccessMode* pAccessMode);

// Starts the stream and the camera's acquisition together, and stops both.
MVCC_API int MV_CC_StartGrabbing(void* handle);
MVCC_API int MV_CC_StopGrabbing(void* handle);
MVCC_API int MV_CC_GetImageBuffer(void* handle, MV_FRAME_OUT* pstFrame, unsigned int nMsec);
MVCC_API int MV_CC_FreeImageBuffer(void* handle, MV_FRAME_OUT* pstFrame);

}  // extern "C"
