// Draws the form's images (our own artwork) and writes them as PNG files into the folder given on
// the command line. The PNGs are committed; run this only to change the artwork:
//   cmake --build build --target zel-draw-art
//   QT_QPA_PLATFORM=offscreen build/resources/zel-draw-art resources/ico
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>
#include <QtMath>

namespace {

const QColor teal(0x2a, 0xd2, 0xca);
const QColor darkTeal(0x14, 0x6e, 0x6a);

// Letters are plain polygons so the wordmark does not depend on the fonts installed.
QPainterPath letterZ(qreal x, qreal y, qreal w, qreal h, qreal t)
{
    QPainterPath p;
    p.addPolygon(QPolygonF({{x, y},
                            {x + w, y},
                            {x + w, y + t},
                            {x + t * 1.6, y + h - t},
                            {x + w, y + h - t},
                            {x + w, y + h},
                            {x, y + h},
                            {x, y + h - t},
                            {x + w - t * 1.6, y + t},
                            {x, y + t},
                            {x, y}}));
    return p;
}

QPainterPath letterE(qreal x, qreal y, qreal w, qreal h, qreal t)
{
    QPainterPath p;
    p.setFillRule(Qt::WindingFill); // the bars overlap
    p.addRect(x, y, t, h);
    p.addRect(x, y, w, t);
    p.addRect(x, y + (h - t) / 2, w * 0.8, t);
    p.addRect(x, y + h - t, w, t);
    return p.simplified();
}

QPainterPath letterL(qreal x, qreal y, qreal w, qreal h, qreal t)
{
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    p.addRect(x, y, t, h);
    p.addRect(x, y + h - t, w, t);
    return p.simplified();
}

QPolygonF hexagon(QPointF c, qreal r)
{
    QPolygonF poly;
    for (int i = 0; i < 6; ++i) {
        const qreal a = qDegreesToRadians(60.0 * i - 90.0);
        poly << QPointF(c.x() + r * qCos(a), c.y() + r * qSin(a));
    }
    return poly;
}

// Light logo for the dark window: a teal hexagon with a lightning bolt, the ZEL wordmark in white
// and a thin teal rule with the product line underneath.
QImage drawLogo()
{
    QImage img(300, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF c(40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawPolygon(hexagon(c, 36));
    p.setBrush(QColor(0x4a, 0x4a, 0x4a));
    p.drawPolygon(hexagon(c, 29));
    p.setBrush(teal);
    p.drawPolygon(
        QPolygonF({{46, 14}, {26, 44}, {38, 44}, {33, 66}, {55, 34}, {43, 34}, {46, 14}}));

    p.setBrush(Qt::white);
    const qreal top = 10, h = 42, t = 9;
    p.drawPath(letterZ(92, top, 40, h, t));
    p.drawPath(letterE(142, top, 34, h, t));
    p.drawPath(letterL(186, top, 32, h, t));

    p.setBrush(teal);
    p.drawRect(QRectF(92, 58, 196, 2));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
    p.drawText(QRectF(92, 62, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("DRIVE SYSTEMS"));
    return img;
}

// Refresh arrow: an open white ring ending in an arrow head, with a teal rim so it stays visible on
// the teal hover background as well as on the grey buttons.
QImage drawRefresh()
{
    const int s = 64;
    QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF c(s / 2.0, s / 2.0);
    const qreal r = 20;
    const qreal startDeg = 60, spanDeg = 280;
    QPainterPath arc;
    arc.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), startDeg);
    arc.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), startDeg, spanDeg);

    // Arrow head at the end of the arc, pointing along the direction of travel (counter-clockwise).
    const qreal endA = qDegreesToRadians(startDeg + spanDeg);
    const QPointF tip(c.x() + r * qCos(endA), c.y() - r * qSin(endA));
    const QPointF dir(-qSin(endA), -qCos(endA)); // tangent, counter-clockwise on screen
    const QPointF normal(qCos(endA), -qSin(endA));
    const qreal len = 16, half = 12;
    QPolygonF head({tip + dir * len, tip + normal * half, tip - normal * half});

    for (int pass = 0; pass < 2; ++pass) {
        const QColor col = pass == 0 ? darkTeal : Qt::white;
        const qreal extra = pass == 0 ? 3 : 0;
        p.setPen(QPen(col, 9 + 2 * extra, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
        p.setPen(QPen(col, 1 + 2 * extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(col);
        p.drawPolygon(head);
    }
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: zel-draw-art <output folder>\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        err << "cannot create " << dir.path() << "\n";
        return 1;
    }
    const struct
    {
        const char *name;
        QImage image;
    } images[] = {{"logo-light.png", drawLogo()},
                  {"refresh-icon-clip-art-232832.png", drawRefresh()}};
    for (const auto &i : images) {
        const QString path = dir.filePath(QString::fromLatin1(i.name));
        if (!i.image.save(path)) {
            err << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
