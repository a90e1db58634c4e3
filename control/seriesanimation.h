#pragma once

namespace QtCharts {
class QChart;
}

// When a chart animates its series. An animated change replays about sixty frames, each laying
// out and stroking every point of every series again: with a few thousand points that costs more
// than the change it shows (a zoom of a long coil capture took half a second of the GUI thread),
// so a chart that draws many points changes at once instead.
namespace SeriesAnimation {

// Points drawn by all the chart's line series together, above which it does not animate them.
constexpr int PointLimit = 5000;

// Points the chart's XY series hold.
int drawnPoints(const QtCharts::QChart *chart);
// Turns the chart's series animations on where it draws no more than PointLimit points, off
// where it draws more. Its other animation options stay as they are.
void restore(QtCharts::QChart *chart);

} // namespace SeriesAnimation
