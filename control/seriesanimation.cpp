/*
 * Counts the points held by a chart's XY series and turns the chart's series animations on or off
 * by comparing that count with PointLimit.
 */
#include "seriesanimation.h"

#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>

using namespace QtCharts;

namespace SeriesAnimation {

int drawnPoints(const QChart *chart)
{
    int points = 0;
    const auto series = chart->series();
    for (QAbstractSeries *s : series) {
        if (const auto *xy = qobject_cast<const QXYSeries *>(s))
            points += xy->count();
    }
    return points;
}

void restore(QChart *chart)
{
    // The series-animation bit is masked out first, so only the point count decides it: 5000
    // points animate and 5001 do not.
    const QChart::AnimationOptions others = chart->animationOptions() & ~QChart::SeriesAnimations;
    chart->setAnimationOptions(drawnPoints(chart) <= PointLimit
                                   ? others | QChart::SeriesAnimations
                                   : others);
}

} // namespace SeriesAnimation
