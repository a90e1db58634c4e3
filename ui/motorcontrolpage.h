#pragma once

#include "windowpage.h"

#include <QTimer>

#include <cstdint>
#include <memory>

class CanMessageLog;
class DeferredTexts;
class TelemetryMonitor;

// The motor-control page: the decoded telemetry and the CAN message log, filled from every frame
// the link hands on, and the motor's control message sent at the operator's interval.
class MotorControlPage : public WindowPage
{
    Q_OBJECT
public:
    explicit MotorControlPage(FlashLoader &window);
    ~MotorControlPage() override;

    void enter();
    // A frame of the motor's (or another node's) normal-mode traffic.
    void frameReceived(uint16_t id, const QByteArray &data);
    // START / STOP.
    void startClicked();
    // The motor gets no further control messages.
    void stopPoll();

    QTimer *pollTimer() { return &m_poll; }
    DeferredTexts *texts() const { return m_texts; }

private:
    void sendPoll();

    QTimer m_poll;
    std::unique_ptr<TelemetryMonitor> m_telemetry;
    std::unique_ptr<CanMessageLog> m_canLog;
    DeferredTexts *m_texts = nullptr; // what the frames show, at the display's pace
};
