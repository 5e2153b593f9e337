// Draws the charts of a page with uPlot from the data the page carries in
// <script type="application/json" id="korvane-charts">: a list of
// {"id", "title" (the page heads each chart; kept for tools), "height", "small", "series": [{"label", "colour"}], "x": [seconds], "y": [[values or null]]}.
(function () {
  "use strict";
  var source = document.getElementById("korvane-charts");
  if (!source || typeof uPlot === "undefined") {
    return;
  }
  var charts = JSON.parse(source.textContent);
  charts.forEach(function (c) {
    var target = document.getElementById(c.id);
    if (!target) {
      return;
    }
    var series = [{}];
    c.series.forEach(function (s) {
      var dots = c.x.length < 2 || (!c.small && c.x.length < 60);
      series.push({ label: s.label, stroke: s.colour, width: 1.5, spanGaps: true, points: { show: dots } });
    });
    var width = c.small ? 160 : Math.max(320, Math.min(900, target.parentElement.clientWidth - 8));
    var options = {
      width: width,
      height: c.height,
      series: series,
      legend: { show: !c.small },
      padding: c.small ? [3, 3, 3, 3] : undefined,
      cursor: { show: !c.small },
      scales: { x: { time: true } },
      axes: c.small ? [{ show: false }, { show: false }] : [{}, {}]
    };
    new uPlot(options, [c.x].concat(c.y), target);
  });
})();
