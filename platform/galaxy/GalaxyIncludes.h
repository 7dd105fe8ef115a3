// SPDX-License-Identifier: Apache-2.0
#pragma once
// Galaxy camera SDK stand-in over the emulated bench: the factory, devices, streams, features and images
// that our Galaxy adapter uses, under the SDK's own names and signatures, so the adapter builds unchanged
// against either. Only standard headers are included; the bench and OpenCV stay inside the library.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#if defined(GXIAPICPP_BUILDING)
#define GXIAPICPP_API __declspec(dllexport)
#else
#define GXIAPICPP_API __declspec(dllimport)
#endif
#else
#define GXIAPICPP_API __attribute__((visibility("default")))
#endif

// Codes carried by CGalaxyException::GetErrorCode(). An injected bench fault is raised with its own code.
enum GX_STATUS_LIST {
    GX_STATUS_SUCCESS = 0,             // never raised; a call that returns succeeded
    GX_STATUS_ERROR = -1,              // anything without a code of its own (a malformed frame, say)
    GX_STATUS_NOT_FOUND_DEVICE = -3,   // no plugged device with that serial
    GX_STATUS_OFFLINE = -4,            // the device was unplugged while open
    GX_STATUS_INVALID_PARAMETER = -5,  // a refused feature value, stream index, selector or access mode
    GX_STATUS_INVALID_HANDLE = -6,     // a closed device or stream, or an empty smart pointer
    GX_STATUS_INVALID_CALL = -7,       // an operation in the wrong state (GetImage before StartGrab, ...)
    GX_STATUS_INVALID_ACCESS = -8,     // the device is already open, or the feature is not writable now
    GX_STATUS_ERROR_TYPE = -10,        // the feature exists, but of another type than the call's
    GX_STATUS_OUT_OF_RANGE = -11,      // a number outside the feature's range or off its increment
    GX_STATUS_NOT_IMPLEMENTED = -12,   // no such feature, or no conversion for that format
    GX_STATUS_TIMEOUT = -14,           // no frame within the time-out
};

// Only exclusive access is modelled; any other mode is refused with GX_STATUS_INVALID_PARAMETER.
enum GX_ACCESS_MODE {
    GX_ACCESS_EXCLUSIVE = 4,
};

enum GX_DEVICE_CLASS_LIST {
    GX_DEVICE_CLASS_UNKNOWN = 0,
    GX_DEVICE_CLASS_GEV = 2,  // GigE Vision
    GX_DEVICE_CLASS_U3V = 3,  // USB3 Vision
};

// Which eight bits of a 10-, 12- or 16-bit sample an 8-bit conversion keeps: bits n to n + 7.
enum GX_VALID_BIT_LIST {
    GX_BIT_0_7 = 0,
    GX_BIT_1_8 = 1,
    GX_BIT_2_9 = 2,
    GX_BIT_3_10 = 3,
    GX_BIT_4_11 = 4,
    GX_BIT_5_12 = 5,
    GX_BIT_6_13 = 6,
    GX_BIT_7_14 = 7,
    GX_BIT_8_15 = 8,
};

// Only neighbourhood interpolation is modelled; any other method is refused.
enum GX_BAYER_CONVERT_TYPE_LIST {
    GX_RAW2RGB_NEIGHBOUR = 0,
};

