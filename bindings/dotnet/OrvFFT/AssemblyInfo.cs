using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("OrvFFT")]
[assembly: AssemblyDescription("Spectral band-stop filter for signed 8-bit signals")]
[assembly: InternalsVisibleTo("Korvane.Tests")]
