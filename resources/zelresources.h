#pragma once

// Registers the form's images (":/img/ico/..."). The resources live in a static library, whose
// registration code the linker drops unless a program calls this once, before building the window.
void zelInitResources();