// GenICam pixel-format codes; bits 16 to 23 give the bits per pixel.
enum GX_PIXEL_FORMAT_ENTRY : uint32_t {
    GX_PIXEL_FORMAT_UNDEFINED = 0,
    GX_PIXEL_FORMAT_MONO8 = 0x01080001,
    GX_PIXEL_FORMAT_MONO10 = 0x01100003,
    GX_PIXEL_FORMAT_MONO12 = 0x01100005,
    GX_PIXEL_FORMAT_MONO16 = 0x01100007,
    GX_PIXEL_FORMAT_BAYER_GR8 = 0x01080008,
    GX_PIXEL_FORMAT_BAYER_RG8 = 0x01080009,
    GX_PIXEL_FORMAT_BAYER_GB8 = 0x0108000A,
    GX_PIXEL_FORMAT_BAYER_BG8 = 0x0108000B,
    GX_PIXEL_FORMAT_BAYER_GR10 = 0x0110000C,
    GX_PIXEL_FORMAT_BAYER_RG10 = 0x0110000D,
    GX_PIXEL_FORMAT_BAYER_GB10 = 0x0110000E,
    GX_PIXEL_FORMAT_BAYER_BG10 = 0x0110000F,
    GX_PIXEL_FORMAT_BAYER_GR12 = 0x01100010,
    GX_PIXEL_FORMAT_BAYER_RG12 = 0x01100011,
    GX_PIXEL_FORMAT_BAYER_GB12 = 0x01100012,
    GX_PIXEL_FORMAT_BAYER_BG12 = 0x01100013,
    GX_PIXEL_FORMAT_RGB8 = 0x02180014,
    GX_PIXEL_FORMAT_BGR8 = 0x02180015,
};

// A frame whose buffer holds fewer bytes than its size and format need is incomplete.
enum GX_FRAME_STATUS_LIST {
    GX_FRAME_STATUS_SUCCESS = 0,
    GX_FRAME_STATUS_INCOMPLETE = -1,
};

// The interface type of a feature, as GetFeatureType answers it.
enum GX_FEATURE_TYPE {
    GX_FEATURE_INT = 0x10000000,
    GX_FEATURE_FLOAT = 0x20000000,
    GX_FEATURE_ENUM = 0x30000000,
    GX_FEATURE_BOOL = 0x40000000,
    GX_FEATURE_STRING = 0x50000000,
    GX_FEATURE_BUFFER = 0x60000000,
    GX_FEATURE_COMMAND = 0x70000000,
};

// Every failure of the SDK; what() names the operation and the code.
class GXIAPICPP_API CGalaxyException : public std::runtime_error {
  public:
    CGalaxyException(int nErrorCode, const std::string& strMessage);
    ~CGalaxyException() override;

    int GetErrorCode() const noexcept;

  private:
    int m_nErrorCode;
};

namespace GxIAPICPP {

// The SDK's string; implicit from C strings so that names pass as literals.
class gxstring {
  public:
    gxstring() = default;
    gxstring(const char* pszText) : m_strText(pszText != nullptr ? pszText : "") {}
    gxstring(std::string strText) : m_strText(std::move(strText)) {}

    const char* c_str() const noexcept { return m_strText.c_str(); }
    size_t size() const noexcept { return m_strText.size(); }
    size_t length() const noexcept { return m_strText.size(); }
    bool empty() const noexcept { return m_strText.empty(); }

    friend bool operator==(const gxstring& lhs, const gxstring& rhs) {
        return lhs.m_strText == rhs.m_strText;
    }
    friend bool operator!=(const gxstring& lhs, const gxstring& rhs) {
        return lhs.m_strText != rhs.m_strText;
    }

  private:
    std::string m_strText;
};

// The SDK's list, as UpdateDeviceList, GetFeatureNameList and GetEnumEntryList fill it.
template <typename T>
class TList_vector {
  public:
    size_t size() const noexcept { return m_vecItems.size(); }
    bool empty() const noexcept { return m_vecItems.empty(); }
    const T& operator[](size_t nIndex) const { return m_vecItems[nIndex]; }
    T& operator[](size_t nIndex) { return m_vecItems[nIndex]; }
    void push_back(const T& item) { m_vecItems.push_back(item); }
    void clear() noexcept { m_vecItems.clear(); }
    typename std::vector<T>::const_iterator begin() const noexcept { return m_vecItems.begin(); }
    typename std::vector<T>::const_iterator end() const noexcept { return m_vecItems.end(); }

  private:
    std::vector<T> m_vecItems;
};

using gxstring_vector = TList_vector<gxstring>;

}  // namespace GxIAPICPP

#if defined(_MSC_VER)
#define GX_SMART_PTR_CALL __FUNCSIG__
#else
#define GX_SMART_PTR_CALL __PRETTY_FUNCTION__
#endif

