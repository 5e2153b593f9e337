using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Korvane")]
[assembly: AssemblyDescription("Peak analysis of three-phase measurements of signed 8-bit samples")]
[assembly: InternalsVisibleTo("Korvane.Tests")]
