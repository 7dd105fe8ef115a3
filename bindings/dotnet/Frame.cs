// SPDX-License-Identifier: Apache-2.0
// One frame: its description and its memory, which is the library's (lent from the camera's SDK where it
// needs no conversion) until the frame is disposed, also after its camera is stopped or disposed. A frame
// not disposed is released by its finaliser, but the SDK's buffer stays lent until then: dispose frames.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Orvane
{
    public sealed class Frame : IDisposable
    {
        private NativeFrame m_frame;
        private int m_nReleased;

        internal Frame(NativeFrame frame)
        {
            m_frame = frame;
        }

        ~Frame()
        {
            Release();
        }

        // Gives the frame's memory back: Data and the rows are then invalid, the description stays. Disposing
        // twice is harmless.
        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        private void Release()
        {
            if (Interlocked.Exchange(ref m_nReleased, 1) == 0)
            {
                // A copy goes back, so that the frame's description stays readable after it.
                NativeFrame frame = m_frame;
                Native.orvane_frame_release(ref frame);
            }
        }

        public int Width { get { return m_frame.Width; } }
        public int Height { get { return m_frame.Height; } }
        // The camera's own pixel format, a GenICam PFNC code (Mono8 is 0x01080001).
        public uint PixelFormat { get { return m_frame.PixelFormat; } }
        public int Channels { get { return m_frame.Channels; } }
        public int BytesPerSample { get { return m_frame.BytesPerSample; } }
        // Bytes from one row to the next.
        public long Stride { get { return (long)m_frame.Stride.ToUInt64(); } }
        public ChannelOrder ChannelOrder { get { return (ChannelOrder)m_frame.ChannelOrder; } }
        // 8 for one-byte samples, 10 to 16 at the camera's own depth.
        public uint SignificantBits { get { return m_frame.SignificantBits; } }
        // The camera's frame counter, its clock when it made the frame, the host's steady clock in
        // nanoseconds when the frame was complete, and the frames lost since the start; 0 where the camera
        // type cannot tell.
        public ulong FrameId { get { return m_frame.FrameId; } }
        public ulong DeviceTimestamp { get { return m_frame.DeviceTimestamp; } }
        public ulong HostTimestampNs { get { return m_frame.HostTimestampNs; } }
        public ulong LostFrames { get { return m_frame.LostFrames; } }

        // The bytes of one row's pixels, without the padding up to the stride.
        public int RowBytes
        {
            get { return m_frame.Width * m_frame.Channels * m_frame.BytesPerSample; }
        }

        // The first row's first byte, Stride bytes from one row to the next.
        public IntPtr Data
        {
            get
            {
                CheckLive();
                return m_frame.Data;
            }
        }

        // Row y's pixels, a view of the frame's memory: valid until the frame is disposed.
        public unsafe ReadOnlySpan<byte> Row(int y)
        {
            CheckLive();
            if (y < 0 || y >= m_frame.Height)
            {
                throw new ArgumentOutOfRangeException("y");
            }
            return new ReadOnlySpan<byte>((byte*)m_frame.Data + (long)y * Stride, RowBytes);
        }

        // The frame's rows, packed without padding, into destination from its start.
        public void CopyTo(byte[] destination)
        {
            CheckLive();
            if (destination == null)
            {
                throw new ArgumentNullException("destination");
            }
            int rowBytes = RowBytes;
            if (destination.Length < (long)rowBytes * m_frame.Height)
            {
                throw new ArgumentException("the frame's rows do not fit", "destination");
            }
            for (int y = 0; y < m_frame.Height; ++y)
            {
                Marshal.Copy(new IntPtr(m_frame.Data.ToInt64() + y * Stride), destination, y * rowBytes, rowBytes);
            }
        }

        // The frame's rows, packed without padding, in an array of their own.
        public byte[] ToArray()
        {
            var pixels = new byte[(long)RowBytes * m_frame.Height];
            CopyTo(pixels);
            return pixels;
        }

        private void CheckLive()
        {
            if (Volatile.Read(ref m_nReleased) != 0 || m_frame.Data == IntPtr.Zero)
            {
                throw new ObjectDisposedException("Frame");
            }
        }
    }
}
