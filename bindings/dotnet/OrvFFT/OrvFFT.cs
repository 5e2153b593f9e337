// OrvFFT: removes a band of frequency bins from a signed 8-bit signal and
// writes the spectrum of a synthetic test sine, through libOrvFFT's C
// interface (orvfft_c.h).
using System;
using System.Runtime.InteropServices;

namespace OrvFFT
{
    /// <summary>
    /// The library's interface. Every call allocates its own working storage
    /// and releases it before returning, except the twiddle factors of each
    /// length from 32 to 65536, which are made at their first use and kept,
    /// unchanged, for the process (under 800 KiB); no result depends on
    /// them being kept. Calls on several threads may run at once. Lengths
    /// must be 0 or a power of two; the buffers stay owned by the caller.
    /// Errors: ArgumentNullException for a null buffer with samples to touch,
    /// ArgumentOutOfRangeException for an array shorter than size,
    /// ArgumentException for a size that is not a power of two or a stop band
    /// outside 1..size-1, OutOfMemoryException when the working storage
    /// cannot be allocated (always above 0x0FFFFFFF samples). A failing call
    /// writes nothing.
    /// </summary>
    public class OrvFFT
    {
        public OrvFFT()
        {
        }

        /// <summary>Band-stop filter: transforms size samples of input, sets
        /// bins from..to and their mirror bins size-from..size-to to zero,
        /// transforms back and writes the real parts, truncated toward zero
        /// and wrapped to 8 bits, to output. from greater than to zeroes
        /// nothing. input and output may be the same buffer.</summary>
        public static unsafe void FilterFrequencies(uint size, sbyte* input, sbyte* output, int from, int to)
        {
            if (size > 0 && (input == null || output == null))
            {
                throw new ArgumentNullException(input == null ? "input" : "output");
            }
            NativeMethods.Check(NativeMethods.orvfft_filter_frequencies(size, input, output, from, to));
        }

        /// <summary>The same on arrays of at least size samples.</summary>
        public static unsafe void FilterFrequencies(uint size, sbyte[] input, sbyte[] output, int from, int to)
        {
            NativeMethods.RequireSamples(input, size, "input");
            NativeMethods.RequireSamples(output, size, "output");
            fixed (sbyte* i = input, o = output)
            {
                FilterFrequencies(size, i, o, from, to);
            }
        }

        /// <summary>Writes to signal[0..size) the real parts of the spectrum of
        /// ten sine cycles, scaled so that the largest magnitude is 100 and
        /// centred: bin 0 lands at index size/2.</summary>
        public static unsafe void Test(uint size, sbyte* signal)
        {
            if (size > 0 && signal == null)
            {
                throw new ArgumentNullException("signal");
            }
            NativeMethods.Check(NativeMethods.orvfft_test(size, signal));
        }

        /// <summary>The same on an array of at least size samples.</summary>
        public static unsafe void Test(uint size, sbyte[] signal)
        {
            NativeMethods.RequireSamples(signal, size, "signal");
            fixed (sbyte* s = signal)
            {
                Test(size, s);
            }
        }
    }

    internal static unsafe class NativeMethods
    {
        private const string Library = "OrvFFT";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr orvfft_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr orvfft_last_error();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int orvfft_filter_frequencies(uint size, sbyte* input, sbyte* output, int from, int to);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int orvfft_test(uint size, sbyte* signal);

        internal static void Check(int status)
        {
            if (status == 0)
            {
                return;
            }
            string message = Marshal.PtrToStringAnsi(orvfft_last_error());
            switch (status)
            {
                case 1: throw new ArgumentException(message);
                case 2: throw new ArgumentOutOfRangeException(null, message);
                case 3: throw new OutOfMemoryException(message);
                default: throw new InvalidOperationException(message);
            }
        }

        internal static void RequireSamples(sbyte[] samples, uint count, string name)
        {
            if (samples == null)
            {
                throw new ArgumentNullException(name);
            }
            if ((uint)samples.Length < count)
            {
                throw new ArgumentOutOfRangeException(name, "fewer samples than size");
            }
        }
    }
}
