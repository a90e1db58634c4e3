/*
 * Scope claims the gate by storing its name pointer, so the name must outlive it, and releases it
 * when destroyed; cancel() reaches the link only while a workflow runs.
 */
#include "workgate.h"

#include "uilog.h"
#include "zelcommunication.h"

WorkGate::WorkGate(ZelCommunication *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{}

WorkGate::Scope::Scope(WorkGate &gate, const char *name)
{
    if (gate.m_running) {
        qCDebug(lcUi) << "ZEL:" << name << "ignored:" << gate.m_running << "is under way";
        return;
    }
    m_gate = &gate;
    gate.m_running = name;
    // A workflow cancelled before this one must not stop it.
    gate.m_link->clearCancel();
    emit gate.busyChanged(true);
}

WorkGate::Scope::~Scope()
{
    // A turned-away Scope never claimed the gate, so it must not release the running one.
    if (!m_gate)
        return;
    m_gate->m_running = nullptr;
    emit m_gate->busyChanged(false);
    emit m_gate->idle();
}

void WorkGate::cancel()
{
    if (m_running)
        m_link->cancel();
}
