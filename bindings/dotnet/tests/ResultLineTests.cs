// The result line as the binding prints it (the runtime's own float text)
// against the library's imitation of it, korvane_print_result: the same text
// for every reachable result and for extreme values, in the current culture.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Text;
using NUnit.Framework;

namespace Korvane.Tests
{
    [TestFixture]
    public class ResultLineTests
    {
        // The results a classification can return: -1, 0, and the mean of two
        // or three phase weights, summed and divided in single precision in
        // phase order as the engine does.
        private static List<float> ReachableResults()
        {
            float[] w = { 1.0f, 0.8f, 0.6f };
            SortedSet<float> results = new SortedSet<float> { -1.0f, 0.0f };
            foreach (float a in w)
            {
                foreach (float b in w)
                {
                    float two = (float)(a + b);
                    results.Add((float)(two / 2.0f));
                    foreach (float c in w)
                    {
                        results.Add((float)((float)(two + c) / 3.0f));
                    }
                }
            }
            return new List<float>(results);
        }

        private static string Separator
        {
            get
            {
                string expected = Environment.GetEnvironmentVariable("KORVANE_TEST_DECIMAL_SEPARATOR");
                return string.IsNullOrEmpty(expected) ? "." : expected;
            }
        }

        private static string ManagedLine(float value)
        {
            TextWriter saved = Console.Out;
            StringWriter writer = new StringWriter();
            Console.SetOut(writer);
            try
            {
                Console.WriteLine("Result: {0}", value);
            }
            finally
            {
                Console.SetOut(saved);
            }
            return writer.ToString();
        }

        private static string NativeLine(float value)
        {
            StringBuilder text = new StringBuilder();
            NativeText.Redirect(line => text.Append(line));
            try
            {
                NativeMethods.Check(NativeMethods.korvane_print_result(value));
            }
            finally
            {
                NativeText.Redirect(null);
            }
            return text.ToString();
        }

        [Test]
        public void TheCultureHasTheExpectedSeparator()
        {
            Assert.AreEqual(Separator, CultureInfo.CurrentCulture.NumberFormat.NumberDecimalSeparator);
        }

        [Test]
        public void ReachableResultsAreTheKnownEleven()
        {
            List<string> texts = new List<string>();
            foreach (float r in ReachableResults())
            {
                texts.Add(r.ToString(CultureInfo.InvariantCulture));
            }
            Assert.AreEqual(new[] { "-1", "0", "0.6", "0.6666667", "0.7", "0.7333333", "0.8",
                                    "0.8666666", "0.9", "0.9333333", "1" }, texts.ToArray());
        }

        [Test]
        public void LibraryAndRuntimePrintTheSameResultLines()
        {
            List<float> values = ReachableResults();
            values.AddRange(new[] {
                float.MaxValue, float.MinValue, float.Epsilon, -float.Epsilon, 1.17549435e-38f,
                1e-5f, 9.999999e-5f, 1e-4f, 0.00012345678f, 123456.7f, 1234567f, 9999999f,
                12345678f, 1e7f, 0.1f, 1.0f / 3.0f, -2.5e-3f, 3e-45f, -0.0f,
            });
            foreach (float v in values)
            {
                string managed = ManagedLine(v);
                Assert.AreEqual(managed, NativeLine(v), "value bits 0x" +
                                BitConverter.ToInt32(BitConverter.GetBytes(v), 0).ToString("X8"));
                if (v != Math.Floor(v) && Math.Abs(v) < 1e6f && Math.Abs(v) >= 1e-4f)
                {
                    StringAssert.Contains(Separator, managed);
                }
            }
        }

        // The demo measurement as the tool writes it: a (3, N) int8 .npy file,
        // one row per phase.
        private static sbyte[][] DemoMeasurement(string dir)
        {
            string tool = Environment.GetEnvironmentVariable("KORVANE_TOOL");
            if (string.IsNullOrEmpty(tool))
            {
                Assert.Ignore("KORVANE_TOOL (the korvane tool) is not set");
            }
            ProcessStartInfo start = new ProcessStartInfo(tool, "demo --write \"" + dir + "\"");
            start.UseShellExecute = false;
            start.RedirectStandardOutput = true;
            using (Process run = Process.Start(start))
            {
                run.StandardOutput.ReadToEnd();
                run.WaitForExit();
                Assert.AreEqual(0, run.ExitCode, "korvane demo --write");
            }
            byte[] file = File.ReadAllBytes(Path.Combine(dir, "measurement.npy"));
            int dataStart = 10 + (file[8] | (file[9] << 8));
            int length = (file.Length - dataStart) / 3;
            sbyte[][] phases = new sbyte[3][];
            for (int p = 0; p < 3; ++p)
            {
                phases[p] = new sbyte[length];
                Buffer.BlockCopy(file, dataStart + p * length, phases[p], 0, length);
            }
            return phases;
        }

        // The runtime has set the C library's locale from the environment when
        // the test starts: the library's lines keep the decimal point, the
        // result line is the runtime's own text in the current culture.
        [Test]
        public void EngineLinesKeepThePointWhateverTheCulture()
        {
            string dir = Path.Combine(Path.GetTempPath(), "korvane-demo-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(dir);
            try
            {
                sbyte[][] m = DemoMeasurement(dir);
                FeatureVector_c3p[] fv = { new FeatureVector_c3p(), new FeatureVector_c3p(), new FeatureVector_c3p() };
                SignalStat[] st = { new SignalStat(), new SignalStat(), new SignalStat() };
                TextWriter saved = Console.Out;
                StringWriter managed = new StringWriter();
                string native;
                Console.SetOut(managed);
                try
                {
                    using (NativeCapture capture = new NativeCapture())
                    {
                        PeakClassifier.ClassifySignal_3Phases(m[0], m[1], m[2], (uint)m[0].Length, fv, st,
                                                              null, null, null, false);
                        native = capture.Text;
                    }
                }
                finally
                {
                    Console.SetOut(saved);
                }
                StringAssert.Contains("#P1: N_C: 54, AvgASize: 23.0, N_p/N_n: 24/30\n", native);
                Assert.AreEqual("Result: 0" + Separator + "8666666" + Environment.NewLine, managed.ToString());
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        [Test]
        public void ClassificationPrintsTheRuntimeResultLine()
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p(), new FeatureVector_c3p(), new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat(), new SignalStat(), new SignalStat() };
            TextWriter saved = Console.Out;
            StringWriter writer = new StringWriter();
            Console.SetOut(writer);
            float result;
            try
            {
                result = PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, fv, st,
                                                               null, null, null, false);
            }
            finally
            {
                Console.SetOut(saved);
            }
            Assert.AreEqual(-1.0f, result);
            Assert.AreEqual("Result: -1" + Environment.NewLine, writer.ToString());
        }
    }
}