// Reference-counted owner of an SDK object: copies share it, the last one to go deletes it, and assigning
// releases the old object. A call through an empty pointer is what it is in a real process, a fatal
// error: the process aborts with a line on standard error naming the pointer's type. It is no exception
// that a handler could catch and carry on from.
template <typename T>
class GXSmartPtr {
  public:
    GXSmartPtr() = default;
    explicit GXSmartPtr(T* pObject) : m_pObject(pObject) {}

    bool IsNull() const noexcept { return m_pObject == nullptr; }
    T* Get() const noexcept { return m_pObject.get(); }
    T* operator->() const noexcept {
        if (m_pObject == nullptr) Abort(GX_SMART_PTR_CALL);
        return m_pObject.get();
    }
    T& operator*() const noexcept {
        if (m_pObject == nullptr) Abort(GX_SMART_PTR_CALL);
        return *m_pObject;
    }

  private:
    [[noreturn]] static void Abort(const char* pszCall) noexcept {
        std::fprintf(stderr, "GXSmartPtr: %s called on an empty pointer\n", pszCall);
        std::fflush(stderr);
        std::abort();
    }

    std::shared_ptr<T> m_pObject;
};

#undef GX_SMART_PTR_CALL

// A device as listed by UpdateDeviceList and described by an open device.
class GXIAPICPP_API CGXDeviceInfo {
  public:
    CGXDeviceInfo() = default;
    CGXDeviceInfo(const GxIAPICPP::gxstring& strSN, GX_DEVICE_CLASS_LIST eDeviceClass);

    GxIAPICPP::gxstring GetSN() const;
    GX_DEVICE_CLASS_LIST GetDeviceClass() const;

  private:
    GxIAPICPP::gxstring m_strSN;
    GX_DEVICE_CLASS_LIST m_eDeviceClass = GX_DEVICE_CLASS_UNKNOWN;
};

namespace GxIAPICPP {
using gxdeviceinfo_vector = TList_vector<CGXDeviceInfo>;
}  // namespace GxIAPICPP

// Features are fetched by name without a check: a feature the device lacks raises
// GX_STATUS_NOT_IMPLEMENTED on first use (GetValue, SetValue, Execute, GetMin, ...), not on Get...Feature;
// one it has of another type raises GX_STATUS_ERROR_TYPE. Setting a feature that is read-only, or locked
// while the camera acquires (Width, Height, OffsetX, OffsetY), raises GX_STATUS_INVALID_ACCESS.
class GXIAPICPP_API IIntFeature {
  public:
    virtual ~IIntFeature();
    virtual int64_t GetValue() = 0;
    // A value outside GetMin to GetMax, or not GetMin plus a multiple of GetInc, raises
    // GX_STATUS_OUT_OF_RANGE.
    virtual void SetValue(int64_t nValue) = 0;
    virtual int64_t GetMin() = 0;  // the range accepted now
    virtual int64_t GetMax() = 0;
    virtual int64_t GetInc() = 0;  // 1 at least
};

class GXIAPICPP_API IFloatFeature {
  public:
    virtual ~IFloatFeature();
    virtual double GetValue() = 0;
    // A value outside GetMin to GetMax raises GX_STATUS_OUT_OF_RANGE.
    virtual void SetValue(double dValue) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;    // whether the feature accepts only steps of GetInc
    virtual double GetInc() = 0;  // without an increment: GX_STATUS_NOT_IMPLEMENTED
};

// Enumerations are read and set by symbol ("On", "Software"); a symbol the feature refuses raises
// GX_STATUS_INVALID_PARAMETER.
class GXIAPICPP_API IEnumFeature {
  public:
    virtual ~IEnumFeature();
    virtual GxIAPICPP::gxstring GetValue() = 0;
    virtual void SetValue(const GxIAPICPP::gxstring& strValue) = 0;
    virtual GxIAPICPP::gxstring_vector GetEnumEntryList() = 0;  // the symbols accepted now
};

class GXIAPICPP_API IBoolFeature {
  public:
    virtual ~IBoolFeature();
    virtual bool GetValue() = 0;
    virtual void SetValue(bool bValue) = 0;
};

