#pragma once

#include <QObject>

class FlashLoader;
class Ui_FlashLoader;
class WorkGate;
class ZelCommunication;

// A page of the window: its handlers, its state and its timers. It reaches what the pages share
// (the form, the link, the work gate, the motor's state) through the window, which owns it. The
// window builds the widgets of the pages after the first one later than the page objects
// (FlashLoader::ensureForm): a page touches its widgets from its entry on, or in a formBuilt().
class WindowPage : public QObject
{
    Q_OBJECT
public:
    explicit WindowPage(FlashLoader &window);

protected:
    FlashLoader &m_window;
    Ui_FlashLoader *const ui;
    ZelCommunication *const comm;
    WorkGate *const m_gate;
};
