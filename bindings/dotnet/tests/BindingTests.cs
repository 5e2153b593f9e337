// The managed classes over the C interface: records, folds, report text,
// conversions, the facade's operations and its errors, and OrvFFT.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using NUnit.Framework;

namespace Korvane.Tests
{
    // Collects the library's text of one test.
    internal sealed class NativeCapture : IDisposable
    {
        private readonly StringBuilder text = new StringBuilder();

        public NativeCapture()
        {
            NativeText.Redirect(line => text.Append(line));
        }

        public string Text
        {
            get { return text.ToString(); }
        }

        public void Dispose()
        {
            NativeText.Redirect(null);
        }
    }

    [TestFixture]
    public class RecordTests
    {
        [Test]
        public void NativeStructsHaveTheLayoutsOfTheCHeader()
        {
            Assert.AreEqual(28, Marshal.SizeOf(typeof(NativePeakRecord)));
            Assert.AreEqual(12, (int)Marshal.OffsetOf(typeof(NativePeakRecord), "mOrder"));
            Assert.AreEqual(64, Marshal.SizeOf(typeof(NativeSignalStat)));
            Assert.AreEqual(16, (int)Marshal.OffsetOf(typeof(NativeSignalStat), "highPeakCount"));
            Assert.AreEqual(108, Marshal.SizeOf(typeof(NativeOrvFeatureVector)));
            Assert.AreEqual(132, Marshal.SizeOf(typeof(NativeFeatureVectorC3p)));
            Assert.AreEqual(60, Marshal.SizeOf(typeof(NativePeakDistHistogram)));
        }

        [Test]
        public void PeakRecordConstructorSetsSevenFields()
        {
            PeakRecord r = new PeakRecord(1, 2, 3, 4, 5, 6, 7);
            Assert.AreEqual(new[] { 1, 2, 3, 4, 5, 6, 7, 0, 0, 0 }, new[] {
                r.GetMinSize(), r.GetMaxSize(), r.GetDistance(), r.GetHalfWave(), r.GetOrder(),
                r.GetAvgValue(), r.GetAvgDiffValueAbs(), r.GetIntervalLength(),
                r.GetMinAvgFrameValue(), r.GetMaxAvgFrameValue() });
        }

        [Test]
        public void NewVectorsAndStartingPoints()
        {
            FeatureVector_c3p v = new FeatureVector_c3p();
            Assert.AreEqual(new[] { -1, -1, -1 }, new[] { v.idMeasurement, v.phase, v.annotation });
            Assert.AreEqual(0u, v.N_C + v.N_med + v.N_NearNegCats);
            v.N_med = 7;
            v.SetMax();
            Assert.AreEqual(4294967295u, v.N_C);
            Assert.AreEqual(4294967295u, v.N_NearPos);
            Assert.AreEqual(3.40282347e+38f, v.AvgPiGNeg);
            v.SetMin();
            Assert.AreEqual(0u, v.N_nn);
            Assert.AreEqual(1.17549435e-38f, v.R_pn);
            Assert.AreEqual(1.17549435e-38f, v.AvgPiGPos);
            v.Clear();
            Assert.AreEqual(0.0f, v.AvgPiGPos);
            Assert.AreEqual(7u, v.N_med);
        }

        [Test]
        public void FoldsFieldByField()
        {
            FeatureVector_c3p lo = new FeatureVector_c3p();
            FeatureVector_c3p hi = new FeatureVector_c3p();
            FeatureVector_c3p sum = new FeatureVector_c3p();
            lo.SetMax();
            hi.SetMin();
            FeatureVector_c3p a = new FeatureVector_c3p();
            FeatureVector_c3p b = new FeatureVector_c3p();
            a.N_C = 3;
            b.N_C = 5;
            a.N_NearPos = 4294967295u;
            b.N_NearPos = 2;
            b.R_pn = float.NaN;
            foreach (FeatureVector_c3p fv in new[] { a, b })
            {
                lo.SetMin(fv);
                hi.SetMax(fv);
                sum.SetSum(fv);
            }
            Assert.AreEqual(3u, lo.N_C);
            Assert.AreEqual(5u, hi.N_C);
            Assert.AreEqual(8u, sum.N_C);
            Assert.AreEqual(1u, sum.N_NearPos);
            Assert.AreEqual(0.0f, lo.R_pn);
            Assert.AreEqual(4294967295u, hi.N_NearPos);
        }