class GXIAPICPP_API ICommandFeature {
  public:
    virtual ~ICommandFeature();
    virtual void Execute() = 0;
};

using CIntFeaturePointer = GXSmartPtr<IIntFeature>;
using CFloatFeaturePointer = GXSmartPtr<IFloatFeature>;
using CEnumFeaturePointer = GXSmartPtr<IEnumFeature>;
using CBoolFeaturePointer = GXSmartPtr<IBoolFeature>;
using CCommandFeaturePointer = GXSmartPtr<ICommandFeature>;

// The features of a device (its remote control) or of one of its streams. A stream's control offers only
// enumerations ("StreamBufferHandlingMode"); its integer, float, boolean and command features are not
// implemented.
class GXIAPICPP_API IGXFeatureControl {
  public:
    virtual ~IGXFeatureControl();
    virtual bool IsImplemented(const GxIAPICPP::gxstring& strName) = 0;
    // False for a feature that is not implemented; commands are not readable; IsWritable answers for now
    // (false while a feature is locked).
    virtual bool IsReadable(const GxIAPICPP::gxstring& strName) = 0;
    virtual bool IsWritable(const GxIAPICPP::gxstring& strName) = 0;
    // A feature that is not implemented raises GX_STATUS_NOT_IMPLEMENTED.
    virtual GX_FEATURE_TYPE GetFeatureType(const GxIAPICPP::gxstring& strName) = 0;
    // Replaces the list with the names of the features implemented.
    virtual void GetFeatureNameList(GxIAPICPP::gxstring_vector& vecFeatureNameList) = 0;
    virtual CIntFeaturePointer GetIntFeature(const GxIAPICPP::gxstring& strName) = 0;
    virtual CFloatFeaturePointer GetFloatFeature(const GxIAPICPP::gxstring& strName) = 0;
    virtual CEnumFeaturePointer GetEnumFeature(const GxIAPICPP::gxstring& strName) = 0;
    virtual CBoolFeaturePointer GetBoolFeature(const GxIAPICPP::gxstring& strName) = 0;
    virtual CCommandFeaturePointer GetCommandFeature(const GxIAPICPP::gxstring& strName) = 0;
};

using CGXFeatureControlPointer = GXSmartPtr<IGXFeatureControl>;

// One delivered frame. It holds the bench's frame until the last pointer to it goes, also past the close
// of its device. The conversion buffers belong to the image and stay valid while it lives; a conversion
// overwrites only its own buffer (ConvertToRaw8 one, ConvertToRGB24 another). A conversion that fails
// answers a null buffer, as the vendor's do (an injected fault makes it so), and raises only for a
// frame or argument it cannot take.
class GXIAPICPP_API IImageData {
  public:
    virtual ~IImageData();
    virtual GX_FRAME_STATUS_LIST GetStatus() = 0;  // GX_FRAME_STATUS_INCOMPLETE for a short frame
    virtual uint64_t GetWidth() = 0;
    virtual uint64_t GetHeight() = 0;
    virtual GX_PIXEL_FORMAT_ENTRY GetPixelFormat() = 0;
    virtual uint64_t GetPayloadSize() = 0;  // bytes of the frame as delivered
    virtual uint64_t GetFrameID() = 0;      // the device's running frame number; dropped frames leave gaps
    virtual uint64_t GetTimeStamp() = 0;    // the device's clock when it made the frame (ticks of 1 ns)
    // The frame as delivered, rows top to bottom, to be read only; an incomplete one raises.
    virtual void* GetBuffer() = 0;
    // One byte per pixel: 8-bit frames are copied; 10-, 12- and 16-bit samples keep bits eSelector to
    // eSelector + 7, unsaturated. Mono and Bayer frames only.
    virtual void* ConvertToRaw8(GX_VALID_BIT_LIST eSelector) = 0;
    // Three bytes per pixel, red, green, blue: Bayer frames are demosaiced and mono frames replicated after
    // the reduction of ConvertToRaw8; RGB8 and BGR8 frames are reordered. bFlip true gives the rows top to
    // bottom, as the frame was delivered; false gives them bottom-up, as a bottom-up bitmap stores them.
    // The demosaicing stands for the vendor's own: it is OpenCV's cvtColor, which runs on OpenCV's worker
    // pool (and starts it on first use). Mono, RGB8 and BGR8 frames are converted on the calling thread.
    virtual void* ConvertToRGB24(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType,
                                 bool bFlip) = 0;
    // The same conversion written into the caller's buffer of nBufferSize bytes (width x height x 3 at least,
    // rows back to back) instead of the image's own; answers pBuffer, or a null buffer when the conversion
    // fails, having written nothing. A null or short buffer raises GX_STATUS_INVALID_PARAMETER.
    virtual void* ConvertToRGB24(GX_VALID_BIT_LIST eSelector, GX_BAYER_CONVERT_TYPE_LIST eConvertType,
                                 bool bFlip, void* pBuffer, uint64_t nBufferSize) = 0;
};

