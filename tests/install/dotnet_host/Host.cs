// A C# host compiled against the installed assemblies:
//   mcs -unsafe -r:<prefix>/lib/Korvane.dll -r:<prefix>/lib/OrvFFT.dll Host.cs
using System;
using System.Collections.Generic;
using Korvane;

class Host
{
    static int Main()
    {
        // Shorter than one frame: the measurement cannot be analysed.
        sbyte[] phase = new sbyte[100];
        FeatureVector_c3p[] features = { new FeatureVector_c3p(), new FeatureVector_c3p(), new FeatureVector_c3p() };
        SignalStat[] stats = { new SignalStat(), new SignalStat(), new SignalStat() };
        List<int> p1 = new List<int>(), p2 = new List<int>(), p3 = new List<int>();
        float result = PeakClassifier.ClassifySignal_3Phases(phase, phase, phase, 100, features, stats,
                                                             p1, p2, p3, false);

        List<PeakRecord> pulses = new List<PeakRecord>();
        bool fault = PeakClassifier.ClassifySignalPl(phase, phase.Length, pulses);

        sbyte[] output = new sbyte[8];
        OrvFFT.OrvFFT.FilterFrequencies(8, new sbyte[] { 3, 1, 4, 1, 5, 9, 2, 6 }, output, 2, 2);
        Console.WriteLine("filter: " + string.Join(" ", Array.ConvertAll(output, s => s.ToString())));

        try
        {
            OrvFFT.OrvFFT.Test(12, new sbyte[12]);
        }
        catch (ArgumentException e)
        {
            Console.WriteLine("error: " + e.Message);
        }
        return result == -1.0f && !fault && pulses.Count == 0 ? 0 : 1;
    }
}