        [Test]
        public void ThroughTheBaseOnlyTheBaseRuns()
        {
            FeatureVector_c3p v = new FeatureVector_c3p();
            v.AvgPiGPos = 2.5f;
            v.N_C = 9;
            ((OrvFeatureVector)v).Clear();
            Assert.AreEqual(0u, v.N_C);
            Assert.AreEqual(2.5f, v.AvgPiGPos);
        }

        [Test]
        public void ReportRowsAndPeakLines()
        {
            FeatureVector_c3p v = new FeatureVector_c3p();
            v.N_C = 10;
            PeakRecord shortForm = new PeakRecord(0, -12, 40, 1, -1, 3, 0);
            PeakRecord longForm = new PeakRecord(0, 5, 7, 0, 0, -2, 1);
            using (NativeCapture capture = new NativeCapture())
            {
                OrvFeatureVector.PrintHeader();
                new OrvFeatureVector().Print();
                FeatureVector_c3p.PrintHeader();
                v.Print(4);
                FeatureVector_c3p.Print(v, v, v, 1);
                shortForm.Print();
                longForm.Print();
                Assert.AreEqual(
                    "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;" +
                    "0;0;0;0;0;0;0;" +
                    "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;" +
                    "#NearPeakPositive;#NearPeak Negative;#NearPeak Pos Cats;#NearPeak Neg. Cats;#AvgPiGPos;#AvgPiGNeg;" +
                    "2.50;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;" +
                    "#Peak: 10-10: 10.00\n#Peak Pos: 0-0: 0.00\n#Peak Neg: 0-0: 0.00\n" +
                    "#Peak Pos: Pos 0-0: 0.00\n#Peak Pos: Neg 0-0: 0.00\n" +
                    "#Peak Neg: Pos 0-0: 0.00\n#Peak Neg: Neg 0-0: 0.00\n" +
                    "Value/Size/AvgDValueA: 3/-12/0 \t Dist: 40 \t HalfWave: 1 \n" +
                    "Order: 0 \t Value/Size/AvgDValueA: -2/5/1 \t Dist: 7 \t HalfWave: 0 \n",
                    capture.Text);
            }
        }
    }

    [TestFixture]
    public class FacadeTests
    {
        private static sbyte[] Spikes(int length, int every)
        {
            sbyte[] s = new sbyte[length];
            for (int i = every / 2; i < length; i += every)
            {
                s[i] = 8; // three pulse centres per narrow spike
            }
            return s;
        }

        [Test]
        public void PulseCheckFaultFrom29Peaks()
        {
            // 9 spikes give 27 pulses, 10 give 30.
            foreach (int spikes in new[] { 9, 10 })
            {
                List<PeakRecord> peaks = new List<PeakRecord> { new PeakRecord() };
                bool fault;
                using (NativeCapture capture = new NativeCapture())
                {
                    fault = PeakClassifier.ClassifySignalPl(Spikes(200 * spikes, 200), 200 * spikes, peaks);
                    StringAssert.EndsWith("Fault: " + (spikes == 10 ? 1 : 0) + "; #Peaks: " + (3 * spikes) + "\n",
                                          capture.Text);
                }
                Assert.AreEqual(spikes == 10, fault);
                Assert.AreEqual(1 + 3 * spikes, peaks.Count);
                Assert.AreEqual(99, peaks[1].GetOrder());
                Assert.AreEqual(10, peaks[1].GetMaxSize());
            }
        }