using CImageDataPointer = GXSmartPtr<IImageData>;

// The host side of acquisition. Frames are queued once StartGrab has run and the device executed
// "AcquisitionStart". StartGrab while grabbing and StopGrab while not change nothing; GetImage while not
// grabbing raises GX_STATUS_INVALID_CALL. Close stops grabbing; the destructor closes quietly, and the
// journal records "IGXStream::~IGXStream" "still open", so a missing Close shows.
class GXIAPICPP_API IGXStream {
  public:
    virtual ~IGXStream();
    virtual void StartGrab() = 0;
    virtual void StopGrab() = 0;
    virtual void Close() = 0;
    virtual CGXFeatureControlPointer GetFeatureControl() = 0;
    // GigE devices only (GX_STATUS_NOT_IMPLEMENTED otherwise); a device that cannot tell raises
    // GX_STATUS_ERROR.
    virtual uint32_t GetOptimalPacketSize() = 0;
    // Waits up to nTimeout milliseconds for the oldest queued frame, then raises GX_STATUS_TIMEOUT.
    virtual CImageDataPointer GetImage(uint32_t nTimeout) = 0;
};

using CGXStreamPointer = GXSmartPtr<IGXStream>;

// An open device. After Close every operation on it, its streams and its feature controls raises
// GX_STATUS_INVALID_HANDLE; once it is unplugged, whatever reaches the device raises GX_STATUS_OFFLINE.
// GetDeviceInfo and GetStreamCount answer from what was read at open. A stream index can be open once
// at a time; a second OpenStream raises GX_STATUS_INVALID_ACCESS. The destructor closes quietly, and the
// journal records "IGXDevice::~IGXDevice" "still open", so a missing Close shows.
class GXIAPICPP_API IGXDevice {
  public:
    virtual ~IGXDevice();
    virtual const CGXDeviceInfo& GetDeviceInfo() = 0;
    virtual uint32_t GetStreamCount() = 0;
    virtual CGXStreamPointer OpenStream(uint32_t nStreamID) = 0;
    virtual CGXFeatureControlPointer GetRemoteFeatureControl() = 0;
    virtual void Close() = 0;
};

using CGXDevicePointer = GXSmartPtr<IGXDevice>;

// The process-wide entry point. Init may be called any number of times; the stand-in needs no Uninit.
class GXIAPICPP_API IGXFactory {
  public:
    static IGXFactory& GetInstance();

    void Init();
    // Replaces the list with the plugged devices, in enumeration order.
    void UpdateDeviceList(uint32_t nTimeout, GxIAPICPP::gxdeviceinfo_vector& vecDeviceInfo);
    // Unknown or unplugged serial: GX_STATUS_NOT_FOUND_DEVICE; already open: GX_STATUS_INVALID_ACCESS.
    CGXDevicePointer OpenDeviceBySN(const GxIAPICPP::gxstring& strSN, GX_ACCESS_MODE emAccessMode);

    IGXFactory(const IGXFactory&) = delete;
    IGXFactory& operator=(const IGXFactory&) = delete;

  private:
    IGXFactory() = default;
};
