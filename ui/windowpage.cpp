/*
 * Takes the window's form, link and work gate once, when the page is built.
 */
#include "windowpage.h"

#include "flashloader.h"

WindowPage::WindowPage(FlashLoader &window)
    : m_window(window)
    , ui(window.formAsBuilt())
    , comm(window.link())
    , m_gate(window.workGate())
{}