        [Test]
        public unsafe void PulseCheckErrorsChangeNothing()
        {
            List<PeakRecord> peaks = new List<PeakRecord>();
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignalPl((sbyte[])null, 5, peaks));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignalPl(new sbyte[5], 5, null));
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakClassifier.ClassifySignalPl(new sbyte[5], 6, peaks));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignalPl((sbyte*)null, 6, peaks));
            Assert.AreEqual(0, peaks.Count);
        }

        [Test]
        public void ShortMeasurementIsRejectedAndListsStay()
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p(), new FeatureVector_c3p(), new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat(), new SignalStat(), new SignalStat() };
            fv[2].N_med = 7;
            List<int> p1 = new List<int> { 42 };
            List<int> p2 = new List<int>();
            List<int> p3 = new List<int>();
            float result;
            using (NativeCapture capture = new NativeCapture())
            {
                result = PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, fv, st,
                                                               p1, p2, p3, true);
                Assert.AreEqual("cPeakClassifier::ClassifySignal_3P():\n#P0: \n#P1: \n#P2: \n", capture.Text);
            }
            Assert.AreEqual(-1.0f, result);
            Assert.AreEqual(new[] { 42 }, p1.ToArray());
            Assert.AreEqual(0, p2.Count + p3.Count);
            Assert.AreEqual(7u, fv[2].N_med);
            Assert.AreEqual(65535, st[0].scatteringValue);
            Assert.AreEqual(65535, st[2].maxPeakSizeAbsThreshold);
            Assert.AreEqual(-1, fv[1].idMeasurement);
        }

        [Test]
        public unsafe void NativeOverloadAppendsToArraysAndPrintsNoResultLine()
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p(), new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat(), new SignalStat() };
            cArray<int>[] arrays = { new cArray<int>(), new cArray<int>() };
            arrays[0].Append(5);
            fixed (sbyte* p = samples)
            {
                sbyte** table = stackalloc sbyte*[2];
                table[0] = p;
                table[1] = p;
                using (NativeCapture capture = new NativeCapture())
                {
                    Assert.AreEqual(-1.0f, PeakClassifier.ClassifySignal_3Phases(table, 100, 2, fv, st, arrays));
                    StringAssert.DoesNotContain("Result", capture.Text);
                }
            }
            Assert.AreEqual(1, arrays[0].mCount);
            Assert.AreEqual(0, arrays[1].mCount);
        }

        [Test]
        public void ClassificationErrorsChangeNothing()
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p(), new FeatureVector_c3p(), new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat(), new SignalStat(), new SignalStat() };
            FeatureVector_c3p[] two = { new FeatureVector_c3p(), new FeatureVector_c3p() };
            FeatureVector_c3p[] withNull = { new FeatureVector_c3p(), null, new FeatureVector_c3p() };
            List<int> list = new List<int>();
            fv[0].N_C = 77;
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, two, st, list, list, list, true));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, withNull, st, list, list, list, true));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, fv, null, list, list, list, true));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 100, fv, st, list, null, list, true));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.ClassifySignal_3Phases(samples, null, samples, 100, fv, st, list, list, list, true));
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakClassifier.ClassifySignal_3Phases(samples, samples, samples, 101, fv, st, list, list, list, true));
            Assert.AreEqual(77u, fv[0].N_C);
            Assert.AreEqual(0, st[0].scatteringValue);
        }

        [Test]
        public void DistanceHistogramUsesTheFirst5000Records()
        {
            List<PeakRecord> peaks = new List<PeakRecord>();
            for (int i = 0; i < 6000; ++i)
            {
                peaks.Add(new PeakRecord(0, 10, i < 5000 ? 20 : 150, 0, i * 20, 0, 0));
            }
            int[] bins = new int[10];
            PeakClassifier.BuildPeakDistHistogram(peaks, bins);
            Assert.AreEqual(0, bins[1]); // the records with distance 150 are past the first 5000
            Assert.Greater(bins[0], 0);
            PeakClassifier.BuildPeakDistHistogram(peaks, (int[])null);
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakClassifier.BuildPeakDistHistogram(peaks, new int[9]));
            Assert.Throws<ArgumentNullException>(() => PeakClassifier.BuildPeakDistHistogram(null, bins));
        }

        [Test]
        public void PeakConversions()
        {
            cArray<cPeakRecord> native = new cArray<cPeakRecord>();
            cPeakRecord n = new cPeakRecord();
            n.mOrder = 11;
            n.mMaxSize = -4;
            n.mIntervalLength = 40000;
            n.mMinAvgFrameValue = -3;
            n.mMaxAvgFrameValue = 9;
            native.Append(n);
            List<PeakRecord> managed = new List<PeakRecord>();
            PeakExtractor.ConvertPeakLists(managed, native);
            Assert.AreEqual(1, managed.Count);
            Assert.AreEqual(-25536, managed[0].GetIntervalLength());
            Assert.AreEqual(9, managed[0].GetMaxAvgFrameValue());
            managed[0].SetAvgDiffValueAbs(5);

            for (int i = 0; i < 5999; ++i)
            {
                managed.Add(new PeakRecord(1, 2, 3, 4, i, 6, 7));
            }
            cArray<cPeakRecord> back = new cArray<cPeakRecord>();
            PeakExtractor.ConvertPeakLists(back, managed);
            Assert.AreEqual(5000, back.mCount);
            Assert.AreEqual(11, back[0].mOrder);
            Assert.AreEqual(0, back[0].mIntervalLength);
            Assert.AreEqual(0, back[0].mMaxAvgFrameValue);
            Assert.AreEqual(4998, back[4999].mOrder);

            cArray<int>[] positions = { new cArray<int>(), new cArray<int>(), new cArray<int>() };
            positions[1].Append(8);
            positions[2].Append(1);
            positions[2].Append(2);
            List<int> p1 = new List<int>(), p2 = new List<int> { 0 }, p3 = new List<int>();
            PeakExtractor.ConvertPeakLists(positions, p1, p2, p3);
            Assert.AreEqual(0, p1.Count);
            Assert.AreEqual(new[] { 0, 8 }, p2.ToArray());
            Assert.AreEqual(new[] { 1, 2 }, p3.ToArray());
        }
    }

    [TestFixture]
    public class ConversionCountTests
    {
        [TestCase(-1, 0)]
        [TestCase(0, 0)]
        [TestCase(3, 3)]
        [TestCase(5000, 5000)]
        public void ASourceCountOfZeroOrLessAppendsNothing(int count, int appended)
        {
            cArray<cPeakRecord> records = new cArray<cPeakRecord>();
            records.mCount = count;
            List<PeakRecord> list = new List<PeakRecord>();
            PeakExtractor.ConvertPeakLists(list, records);
            Assert.AreEqual(appended, list.Count);

            cArray<int>[] positions = { new cArray<int>(), new cArray<int>(), new cArray<int>() };
            positions[1].mCount = count;
            List<int> p1 = new List<int>(), p2 = new List<int>(), p3 = new List<int>();
            PeakExtractor.ConvertPeakLists(positions, p1, p2, p3);
            Assert.AreEqual(new[] { 0, appended, 0 }, new[] { p1.Count, p2.Count, p3.Count });
        }

        [Test]
        public void ACountOutsideTheArrayChangesNothing()
        {
            cArray<cPeakRecord> records = new cArray<cPeakRecord>();
            records.mCount = 6000;
            List<PeakRecord> list = new List<PeakRecord> { new PeakRecord(1, 2, 3, 4, 5, 6, 7) };
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakExtractor.ConvertPeakLists(list, records));
            Assert.AreEqual(1, list.Count);

            // The positions overload checks all three arrays before it appends.
            cArray<int>[] positions = { new cArray<int>(), new cArray<int>(), new cArray<int>() };
            positions[0].Append(8);
            positions[2].mCount = 6000;
            List<int> p1 = new List<int> { 1 }, p2 = new List<int>(), p3 = new List<int>();
            Assert.Throws<ArgumentOutOfRangeException>(() => PeakExtractor.ConvertPeakLists(positions, p1, p2, p3));
            Assert.AreEqual(new[] { 1 }, p1.ToArray());
            Assert.AreEqual(0, p2.Count + p3.Count);

            // Host to native: a broken destination count or a null record.
            for (int count = -1; count <= 6000; count += 6001)
            {
                cArray<cPeakRecord> into = new cArray<cPeakRecord>();
                into.mCount = count;
                Assert.Throws<ArgumentOutOfRangeException>(() => PeakExtractor.ConvertPeakLists(into, list));
                Assert.AreEqual(count, into.mCount);
            }
            cArray<cPeakRecord> dest = new cArray<cPeakRecord>();
            List<PeakRecord> withNull = new List<PeakRecord> { new PeakRecord(1, 2, 3, 4, 5, 6, 7), null };
            Assert.Throws<ArgumentNullException>(() => PeakExtractor.ConvertPeakLists(dest, withNull));
            Assert.AreEqual(0, dest.mCount);
        }

        [TestCase(0u)]
        [TestCase(1025u)]
        [TestCase(429497u)]
        [TestCase(3000000000u)]
        public void TheTableOverloadChecksTheSignalCountFirst(uint signalCount)
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat() };
            ArgumentOutOfRangeException e = Assert.Throws<ArgumentOutOfRangeException>(
                () => ClassifyTable(samples, signalCount, fv, st, null));
            Assert.AreEqual("signalCount", e.ParamName);
            StringAssert.Contains("1..1024", e.Message);
        }

        // The table overload on one sample array (the table is never read
        // past its first entry by a call that fails its checks).
        private static unsafe float ClassifyTable(sbyte[] samples, uint signalCount, FeatureVector_c3p[] fv,
                                                  SignalStat[] st, cArray<int>[] arrays)
        {
            fixed (sbyte* p = samples)
            {
                sbyte** table = stackalloc sbyte*[1];
                table[0] = p;
                return PeakClassifier.ClassifySignal_3Phases(table, (uint)samples.Length, signalCount, fv, st, arrays);
            }
        }

        [Test]
        public void TheTableOverloadChecksTheDestinationCountsBeforeClassifying()
        {
            sbyte[] samples = new sbyte[100];
            FeatureVector_c3p[] fv = { new FeatureVector_c3p() };
            SignalStat[] st = { new SignalStat() };
            fv[0].N_C = 77;
            cArray<int>[] arrays = { new cArray<int>() };
            arrays[0].mCount = -1;
            Assert.Throws<ArgumentOutOfRangeException>(() => ClassifyTable(samples, 1, fv, st, arrays));
            Assert.AreEqual(77u, fv[0].N_C);
            Assert.AreEqual(-1, arrays[0].mCount);
        }
    }

    [TestFixture]
    public class OrvFFTTests
    {
        [Test]
        public void FilterExamples()
        {
            sbyte[] output = new sbyte[8];
            OrvFFT.OrvFFT.FilterFrequencies(8, new sbyte[] { 3, 1, 4, 1, 5, 9, 2, 6 }, output, 2, 2);
            Assert.AreEqual(new sbyte[] { 2, 0, 4, 1, 4, 8, 2, 6 }, output);
            sbyte[] inPlace = { 100, -100, 127, -128, 127, 127, 127, -128 };
            OrvFFT.OrvFFT.FilterFrequencies(8, inPlace, inPlace, 4, 4);
            Assert.AreEqual(new sbyte[] { 11, -11, 38, -39, 38, -41, 38, -39 }, inPlace);
        }

        [Test]
        public void TestSpectrumIsCentred()
        {
            sbyte[] signal = new sbyte[64];
            OrvFFT.OrvFFT.Test(64, signal);
            Assert.GreaterOrEqual((int)signal[42], 99);
            Assert.GreaterOrEqual((int)signal[22], 99);
        }

        [Test]
        public unsafe void ErrorsWriteNothing()
        {
            sbyte[] buffer = { 1, 2, 3, 4, 5, 6, 7, 8 };
            Assert.Throws<ArgumentException>(() => OrvFFT.OrvFFT.FilterFrequencies(6, buffer, buffer, 1, 0));
            Assert.Throws<ArgumentException>(() => OrvFFT.OrvFFT.FilterFrequencies(8, buffer, buffer, 0, 3));
            Assert.Throws<ArgumentOutOfRangeException>(() => OrvFFT.OrvFFT.FilterFrequencies(16, buffer, buffer, 1, 0));
            Assert.Throws<ArgumentNullException>(() => OrvFFT.OrvFFT.Test(8, (sbyte[])null));
            fixed (sbyte* p = buffer)
            {
                sbyte* q = p;
                Assert.Throws<OutOfMemoryException>(() => OrvFFT.OrvFFT.Test(0x10000000u, q));
                Assert.Throws<ArgumentNullException>(() => OrvFFT.OrvFFT.FilterFrequencies(8, q, null, 1, 0));
            }
            Assert.AreEqual(new sbyte[] { 1, 2, 3, 4, 5, 6, 7, 8 }, buffer);
        }
    }
}
