#pragma once

#include "monotonicclock.h"
#include "windowpage.h"

#include <QTimer>

#include <cstdint>
#include <memory>

class CanMessageLog;
class DeferredTexts;
class TelemetryMonitor;
class TelemetryPlot;

// The motor-control page: the decoded telemetry and the CAN message log, filled from every frame
// the link hands on, and the motor's control message sent at the operator's interval.
class MotorControlPage : public WindowPage
{
    Q_OBJECT
public:
    explicit MotorControlPage(FlashLoader &window);
    ~MotorControlPage() override;
    // The window has built the page's widgets.
    void formBuilt();

    void enter();
    // A frame of the motor's (or another node's) normal-mode traffic. telemetry: `id` is the
    // whole identifier, so it may be a telemetry message; otherwise the frame is only logged.
    void frameReceived(uint16_t id, const QByteArray &data, bool telemetry = true);
    // START / STOP.
    void startClicked();
    // The motor gets no further control messages: a running poll ends with one that switches
    // the drive off.
    void stopPoll();

    QTimer *pollTimer() { return &m_poll; }
    DeferredTexts *texts() const { return m_texts; }
    QTimer *logFitTimer() { return &m_fitLog; }
    // Copies the rows of the message log that hold a selected cell (Ctrl+C, the table's menu).
    void copyLogRows();

private:
    // One control message as the page's fields give it.
    struct Command
    {
        uint16_t canId = 0;
        bool extended = false;
        uint8_t modeSelection = 0;
        int16_t value = 0;
        uint8_t swEnable = 0;
        uint8_t controlMode = 0;
        uint8_t debugMode = 0;
    };

    // False when the identifier field does not give one the message can carry.
    bool commandFromPage(Command *command) const;
    void sendPoll();
    void sendDriveOff();

    QTimer m_poll;
    // What the poll last told the motor, and where: the drive is switched off there.
    Command m_last;
    // The drive-off message met a link waiting for something other than a reply: it goes out
    // when the workflow that waits has ended.
    bool m_driveOffOwed = false;
    std::unique_ptr<TelemetryMonitor> m_telemetry;
    std::unique_ptr<CanMessageLog> m_canLog;
    DeferredTexts *m_texts = nullptr; // what the frames show, at the display's pace
    QTimer m_fitLog;                  // widens the log's columns to what they show, now and then
    // Speed, torque and power over the last minute, beside the telemetry table; built when the
    // page is first entered.
    TelemetryPlot *m_plot = nullptr;
    QTimer m_plotTick;
    MonotonicClock m_clock;

public:
    TelemetryPlot *plot() const { return m_plot; }
};
