// SPDX-License-Identifier: Apache-2.0
// The C interface's functions and structs as P/Invoke sees them. The structs mirror orvane_camera.h field
// for field; sequential layout with pointer-sized fields gives the header's offsets on 32 and 64-bit
// processes alike. The library is named without prefix and suffix: Windows finds OrvaneCameraDll.dll, and
// Mono maps the name to the shared library's file name (Orvane.Camera.dll.config).
using System;
using System.Runtime.InteropServices;

namespace Orvane
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeFrame
    {
        public uint StructSize;
        public int Width, Height;
        public uint PixelFormat;
        public int Channels, BytesPerSample;
        public UIntPtr Stride;
        public IntPtr Data;
        public ulong FrameId, DeviceTimestamp, HostTimestampNs, LostFrames;
        public uint ChannelOrder, SignificantBits;
        public IntPtr Reserved0, Reserved1, Reserved2, Reserved3;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeFeature
    {
        public uint StructSize;
        public int Kind, Readable, Writable;
        public double Minimum, Maximum, Increment;
        public IntPtr Name;
        public IntPtr Entries;
        public UIntPtr EntryCount;
        public IntPtr Reserved0, Reserved1, Reserved2, Reserved3, Reserved4;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void NativeLogCallback(int level, IntPtr line, IntPtr user);

    internal static class Native
    {
        private const string LIBRARY = "OrvaneCameraDll";

        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr orvane_version();
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr orvane_result_name(int result);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr orvane_result_meaning(int result);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_set_log_callback(NativeLogCallback callback, IntPtr user);

        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_list_cameras(int type, byte[] buffer, UIntPtr size, out UIntPtr needed);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_open(int type, string serial, out IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_close(IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_start(IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_stop(IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_trigger(IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_set_trigger_mode(IntPtr camera, int mode);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_set_trigger_source(IntPtr camera, int source);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_cancel_wait(IntPtr camera);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_set_frame_delivery(IntPtr camera, uint flags);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_get_frame_delivery(IntPtr camera, out uint flags);

        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_get_frame(IntPtr camera, int timeoutMs, ref NativeFrame frame);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_grab_one(IntPtr camera, int timeoutMs, ref NativeFrame frame);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_frame_release(ref NativeFrame frame);

        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_get_int(IntPtr camera, string name, out long value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_set_int(IntPtr camera, string name, long value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_get_float(IntPtr camera, string name, out double value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_set_float(IntPtr camera, string name, double value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_get_bool(IntPtr camera, string name, out int value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_set_bool(IntPtr camera, string name, int value);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_get_enum(IntPtr camera, string name, byte[] buffer, UIntPtr size);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_set_enum(IntPtr camera, string name, string entry);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
        public static extern int orvane_execute(IntPtr camera, string name);

        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_list_features(IntPtr camera, out IntPtr list);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern UIntPtr orvane_feature_count(IntPtr list);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orvane_feature_at(IntPtr list, UIntPtr index, ref NativeFeature feature);
        [DllImport(LIBRARY, CallingConvention = CallingConvention.Cdecl)]
        public static extern void orvane_feature_list_release(IntPtr list);

        // The library's strings are ASCII (names, serials, log lines in English); Ansi reads them on every
        // runtime.
        public static string Text(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
        }

        // A NUL-terminated buffer the library filled.
        public static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return System.Text.Encoding.ASCII.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }
    }
}
