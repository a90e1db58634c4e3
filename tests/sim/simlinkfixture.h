#pragma once

// What the link and simulator tests start from: a fresh stand-in bus that keeps its records, a
// simulated motor on it (configured, not started) and a link to it, with the backend settings
// pointing at that bus. A test class derives from it beside QObject.

#include "motorsimulator.h"
#include "simcanbus.h"
#include "simtestsupport.h"

#include <memory>

class SimLinkFixture
{
protected:
    void initSimLink(const QString &busPrefix, int bitRate)
    {
        static int n = 0;
        m_iface = busPrefix + QString::number(++n);
        qputenv("ZEL_CAN_PLUGIN", "simcan");
        qputenv("ZEL_CAN_INTERFACE", m_iface.toLatin1());
        SimCanBus::resetAll();
        m_bus = SimCanBus::bus(m_iface);
        m_bus->setRecording(true);
        m_sim = std::make_unique<MotorSimulator>();
        m_sim->setPlugin(QStringLiteral("simcan"));
        m_sim->setInterface(m_iface);
        m_sim->setBitRate(bitRate);
        m_link = std::make_unique<TestLink>();
    }
    // One exchange through the link core: true when `expect` came; `error` tells why not.
    bool exchange(CmdType type, QByteArray payload, CmdType expect, uint8_t &error,
                  bool chaining = false, int timeout = 1000)
    {
        m_link->prepareAndSendFrame(type, payload, chaining);
        Frame::zm_cmd_error_code code;
        const bool ok = m_link->waitForResponseError(expect, code, timeout);
        error = code;
        return ok;
    }
    void cleanupSimLink()
    {
        m_link.reset();
        m_sim.reset();
        SimCanBus::resetAll();
    }

    QString m_iface;
    SimCanBus *m_bus = nullptr;
    std::unique_ptr<MotorSimulator> m_sim;
    std::unique_ptr<TestLink> m_link;
};
