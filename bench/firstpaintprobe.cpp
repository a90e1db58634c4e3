// Compiled into each program that bench_startup starts: says on stdout when the program's first
// window has painted, with its children, and ends the program. Installed as the application
// object is created, so the program's own main() runs unchanged up to that moment.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {

class FirstPaintProbe : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow() || widget->windowType() == Qt::ToolTip ||
            widget->windowType() == Qt::Popup)
            return false;
        m_seen = true;
        m_window = widget;
        // The window paints first and its children after it, in the same pass; a posted event
        // comes once that pass (and the flush to the screen) is over, before any timer.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return false;
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        std::printf("painted %d %d\n", m_window ? m_window->width() : 0,
                    m_window ? m_window->height() : 0);
        std::fflush(stdout);
        QCoreApplication::exit(0);
        return true;
    }

private:
    bool m_seen = false;
    QWidget *m_window = nullptr;
};

void installFirstPaintProbe()
{
    auto *probe = new FirstPaintProbe;
    probe->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
