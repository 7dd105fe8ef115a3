// SPDX-License-Identifier: Apache-2.0
// A camera opened in the first free of the controller's nine slots, closed by Dispose (or, where a host
// forgets, by the finaliser). The library checks its handles: calls racing a Dispose on another thread
// answer NOT_OPEN instead of reaching a closed camera, and Dispose ends the waits of other threads.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Orvane
{
    public sealed class Camera : IDisposable
    {
        private IntPtr m_hCamera;

        public Camera(CameraType type, string serial)
        {
            if (serial == null)
            {
                throw new ArgumentNullException("serial");
            }
            IntPtr handle;
            OrvaneException.Check(Native.orvane_open((int)type, serial, out handle));
            m_hCamera = handle;
        }

        ~Camera()
        {
            Close();
        }

        public void Dispose()
        {
            Close();
            GC.SuppressFinalize(this);
        }

        private void Close()
        {
            IntPtr handle = Interlocked.Exchange(ref m_hCamera, IntPtr.Zero);
            if (handle != IntPtr.Zero)
            {
                Native.orvane_close(handle);
            }
        }

        // The type's serial numbers (none where no camera is found).
        public static string[] List(CameraType type)
        {
            var buffer = new byte[1024];
            while (true)
            {
                UIntPtr needed;
                int result = Native.orvane_list_cameras((int)type, buffer, new UIntPtr((uint)buffer.Length), out needed);
                if (result == (int)ResultCode.OK)
                {
                    string text = Native.Text(buffer);
                    return text.Length == 0 ? new string[0] : text.Split('\n');
                }
                // Cameras may come between two calls: ask again with what the last one needed.
                if (result != (int)ResultCode.INVALID_ARGUMENT || needed.ToUInt64() <= (ulong)buffer.Length)
                {
                    throw new OrvaneException(result);
                }
                buffer = new byte[needed.ToUInt64() + 256];
            }
        }

        public void Start() { OrvaneException.Check(Native.orvane_start(Handle)); }
        public void Stop() { OrvaneException.Check(Native.orvane_stop(Handle)); }
        // One software trigger.
        public void Trigger() { OrvaneException.Check(Native.orvane_trigger(Handle)); }
        public void SetTriggerMode(TriggerMode mode)
        {
            OrvaneException.Check(Native.orvane_set_trigger_mode(Handle, (int)mode));
        }
        public void SetTriggerSource(TriggerSource source)
        {
            OrvaneException.Check(Native.orvane_set_trigger_source(Handle, (int)source));
        }
        // Ends the frame requests now waiting (CANCELLED) without stopping the camera.
        public void CancelWait() { OrvaneException.Check(Native.orvane_cancel_wait(Handle)); }

        public Delivery FrameDelivery
        {
            get
            {
                uint flags;
                OrvaneException.Check(Native.orvane_get_frame_delivery(Handle, out flags));
                return (Delivery)flags;
            }
            set { OrvaneException.Check(Native.orvane_set_frame_delivery(Handle, (uint)value)); }
        }

        // The next frame, waiting up to timeoutMs (0: only a frame already waiting). A wait that ends
        // without one throws with its code: TIMEOUT, CANCELLED, NOT_GRABBING, ...
        public Frame GetFrame(int timeoutMs)
        {
            return Take(timeoutMs, false);
        }

        // As GetFrame, but a wait that times out answers false rather than throwing, for grab loops.
        public bool TryGetFrame(int timeoutMs, out Frame frame)
        {
            NativeFrame native = NewFrame();
            int result = Native.orvane_get_frame(Handle, timeoutMs, ref native);
            frame = null;
            if (result == (int)ResultCode.TIMEOUT)
            {
                return false;
            }
            OrvaneException.Check(result);
            frame = new Frame(native);
            return true;
        }

        // The first frame made after the call; fires one software trigger where the camera is triggered by
        // software.
        public Frame GrabOne(int timeoutMs)
        {
            return Take(timeoutMs, true);
        }

        private Frame Take(int timeoutMs, bool grabOne)
        {
            NativeFrame native = NewFrame();
            IntPtr handle = Handle;
            OrvaneException.Check(grabOne ? Native.orvane_grab_one(handle, timeoutMs, ref native)
                                          : Native.orvane_get_frame(handle, timeoutMs, ref native));
            return new Frame(native);
        }

        private static NativeFrame NewFrame()
        {
            var frame = new NativeFrame();
            frame.StructSize = (uint)Marshal.SizeOf(typeof(NativeFrame));
            return frame;
        }

        // Features by their GenICam names.
        public long GetInt(string name)
        {
            long value;
            OrvaneException.Check(Native.orvane_get_int(Handle, name, out value));
            return value;
        }
        public void SetInt(string name, long value) { OrvaneException.Check(Native.orvane_set_int(Handle, name, value)); }
        public double GetFloat(string name)
        {
            double value;
            OrvaneException.Check(Native.orvane_get_float(Handle, name, out value));
            return value;
        }
        public void SetFloat(string name, double value)
        {
            OrvaneException.Check(Native.orvane_set_float(Handle, name, value));
        }
        public bool GetBool(string name)
        {
            int value;
            OrvaneException.Check(Native.orvane_get_bool(Handle, name, out value));
            return value != 0;
        }
        public void SetBool(string name, bool value)
        {
            OrvaneException.Check(Native.orvane_set_bool(Handle, name, value ? 1 : 0));
        }
        // The enumeration's entry by name.
        public string GetEnum(string name)
        {
            IntPtr handle = Handle;
            for (int size = 256;; size *= 4)
            {
                var buffer = new byte[size];
                int result = Native.orvane_get_enum(handle, name, buffer, new UIntPtr((uint)size));
                if (result == (int)ResultCode.OK)
                {
                    return Native.Text(buffer);
                }
                // INVALID_ARGUMENT is also a buffer too small: a longer entry than any GenICam name is not.
                if (result != (int)ResultCode.INVALID_ARGUMENT || size >= 65536 || string.IsNullOrEmpty(name))
                {
                    throw new OrvaneException(result);
                }
            }
        }
        public void SetEnum(string name, string entry)
        {
            OrvaneException.Check(Native.orvane_set_enum(Handle, name, entry));
        }
        public void Execute(string name) { OrvaneException.Check(Native.orvane_execute(Handle, name)); }

        // The camera's features, in its order, copied out of the library's list.
        public IList<Feature> Features()
        {
            IntPtr list;
            OrvaneException.Check(Native.orvane_list_features(Handle, out list));
            try
            {
                ulong count = Native.orvane_feature_count(list).ToUInt64();
                var features = new List<Feature>((int)count);
                for (ulong i = 0; i < count; ++i)
                {
                    var native = new NativeFeature();
                    native.StructSize = (uint)Marshal.SizeOf(typeof(NativeFeature));
                    OrvaneException.Check(Native.orvane_feature_at(list, new UIntPtr(i), ref native));
                    features.Add(new Feature(native));
                }
                return features;
            }
            finally
            {
                Native.orvane_feature_list_release(list);
            }
        }

        private IntPtr Handle
        {
            get
            {
                IntPtr handle = Volatile.Read(ref m_hCamera);
                if (handle == IntPtr.Zero)
                {
                    throw new ObjectDisposedException("Camera");
                }
                return handle;
            }
        }
    }

    // One feature as the camera listed it.
    public sealed class Feature
    {
        public string Name { get; }
        public FeatureKind Kind { get; }
        public bool Readable { get; }
        // Writable now: false for read-only features and those locked while grabbing.
        public bool Writable { get; }
        // Integers and floats: the range accepted and the step from the minimum (0 for a float without one).
        public double Minimum { get; }
        public double Maximum { get; }
        public double Increment { get; }
        // Enumerations: the entries accepted now.
        public string[] Entries { get; }

        internal Feature(NativeFeature native)
        {
            Name = Native.Text(native.Name);
            Kind = (FeatureKind)native.Kind;
            Readable = native.Readable != 0;
            Writable = native.Writable != 0;
            Minimum = native.Minimum;
            Maximum = native.Maximum;
            Increment = native.Increment;
            Entries = new string[(int)native.EntryCount.ToUInt64()];
            for (int i = 0; i < Entries.Length; ++i)
            {
                Entries[i] = Native.Text(Marshal.ReadIntPtr(native.Entries, i * IntPtr.Size));
            }
        }
    }
}
