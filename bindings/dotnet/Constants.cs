// SPDX-License-Identifier: Apache-2.0
// The C interface's numbers as enumerations, with the values orvane_camera.h gives them.
using System;

namespace Orvane
{
    // Camera types, as CtrlFrameGrabber numbers them (ORVANE_CAMERA_TYPE_*).
    public enum CameraType
    {
        Mvs = 0,
        Galaxy = 1,
        Simulated = 3,
        GenICam = 4,  // GigE Vision and USB3 Vision through Aravis, where the library is built with it
        Replay = 5,   // recorded frames from a folder, named as the serial
    }

    // ORVANE_TRIGGER_MODE_*
    public enum TriggerMode
    {
        On = 0,
        Off = 1,
    }

    // ORVANE_TRIGGER_SOURCE_*
    public enum TriggerSource
    {
        Software = 0,
        Line0 = 1,
        Line2 = 2,
        Line3 = 3,
    }

    // How a camera delivers its frames (ORVANE_DELIVERY_*).
    [Flags]
    public enum Delivery : uint
    {
        None = 0,
        NativeDepth = 1,  // 10 to 16-bit formats as 16-bit samples
        Lent = 2,         // frames that need no conversion as the SDK's own buffer
    }

    // The order of a frame's channels (ORVANE_CHANNEL_ORDER_*).
    public enum ChannelOrder : uint
    {
        Mono = 0,
        BlueFirst = 1,
        RedFirst = 2,
    }

    // The levels of the library's diagnostic lines (ORVANE_LOG_*).
    public enum LogLevel
    {
        Debug = 0,
        Warn = 1,
        Error = 2,
    }

    // Feature kinds (ORVANE_FEATURE_*).
    public enum FeatureKind
    {
        Integer = 0,
        Float = 1,
        Enumeration = 2,
        Boolean = 3,
        Command = 4,
    }
}
